#include "CallLog.h"

#include "CallMatching.h"
#include "Clock.h"
#include "Conversions.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "Helpers.h"
#include "IntakeProgress.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "SmdrRecord.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <optional>

namespace {

using CallMatching::intoDay;
using CallMatching::readLength;
using CallMatching::readTime;

constexpr int DaySeconds = 86400;

QString furtherRecording() { return QStringLiteral(">>:>>:>>"); }

int secondsOf(const QTime& t) { return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : 0; }

QString timeText(int s) { return DurataRec(s); }

int nowOfDay() { return secondsOf(TimePartOf(Clock::instance().now())); }

QList<CallRecord> selectRows(const QSqlDatabase& db, const QString& sql, const QVariantList& binds, const QString& op)
{
    Database::EngineStatement q(db, sql);
    q.bind(binds);
    QList<CallRecord> rows = CallRecord::readAll(q);
    if (q.failed()) {
        DbWrite::report(op, q.error());
        throw DbError(op, q.error(), true);
    }
    return rows;
}

// The row of `table` that stands for a candidate read from a day table: the one
// holding its recording id, or (for a row without one) its record id. A recording
// id that is empty would otherwise pick any call row without a recording.
std::optional<CallRecord> rowOfCandidate(const CallRecordTable& table, const CallRecord& candidate)
{
    if (!candidate.C9.isEmpty()) {
        return table.findFirst(QStringLiteral("C9"), candidate.C9);
    }
    if (!candidate.CNP.isEmpty()) {
        return table.findFirst(QStringLiteral("CNP"), candidate.CNP);
    }
    return std::nullopt;
}

// The entries of a leg list "id1#id2#": each the trimmed text before a "#"; what
// follows the last "#" is no entry.
QStringList legIds(const QString& legs)
{
    QStringList ids;
    if (!legs.contains(QLatin1Char('#'))) {
        return ids;
    }
    QStringList parts = legs.split(QLatin1Char('#'));
    parts.removeLast();
    for (const QString& p : parts) {
        const QString id = p.trimmed();
        if (!id.isEmpty()) {
            ids << id;
        }
    }
    return ids;
}

// The type code of a recorder drop's direction: "1" outgoing, "2" incoming,
// "0" internal; any other value is a recording without a call.
QString directionCode(const QString& dir)
{
    if (dir == QLatin1String("1")) {
        return QStringLiteral("2");
    }
    if (dir == QLatin1String("2")) {
        return QStringLiteral("1");
    }
    if (dir == QLatin1String("0")) {
        return QStringLiteral("3");
    }
    return QStringLiteral("0");
}

} // namespace

// One call-accounting record, read and admitted.
struct CallLog::Call
{
    QString day; // "yyyy-MM-dd"
    int T = 0; // start, seconds of the day
    int L = 0; // talk time, seconds
    QString mailbox;
    QString number;
    QString trunk;
    QString code; // C10
    QString typeText; // C8
};

// A recording being stored.
struct CallLog::Recording
{
    QString mailbox; // p3
    QString length; // p4
    bool voice = false; // p5 is "Voice"
    QString extension; // p6
    QString number; // p8
    QString recordingId;
};

