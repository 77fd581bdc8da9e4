/*
 * Decodes a sound file with libsndfile on demand and serves it as 8 kHz unsigned 8-bit mono bytes
 * through QIODevice reads. readData maps each run of output samples to the source frames it needs.
 * fillSource keeps a sliding window of those frames, mixed to mono, in m_mono. seekSource puts
 * libsndfile on a frame, reading forward or reopening the file when the format cannot seek.
 * m_filePos tracks libsndfile's read position, -1 when unknown, so consecutive blocks need no
 * seek.
 */
#include "WaveReader.h"

#include "EventTexts.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <sndfile.h>

namespace {
// Bounds both the output samples made per pass in readData and the frames read per step while
// skipping in seekSource.
constexpr qint64 BlockSamples = 4096;
}

WaveReader::WaveReader(QObject* parent)
    : QIODevice(parent)
{
}

WaveReader::~WaveReader() { close(); }

bool WaveReader::openFile(const QString& path, QString* error)
{
    // Any earlier file is closed first, so a failed open leaves the reader closed.
    close();
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error) {
            *error = QString::fromLocal8Bit(sf_strerror(nullptr));
        }
        return false;
    }
    // SF_COUNT_MAX is refused as a frame count because the output length is derived from it.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0 || info.frames == SF_COUNT_MAX) {
        sf_close(file);
        if (error) {
            *error = EventTexts::text("ID0588");
        }
        return false;
    }
    m_file = file;
    m_seekable = info.seekable != 0;
    m_path = path;
    m_rate = info.samplerate;
    m_channels = info.channels;
    m_frames = info.frames;
    // E.g. 44100 frames at 22050 Hz give 16000 output bytes, two seconds.
    m_outSamples = m_frames * OutputRate / m_rate;
    m_filePos = 0;
    m_bufStart = 0;
    m_mono.clear();
    // Unbuffered, so every read reaches readData and pos() is the next output sample to produce.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return true;
}

void WaveReader::close()
{
    if (isOpen()) {
        QIODevice::close();
    }
    if (m_file) {
        sf_close(m_file);
        m_file = nullptr;
    }
    m_path.clear();
    m_rate = m_channels = 0;
    m_frames = m_outSamples = 0;
    m_mono.clear();
    m_mono.shrink_to_fit();
    m_raw.clear();
    m_raw.shrink_to_fit();
}

bool WaveReader::seek(qint64 pos)
{
    // Seeking exactly to size() is allowed; it leaves the device at its end.
    if (pos < 0 || pos > m_outSamples) {
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 WaveReader::writeData(const char*, qint64) { return -1; }

void WaveReader::fillSource(qint64 first, qint64 last)
{
    const qint64 bufEnd = m_bufStart + qint64(m_mono.size());
    // The whole range is already buffered, so nothing is read.
    if (first >= m_bufStart && last < bufEnd) {
        return;
    }
    if (first >= m_bufStart && first <= bufEnd) {
        // Reading on: keep the frames still needed, read the rest after them.
        m_mono.erase(m_mono.begin(), m_mono.begin() + (first - m_bufStart));
    } else {
        // A jump backwards, or beyond the buffer's end, discards it and reads the range anew from
        // first.
        m_mono.clear();
    }
    m_bufStart = first;
    const qint64 from = m_bufStart + qint64(m_mono.size());
    // E.g. buffer 100..199, request 150..260: 50 frames are erased, from is 200 and want is 61.
    const qint64 want = last + 1 - from;
    if (want <= 0) {
        return;
    }
    sf_count_t got = 0;
    // When positioning fails, got stays 0 and the whole range becomes silence below.
    if (seekSource(from)) {
        m_raw.resize(size_t(want * m_channels));
        got = std::max<sf_count_t>(0, sf_readf_float(m_file, m_raw.data(), want));
        m_filePos += got;
    }
    for (sf_count_t f = 0; f < got; ++f) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c) {
            sum += m_raw[size_t(f * m_channels + c)];
        }
        // E.g. stereo frames of 0.4 and -0.2 mix to 0.1.
        m_mono.push_back(sum / float(m_channels));
    }
    // A file shorter than its header says: silence for the missing frames, and the
    // file position is read again before the next block.
    if (got < want) {
        m_mono.resize(m_mono.size() + size_t(want - got), 0.0f);
        m_filePos = -1;
    }
}

