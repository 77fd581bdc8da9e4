/*
 * Turns one mail file or one recorder drop (a description file plus the WAV beside it) into a
 * stored recording. It reads the item, works out date, time, mailbox, caller and duration, and
 * passes them to the RecordingSink through store(). Adaugamesaj and AdaugaAudio each return an
 * Outcome. On Stored, TooShort and NotAdmitted, settleInputs removes the input files; after Stored
 * it also syncs their folders before the store is told the item under its key is finished.
 * Deferred keeps the files and records why in m_lastFailure, and SetAside moves them into
 * "Failed/". The keys ("mail:name", "drop:name@mtime") let finishInterrupted complete store
 * records whose files are already gone.
 */
#include "MessageIntake.h"

#include "Clock.h"
#include "Conversions.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "Helpers.h"
#include "IntakeInterfaces.h"
#include "ReceivedMail.h"
#include "RecordStore.h"
#include "SafeFile.h"
#include "SystemReason.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <optional>
#include <unistd.h>

namespace {

const QString kVoice = QStringLiteral("Voice");
const QString kData = QStringLiteral("Data");
const QString kWav = QStringLiteral(".wav");
const QString kFailedFolder = QStringLiteral("Failed");
// A drop description is read up to this many bytes (1 MiB); anything past it is never seen by the
// key parser.
constexpr qint64 kDescriptionLimit = 1024 * 1024;

void logEvent(const QString& text) { EventLog::instance().Evenimente(text); }

// The names of an item through all its tries. A mail file's own name is unique
// (its id). A recorder may use a name again: the description's time tells its
// drops apart.
const QString kMailKey = QStringLiteral("mail:");
const QString kDropKey = QStringLiteral("drop:");
QString mailKey(const QString& name) { return kMailKey + name; }
QString dropKey(const QFileInfo& inf)
{
    // The modification time in milliseconds makes the key change whenever the recorder writes a
    // drop of the same name again, e.g. "drop:a.inf@5000".
    return kDropKey + inf.fileName() + QLatin1Char('@') + QString::number(inf.lastModified().toMSecsSinceEpoch());
}

// A time of day held as text while it is no readable time, and as a count of
// seconds once it is, so that "time + duration" and then "time - duration" give
// the time back even across midnight. The value written is brought back into
// the day (00:00:00 to 23:59:59): the date of the item is never changed.
class DayTime
{
public:
    void set(const QString& text)
    {
        // The text is always kept, and seconds only when TextToTimeOr gives a valid time:
        // "14:30:00" holds 52200, while an unreadable text holds no seconds.
        m_text = text;
        const QTime t = TextToTimeOr(text, QTime());
        m_seconds = t.isValid() ? std::optional<qint64>(t.msecsSinceStartOfDay() / 1000) : std::nullopt;
    }
    void add(qint64 seconds)
    {
        // While the text is unreadable this does nothing, so value() writes the original text back
        // unchanged.
        if (m_seconds) {
            *m_seconds += seconds;
        }
    }
    // Clamping happens only here, so shifts in between cancel exactly: 23:59:50 plus 20 s is
    // 86410, minus 20 s is 86390 again. A final value of -35 is written as second 0 of the day.
    QString value() const { return m_seconds ? DurataRec(qBound(qint64(0), *m_seconds, qint64(86399))) : m_text; }

private:
    QString m_text;
    std::optional<qint64> m_seconds;
};

// Seconds of an "hh:mm:ss" duration; nullopt when it is no time.
std::optional<qint64> durationSeconds(const QString& duration)
{
    const QTime t = TextToTimeOr(duration, QTime());
    // Whole seconds only; any milliseconds TextToTimeOr keeps are dropped.
    return t.isValid() ? std::optional<qint64>(t.msecsSinceStartOfDay() / 1000) : std::nullopt;
}

// An unreadable duration becomes 00:00:00, so it compares as the shortest possible recording
// against MinimRecordingTime.
QTime durationAsTime(const QString& duration) { return TextToTimeOr(duration, QTime(0, 0, 0)); }

// Only one-character texts are padded: "5" becomes "05", while "" and "123" stay as they are.
QString pad2(const QString& s) { return s.size() == 1 ? QLatin1Char('0') + s : s; }

// The text before `separator` (trimmed), removed from `rest` with the separator;
// without the separator the whole rest is the field.
QString takeField(QString& rest, QChar separator)
{
    // Example: rest "MARCH 5, 2017 3:45 PM" split at ' ' gives "MARCH" and leaves "5, 2017 3:45
    // PM".
    rest = rest.trimmed();
    const qsizetype at = rest.indexOf(separator);
    QString field;
    if (at < 0) {
        field = rest;
        rest.clear();
    } else {
        field = rest.left(at);
        rest = rest.mid(at + 1);
    }
    return field.trimmed();
}

bool monthKnown(const QString& word)
{
    // Verluna gives "01" both for January and for a word it does not know, so "01" counts as known
    // only for the words JAN and JANUARY.
    return Verluna(word) != QLatin1String("01") || word == QLatin1String("JAN") || word == QLatin1String("JANUARY");
}

// The arrival line after its 24-character prefix, upper-cased: form A
// "MARCH 5, 2017 3:45 PM" or, when it holds "@", form B "TUE MAR 7@9:05 AM"
// (current year). Fields that are missing keep the current date and time. An
// unknown month word leaves `date` as it is (the message's own date) instead of
// filing the message under January.
void parseArrival(const QString& afterPrefix, const QDateTime& now, QString& date, DayTime& time)
{
    // Every field starts from the current date and time, so a line that stops early still yields a
    // full date and time.
    QString year = QString::number(now.date().year());
    QString month = pad2(QString::number(now.date().month()));
    QString day = pad2(QString::number(now.date().day()));
    QString hour = pad2(QString::number(now.time().hour()));
    QString minute = pad2(QString::number(now.time().minute()));
    QString seconds = QStringLiteral("00");

    QString rest = afterPrefix;
    QString monthWord;
    QString dayText;
    QString yearText;
    if (!rest.contains(QLatin1Char('@'))) {
        // Form A: "MARCH 5, 2017 3:45 PM" gives month "MARCH", day "5", year "2017", then hour
        // "3", minute "45" and marker "PM".
        monthWord = takeField(rest, QLatin1Char(' '));
        dayText = takeField(rest, QLatin1Char(','));
        yearText = takeField(rest, QLatin1Char(' '));
    } else {
        // Form B: "TUE MAR 7@9:05 AM" drops "TUE", gives "MAR", day "7", hour "9", minute "05" and
        // marker "AM", and keeps the current year.
        takeField(rest, QLatin1Char(' ')); // day of the week
        monthWord = takeField(rest, QLatin1Char(' '));
        dayText = takeField(rest, QLatin1Char('@'));
    }
    const QString hourText = takeField(rest, QLatin1Char(':'));
    const QString minuteText = takeField(rest, QLatin1Char(' '));
    const QString marker = rest.trimmed();

    const bool knownMonth = monthKnown(monthWord);
    if (knownMonth) {
        month = Verluna(monthWord);
    }
    if (!dayText.isEmpty()) {
        day = dayText;
    }
    if (!yearText.isEmpty()) {
        year = yearText;
    }
    if (!hourText.isEmpty()) {
        hour = hourText;
    }
    if (!minuteText.isEmpty()) {
        minute = minuteText;
    }

    // "3" with PM becomes "15", and "12" with PM stays 12. An hour that is no number falls back to
    // the current hour and minute.
    if (marker == QLatin1String("PM")) {
        if (hour != QLatin1String("12")) {
            bool ok = false;
            const int h = hour.toInt(&ok);
            if (ok) {
                hour = QString::number(h + 12);
            } else {
                hour = pad2(QString::number(now.time().hour()));
                minute = pad2(QString::number(now.time().minute()));
                seconds = QStringLiteral("00");
            }
        }
    } else if (hour == QLatin1String("12")) {
        hour = QStringLiteral("00");
    }

    // The date is rebuilt only for a known month, so a parsed day and year are dropped together
    // with an unknown month.
    if (knownMonth) {
        date = year + QLatin1Char('-') + month + QLatin1Char('-') + pad2(day);
    }
    time.set(pad2(hour) + QLatin1Char(':') + pad2(minute) + QLatin1Char(':') + seconds);
}

// "DURATION: 1M 5S": minutes before the first "M", seconds before the next "S".
qint64 parseDurationLine(const QString& afterPrefix)
{
    // The minutes are the text before the first "M". The seconds are the text before the next "S",
    // searched in the whole line when there is no "M". The result is Vernum of the minutes times
    // 60 plus Vernum of the seconds.
    QString rest = afterPrefix;
    QString minutes;
    const qsizetype m = rest.indexOf(QLatin1Char('M'));
    if (m >= 0) {
        minutes = rest.left(m);
        rest = rest.mid(m + 1);
    }
    const qsizetype s = rest.indexOf(QLatin1Char('S'));
    const QString secondsText = s >= 0 ? rest.left(s) : QString();
    return qint64(Vernum(minutes)) * 60 + Vernum(secondsText);
}

QStringList splitLines(const QString& text)
{
    // "\r\n" is tried first so a CRLF pair counts as one break and leaves no empty line between.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return text.split(breaks);
}

// The extension as a file-name function sees it: from the last dot of the last
// path element, with the dot; empty when there is none.
QString extensionAsWritten(const QString& fileName)
{
    // A colon also ends a path element here: "voice.WAV" gives ".WAV", while "a.b\c" and "x.y:z"
    // give an empty extension.
    const qsizetype slash = std::max({ fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')),
        fileName.lastIndexOf(QLatin1Char(':')) });
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? fileName.mid(dot) : QString();
}

bool isPlainFileName(const QString& name)
{
    // Besides path separators and the dot names, an embedded NUL character is refused.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

QString unfitMailboxReason(const QString& mailbox) { return EventTexts::text("ID0689").arg(mailbox); }

// Removal failures are ignored here; settleInputs checks afterwards whether any file is still
// present.
void removeFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        QFile::remove(path);
    }
}

