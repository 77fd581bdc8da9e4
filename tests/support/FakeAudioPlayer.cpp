/*
 * A sound-free player for tests whose state moves only when a test calls it: load() takes the
 * wave's length from WaveReader, setActive() opens only with a positive length and failStart
 * unset, and finish() plays out to the end. load(), clear() and selectDevice() refuse to act while
 * active.
 */
#include "FakeAudioPlayer.h"

#include "WaveReader.h"

#include <algorithm>

bool FakeAudioPlayer::load(const QString& file)
{
    if (m_active) {
        return false;
    }
    // Cleared first, so a file that will not open leaves no earlier name or length behind.
    clear();
    WaveReader reader;
    if (!reader.openFile(file)) {
        return false;
    }
    loadedFile = file;
    m_length = reader.lengthMs();
    return true;
}

void FakeAudioPlayer::clear()
{
    if (m_active) {
        return;
    }
    loadedFile.clear();
    m_length = 0;
    m_position = 0;
}

bool FakeAudioPlayer::setActive(bool active)
{
    if (active == m_active) {
        return true;
    }
    if (active) {
        if (m_length <= 0 || failStart) {
            return false;
        }
        m_active = true;
        ++starts;
        emit activated();
    } else {
        m_active = false;
        m_paused = false;
        emit deactivated();
    }
    return true;
}

void FakeAudioPlayer::setPositionMs(qint64 ms)
{
    // Kept as asked, so a test sees a position the caller should never ask for.
    m_position = ms;
}

void FakeAudioPlayer::setVolume(int percent) { m_volume = std::clamp(percent, 0, 100); }

bool FakeAudioPlayer::selectDevice(int index)
{
    if (m_active || index < 0 || index >= names.size()) {
        return false;
    }
    m_device = index;
    selections << index;
    return true;
}

void FakeAudioPlayer::finish()
{
    if (m_active) {
        // Moved to the end before stopping, so a slot on deactivated() reads the full length.
        m_position = m_length;
        setActive(false);
    }
}
