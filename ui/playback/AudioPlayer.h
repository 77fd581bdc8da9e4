#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The audio player the playback commands drive: one wave loaded from a file and
// converted to 8-bit mono 8000 Hz PCM, started and stopped, paused, positioned in
// milliseconds, with a volume of 0..100 %, on one chosen output device.
//
// Events: activated() once playing has started (inside setActive(true)),
// deactivated() once the output has closed, either inside setActive(false) or
// later from the event loop when the data has run out. GUI thread only.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Loads the wave of `file`; false, with no wave left, when it cannot be read.
    // Refused while active.
    virtual bool load(const QString& file) = 0;
    // Drops the wave and lets go of its file. Refused while active.
    virtual void clear() = 0;
    // The wave's length; 0 without a wave.
    virtual qint64 lengthMs() const = 0;

    virtual bool isActive() const = 0;
    // true: opens the device and plays from the current position; false when there
    // is no wave or the device cannot be opened (then no event is emitted).
    // false: stops and closes the device.
    virtual bool setActive(bool active) = 0;

    virtual bool isPaused() const = 0;
    virtual void setPaused(bool paused) = 0;

    // From the start of the wave; a new position is held to 0..length.
    virtual qint64 positionMs() const = 0;
    virtual void setPositionMs(qint64 ms) = 0;

    // Percent 0..100; a new volume is held to that range. Starts at 50.
    virtual int volume() const = 0;
    virtual void setVolume(int percent) = 0;

    // The output devices by index; device() is -1 while the system's default is used.
    virtual QStringList deviceNames() const = 0;
    virtual int device() const = 0;
    // False while active or for an index outside the list.
    virtual bool selectDevice(int index) = 0;

    // Why the last load or start failed; empty when it is not known.
    virtual QString lastError() const { return QString(); }

signals:
    void activated();
    void deactivated();
};