CallLog::CallLog(RecordStore& store, RuntimeGlobals& globals, const RuntimeOptions& options,
    const Translator& translator, WorkQueues& queues, NotificationSink* notifications, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_globals(globals)
    , m_options(options)
    , m_translator(translator)
    , m_queues(queues)
    , m_notifications(notifications)
    , m_progress(store.mainConnection())
{
}

void CallLog::clearFoundCall()
{
    FoundCall = false;
    FoundNumber.clear();
    FoundTrunk.clear();
    FoundCallTypeText.clear();
    FoundCallType = 0;
}

void CallLog::notify(const CallRecord& r)
{
    if (m_notifications) {
        m_notifications->adauganotificare(r.CNP, r.C3, r.C1, r.C2, r.C3, r.C4, r.C5, r.C6, r.C7, r.C9, r.C10, r.C12);
    }
}

bool CallLog::checkTrim() const { return m_store.packDue(m_globals.MonitorRows); }

// ---------------------------------------------------------------- mailbox lookup

bool CallLog::extensionListed(const QString& list, const QString& extension)
{
    if (extension.isEmpty()) {
        return false;
    }
    qsizetype start = -1;
    for (qsizetype i = 0; i <= list.size(); ++i) {
        const bool inItem = i < list.size() && list.at(i).isLetterOrNumber();
        if (inItem && start < 0) {
            start = i;
        } else if (!inItem && start >= 0) {
            if (QStringView(list).mid(start, i - start) == extension) {
                return true;
            }
            start = -1;
        }
    }
    return false;
}

QString CallLog::CautaMailbox(const QString& sx) const
{
    if (sx.isEmpty()) {
        return QString();
    }
    const QString op = EventTexts::text("ID0781").arg(sx);
    try {
        // instr() only narrows the rows down; the whole item is compared here.
        Database::EngineStatement q(QSqlDatabase::database(m_store.mainConnection(), false),
            QStringLiteral("SELECT C1, C1n FROM \"Mailbox\" WHERE instr(C1n, ?) > 0 ORDER BY rowid"));
        q.bind({ sx });
        while (q.next()) {
            if (extensionListed(q.value(1).toString(), sx)) {
                return q.value(0).toString();
            }
        }
        if (q.failed()) {
            DbWrite::report(op, q.error());
            return QString();
        }
        return sx;
    } catch (...) {
        return QString();
    }
}

// ---------------------------------------------------------------- recording-to-call search

QString CallLog::cautaapel(const QString& p1, const QString& p2, const QString& p3, const QString& p4)
{
    clearFoundCall();
    FoundLegs.clear();
    QString chosen;
    try {
        const CallMatching::Settings settings = CallMatching::Settings::from(m_globals);
        const QDate D = TextToDateOr(p1, Clock::instance().now().date());
        const CallMatching::Recording rec{ readTime(p2).value_or(nowOfDay()), readTime(p4).value_or(0) };

        const QString day = formatDate(D);
        DayDatabase log = m_store.openDayLog(day, RecordStore::Access::Search);
        if (!log.isOpen() || !log.hasTable()) {
            return QString();
        }
        const QString op = EventTexts::text("ID0761").arg(log.table());
        const QString table = log.callRecords().quotedName();

        // The 30 latest call rows of the mailbox up to SearchP after the recording.
        const QList<CallRecord> rows = selectRows(log.database(),
            QStringLiteral("SELECT rowid, * FROM %1 WHERE C3=? AND C2<=? AND IFNULL(C6,'')<>'>>:>>:>>' "
                           "AND IFNULL(C10,'')<>'0' ORDER BY C2 DESC, rowid DESC LIMIT 30")
                .arg(table),
            { p3, timeText(CallMatching::latestCallStart(rec, settings)) }, op);

        const CallMatching::CallForRecording found = CallMatching::callForRecording(rec, rows, settings, nowOfDay());
        if (!found.row) {
            return QString();
        }
        const CallRecord& call = rows[*found.row];
        chosen = call.CNP;
        if (found.recorded) {
            FoundCall = true;
            FoundNumber = call.C4;
            FoundTrunk = call.C5;
            FoundCallTypeText = call.C8;
            FoundCallType = TextToIntOr(call.C10, 0);
        }

        // Further legs of a transferred call that the recording also covers.
        if (found.legs) {
            try {
                const QList<CallRecord> legs = selectRows(log.database(),
                    QStringLiteral("SELECT rowid, * FROM %1 WHERE C4=? AND C5=? AND C2>=? AND C2<=? "
                                   "ORDER BY C2 DESC, rowid DESC LIMIT 30")
                        .arg(table),
                    { found.legs->number, found.legs->trunk, timeText(found.legs->from), timeText(found.legs->to) },
                    op);
                for (const qsizetype i : CallMatching::furtherLegs(rec, chosen, legs)) {
                    FoundLegs += legs[i].CNP + QLatin1Char('#');
                }
            } catch (...) {
                // ends the leg search only
            }
        }
    } catch (...) {
        // A day table that cannot be read: no call.
    }
    return chosen;
}

// ---------------------------------------------------------------- storing a recording

std::optional<CallRecord> CallLog::tieRecording(
    const CallRecordTable& table, const QStringList& legs, const QString& recordId, const Recording& rec) const
{
    // Rows that hold the recording already were written by an earlier try.
    for (const QString& id : legs) {
        try {
            auto row = table.findFirst(QStringLiteral("CNP"), id);
            if (!row || row->C9 == rec.recordingId) {
                continue;
            }
            if (row->C3 != rec.mailbox) {
                row->C3 += QStringLiteral(" (") + rec.mailbox + QLatin1Char(')');
            }
            row->C7 = rec.length;
            row->C11 = rec.voice;
            row->C12 = rec.extension;
            row->C9 = rec.recordingId;
            row->C8 = QStringLiteral("* ") + row->C8;
            table.update(*row);
        } catch (...) {
            // a leg that cannot be written does not keep the recording from its call
        }
    }
    auto row = table.findFirst(QStringLiteral("CNP"), recordId);
    if (!row || row->C9 == rec.recordingId) {
        return std::nullopt;
    }
    row->C3 = rec.mailbox;
    if (row->C4.isEmpty()) {
        row->C4 = rec.number;
    }
    row->C7 = rec.length;
    row->C11 = rec.voice;
    row->C12 = rec.extension;
    row->C9 = rec.recordingId;
    table.update(*row);
    return row;
}

IntakeProgress::Entry CallLog::prepareRecording(const QString& p1, const QString& p2, const QString& p3,
    const QString& p4, const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9,
    const QString& p10)
{
    const QDateTime now = Clock::instance().now();
    const QDate date = TextToDateOr(p1, now.date());
    const QTime time = TextToTimeOr(p2, TimePartOf(now));
    const QString day = formatDate(date);
    const QString found = cautaapel(day, formatTime(time), p3, p4);

    IntakeProgress::Entry entry;
    entry.update = !found.isEmpty() && !FoundCall && p10.isEmpty();
    CallRecord& row = entry.row;
    row.C1 = day;
    row.C3 = p3;
    row.C4 = p8;
    row.C7 = p4;
    row.C11 = p5 == QLatin1String("Voice");
    row.C12 = p6;
    // The id carries the date and time the row is stored under, so the audio is
    // found again in the day folder the id names. Eight random digits tell apart
    // the messages of one second (a voice mail's time has whole minutes), and an
    // id already stored would pass for this message's own earlier try: its rows
    // would be found "written" and the message lost. So one in use is drawn again.
    row.C9 = CodMesaj(date, time);
    for (int draw = 0; draw < 100 && recordingIdInUse(day, p3, row.C9); ++draw) {
        row.C9 = CodMesaj(date, time);
    }
    if (entry.update) {
        // Only the recording's own values: the found call keeps the rest.
        row.CNP = found;
        entry.legs = FoundLegs;
        return entry;
    }
    row.C2 = formatTime(time);
    if (p10.isEmpty() && FoundCall) {
        row.C4 = FoundNumber;
        row.C5 = FoundTrunk;
        row.C6 = furtherRecording();
    }
    if (!p10.isEmpty()) {
        row.C10 = directionCode(p10);
        row.C8 = m_translator.TipApel(row.C10);
        row.C7 = DurataMesajAudio(p7);
    } else if (FoundCall) {
        row.C8 = FoundCallTypeText.contains(QLatin1Char('*')) ? FoundCallTypeText
                                                              : QStringLiteral("* ") + FoundCallTypeText;
        row.C10 = QString::number(FoundCallType);
    } else {
        row.C8 = m_translator.MessageTexts[10];
        row.C10 = QStringLiteral("0");
    }
    if (!p9.trimmed().isEmpty()) {
        row.C5 = p9;
    }
    row.CNP = CodRec();
    return entry;
}

bool CallLog::recordingIdInUse(const QString& day, const QString& mailbox, const QString& id) const
{
    // The day's call log holds every row of the day (`Records` only the latest),
    // and the audio goes in first. A read that fails throws: the message is then
    // tried again later, never stored under an id that may be taken.
    DayDatabase log = m_store.openDayLog(day, RecordStore::Access::Update);
    if (log.isOpen() && log.hasTable() && log.callRecords().findFirst(QStringLiteral("C9"), id)) {
        return true;
    }
    log.close();
    return m_store.hasAudio(day, mailbox, id);
}

void CallLog::reached(StoreStep step)
{
    if (storeStepDone) {
        storeStepDone(step);
    }
}

bool CallLog::SalvareInregistrare(const QString& p1, const QString& p2, const QString& p3, const QString& p4,
    const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9, const QString& p10,
    const QString& key)
{
    // Storing writes the audio, the day call-log row, then the `Records` row with
    // the mailbox counters in one transaction of the main database. Every write
    // first checks whether an earlier try of the same item did it already, and the
    // item's ids and decisions come back from IntakeProgress, so a try after a
    // crash or a passing failure completes the item instead of storing it twice.
    // The first try's row there is on the disk before the first day-file write,
    // so this holds after a power cut too.
    std::optional<IntakeProgress::Entry> entry;
    try {
        if (!key.isEmpty()) {
            entry = m_progress.find(key);
        }
        if (!entry) {
            entry = prepareRecording(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10);
            if (!key.isEmpty()) {
                m_progress.insert(key, *entry);
            }
        }
        reached(StoreStep::Decided);
    } catch (...) {
        // on the event log (DbWrite); the item stays for a later try
        clearFoundCall();
        return false;
    }
    std::optional<double> sizeMb;
    if (!p7.isEmpty() && QFileInfo(p7).isFile()) {
        sizeMb = Dimensiunefisier(p7);
    }
    return storeDecided(*entry, key, p7, sizeMb);
}

bool CallLog::storeDecided(
    const IntakeProgress::Entry& entry, const QString& key, const QString& audioFile, std::optional<double> sizeMb)
{
    bool recordsWritten = false;
    bool pack = false;
    bool stored = false;
    std::optional<Mailbox> counted;
    try {
        const CallRecord& row = entry.row;
        const QString& day = row.C1;
        const QString& mailbox = row.C3;
        Recording rec;
        rec.mailbox = mailbox;
        rec.length = row.C7;
        rec.voice = row.C11;
        rec.extension = row.C12;
        rec.number = row.C4;
        rec.recordingId = row.C9;
        const QStringList legs = legIds(entry.legs);

        // The audio first: no row ever points at audio that is not there.
        if (!m_store.hasAudio(day, mailbox, rec.recordingId)) {
            m_store.appendAudio(day, mailbox, rec.recordingId, audioFile);
        }
        reached(StoreStep::Audio);

        if (entry.update) {
            DayDatabase log = m_store.openDayLog(day, RecordStore::Access::Update);
            if (log.isOpen() && log.hasTable()) {
                std::optional<CallRecord> tied;
                QSqlDatabase db = log.database();
                DbWrite::run(db, EventTexts::text("ID0782").arg(rec.recordingId),
                    [&]() { tied = tieRecording(log.callRecords(), legs, row.CNP, rec); });
                if (tied) {
                    notify(*tied);
                }
            } else if (QFileInfo::exists(m_store.dayLogFile(day))) {
                // The call's day exists but cannot be reached now: a later try ties it.
                throw DbError(EventTexts::text("ID0782").arg(rec.recordingId), EventTexts::text("ID0783"), true);
            }
        } else {
            DayDatabase log = m_store.openDayLog(day, RecordStore::Access::Write);
            const CallRecordTable table = log.callRecords();
            bool appended = false;
            QSqlDatabase db = log.database();
            DbWrite::run(db, EventTexts::text("ID0782").arg(rec.recordingId), [&]() {
                if (!table.findFirst(QStringLiteral("C9"), rec.recordingId)) {
                    table.append(row);
                    appended = true;
                }
            });
            if (appended) {
                notify(row);
            }
        }
        reached(StoreStep::DayLog);

        QSqlDatabase main = QSqlDatabase::database(m_store.mainConnection(), false);
        DbWrite::run(main, EventTexts::text("ID0782").arg(rec.recordingId), [&]() {
            const CallRecordTable records = m_store.records();
            if (entry.update) {
                recordsWritten = tieRecording(records, legs, row.CNP, rec).has_value();
            } else if (!records.findFirst(QStringLiteral("C9"), rec.recordingId)) {
                records.append(row);
                recordsWritten = true;
            }
            // The counters follow the mailbox on the exchange: every received file
            // counts, once.
            if (!entry.counted && sizeMb) {
                counted = m_store.countMessage(mailbox, *sizeMb);
                if (!key.isEmpty()) {
                    m_progress.markCounted(key);
                }
            }
        });
        if (recordsWritten) {
            pack = checkTrim();
        }
        reached(StoreStep::Records);
        stored = true;
    } catch (...) {
        // on the event log (DbWrite); the item stays for a later try
        recordsWritten = false;
        counted.reset();
    }
    clearFoundCall();
    if (counted) {
        countedMessage(*counted);
    }
    if (recordsWritten) {
        changed();
    }
    if (pack) {
        m_store.PackTable(m_globals.MonitorRows);
    }
    return stored;
}

void CallLog::intakeFinished(const QString& key)
{
    if (!key.isEmpty()) {
        m_progress.remove(key);
    }
}

std::optional<QStringList> CallLog::unfinishedItems()
{
    try {
        return m_progress.keys();
    } catch (...) {
        return std::nullopt; // on the event log (DbWrite)
    }
}

bool CallLog::finishWithoutInput(const QString& key)
{
    std::optional<IntakeProgress::Entry> entry;
    std::optional<qint64> audio;
    try {
        entry = m_progress.find(key);
        if (entry) {
            audio = m_store.audioBytes(entry->row.C1, entry->row.C3, entry->row.C9);
        }
    } catch (...) {
        return false; // on the event log (DbWrite)
    }
    // Without its audio nothing of the item was stored (the audio goes first),
    // and without its files nothing can be.
    if (entry && audio) {
        const std::optional<double> sizeMb = *audio >= 0 ? std::optional<double>(*audio / 1000000.0) : std::nullopt;
        if (!storeDecided(*entry, key, QString(), sizeMb)) {
            return false;
        }
        EventLog::instance().Evenimente(EventTexts::text("ID0784").arg(entry->row.C9, entry->row.C3));
    }
    m_progress.remove(key);
    return true;
}

void CallLog::countedMessage(const Mailbox& m)
{
    if (m.isFull()) {
        m_queues.addMailboxToClear(m.C1);
    }
    emit mailboxesChanged();
}

void CallLog::adaugalamailbox(const QString& mailbox, double sizeMb)
{
    try {
        if (const std::optional<Mailbox> m = m_store.countMessage(mailbox, sizeMb)) {
            countedMessage(*m);
        }
    } catch (...) {
        // on the event log (DbWrite)
    }
}

// ---------------------------------------------------------------- call log

bool CallLog::adaugaapel(const QString& line)
{
    try {
        if (const auto call = admitCall(line, true)) {
            return logCall(*call);
        }
        return true;
    } catch (...) {
        return false; // the day file could not be opened: on the event log
    }
}

std::optional<CallLog::Call> CallLog::admitCall(const QString& line, bool report) const
{
    if (!line.contains(QLatin1String("^C_SMDR"))) {
        return std::nullopt;
    }
    // Talk time: whole seconds that make a time of day.
    const int talk = TextToIntOr(substr(5, line), -1);
    if (talk < 0 || talk >= DaySeconds) {
        return std::nullopt;
    }
    if (talk < secondsOf(m_globals.MinimConversationTime)) {
        return std::nullopt;
    }
    const QString kind = substr(11, line);
    Call call;
    if (kind == QLatin1String("1") && m_options.OutgoingCall) {
        call.code = QStringLiteral("2");
    } else if (kind == QLatin1String("2") && m_options.IncomingCall) {
        call.code = QStringLiteral("1");
    } else if (kind == QLatin1String("3") && m_options.InternCall) {
        call.code = QStringLiteral("3");
    } else {
        return std::nullopt;
    }
    const bool incoming = kind == QLatin1String("2");
    const QString extension = substr(incoming ? 4 : 3, line);
    call.number = substr(incoming ? 3 : 4, line);
    call.mailbox = CautaMailbox(extension);
    call.trunk = substr(12, line);

    if (call.mailbox.isEmpty() || !m_globals.isMailboxActive(call.mailbox)) {
        if (report) {
            EventLog::instance().Evenimente(m_translator.MessageTexts[51] + QStringLiteral(" : ") + call.mailbox);
        }
        return std::nullopt;
    }
    if (report) {
        EventLog::instance().Evenimente(m_translator.MessageTexts[50] + QStringLiteral(" : ") + call.mailbox);
    }

    const QDateTime now = Clock::instance().now();
    call.day = formatDate(TextToDateOr(substr(1, line), now.date()));
    call.T = readTime(substr(2, line)).value_or(secondsOf(TimePartOf(now)));
    call.L = talk;
    call.typeText = m_translator.TipApel(call.code);
    return call;
}

namespace {
// The call's day row is there, its `Records` row could not be written.
struct CompletionFailed
{
};
} // namespace

void CallLog::holdChanges(bool hold)
{
    m_holdChanges = hold;
    if (!hold && m_changesHeld) {
        m_changesHeld = false;
        emit recordsChanged();
    }
}

void CallLog::changed()
{
    if (m_holdChanges) {
        m_changesHeld = true;
    } else {
        emit recordsChanged();
    }
}

bool CallLog::finishLogged(const QString& line)
{
    try {
        const auto c = admitCall(line, false);
        if (!c) {
            return false;
        }
        DayDatabase day = m_store.openDayLog(c->day, RecordStore::Access::Update);
        if (!day.isOpen() || !day.hasTable()) {
            return false;
        }
        // Every road of logCall leaves one day row with the call's own values:
        // its plain row, the first recording row it tied, or the row inherited
        // from an earlier leg (mailbox "305 (201)").
        const QString tied = c->mailbox + QStringLiteral(" (");
        const QList<CallRecord> rows = selectRows(day.database(),
            QStringLiteral("SELECT rowid, * FROM %1 WHERE C1=? AND C2=? AND (C3=? OR substr(C3, 1, ?)=?) "
                           "AND IFNULL(C4,'')=? AND IFNULL(C5,'')=? AND IFNULL(C6,'')=? AND C10=? LIMIT 1")
                .arg(day.callRecords().quotedName()),
            { c->day, timeText(c->T), c->mailbox, int(tied.size()), tied, c->number, c->trunk, timeText(c->L),
                c->code },
            EventTexts::text("ID0785").arg(day.table()));
        if (rows.isEmpty()) {
            return false;
        }
        // A row of its own (plain, or inherited: "* " before the type) goes to the
        // day table first, then to `Records`; a tied row was updated in `Records`
        // first. Only the former can be missing there.
        const CallRecord& row = rows.first();
        if (row.C9.isEmpty() || row.C8.startsWith(QLatin1String("* "))) {
            try {
                const CallRecordTable records = m_store.records();
                if (!records.findFirst(QStringLiteral("CNP"), row.CNP)) {
                    records.append(row);
                    changed();
                }
            } catch (...) {
                // On the event log. The line stays queued, to be completed later.
                throw CompletionFailed{};
            }
        }
        return true;
    } catch (const CompletionFailed&) {
        throw;
    } catch (...) {
        return false; // on the event log; the line is taken in again
    }
}

void CallLog::fillCall(CallRecord& row, const Call& c, bool further)
{
    row.C1 = c.day;
    row.C2 = timeText(c.T);
    row.C4 = c.number;
    row.C5 = c.trunk;
    row.C6 = further ? furtherRecording() : timeText(c.L);
    row.C8 = c.typeText;
    row.C10 = c.code;
}

CallRecord CallLog::plainRow(const Call& c)
{
    CallRecord row;
    row.C3 = c.mailbox;
    fillCall(row, c, false);
    row.C11 = false;
    row.CNP = CodRec();
    return row;
}

void CallLog::writeDayRows(const Call& c, const DayDatabase& day, DayRows& out) const
{
    const RuntimeGlobals& g = m_globals;
    const CallMatching::Settings settings = CallMatching::Settings::from(g);
    const CallMatching::Call call{ c.T, c.L };
    const CallMatching::Window window = CallMatching::searchWindow(call, settings);
    const int searchP = settings.searchP;
    const int maxDiff = settings.maxLengthDiff;
    auto lengthFits = [&](int Lr) { return Lr - maxDiff < c.L && c.L < Lr + maxDiff; };

    const QString op = EventTexts::text("ID0785").arg(day.table());
    const CallRecordTable dayTable = day.callRecords();
    const QString table = dayTable.quotedName();
    const QSqlDatabase db = day.database();
    out.written.clear();
    out.newRow.reset();

    // The mailbox's untied recordings and messages starting inside the window,
    // in stored order.
    QList<CallRecord> matching;
    try {
        const QList<CallRecord> candidates = selectRows(db,
            QStringLiteral("SELECT rowid, * FROM %1 WHERE C3=? AND C2>=? AND C2<=? AND C10='0' ORDER BY rowid")
                .arg(table),
            { c.mailbox, timeText(window.low), timeText(window.high) }, op);
        for (const qsizetype i : CallMatching::recordingsForCall(call, candidates, settings)) {
            matching << candidates[i];
        }
    } catch (...) {
        // no candidates: the call still gets a row of its own
    }

    // The rows in `Records` first (a row already trimmed away is passed over).
    if (!matching.isEmpty()) {
        try {
            QSqlDatabase main = QSqlDatabase::database(m_store.mainConnection(), false);
            DbWrite::run(main, op, [&]() {
                const CallRecordTable records = m_store.records();
                bool tied = false;
                for (const CallRecord& cand : matching) {
                    auto row = rowOfCandidate(records, cand);
                    if (!row) {
                        continue;
                    }
                    fillCall(*row, c, tied);
                    out.recordsWritten = true;
                    records.update(*row);
                    tied = true;
                    if (!g.MultipleCalls) {
                        break;
                    }
                }
            });
            out.trimDue = checkTrim() || out.trimDue;
        } catch (...) {
            // on the event log; the day table is written all the same
        }
    }

    bool tied = false;
    for (CallRecord row : std::as_const(matching)) {
        const auto Lr = readLength(row.C7);
        if (!Lr || !lengthFits(*Lr)) {
            continue;
        }
        fillCall(row, c, tied);
        dayTable.update(row);
        out.written << row;
        tied = true;
        if (!g.MultipleCalls) {
            break;
        }
    }

    if (!tied && g.MultipleCalls && !c.number.isEmpty() && !c.trunk.isEmpty()) {
        QList<CallRecord> legs;
        try {
            const int up = intoDay(qint64(c.T) + searchP);
            legs = selectRows(db,
                QStringLiteral("SELECT rowid, * FROM %1 WHERE C4=? AND C5=? AND C2<=? "
                               "AND IFNULL(C6,'')<>'>>:>>:>>' ORDER BY C2 DESC, rowid DESC LIMIT 30")
                    .arg(table),
                { c.number, c.trunk, timeText(up) }, op);
        } catch (...) {
            // no earlier legs: a plain row
        }
        if (const auto i = CallMatching::legToInherit(call, legs, settings, nowOfDay())) {
            const CallRecord& leg = legs[*i];
            CallRecord row;
            row.C3 = leg.C3 != c.mailbox ? c.mailbox + QStringLiteral(" (") + leg.C3 + QLatin1Char(')') : c.mailbox;
            fillCall(row, c, false);
            row.C7 = leg.C7;
            row.C8 = QStringLiteral("* ") + c.typeText;
            row.C9 = leg.C9;
            row.C11 = leg.C11;
            row.C12 = leg.C12;
            row.CNP = CodRec();
            out.newRow = row;
        }
    }
    if (!tied && !out.newRow) {
        out.newRow = plainRow(c);
    }
    if (out.newRow) {
        dayTable.append(*out.newRow);
        out.written << *out.newRow;
    }
}

bool CallLog::logCall(const Call& c)
{
    bool logged = false; // the call's rows of the day table are written
    DayRows rows;

    // One connection to the day's file serves the searches and the writes of this
    // call, so the file is opened and checkpointed once per record.
    DayDatabase day = m_store.openDayLog(c.day, RecordStore::Access::Update);

    // The writes of one record go to each database in one transaction: first the
    // ties in `Records`, then everything in the day table, then the call's own row
    // in `Records`. A failure rolls back that database's part whole. A call the day
    // table did not take is left out of `Records` too (the line is tried again
    // whole); a failure of `Records` alone leaves the call in its day's log, and
    // the line is tried again too: the next try finds it there (finishLogged)
    // and only adds its `Records` row.
    bool recordsFailed = false;
    if (day.isOpen() && day.hasTable()) {
        // Its transaction holds the search too, so what is read is what is written over.
        try {
            QSqlDatabase db = day.database();
            DbWrite::run(db, EventTexts::text("ID0785").arg(day.table()), [&]() { writeDayRows(c, day, rows); });
            logged = true;
            for (const CallRecord& row : std::as_const(rows.written)) {
                notify(row);
            }
        } catch (...) {
            rows.newRow.reset(); // on the event log; nothing of the call is in the day table
        }
    } else {
        try {
            rows.newRow = plainRow(c);
            day.close();
            m_store.appendDayRecord(*rows.newRow); // the day's first row: folder, file and table
            logged = true;
            notify(*rows.newRow);
        } catch (...) {
            rows.newRow.reset();
        }
    }
    day.close();

    if (rows.newRow) {
        try {
            rows.recordsWritten = true;
            // The trim check reads the count in the same transaction.
            QSqlDatabase main = QSqlDatabase::database(m_store.mainConnection(), false);
            bool due = false;
            DbWrite::run(main, EventTexts::text("ID0785").arg(c.day), [&]() {
                m_store.records().append(*rows.newRow);
                due = checkTrim();
            });
            rows.trimDue = due || rows.trimDue;
        } catch (...) {
            recordsFailed = true; // on the event log
        }
    }

    if (rows.recordsWritten) {
        changed();
    }
    if (rows.trimDue) {
        m_store.PackTable(m_globals.MonitorRows);
    }
    return logged && !recordsFailed;
}

void CallLog::reached(CallStep step)
{
    if (callStepDone) {
        callStepDone(step);
    }
}

QList<bool> CallLog::logCalls(const QStringList& lines, const std::function<void(const QList<int>&)>& settle)
{
    QList<bool> logged(lines.size(), false);
    struct Item
    {
        int at = 0; // in `lines`
        Call call;
        DayRows rows;
        bool written = false; // its day rows are committed
    };
    QList<Item> items;
    QList<int> done; // lines whose rows are all written, or that hold nothing to log
    QStringList days; // of the calls, in the order they come
    for (int i = 0; i < int(lines.size()); ++i) {
        try {
            if (auto call = admitCall(lines.at(i), true)) {
                if (!days.contains(call->day)) {
                    days << call->day;
                }
                items.append(Item{ i, *call, {}, false });
            } else {
                done << i;
            }
        } catch (...) {
            // not logged: the line comes again
        }
    }

    // One durable commit per day. Each call is written in a savepoint of its
    // own, so one that fails is undone alone and comes again, while the calls
    // around it are written as if it had never come; later calls see the rows
    // of the earlier ones, as one after another they would.
    for (const QString& d : std::as_const(days)) {
        try {
            DayDatabase day = m_store.openDayLog(d, RecordStore::Access::Write);
            QSqlDatabase db = day.database();
            const QString op = EventTexts::text("ID0785").arg(day.table());
            DbWrite::run(db, op, [&]() {
                for (Item& item : items) {
                    if (item.call.day != d) {
                        continue;
                    }
                    try {
                        DbWrite::run(db, op, [&]() { writeDayRows(item.call, day, item.rows); });
                        item.written = true;
                    } catch (...) {
                        // On the event log; this call alone is undone.
                        item.rows.newRow.reset();
                        if (!Database::inTransaction(db)) {
                            // The engine ended the whole transaction: what the calls
                            // before wrote is gone, and later writes would each
                            // commit on their own.
                            throw DbError(op, EventTexts::text("ID0804"), true);
                        }
                    }
                }
            });
        } catch (...) {
            // On the event log: nothing of the day's calls is written; they come again.
            for (Item& item : items) {
                if (item.call.day == d) {
                    item.written = false;
                    item.rows.newRow.reset();
                }
            }
            continue;
        }
        for (const Item& item : std::as_const(items)) {
            if (item.call.day == d && item.written) {
                for (const CallRecord& row : item.rows.written) {
                    notify(row);
                }
            }
        }
        reached(CallStep::DayLog);
    }

    bool recordsWritten = false;
    bool trimDue = false;
    QList<CallRecord> newRows;
    for (const Item& item : std::as_const(items)) {
        recordsWritten = recordsWritten || item.rows.recordsWritten;
        trimDue = trimDue || item.rows.trimDue;
        if (item.written) {
            done << item.at;
            if (item.rows.newRow) {
                newRows << *item.rows.newRow;
            }
        }
    }
    std::sort(done.begin(), done.end());

    // Then the calls' own rows in `Records` and what `settle` writes (the lines
    // leaving the journal), in one transaction: a line is settled only with its
    // rows. When it fails, every line comes again; the day rows already on the
    // disk are found then (finishLogged) and only `Records` is completed.
    if (!done.isEmpty()) {
        try {
            QSqlDatabase main = QSqlDatabase::database(m_store.mainConnection(), false);
            bool due = false;
            DbWrite::run(main, EventTexts::text("ID0805"), [&]() {
                const CallRecordTable records = m_store.records();
                for (const CallRecord& row : std::as_const(newRows)) {
                    records.append(row);
                }
                due = !newRows.isEmpty() && checkTrim();
                settle(done);
            });
            for (const int i : std::as_const(done)) {
                logged[i] = true;
            }
            recordsWritten = recordsWritten || !newRows.isEmpty();
            trimDue = trimDue || due;
            reached(CallStep::Records);
        } catch (...) {
            // On the event log; the lines stay unsettled and come again.
        }
    }

    if (recordsWritten) {
        changed();
    }
    if (trimDue) {
        m_store.PackTable(m_globals.MonitorRows);
    }
    return logged;
}
