#pragma once

#include "AudioPlayer.h"
#include "CallRecord.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class Translator;

// The playback commands of the main window, without a widget: play the selected
// row's voice recording on the chosen sound card (or hand a document row to the
// desktop), pause and resume, stop, step 5 s back and forth, jump to the start or
// near the end, change the volume, and keep the position and volume captions.
//
// The window forwards its selected row, triggers the commands, and mirrors
// commandsChanged(), captionsChanged() and playingRecordChanged() onto its
// actions, tool-bar captions and grid. A disabled command does nothing, as its
// action would. Rights: the window calls applyRights() whenever they change; it
// stops the player first, so no later event can re-enable play after them.
//
// The audio and the document each have a temporary file of their own: the end of
// a recording deletes only the audio file, never a document just handed to a
// viewer. GUI thread only; every command catches what it throws and logs it.
class PlaybackController : public QObject
{
    Q_OBJECT
public:
    enum Command {
        Play, // Action5 "Redare" (resumes when paused)
        Pause, // Action19 "Pauză"
        Stop, // Action9 "Stop"
        Back, // Action11 "Înapoi"
        Forward, // Action10 "Înainte"
        ToStart, // Action17 "La început"
        ToEnd, // Action18 "La sfârşit"
        VolumeUp, // Action20 "Volum +"
        VolumeDown, // Action21 "Volum -"
        CommandCount
    };
    static constexpr qint64 StepMs = 5000;
    static constexpr int VolumeStep = 10;
    // The position caption's tick comes this long after the position passes a
    // whole second.
    static constexpr int CaptionTickLateMs = 50;

    // The wait from a tick at `positionMs` to the next: just past the next whole
    // second of the position, so every second shows (a fixed second beside a
    // position that started with it reads either side of each boundary and
    // shows every other second); a paused position waits one second.
    static int nextCaptionTickMs(qint64 positionMs, bool paused);

    struct Services
    {
        // Copies a stored recording to a new temporary file: get_file(IDr, IDm, ext).
        std::function<QString(const QString& id, const QString& mailbox, const QString& ext)> fetch;
        // The "Sound card" setting; unset or empty keeps the player's device.
        std::function<QString()> soundCard;
        // Hands a document file to the desktop; QDesktopServices when unset.
        std::function<bool(const QString& file)> openDocument;
    };

    // Takes the player; `texts` gives the caption words (entries 11, 12, 13 of its
    // message table) and must outlive this object.
    PlaybackController(
        std::unique_ptr<AudioPlayer> player, const Translator& texts, Services services, QObject* parent = nullptr);
    ~PlaybackController() override;

    AudioPlayer& player() const { return *m_player; }

    // The grid's current row (C9 recording id, C11 voice, C3 mailbox, C12 extension).
    void setSelectedRow(const CallRecord& row) { m_row = row; }
    void clearSelectedRow() { m_row = CallRecord(); }

    // Stops the player (its end runs now), then allows or forbids play.
    void applyRights(bool playAllowed);
    bool isPlaybackAllowed() const { return m_allowed; }
    bool isEnabled(Command c) const;

    // The index of the output device named exactly by "Sound card" (the last one
    // when several share it), or -1.
    int getAudiDev() const;

    void Action5Execute(); // play, or resume when paused
    void Action19Execute(); // pause
    void Action9Execute(); // stop
    void Action10Execute(); // forward 5 s
    void Action11Execute(); // back 5 s
    void Action17Execute(); // to the start
    void Action18Execute(); // to 5 s before the end
    void Action20Execute(); // volume + 10
    void Action21Execute(); // volume - 10
    void execute(Command c);
    // Stops whatever plays, enabled or not (log-out, close).
    void stop();

    // Caption tick, every second while the player is active.
    void TMDurataTimer();
    QTimer TMDurata;

    QString positionCaption() const { return m_positionCaption; }
    QString volumeCaption() const { return m_volumeCaption; }
    // The recording id being played; empty when none.
    QString PlayingRecordId() const { return m_playingRecordId; }
    // The temporary copy of the recording being played; empty when none.
    QString PlayingTempFile() const { return m_audioTempFile; }
    // The temporary copy of the last document handed to the desktop; empty when none.
    QString documentTempFile() const { return m_documentTempFile; }

    // A document type the desktop is never asked to open: programs, scripts,
    // launchers and installers. `ext` is compared without regard to case.
    static bool isRefusedDocumentType(const QString& ext);

signals:
    void commandsChanged();
    void captionsChanged();
    void playingRecordChanged(const QString& recordingId);

private:
    void AudioPlayer1Activate();
    void AudioPlayer1Deactivate();
    void playVoice();
    void openDocument();
    void setPositionCaption();
    void setVolumeCaption();
    void clearCaptions();
    void setPlayingRecordId(const QString& id);
    void guarded(const char* command, const std::function<void()>& body);

    std::unique_ptr<AudioPlayer> m_player;
    const Translator& m_texts;
    Services m_services;
    CallRecord m_row;
    bool m_allowed = false;
    QString m_audioTempFile;
    QString m_documentTempFile;
    QString m_playingRecordId;
    QString m_positionCaption;
    QString m_volumeCaption;
};
