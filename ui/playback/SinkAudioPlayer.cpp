/*
 * Plays the file loaded into a WaveReader through a QAudioSink that is created on each start and
 * destroyed on each stop. setActive(true) builds the 8 kHz unsigned 8-bit mono format, applies the
 * stored volume, starts the sink pulling from the reader and connects its state signal.
 * sinkStateChanged detects the end or a failure and queues the deactivation. The position is the
 * reader's byte position less what the sink still holds, and seeking moves the reader. Loading,
 * clearing and device selection wait until no sink exists.
 */
#include "SinkAudioPlayer.h"

#include "EventTexts.h"
#include "SoundCards.h"
#include "WaveReader.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

SinkAudioPlayer::SinkAudioPlayer(QObject* parent)
    : AudioPlayer(parent)
    , m_reader(std::make_unique<WaveReader>())
{
}

SinkAudioPlayer::~SinkAudioPlayer() { stopSink(); }

bool SinkAudioPlayer::load(const QString& file)
{
    // Refused while a sink pulls from the reader, since reopening it would change the stream
    // mid-play.
    if (isActive()) {
        return false;
    }
    m_error.clear();
    return m_reader->openFile(file, &m_error);
}

void SinkAudioPlayer::clear()
{
    // While playing, the call does nothing and the file stays open.
    if (!isActive()) {
        m_reader->close();
    }
}

qint64 SinkAudioPlayer::lengthMs() const { return m_reader->lengthMs(); }

bool SinkAudioPlayer::setActive(bool active)
{
    if (!active) {
        // Stopping an idle player returns true without emitting deactivated, so the signal fires
        // once per playback.
        if (isActive()) {
            stopSink();
            emit deactivated();
        }
        return true;
    }
    if (isActive()) {
        return true;
    }
    // A very short file at a high rate can round down to zero output bytes and is refused like a
    // closed reader.
    if (!m_reader->isOpen() || m_reader->size() == 0) {
        m_error = EventTexts::text("ID0585");
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(WaveReader::OutputRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::UInt8);
    // A null m_device means none was selected, so the system default output is used.
    const QAudioDevice device = m_device.isNull() ? QMediaDevices::defaultAudioOutput() : m_device;
    if (device.isNull()) {
        m_error = EventTexts::text("ID0586");
        return false;
    }
    m_sink = std::make_unique<QAudioSink>(device, format);
    // Percent maps linearly to the sink's 0.0 to 1.0 scale, e.g. 50 gives 0.5.
    m_sink->setVolume(m_volume / 100.0);
    // A queued end leaves the flag set; without this reset the new sink's end would be ignored.
    m_stopQueued = false;
    m_sink->start(m_reader.get());
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        m_error = EventTexts::text("ID0587").arg(device.description());
        stopSink();
        return false;
    }
    // Connected only after a successful start, so a failed start's state changes never reach
    // sinkStateChanged.
    connect(m_sink.get(), &QAudioSink::stateChanged, this, &SinkAudioPlayer::sinkStateChanged);
    m_paused = false;
    m_error.clear();
    emit activated();
    return true;
}

void SinkAudioPlayer::stopSink()
{
    if (!m_sink) {
        return;
    }
    // Disconnected first so the state change from stop() does not re-enter sinkStateChanged.
    m_sink->disconnect(this);
    m_sink->stop();
    m_sink.reset();
    m_paused = false;
}

void SinkAudioPlayer::sinkStateChanged()
{
    if (!m_sink || m_stopQueued) {
        return;
    }
    const QAudio::State state = m_sink->state();
    // Idle alone can be an underrun with data still to come; only Idle with the reader at its end
    // counts as the end.
    const bool ranOut = state == QAudio::IdleState && m_reader->atEnd();
    const bool failed = state == QAudio::StoppedState;
    if (ranOut || failed) {
        // The sink is not deleted inside its own signal.
        m_stopQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { setActive(false); }, Qt::QueuedConnection);
    }
}

void SinkAudioPlayer::setPaused(bool paused)
{
    if (!m_sink) {
        m_paused = false;
        return;
    }
    // Only a change of state calls suspend or resume; repeating the current state does nothing.
    if (paused && !m_paused) {
        m_sink->suspend();
    } else if (!paused && m_paused) {
        m_sink->resume();
    }
    m_paused = paused;
}

qint64 SinkAudioPlayer::positionMs() const
{
    // E.g. reader at 16000 bytes, sink buffer 4000 with 1000 free: 3000 unheard, so 13000 bytes,
    // or 1625 ms.
    qint64 bytes = m_reader->pos();
    if (m_sink) {
        // What the sink holds has been read but not heard yet.
        bytes -= std::max(0, int(m_sink->bufferSize()) - int(m_sink->bytesFree()));
    }
    return std::clamp<qint64>(WaveReader::msForBytes(bytes), 0, lengthMs());
}

void SinkAudioPlayer::setPositionMs(qint64 ms)
{
    if (!m_reader->isOpen()) {
        return;
    }
    const qint64 bytes = WaveReader::bytesForMs(std::clamp<qint64>(ms, 0, lengthMs()));
    m_reader->seek(std::min(bytes, m_reader->size()));
}

void SinkAudioPlayer::setVolume(int percent)
{
    // Kept even without a sink, so the next start applies it.
    m_volume = std::clamp(percent, 0, 100);
    if (m_sink) {
        m_sink->setVolume(m_volume / 100.0);
    }
}

QStringList SinkAudioPlayer::deviceNames() const { return SoundCards::outputDeviceNames(); }

bool SinkAudioPlayer::selectDevice(int index)
{
    // The device is fixed into the sink when it is made, so it changes only between plays.
    if (isActive()) {
        return false;
    }
    const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
    // The index counts QMediaDevices::audioOutputs(); out of range leaves device and index
    // unchanged.
    if (index < 0 || index >= devices.size()) {
        return false;
    }
    m_device = devices.at(index);
    m_deviceIndex = index;
    return true;
}
