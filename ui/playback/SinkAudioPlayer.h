#pragma once

#include "AudioPlayer.h"

#include <QAudioDevice>
#include <memory>

class QAudioSink;
class WaveReader;

// AudioPlayer on Qt Multimedia, its devices indexed as SoundCards lists them: the wave is decoded by WaveReader while a
// QAudioSink pulls it, so only a block at a time is in memory. The sink is made
// when playing starts and dropped when it stops; the end of the data is seen
// when the sink runs dry with the reader at its end.
class SinkAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit SinkAudioPlayer(QObject* parent = nullptr);
    ~SinkAudioPlayer() override;

    bool load(const QString& file) override;
    void clear() override;
    qint64 lengthMs() const override;

    bool isActive() const override { return m_sink != nullptr; }
    bool setActive(bool active) override;

    bool isPaused() const override { return m_paused; }
    void setPaused(bool paused) override;

    qint64 positionMs() const override;
    void setPositionMs(qint64 ms) override;

    int volume() const override { return m_volume; }
    void setVolume(int percent) override;

    QStringList deviceNames() const override;
    int device() const override { return m_deviceIndex; }
    bool selectDevice(int index) override;

    QString lastError() const override { return m_error; }

private:
    void sinkStateChanged();
    void stopSink();

    std::unique_ptr<WaveReader> m_reader;
    std::unique_ptr<QAudioSink> m_sink;
    QAudioDevice m_device;
    int m_deviceIndex = -1;
    int m_volume = 50;
    bool m_paused = false;
    bool m_stopQueued = false;
    QString m_error;
};
