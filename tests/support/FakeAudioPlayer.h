#pragma once

#include "AudioPlayer.h"

// An AudioPlayer without sound: it reads the real file's length through
// WaveReader (or takes a length set by the test), starts and stops at once, and
// ends when the test calls finish(). The position only moves when set, and is
// kept as set (not held to the wave) so a bad request shows.
class FakeAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    using AudioPlayer::AudioPlayer;

    bool load(const QString& file) override;
    void clear() override;
    qint64 lengthMs() const override { return m_length; }
    bool isActive() const override { return m_active; }
    bool setActive(bool active) override;
    bool isPaused() const override { return m_paused; }
    void setPaused(bool paused) override { m_paused = m_active && paused; }
    qint64 positionMs() const override { return m_position; }
    void setPositionMs(qint64 ms) override;
    int volume() const override { return m_volume; }
    void setVolume(int percent) override;
    QStringList deviceNames() const override { return names; }
    int device() const override { return m_device; }
    bool selectDevice(int index) override;

    // The data ran out: the player closes as a real one does.
    void finish();
    // A length for the loaded wave, as if the file held that much.
    void setLength(qint64 ms) { m_length = ms; }

    QStringList names; // the device list
    bool failStart = false; // the device cannot be opened
    QString loadedFile; // the file of the wave, empty when none
    QList<int> selections; // every device selected, in order
    int starts = 0;

private:
    qint64 m_length = 0;
    qint64 m_position = 0;
    int m_volume = 50;
    int m_device = -1;
    bool m_active = false;
    bool m_paused = false;
};