bool WaveReader::seekSource(qint64 frame)
{
    // Consecutive blocks continue where the last read stopped, with no seek call.
    if (m_filePos == frame) {
        return true;
    }
    if (m_seekable && sf_seek(m_file, frame, SEEK_SET) >= 0) {
        m_filePos = frame;
        return true;
    }
    // Some codecs (GSM 6.10 in WAV) cannot seek: read on to the frame, from the
    // start again when it lies behind. Decoding is far faster than playing.
    if (m_filePos < 0 || frame < m_filePos) {
        SF_INFO info{};
        SNDFILE* again = sf_open(QFile::encodeName(m_path).constData(), SFM_READ, &info);
        if (!again) {
            return false;
        }
        sf_close(m_file);
        m_file = again;
        m_filePos = 0;
    }
    m_raw.resize(size_t(BlockSamples * m_channels));
    while (m_filePos < frame) {
        const sf_count_t got = sf_readf_float(m_file, m_raw.data(), std::min<qint64>(BlockSamples, frame - m_filePos));
        // An early end leaves the position unknown (-1), so the next seek reopens the file.
        if (got <= 0) {
            m_filePos = -1;
            return false;
        }
        m_filePos += got;
    }
    return true;
}

float WaveReader::sourceAt(qint64 frame) const
{
    // Clamped to the buffered window, so an index just past its edge reads the nearest buffered
    // frame.
    frame = std::clamp<qint64>(frame, m_bufStart, m_bufStart + qint64(m_mono.size()) - 1);
    return m_mono[size_t(frame - m_bufStart)];
}

qint64 WaveReader::readData(char* data, qint64 maxSize)
{
    if (!m_file) {
        return -1;
    }
    qint64 done = 0;
    while (done < maxSize) {
        const qint64 n0 = pos() + done;
        // Each pass makes at most BlockSamples bytes and stops at the end of the output.
        const qint64 count = std::min({ maxSize - done, m_outSamples - n0, BlockSamples });
        if (count <= 0) {
            break;
        }
        // E.g. rate 11025, n0 8000, count 4096: first 11025, last 16670 (capped at the final
        // frame); the extra frame serves interpolation.
        const qint64 first = n0 * m_rate / OutputRate;
        const qint64 last = std::min(m_frames - 1, (n0 + count) * m_rate / OutputRate + 1);
        fillSource(first, last);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 num = (n0 + i) * m_rate;
            const qint64 idx = num / OutputRate;
            float x;
            // Above 8000 Hz, e.g. 16000, output sample n takes the mean of frames 2n and 2n+1; the
            // max keeps at least one frame.
            if (m_rate > OutputRate) {
                // Mean of the source frames this output sample covers.
                const qint64 end = std::max(idx + 1, (n0 + i + 1) * m_rate / OutputRate);
                float sum = 0;
                for (qint64 k = idx; k < end; ++k) {
                    sum += sourceAt(k);
                }
                x = sum / float(end - idx);
            } else {
                // E.g. rate 6000, output sample 3: num 18000, idx 2, frac 0.25, so 75% of frame 2
                // and 25% of frame 3.
                const float frac = float(num % OutputRate) / float(OutputRate);
                const float a = sourceAt(idx);
                const float b = idx + 1 < m_frames ? sourceAt(idx + 1) : a;
                x = a + (b - a) * frac;
            }
            // A sample in -1..1 is scaled by 128 and offset by 128: 0.0 gives 128, -1.0 gives 0,
            // 1.0 gives 256 clamped to 255.
            const long v = std::lround(double(x) * 128.0) + 128;
            data[done + i] = char(std::clamp<long>(v, 0, 255));
        }
        done += count;
    }
    return done;
}
