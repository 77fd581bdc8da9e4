#pragma once

#include <QString>

class QDateTime;
class QFileInfo;
struct AppPaths;
struct RuntimeGlobals;
class RecordingSink;
class Translator;

// Takes in the two kinds of audio that arrive as files: a voice-mail e-mail that
// the SMTP server wrote to "Messages/" (Adaugamesaj) and a recorder drop, a WAV
// with its ".inf" description in "Audio Records/" (AdaugaAudio). Each finds the
// mailbox, date, time, caller and duration, admits only known mailboxes, counts
// audio below the minimum recording time without storing it, hands the rest to
// the recording store and writes the event-log line.
//
// The input files are removed once their outcome is settled: stored, not
// admitted or too short. An item that can never be stored (a file that is no
// mail, a truncated mail, an unreadable description, an admitted mailbox whose
// number cannot name its audio folder, and a mail file, description or WAV that
// is a link or anything but a regular file of one name: SafeFile) is moved into
// a "Failed/" folder beside it and named in the event log, so nothing is lost
// and the folder scan does not take it again. An item that failed for a passing
// cause (an attachment that cannot be written, a store that refused the write:
// full disk, locked or read-only database, or a stored item whose file could not
// be removed) stays where it is, Deferred, for the intake timer to try again;
// lastFailure() says why. A stored item's record in the store goes only once the
// removal of its files is on the disk.
//
// A recorder drop is taken only once it has settled: its WAV is there and
// neither file changed in the last DropSettleMs. Until then AdaugaAudio leaves
// both files alone (Waiting), but no longer than DropGraceMs after the ".inf"
// was written; after that the drop is taken as it is, without audio when the
// WAV never came. The intake timer waits the same way for a mail that another
// program writes into "Messages/" (mailReady()).
//
// A drop whose DURATION is no readable length is measured instead, as a mail
// without a "Duration:" line is, and the usual rules apply to the WAV's length;
// when the WAV cannot be measured either, the drop goes to "Failed/".
//
// Paths, globals and texts are read at the moment of use. GUI thread only.
class MessageIntake
{
public:
    enum class Outcome {
        Stored, // handed to the store, which accepted it
        NotAdmitted, // mailbox unknown; input removed
        TooShort, // below the minimum (counted when there was audio); input removed
        SetAside, // kept in "Failed/" (or refused untouched) with an event line
        Waiting, // a drop still being written; both files left for a later tick
        Deferred, // a passing failure; the input stays for a later try
    };

    static constexpr qint64 DropSettleMs = 3000;
    static constexpr qint64 DropGraceMs = 60000;
    static constexpr int MaxFolderNameBytes = 255;

    MessageIntake(
        const AppPaths& paths, const RuntimeGlobals& globals, const Translator& translator, RecordingSink& store);

    // `mn`: a received-mail file name within MessagesPath ("MSG" + id + ".msg").
    Outcome Adaugamesaj(const QString& mn);
    // `mn`: the full path of a recorder drop's ".inf" file.
    Outcome AdaugaAudio(const QString& mn);

    // Completes the items whose store began but that were not finished, and
    // whose input files are gone: a power cut kept their removal but not all
    // that was written to the main database before it. Each is written once.
    // False when one of them could not be completed now (it is asked again).
    bool finishInterrupted();

    // Why the last Deferred item could not be stored.
    QString lastFailure() const { return m_lastFailure; }

    // Whether the drop of `infPath` may be taken now (Clock::instance()): see
    // above. A missing ".inf" counts as ready, so its failure is reported. A
    // modification time DropGraceMs or more ahead of now (a recorder with
    // another clock) cannot time the drop and does not hold it either.
    static bool dropReady(const QString& infPath);
    // Whether a mail file that another program may still be writing into
    // "Messages/" may be judged now: it has not changed in the last
    // DropSettleMs, as a drop's files. A missing file or anything but a regular
    // file counts as ready, so its refusal is reported. The SMTP server's own
    // files are complete once queued and need no such wait.
    static bool mailReady(const QString& mailPath);
    // Whether `file` has not changed in the last DropSettleMs before `now` (a
    // modification time that far ahead counts as settled too: a writer with
    // another clock cannot time it).
    static bool settled(const QFileInfo& file, const QDateTime& now);

    // Moves `path` into the "Failed/" folder beside it (a free name is chosen when
    // one of that name is there already) and writes an event line with `reason`.
    // A link is moved itself; what it points to is not touched. False when the
    // entry is still where it was.
    static bool setAside(const QString& path, const QString& reason);

    // The extension an attachment is stored under: its own when it is a dot and 1
    // to 10 ASCII letters or digits, else ".dat". ".msg" becomes ".dat" too, as
    // the folder scan would take such a file for a received mail.
    static QString safeExtension(const QString& fileName);

    // Whether the audio of `mailbox` can be filed under a folder of its own
    // ("VMBox_" + the mailbox, or the part in brackets of "201 (305)"): no path
    // separator, no "..", no NUL, not ".", and a name the file system takes.
    // A mail or drop for a mailbox that cannot is set aside, never retried.
    static bool mailboxFitsFolder(const QString& mailbox);

    // The duration of a voice message: the attachment's measured length when it
    // was measured (`measured`: "hh:mm:ss", empty when "WAV file duration" is off,
    // the attachment is no WAV or shorter than a second, or cannot be read), else
    // the body's "Duration:" line (`lineDuration`, empty when there is none), else
    // "00:00:00".
    static QString messageDuration(const QString& lineDuration, const QString& measured);

    // The WAV file of a drop: the ".inf" name's base + ".wav", in whatever case
    // an entry of that name exists (a link or a FIFO too); the lower-case name
    // when there is none.
    static QString wavBeside(const QString& infPath);

private:
    // Whether the input files of the item of `key` are still there to be taken
    // in (a key of another form counts as there).
    bool inputPresent(const QString& key) const;
    // Sets aside the ".inf" file of a drop and its WAV, when there is one, for `reason`.
    static void setAsideDrop(const QString& infPath, const QString& wavPath, const QString& reason);
    // Hands one item to the store; false (lastFailure() says why) when it was not stored.
    bool store(const QString& p1, const QString& p2, const QString& p3, const QString& p4, const QString& p5,
        const QString& p6, const QString& p7, const QString& p8, const QString& p9, const QString& p10,
        const QString& key);
    // Removes the input files of an item whose outcome is settled. A stored item
    // whose file is still there stays Deferred (lastFailure() says so) and keeps
    // what the store knows of its tries, so the next try only removes it again;
    // once they are gone the store hears that item `key` is finished.
    Outcome settleInputs(Outcome outcome, const QStringList& inputs, const QString& key);

    const AppPaths& m_paths;
    const RuntimeGlobals& m_globals;
    const Translator& m_translator;
    RecordingSink& m_store;
    QString m_lastFailure;
};