QString decodeDescription(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // If any byte sequence is invalid UTF-8, the whole description is read as Latin-1 instead, so
    // every byte maps to some character.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

MessageIntake::MessageIntake(
    const AppPaths& paths, const RuntimeGlobals& globals, const Translator& translator, RecordingSink& store)
    : m_paths(paths)
    , m_globals(globals)
    , m_translator(translator)
    , m_store(store)
{
}

QString MessageIntake::safeExtension(const QString& fileName)
{
    static const QRegularExpression allowed(QStringLiteral("^\\.[A-Za-z0-9]{1,10}$"));
    const QString ext = extensionAsWritten(fileName);
    // ".wav" is kept, but "a." or an extension longer than ten characters becomes ".dat". ".msg"
    // also becomes ".dat", since attachments are saved into the messages folder, whose "*.msg"
    // files are taken as mail.
    if (!allowed.match(ext).hasMatch() || ext.compare(QLatin1String(".msg"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral(".dat");
    }
    return ext;
}

bool MessageIntake::mailboxFitsFolder(const QString& mailbox)
{
    const QString folderMailbox = RecordStore::mailboxOf(mailbox);
    // The folder name "VMBox_" plus the mailbox must fit in MaxFolderNameBytes as UTF-8, so
    // multi-byte characters count more than once.
    return RecordStore::isSafeMailbox(folderMailbox) && folderMailbox != QLatin1String(".")
        && (QStringLiteral("VMBox_") + folderMailbox).toUtf8().size() <= MaxFolderNameBytes;
}

QString MessageIntake::messageDuration(const QString& lineDuration, const QString& measured)
{
    // A measured length wins over the body's "Duration:" line, and with neither the message counts
    // as 00:00:00.
    if (!measured.isEmpty()) {
        return measured;
    }
    return lineDuration.isEmpty() ? QStringLiteral("00:00:00") : lineDuration;
}

QString MessageIntake::wavBeside(const QString& infPath)
{
    const QFileInfo inf(infPath);
    // completeBaseName keeps inner dots: "rec.1.inf" looks for "rec.1.wav".
    const QString wanted = inf.completeBaseName() + kWav;
    const QString exact = inf.dir().filePath(wanted);
    // Any entry of that name counts, a link or a FIFO too: it is refused, not passed over.
    if (SafeFile::exists(exact)) {
        return exact;
    }
    const QStringList names = inf.dir().entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            return inf.dir().filePath(name);
        }
    }
    // With no match the exact path is still returned, so callers always get a path to test for
    // existence.
    return exact;
}

bool MessageIntake::dropReady(const QString& infPath)
{
    const QFileInfo inf(infPath);
    if (!inf.isFile()) {
        // A description that is missing or not a regular file counts as ready, so AdaugaAudio
        // refuses or handles it at once instead of waiting.
        return true;
    }
    const QDateTime now = Clock::instance().now();
    // qAbs makes a time in the future count like one in the past. A drop older than DropGraceMs is
    // taken even without its WAV.
    if (qAbs(inf.lastModified().msecsTo(now)) >= DropGraceMs) {
        return true;
    }
    const QFileInfo wav(wavBeside(infPath));
    if (!wav.isFile()) {
        return false;
    }
    const auto settled = [&now](const QFileInfo& f) { return qAbs(f.lastModified().msecsTo(now)) >= DropSettleMs; };
    // Within the grace period, both files must exist and be unchanged for DropSettleMs.
    return settled(inf) && settled(wav);
}

MessageIntake::Outcome MessageIntake::settleInputs(Outcome outcome, const QStringList& inputs, const QString& key)
{
    // Files are removed for every outcome. Only a Stored item goes on to check that its files are
    // gone and durable; for the others, any file left behind is the caller's to deal with.
    removeFiles(inputs);
    if (outcome != Outcome::Stored) {
        return outcome;
    }
    QStringList folders;
    for (const QString& path : inputs) {
        if (SafeFile::exists(path)) {
            // A Stored item whose file is still there is reported as Deferred, and the store keeps
            // the key unfinished.
            m_lastFailure = EventTexts::text("ID0690").arg(QFileInfo(path).fileName());
            return Outcome::Deferred;
        }
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    // The removal is on the disk before the store forgets the item: files that a
    // power cut brings back would otherwise be stored a second time. When it
    // cannot be made sure, the store keeps its record and the next start
    // finishes the item (finishInterrupted).
    for (const QString& folder : std::as_const(folders)) {
        if (!SafeFile::syncFolder(folder)) {
            // A folder whose sync fails leaves the store record unfinished, so finishInterrupted
            // completes it on a later start. The outcome itself still says Stored.
            return outcome;
        }
    }
    m_store.intakeFinished(key);
    return outcome;
}

bool MessageIntake::inputPresent(const QString& key) const
{
    if (key.startsWith(kMailKey)) {
        // A mail key holds the plain file name after "mail:", looked up in the messages folder.
        return SafeFile::exists(m_paths.MessagesPath + key.mid(kMailKey.size()));
    }
    if (key.startsWith(kDropKey)) {
        // A drop of that name written since is another one.
        const qsizetype at = key.lastIndexOf(QLatin1Char('@'));
        const QFileInfo inf(m_paths.AudioRecordsPath + key.mid(kDropKey.size(), at - kDropKey.size()));
        return at > kDropKey.size() && inf.exists() && dropKey(inf) == key;
    }
    return true; // not a key of ours: left alone
}

bool MessageIntake::finishInterrupted()
{
    const std::optional<QStringList> keys = m_store.unfinishedItems();
    if (!keys) {
        // With no list from the store, false makes the caller try again after a pause.
        return false;
    }
    bool finished = true;
    for (const QString& key : *keys) {
        // An item whose files are still there is taken in again by the folder scans.
        if (!inputPresent(key) && !m_store.finishWithoutInput(key)) {
            // One item that cannot be finished makes the whole call fail, but the rest of the keys
            // are still processed.
            finished = false;
        }
    }
    return finished;
}

bool MessageIntake::setAside(const QString& path, const QString& reason)
{
    // The entry itself is moved: a link stays a link, and what it points to is
    // neither read, moved nor removed.
    const QFileInfo info(path);
    if (!SafeFile::exists(path)) {
        logEvent(EventTexts::text("ID0691").arg(info.fileName(), reason));
        // A file already gone is logged and counts as set aside.
        return true;
    }
    QDir folder = info.dir();
    // The result of mkpath is not checked; a missing "Failed" folder shows up as a failed rename
    // below.
    folder.mkpath(kFailedFolder);
    const QString failed = folder.filePath(kFailedFolder) + QLatin1Char('/');
    QString target = failed + info.fileName();
    // Names already taken get a counter before the suffix: "x.msg" becomes "x_1.msg", then
    // "x_2.msg", for at most 9999 tries.
    for (int n = 1; SafeFile::exists(target) && n < 10000; ++n) {
        const QString suffix = info.suffix();
        target = failed + info.completeBaseName() + QLatin1Char('_') + QString::number(n)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    if (SafeFile::renameNoReplace(path, target)) {
        logEvent(EventTexts::text("ID0692").arg(info.fileName(), reason, target));
        return true;
    }
    logEvent(EventTexts::text("ID0693").arg(info.fileName(), reason, failed));
    return false;
}

bool MessageIntake::store(const QString& p1, const QString& p2, const QString& p3, const QString& p4, const QString& p5,
    const QString& p6, const QString& p7, const QString& p8, const QString& p9, const QString& p10, const QString& key)
{
    // The reason is set before the call, so a plain false return from SalvareInregistrare still
    // leaves a reason for the event log.
    m_lastFailure = EventTexts::text("ID0694");
    try {
        return m_store.SalvareInregistrare(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, key);
    } catch (const std::exception& e) {
        m_lastFailure = EventTexts::text("ID0695").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_lastFailure = EventTexts::text("ID0696");
    }
    return false;
}

MessageIntake::Outcome MessageIntake::Adaugamesaj(const QString& mn)
{
    // A name with a separator, a NUL or a dot name is never joined to the folder path.
    if (!isPlainFileName(mn)) {
        logEvent(EventTexts::text("ID0697").arg(mn));
        return Outcome::SetAside;
    }
    const QString messagesPath = m_paths.MessagesPath;
    const QString mailPath = messagesPath + mn;
    QStringList extracted;

    try {
        const QDateTime now = Clock::instance().now();
        QString kind = kVoice;
        QString extension = kWav;
        QString date = formatDate(now.date());
        DayTime time;
        time.set(formatTime(now.time()));
        QString mailbox = QStringLiteral("???");
        QString caller;
        QString lineDuration;

        const QString itemKey = mailKey(mn);
        // The file name without its first three characters, cut at the first ".msg" in any case:
        // "ABC123.msg" gives "123".
        QString key = mn.mid(3);
        const qsizetype msg = key.indexOf(QLatin1String(".msg"), 0, Qt::CaseInsensitive);
        if (msg >= 0) {
            key.truncate(msg);
        }

        ReceivedMail mail;
        if (!mail.load(mailPath)) {
            // A mail that cannot be loaded is set aside at once, with the loader's reason.
            setAside(mailPath, mail.error());
            return Outcome::SetAside;
        }

        const QString recipient = mail.firstRecipient();
        const qsizetype at = recipient.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            mailbox = recipient.left(at).trimmed();
            if (mailbox.isEmpty()) {
                mailbox = QStringLiteral("???");
            }
        }

        const QDateTime sent = mail.date();
        if (sent.isValid()) {
            date = formatDate(sent.date());
            time.set(formatTime(sent.time()));
        }

        QStringList body;
        bool anyAttachment = false;
        for (int i = 0; i < mail.partCount(); ++i) {
            const ReceivedMail::Part part = mail.part(i);
            // Each text part replaces the body, so only the last one is parsed.
            if (!part.attachment) {
                QString text = mail.text(i);
                if (text.contains(QLatin1String("<HTML>"), Qt::CaseInsensitive)) {
                    text = StripHTMLTags(text);
                }
                body = splitLines(text);
                continue;
            }
            anyAttachment = true;
            // Kind and extension follow the last attachment, and audioPath below is built from
            // them. Without any attachment they stay "Voice" and ".wav".
            extension = safeExtension(part.fileName);
            kind = extension.toUpper() == QLatin1String(".WAV") ? kVoice : kData;
            const QString target = messagesPath + kind + key + extension;
            QString why;
            if (!mail.saveAttachment(i, target, &why)) {
                // The failed target is added first, so a partly written file is removed with the
                // others.
                extracted << target;
                removeFiles(extracted);
                m_lastFailure = EventTexts::text("ID0698").arg(why);
                return Outcome::Deferred;
            }
            if (!extracted.contains(target)) {
                extracted << target;
            }
        }
        const QString audioPath = messagesPath + kind + key + extension;

        for (const QString& raw : std::as_const(body)) {
            const QString line = raw.toUpper();
            // The 24-character prefix is exactly "VOICE MESSAGE ARRIVED ON", so parseArrival gets
            // the text right after it.
            if (line.startsWith(QLatin1String("VOICE MESSAGE ARRIVED ON"))) {
                parseArrival(line.mid(24), now, date, time);
            } else if (line.startsWith(QLatin1String("NUMBER:"))) {
                caller = line.mid(7).trimmed();
            } else if (line.startsWith(QLatin1String("DURATION:"))) {
                lineDuration = DurataRec(parseDurationLine(line.mid(9)));
            }
        }
        // The WAV is measured also when the body has no "Duration:" line: such a
        // message would otherwise count as 0 s and be thrown away as too short.
        const QString measured = m_globals.WAVFileDuration && extension.toUpper() == QLatin1String(".WAV")
            ? DurataMesajAudio(audioPath)
            : QString();
        const QString duration = messageDuration(lineDuration, measured);

        // A caller number as long as the mailbox replaces it: with mailbox "201" and NUMBER "305",
        // the message is filed under 305.
        if (caller.size() == mailbox.size() && caller != mailbox) {
            mailbox = caller;
        }
        const std::optional<qint64> seconds = durationSeconds(duration);
        // A recording longer than 30 s has its time moved back by its length, e.g. 10:02:00 with
        // 00:02:00 gives 10:00:00.
        if (seconds && *seconds > 30) {
            time.add(-*seconds);
        }

        Outcome outcome;
        if (!m_globals.isMailboxActive(mailbox)) {
            logEvent(m_translator.MessageTexts[49] + QStringLiteral(" : ") + mailbox);
            outcome = Outcome::NotAdmitted;
        } else if (durationAsTime(duration) >= m_globals.MinimRecordingTime) {
            if (!mailboxFitsFolder(mailbox)) {
                // An unfit mailbox would make an unsafe or too long folder name, so the mail goes
                // aside without being stored.
                removeFiles(extracted);
                setAside(mailPath, unfitMailboxReason(mailbox));
                return Outcome::SetAside;
            }
            if (!store(date, time.value(), mailbox, duration, kind, extension, audioPath, caller, QString(), QString(),
                    itemKey)) {
                // A store failure keeps the mail in place as Deferred, with the reason store()
                // recorded.
                removeFiles(extracted);
                return Outcome::Deferred;
            }
            logEvent(m_translator.MessageTexts[48] + QStringLiteral(" : ") + mailbox);
            outcome = Outcome::Stored;
        } else {
            if (QFileInfo(audioPath).isFile()) {
                m_store.adaugalamailbox(mailbox, Dimensiunefisier(audioPath));
            }
            if (!anyAttachment) {
                logEvent(EventTexts::text("ID0699").arg(mn, mailbox));
            }
            outcome = Outcome::TooShort;
        }
        removeFiles(extracted);
        return settleInputs(outcome, { mailPath }, itemKey);
    } catch (const DbError& e) {
        // A database error is treated as passing, so the mail stays for another try. Any other
        // error sets it aside.
        removeFiles(extracted);
        m_lastFailure = EventTexts::text("ID0700").arg(QString::fromUtf8(e.what()));
        return Outcome::Deferred;
    } catch (const std::exception& e) {
        removeFiles(extracted);
        setAside(mailPath, EventTexts::text("ID0700").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        removeFiles(extracted);
        setAside(mailPath, EventTexts::text("ID0701"));
    }
    return Outcome::SetAside;
}

MessageIntake::Outcome MessageIntake::AdaugaAudio(const QString& mn)
{
    const QString wav = wavBeside(mn);
    // A link, or anything but a plain file, is never read: the drop goes aside at
    // once, whether it has settled or not.
    for (const QString& path : { mn, wav }) {
        // The refusal check comes before the readiness check, so a link goes aside even while it
        // is still fresh.
        if (const QString refused = SafeFile::refusal(path); !refused.isEmpty()) {
            setAsideDrop(mn, wav, EventTexts::text("ID0702").arg(QFileInfo(path).fileName(), refused));
            return Outcome::SetAside;
        }
    }
    if (!dropReady(mn)) {
        return Outcome::Waiting;
    }
    QString failure;
    try {
        const QDateTime now = Clock::instance().now();
        QString date = formatDate(now.date());
        DayTime time;
        time.set(formatTime(now.time()));
        QString duration = QStringLiteral("00:00:00");
        QString mailbox;
        QString caller;
        QString trunk;
        QString direction;

        // The key is taken before the file is read, from the same modification time that
        // inputPresent compares against later.
        const QString itemKey = dropKey(QFileInfo(mn));
        // Read through the descriptor that was checked: a link swapped in since is refused.
        QString why;
        const int fd = SafeFile::openForReading(mn, &why);
        QFile description;
        if (fd < 0 || !description.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            // The descriptor was opened but QFile did not take it over, so it is closed here by
            // hand.
            if (fd >= 0) {
                ::close(fd);
                why = EventTexts::text("ID0674").arg(SystemReason::ofText(description.errorString()));
            }
            setAsideDrop(mn, wav, why);
            return Outcome::SetAside;
        }
        const QStringList lines = splitLines(decodeDescription(description.read(kDescriptionLimit)));
        description.close();

        // The first key a line begins with wins, so "EXTENSION=301" is "EXT" with
        // the value "NSION=301"; one separator character follows the key.
        static const char* const keys[] = { "DIR", "EXT", "CALLER", "DATE", "TIME", "DURATION", "TRUNK" };
        for (const QString& raw : lines) {
            const QString line = raw.toUpper();
            for (const char* keyText : keys) {
                const QLatin1String key(keyText);
                if (!line.startsWith(key)) {
                    continue;
                }
                // One separator is skipped after the key: "DIR=IN" gives "IN".
                const QString value = line.mid(key.size() + 1).trimmed();
                if (key == QLatin1String("DIR")) {
                    direction = value;
                } else if (key == QLatin1String("EXT")) {
                    // EXT and CALLER stand in for each other; whichever comes first fills both
                    // until the other line appears.
                    mailbox = value;
                    if (caller.trimmed().isEmpty()) {
                        caller = mailbox;
                    }
                } else if (key == QLatin1String("CALLER")) {
                    caller = value;
                    if (mailbox.trimmed().isEmpty()) {
                        mailbox = caller;
                    }
                } else if (key == QLatin1String("DATE")) {
                    date = value;
                } else if (key == QLatin1String("TIME")) {
                    // A TIME line resets the time, so a DURATION line seen before it loses its
                    // shift.
                    time.set(value);
                } else if (key == QLatin1String("DURATION")) {
                    duration = value;
                    if (const std::optional<qint64> s = durationSeconds(duration)) {
                        // This shift combines with the one after the loop. With TIME 10:00:00, a
                        // duration of 00:00:20 gives 10:00:20, while 00:01:00 goes forward 60 s
                        // and back 60 s to 10:00:00.
                        time.add(*s);
                    }
                } else {
                    trunk = value;
                }
                break;
            }
        }

        const std::optional<qint64> seconds = durationSeconds(duration);
        if (seconds && *seconds > 30) {
            time.add(-*seconds);
        }

        Outcome outcome;
        if (!m_globals.isMailboxActive(mailbox)) {
            logEvent(m_translator.MessageTexts[49] + QStringLiteral(" : ") + mailbox);
            outcome = Outcome::NotAdmitted;
        } else if (durationAsTime(duration) >= m_globals.MinimRecordingTime || !direction.isEmpty()) {
            if (!mailboxFitsFolder(mailbox)) {
                setAsideDrop(mn, wav, unfitMailboxReason(mailbox));
                return Outcome::SetAside;
            }
            if (!store(date, time.value(), mailbox, duration, kVoice, kWav, wav, caller, trunk, direction, itemKey)) {
                return Outcome::Deferred;
            }
            logEvent(m_translator.MessageTexts[48] + QStringLiteral(" : ") + mailbox);
            outcome = Outcome::Stored;
        } else {
            if (QFileInfo(wav).isFile()) {
                m_store.adaugalamailbox(mailbox, Dimensiunefisier(wav));
            }
            outcome = Outcome::TooShort;
        }
        // Both the description and the WAV are removed, and after Stored both must be gone before
        // the item is finished.
        return settleInputs(outcome, { mn, wav }, itemKey);
    } catch (const DbError& e) {
        m_lastFailure = EventTexts::text("ID0700").arg(QString::fromUtf8(e.what()));
        return Outcome::Deferred;
    } catch (const std::exception& e) {
        failure = EventTexts::text("ID0700").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failure = EventTexts::text("ID0701");
    }
    // Reached only after a non-database exception; both files go aside with its text.
    setAsideDrop(mn, wav, failure);
    return Outcome::SetAside;
}

void MessageIntake::setAsideDrop(const QString& infPath, const QString& wavPath, const QString& reason)
{
    // Both files go aside together: a WAV left behind would never be taken.
    setAside(infPath, reason);
    // The WAV is set aside only when present, so a drop without one does not log a second,
    // file-gone line.
    if (SafeFile::exists(wavPath)) {
        setAside(wavPath, reason);
    }
}
