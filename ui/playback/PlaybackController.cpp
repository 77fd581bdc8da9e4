/*
 * Turns the playback commands into calls on an AudioPlayer it owns, for the row held in m_row. A
 * voice row is fetched to a temporary file and played; any other row is fetched and handed to a
 * viewer. isEnabled() gates every command on the play right and on the player's active and paused
 * state. guarded() wraps each command body so that exceptions are logged instead of thrown. The
 * player's activated and deactivated signals start and stop the caption timer, and deactivation
 * also drops the wave and deletes the temporary audio copy.
 */
#include "PlaybackController.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "RecordStore.h"
#include "Translation.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <exception>

namespace {
void logLine(const QString& text) { EventLog::instance().Evenimente(text); }

// Deletes a temporary file when it is there; the name is forgotten either way
// (a viewer may hold the file, or something else removed it first).
void dropTempFile(QString& name)
{
    // A failed removal is ignored; the name is cleared anyway, so no later call touches that path.
    if (!name.isEmpty() && QFileInfo::exists(name)) {
        QFile::remove(name);
    }
    name.clear();
}
} // namespace

PlaybackController::PlaybackController(
    std::unique_ptr<AudioPlayer> player, const Translator& texts, Services services, QObject* parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_texts(texts)
    , m_services(std::move(services))
{
    // A precise timer is used because the interval is worked out again at each tick so that the
    // tick lands just after each whole second of playback.
    TMDurata.setInterval(1000);
    TMDurata.setTimerType(Qt::PreciseTimer);
    connect(&TMDurata, &QTimer::timeout, this, &PlaybackController::TMDurataTimer);
    connect(m_player.get(), &AudioPlayer::activated, this, &PlaybackController::AudioPlayer1Activate);
    connect(m_player.get(), &AudioPlayer::deactivated, this, &PlaybackController::AudioPlayer1Deactivate);
}

PlaybackController::~PlaybackController()
{
    // Disconnecting first keeps the setActive(false) below from running AudioPlayer1Deactivate()
    // and emitting signals while the controller is being destroyed. Clearing the wave before
    // deleting the audio copy lets the player release the file first.
    m_player->disconnect(this);
    if (m_player->isActive()) {
        m_player->setActive(false);
    }
    m_player->clear();
    dropTempFile(m_audioTempFile);
}

bool PlaybackController::isEnabled(Command c) const
{
    const bool active = m_player->isActive();
    switch (c) {
    case Play:
        // Play also serves as resume: it is allowed when playing is permitted and the player is
        // idle or paused. Pause needs an active player that is not paused; every other command
        // needs only an active player.
        return m_allowed && (!active || m_player->isPaused());
    case Pause:
        return active && !m_player->isPaused();
    case CommandCount:
        return false;
    default:
        return active;
    }
}

void PlaybackController::applyRights(bool playAllowed)
{
    // Stopping first means that any change of rights ends the current playback, even when playing
    // stays allowed.
    stop();
    m_allowed = playAllowed;
    emit commandsChanged();
}

void PlaybackController::guarded(const char* command, const std::function<void()>& body)
{
    // No exception leaves a command. Each one is logged with the command's name and either the
    // exception text or a fixed text for non-standard exceptions.
    try {
        body();
    } catch (const std::exception& e) {
        logLine(EventTexts::text("ID0401") + QLatin1Char(' ') + QLatin1String(command) + QStringLiteral(" : ")
            + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logLine(EventTexts::text("ID0401") + QLatin1Char(' ') + QLatin1String(command) + QStringLiteral(" : ")
            + EventTexts::text("ID0577"));
    }
}

int PlaybackController::getAudiDev() const
{
    try {
        // Returns -1, which leaves the player on the system default, when there is no sound card
        // service, the name is empty, no device name matches, or any exception is thrown. When
        // several devices share the name, the last match wins.
        const QString wanted = m_services.soundCard ? m_services.soundCard() : QString();
        if (wanted.isEmpty()) {
            return -1;
        }
        const QStringList names = m_player->deviceNames();
        int found = -1;
        for (int i = 0; i < names.size(); ++i) {
            if (names.at(i) == wanted) {
                found = i;
            }
        }
        return found;
    } catch (...) {
        return -1;
    }
}

void PlaybackController::execute(Command c)
{
    switch (c) {
    case Play:
        Action5Execute();
        break;
    case Pause:
        Action19Execute();
        break;
    case Stop:
        Action9Execute();
        break;
    case Back:
        Action11Execute();
        break;
    case Forward:
        Action10Execute();
        break;
    case ToStart:
        Action17Execute();
        break;
    case ToEnd:
        Action18Execute();
        break;
    case VolumeUp:
        Action20Execute();
        break;
    case VolumeDown:
        Action21Execute();
        break;
    case CommandCount:
        break;
    }
}

void PlaybackController::Action5Execute()
{
    if (!isEnabled(Play)) {
        return;
    }
    guarded("play", [this] {
        // The device is changed only while the player is idle, because selectDevice() is refused
        // while it is active.
        if (!m_player->isActive()) {
            const int device = getAudiDev();
            if (device >= 0 && device != m_player->device()) {
                m_player->selectDevice(device);
            }
        }
        // A row with an empty C9 does nothing; otherwise C11 decides between playing a voice
        // message and opening a document.
        if (m_row.C9.isEmpty()) {
            return;
        }
        if (m_row.C11) {
            playVoice();
        } else {
            openDocument();
        }
    });
}

void PlaybackController::playVoice()
{
    // A paused recording resumes, whatever row is selected now.
    if (m_player->isPaused()) {
        m_player->setPaused(false);
        emit commandsChanged();
        return;
    }
    // The previous audio copy is deleted before the new one is fetched. The fetch returns the path
    // of the copy, or an empty string when it fails.
    dropTempFile(m_audioTempFile);
    m_audioTempFile = m_services.fetch ? m_services.fetch(m_row.C9, m_row.C3, m_row.C12) : QString();
    if (m_audioTempFile.isEmpty() || !QFileInfo::exists(m_audioTempFile)) {
        return;
    }
    // A failed load leaves no wave, so lengthMs() is then 0 and the next check returns.
    if (!m_player->load(m_audioTempFile)) {
        m_player->clear();
    }
    if (m_player->lengthMs() <= 0) {
        return; // nothing to play; the copy goes with the next play
    }
    // When the device cannot be opened, the reason is logged with the record id and the wave is
    // dropped; no activated signal follows.
    if (!m_player->isActive() && !m_player->setActive(true)) {
        const QString reason = m_player->lastError();
        logLine(
            EventTexts::text("ID0584").arg(m_row.C9) + (reason.isEmpty() ? QString() : QStringLiteral(" : ") + reason));
        m_player->clear();
        return;
    }
    // The captions and the timer were already started by AudioPlayer1Activate(), which the player
    // emits inside setActive(true); what is left here is to publish the record id.
    m_player->setPaused(false);
    setPlayingRecordId(m_row.C9);
    emit commandsChanged();
}

void PlaybackController::openDocument()
{
    const QString ext = m_row.C12;
    // The extension must pass both the store's check and the refused list; a failing type is
    // logged and nothing is fetched.
    if (!RecordStore::isSafeExtension(ext) || isRefusedDocumentType(ext)) {
        logLine(EventTexts::text("ID0589").arg(m_row.C9, ext));
        return;
    }
    // Only the previous document copy is deleted here, so the copy being opened stays on disk for
    // the viewer until the next document is opened.
    dropTempFile(m_documentTempFile);
    m_documentTempFile = m_services.fetch ? m_services.fetch(m_row.C9, m_row.C3, ext) : QString();
    if (m_documentTempFile.isEmpty() || !QFileInfo::exists(m_documentTempFile)) {
        m_documentTempFile.clear();
        return;
    }
    // The copy is data for a viewer: never executable, whatever its content.
    if (!QFile::setPermissions(
            m_documentTempFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)) {
        logLine(EventTexts::text("ID0590").arg(m_row.C9));
        return;
    }
    // A supplied openDocument service takes precedence; otherwise the file goes to the desktop's
    // default handler.
    const bool opened = m_services.openDocument ? m_services.openDocument(m_documentTempFile)
                                                : QDesktopServices::openUrl(QUrl::fromLocalFile(m_documentTempFile));
    if (!opened) {
        logLine(EventTexts::text("ID0591").arg(m_row.C9));
    }
}

void PlaybackController::Action19Execute()
{
    if (!isEnabled(Pause)) {
        return;
    }
    guarded("pause", [this] {
        // Pausing keeps the player active, so Stop and the position commands stay enabled and Play
        // resumes from the same place.
        m_player->setPaused(true);
        emit commandsChanged();
    });
}

void PlaybackController::Action9Execute()
{
    if (!isEnabled(Stop)) {
        return;
    }
    // Stop only deactivates the player; the cleanup runs in AudioPlayer1Deactivate() once the
    // player reports that its output has closed.
    stop();
}

void PlaybackController::stop()
{
    guarded("stop", [this] {
        if (m_player->isActive()) {
            m_player->setActive(false);
        }
    });
}

void PlaybackController::Action10Execute()
{
    if (!isEnabled(Forward)) {
        return;
    }
    guarded("forward", [this] {
        const qint64 pos = m_player->positionMs();
        // Moves forward one step only while more than two steps remain before the end; the caption
        // is refreshed either way.
        if (pos < m_player->lengthMs() - 2 * StepMs) {
            m_player->setPositionMs(pos + StepMs);
        }
        setPositionCaption();
    });
}

void PlaybackController::Action11Execute()
{
    if (!isEnabled(Back)) {
        return;
    }
    guarded("back", [this] {
        const qint64 pos = m_player->positionMs();
        // Moves back one step only when the position is more than two steps from the start; within
        // the first two steps the position stays where it is.
        if (pos > 2 * StepMs) {
            m_player->setPositionMs(pos - StepMs);
        }
        setPositionCaption();
    });
}

void PlaybackController::Action17Execute()
{
    if (!isEnabled(ToStart)) {
        return;
    }
    guarded("to start", [this] {
        m_player->setPositionMs(0);
        setPositionCaption();
    });
}

void PlaybackController::Action18Execute()
{
    if (!isEnabled(ToEnd)) {
        return;
    }
    guarded("to end", [this] {
        // A recording shorter than the step starts from its beginning.
        m_player->setPositionMs(std::max<qint64>(0, m_player->lengthMs() - StepMs));
        setPositionCaption();
    });
}

void PlaybackController::Action20Execute()
{
    if (!isEnabled(VolumeUp)) {
        return;
    }
    guarded("volume +", [this] {
        const int v = m_player->volume();
        // Raises the volume by VolumeStep; any value within one step of 100 goes straight to 100.
        m_player->setVolume(v >= 100 - VolumeStep ? 100 : v + VolumeStep);
        setVolumeCaption();
    });
}

void PlaybackController::Action21Execute()
{
    if (!isEnabled(VolumeDown)) {
        return;
    }
    guarded("volume -", [this] {
        const int v = m_player->volume();
        // Lowers the volume by VolumeStep; any value at or below one step goes to 0.
        m_player->setVolume(v <= VolumeStep ? 0 : v - VolumeStep);
        setVolumeCaption();
    });
}

int PlaybackController::nextCaptionTickMs(qint64 positionMs, bool paused)
{
    // While paused, or with a negative position, the caption is simply refreshed every second.
    if (paused || positionMs < 0) {
        return 1000;
    }
    // Otherwise the tick is aimed just past the next whole second of position. At 2350 ms it comes
    // after 650 ms plus CaptionTickLateMs, so the seconds shown change on time.
    return int(1000 - positionMs % 1000) + CaptionTickLateMs;
}

void PlaybackController::TMDurataTimer()
{
    guarded("caption", [this] {
        setPositionCaption();
        setVolumeCaption();
    });
    // The interval is set again after each tick; setting it on the running timer restarts the
    // timer with the new length.
    TMDurata.setInterval(nextCaptionTickMs(m_player->positionMs(), m_player->isPaused()));
}

void PlaybackController::AudioPlayer1Activate()
{
    guarded("start", [this] {
        setPositionCaption();
        setVolumeCaption();
        // The first interval is aligned in the same way as every later one.
        TMDurata.start(nextCaptionTickMs(m_player->positionMs(), m_player->isPaused()));
        emit commandsChanged();
    });
}

void PlaybackController::AudioPlayer1Deactivate()
{
    guarded("end", [this] {
        // The wave is cleared before the audio copy is deleted, so that the file is released. The
        // pause flag is reset so that the next Play starts a new recording instead of trying to
        // resume.
        m_player->clear();
        if (m_player->isPaused()) {
            m_player->setPaused(false);
        }
        TMDurata.stop();
        clearCaptions();
        dropTempFile(m_audioTempFile);
        setPlayingRecordId(QString());
        emit commandsChanged();
    });
}

void PlaybackController::setPositionCaption()
{
    const auto& t = m_texts.MessageTexts;
    // Built from MessageTexts entries 11 and 12, together with the position and the length, each
    // passed through Calculeazadurata.
    m_positionCaption = t[11] + QLatin1Char(' ') + Calculeazadurata(m_player->positionMs()) + QStringLiteral(" / ")
        + t[12] + QLatin1Char(' ') + Calculeazadurata(m_player->lengthMs());
    emit captionsChanged();
}

void PlaybackController::setVolumeCaption()
{
    m_volumeCaption
        = m_texts.MessageTexts[13] + QLatin1Char(' ') + QString::number(m_player->volume()) + QStringLiteral(" %");
    emit captionsChanged();
}

void PlaybackController::clearCaptions()
{
    m_positionCaption.clear();
    m_volumeCaption.clear();
    emit captionsChanged();
}

void PlaybackController::setPlayingRecordId(const QString& id)
{
    // The signal fires only when the id really changes; an empty id is set when playback ends.
    if (m_playingRecordId != id) {
        m_playingRecordId = id;
        emit playingRecordChanged(id);
    }
}

bool PlaybackController::isRefusedDocumentType(const QString& ext)
{
    // Types a desktop would run, install or hand to an interpreter rather than show.
    static const QSet<QString> refused = {
        // Windows programs, scripts and links
        QStringLiteral(".exe"),
        QStringLiteral(".com"),
        QStringLiteral(".bat"),
        QStringLiteral(".cmd"),
        QStringLiteral(".scr"),
        QStringLiteral(".pif"),
        QStringLiteral(".cpl"),
        QStringLiteral(".msi"),
        QStringLiteral(".msp"),
        QStringLiteral(".mst"),
        QStringLiteral(".dll"),
        QStringLiteral(".sys"),
        QStringLiteral(".vbs"),
        QStringLiteral(".vbe"),
        QStringLiteral(".vb"),
        QStringLiteral(".js"),
        QStringLiteral(".jse"),
        QStringLiteral(".wsf"),
        QStringLiteral(".wsh"),
        QStringLiteral(".wsc"),
        QStringLiteral(".ps1"),
        QStringLiteral(".psm1"),
        QStringLiteral(".psd1"),
        QStringLiteral(".hta"),
        QStringLiteral(".lnk"),
        QStringLiteral(".url"),
        QStringLiteral(".scf"),
        QStringLiteral(".reg"),
        QStringLiteral(".inf"),
        QStringLiteral(".ins"),
        QStringLiteral(".isp"),
        QStringLiteral(".chm"),
        QStringLiteral(".gadget"),
        QStringLiteral(".application"),
        QStringLiteral(".appref"),
        QStringLiteral(".msc"),
        QStringLiteral(".ade"),
        QStringLiteral(".adp"),
        // Unix programs, scripts, launchers and packages
        QStringLiteral(".sh"),
        QStringLiteral(".bash"),
        QStringLiteral(".csh"),
        QStringLiteral(".ksh"),
        QStringLiteral(".zsh"),
        QStringLiteral(".fish"),
        QStringLiteral(".command"),
        QStringLiteral(".run"),
        QStringLiteral(".bin"),
        QStringLiteral(".elf"),
        QStringLiteral(".out"),
        QStringLiteral(".so"),
        QStringLiteral(".desktop"),
        QStringLiteral(".appimage"),
        QStringLiteral(".flatpakref"),
        QStringLiteral(".deb"),
        QStringLiteral(".rpm"),
        QStringLiteral(".snap"),
        QStringLiteral(".apk"),
        QStringLiteral(".app"),
        QStringLiteral(".pkg"),
        QStringLiteral(".dmg"),
        // Interpreted languages and archives of code
        QStringLiteral(".py"),
        QStringLiteral(".pyc"),
        QStringLiteral(".pyw"),
        QStringLiteral(".pl"),
        QStringLiteral(".pm"),
        QStringLiteral(".rb"),
        QStringLiteral(".php"),
        QStringLiteral(".lua"),
        QStringLiteral(".tcl"),
        QStringLiteral(".jar"),
        QStringLiteral(".class"),
        QStringLiteral(".swf"),
    };
    // Matching ignores case and expects the leading dot, as in the entries. For example, ".PS1" is
    // refused while "ps1" is not.
    return refused.contains(ext.toLower());
}
