#pragma once

#include <QIODevice>
#include <QString>
#include <vector>

typedef struct sf_private_tag SNDFILE;

// Reads one sound file through libsndfile as unsigned 8-bit mono PCM at 8000 Hz,
// decoding block by block as it is read, so a long recording is never held whole
// in memory. Takes every encoding libsndfile reads (PCM of any width, u-law,
// A-law, IMA ADPCM, GSM 6.10 ...) at any rate and channel count: channels are
// mixed to their mean, a higher rate is averaged down, a lower one interpolated.
//
// A random-access, read-only device: pos(), size() and seek() count output bytes,
// one byte per 1/8 ms. A read past a truncated end gives silence rather than a
// short stream. One thread at a time.
class WaveReader : public QIODevice
{
    Q_OBJECT
public:
    static constexpr int OutputRate = 8000;

    explicit WaveReader(QObject* parent = nullptr);
    ~WaveReader() override;

    // Opens `path` for reading; false (with the reason in `error`) when libsndfile
    // cannot read it or it holds no sound.
    bool openFile(const QString& path, QString* error = nullptr);
    void close() override;

    QString fileName() const { return m_path; }
    qint64 size() const override { return m_outSamples; }
    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override;

    // Output bytes and milliseconds are tied: 8 bytes a millisecond.
    static qint64 bytesForMs(qint64 ms) { return ms * OutputRate / 1000; }
    static qint64 msForBytes(qint64 bytes) { return bytes * 1000 / OutputRate; }
    qint64 lengthMs() const { return msForBytes(m_outSamples); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Makes source frames first..last (inclusive) available in m_mono.
    void fillSource(qint64 first, qint64 last);
    // Puts libsndfile's read position on `frame`.
    bool seekSource(qint64 frame);
    float sourceAt(qint64 frame) const;

    QString m_path;
    SNDFILE* m_file = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    bool m_seekable = false;
    qint64 m_frames = 0;
    qint64 m_outSamples = 0;
    qint64 m_filePos = 0; // next frame libsndfile reads
    qint64 m_bufStart = 0; // source frame of m_mono[0]
    std::vector<float> m_mono;
    std::vector<float> m_raw;
};
