// Measures the call log: adaugaapel against a day table of 1,000, 10,000 and
// 100,000 rows (it runs inside one 100 ms intake tick, so it must stay far below
// that), SalvareInregistrare of a 1 MB WAV with a day table of 0 and of 10,000
// rows, and the whole intake of a received voice-mail e-mail carrying that WAV
// (MessageIntake::Adaugamesaj: MIME parse, base64 attachment written out, WAV
// length read, then SalvareInregistrare into the real call log) on the same two
// day tables.
//
// commit1k is call1k's reference: the same day table, and for each of the same
// calls one durable commit of its row into it (WAL, synchronous=FULL, the
// statement prepared once), as a program that only stored the row would.
//
// busy0, busy10k and busy40k: adaugaapel of calls of one busy extension whose
// search window already holds 0, 10,000 and 40,000 calls of that extension (all
// within one minute); the cost per call stays flat as the window fills.
// commit40k is their reference: the same calls' own rows, committed as commit1k
// commits them, into the day table of busy40k.
//
//   bench_calllog                 runs every scenario, each in a fresh process
//   bench_calllog <scenario>      runs one scenario and prints its result line
//   bench_calllog <scenario> <n>  the same with n measured operations instead of
//                                 400 (call*, busy*) or 40 (store*, mail*)
//
// The day tables hold a realistic mix over the whole day: calls of 100 mailboxes
// (half of them with a recording) and every fourth row an untied recording. Half
// of the measured calls fit one of those recordings, so every path (tie, leg
// search, plain row, trim of `Records`) is taken. Time is wall-clock per
// operation; "peak kB" is how far the peak resident set grew above what the
// process held once the day table was filled and the inputs were prepared;
// the kernel's resident counters are approximate, so a few hundred kB either
// side of 0 (negative included) means no growth.
#include "BenchSupport.h"
#include "CallLog.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "Globals.h"
#include "Helpers.h"
#include "IntakeTraffic.h"
#include "MessageIntake.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

const QString Day = QStringLiteral("2024-03-15");
constexpr int Mailboxes = 100;

struct Untied
{
    int start;
    int length;
    int mailbox;
};

QString mailboxNumber(int i) { return QString::number(200 + i % Mailboxes); }

// Creates the day table of `day` and appends `rows` rows in one transaction, the
// values of row i bound by `bind`.
void fillRows(const RecordStore& store, const QString& day, int rows, const std::function<void(QSqlQuery&, int)>& bind)
{
    DayDatabase log = store.openDayLog(day, RecordStore::Access::Write);
    QSqlDatabase db = log.database();
    DbWrite::run(db, QStringLiteral("fill"), [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(q,
            QStringLiteral("INSERT INTO %1 (C1,C2,C3,C4,C5,C6,C7,C8,C9,C10,C11,C12,CNP) "
                           "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                .arg(log.callRecords().quotedName()),
            QStringLiteral("fill"));
        for (int i = 0; i < rows; ++i) {
            bind(q, i);
            DbWrite::exec(q, QStringLiteral("fill"));
        }
    });
}

// Fills the day table of `day` with `rows` rows; returns the untied recordings.
QList<Untied> fillDay(const RecordStore& store, const QString& day, int rows, QRandomGenerator& rnd)
{
    QList<Untied> untied;
    if (rows <= 0) {
        return untied;
    }
    const QString stamp = RecordStore::dayStamp(day);
    fillRows(store, day, rows, [&](QSqlQuery& q, int i) {
        const int start = int(qint64(i) * 86000 / rows);
        const int mailbox = int(rnd.bounded(Mailboxes));
        const bool recording = i % 4 == 0;
        const bool held = !recording && i % 2 == 1;
        const int length = 10 + int(rnd.bounded(600));
        const QString id
            = stamp + DurataRec(start).remove(QLatin1Char(':')) + QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
        q.addBindValue(day);
        q.addBindValue(DurataRec(start));
        q.addBindValue(mailboxNumber(mailbox));
        q.addBindValue(recording ? QString() : QStringLiteral("0721%1").arg(rnd.bounded(5000)));
        q.addBindValue(recording ? QString() : QString::number(rnd.bounded(8)));
        q.addBindValue(recording ? QString() : DurataRec(length));
        q.addBindValue(recording || held ? DurataRec(length) : QString());
        q.addBindValue(recording ? QStringLiteral("Mesagerie") : QStringLiteral("Apel intrare"));
        q.addBindValue(recording || held ? id : QString());
        q.addBindValue(recording ? QStringLiteral("0") : QStringLiteral("1"));
        q.addBindValue(recording || held ? 1 : 0);
        q.addBindValue(recording || held ? QStringLiteral(".wav") : QString());
        q.addBindValue(QStringLiteral("1%1").arg(i, 24, 10, QLatin1Char('0')));
        if (recording) {
            untied << Untied{ start, length, mailbox };
        }
    });
    return untied;
}

// The busy extension and the minute its calls start in.
const QString BusyMailbox = QStringLiteral("250");
constexpr int BusyStart = 10 * 3600;
constexpr int BusySpan = 60;

// Fills the day table of `day` with `rows` calls of BusyMailbox, each of its own
// number, starting within BusySpan seconds from BusyStart.
void fillBusy(const RecordStore& store, const QString& day, int rows, QRandomGenerator& rnd)
{
    fillRows(store, day, rows, [&](QSqlQuery& q, int i) {
        q.addBindValue(day);
        q.addBindValue(DurataRec(BusyStart + int(qint64(i) * BusySpan / rows)));
        q.addBindValue(BusyMailbox);
        q.addBindValue(QStringLiteral("0722%1").arg(i, 6, 10, QLatin1Char('0')));
        q.addBindValue(QString::number(rnd.bounded(8)));
        q.addBindValue(DurataRec(10 + int(rnd.bounded(50))));
        q.addBindValue(QString());
        q.addBindValue(QStringLiteral("Apel intrare"));
        q.addBindValue(QString());
        q.addBindValue(QStringLiteral("1"));
        q.addBindValue(0);
        q.addBindValue(QString());
        q.addBindValue(QStringLiteral("2%1").arg(i, 24, 10, QLatin1Char('0')));
    });
}

constexpr qint64 WavBytes = 1000 * 1000;

using IntakeTraffic::attachmentPart;

// Writes the received-mail file `path` as the SMTP server leaves it: a voice-mail
// e-mail to `mailbox` whose text body gives the arrival (minute precision), the
// caller and the length of the 1 MB WAV (62 s), followed by `attachment`.
bool writeVoiceMail(const QString& path, const QString& mailbox, const QDateTime& arrival, const QByteArray& attachment)
{
    static const char* const months[] = { "January", "February", "March", "April", "May", "June", "July", "August",
        "September", "October", "November", "December" };
    const QTime t = arrival.time();
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    const QString arrived = QStringLiteral("Voice message arrived on %1 %2, %3 %4:%5 %6")
                                .arg(QLatin1String(months[arrival.date().month() - 1]))
                                .arg(arrival.date().day())
                                .arg(arrival.date().year())
                                .arg(hour12)
                                .arg(t.minute(), 2, 10, QLatin1Char('0'))
                                .arg(t.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM"));
    QByteArray head = "From: voicemail@pbx.local\r\nTo: " + mailbox.toUtf8()
        + "@pbx.local\r\nDate: " + arrival.toString(Qt::RFC2822Date).toUtf8()
        + "\r\nSubject: Voice message\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"=_b0undary\"\r\n\r\n"
          "This is a multi-part message in MIME format.\r\n"
          "--=_b0undary\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + arrived.toUtf8() + "\r\nNumber: 0721000111\r\nDuration: 1m 2s\r\n";
    // Written in two pieces so the 1.3 MB attachment is never copied per mail.
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size()
        && f.write(attachment) == attachment.size();
}

// One durable commit of one row into a day table: a connection of its own in WAL
// mode with synchronous=FULL, the insert prepared once, BEGIN IMMEDIATE and
// COMMIT around each row.
class Reference
{
public:
    explicit Reference(const QString& file)
    {
        QSqlDatabase db = Database::open(Name, file, Database::OpenMode::OpenExisting);
        QSqlQuery q(db);
        m_open = db.isOpen() && q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        const QStringList columns = CallRecord::columns();
        m_insert = QSqlQuery(db);
        m_open = m_open
            && m_insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(RecordStore::dayLogTable(Day), columns.join(QLatin1Char(',')),
                                        QStringLiteral("?,").repeated(columns.size()).chopped(1)));
        m_begin = QSqlQuery(db);
        m_commit = QSqlQuery(db);
        m_open = m_open && m_begin.prepare(QStringLiteral("BEGIN IMMEDIATE"))
            && m_commit.prepare(QStringLiteral("COMMIT"));
    }
    ~Reference()
    {
        m_insert = QSqlQuery();
        m_begin = QSqlQuery();
        m_commit = QSqlQuery();
        Database::close(Name);
    }
    bool isOpen() const { return m_open; }
    bool insert(const CallRecord& row)
    {
        const QVariantList values = row.values();
        for (int c = 0; c < values.size(); ++c) {
            m_insert.bindValue(c, values.at(c));
        }
        return m_begin.exec() && m_insert.exec() && m_commit.exec();
    }

private:
    static constexpr const char* Name = "reference";
    QSqlQuery m_insert;
    QSqlQuery m_begin;
    QSqlQuery m_commit;
    bool m_open = false;
};

// A call of the measured ones: start and talk time in seconds.
struct CallStart
{
    int start;
    int length;
    QString mailbox;
    QString number;
    QString trunk;
};

// The measured operations of one run: the second argument when it is a positive
// number, else `standard`.
int operationCount(int standard)
{
    const int n = QCoreApplication::arguments().value(2).toInt();
    return n > 0 ? n : standard;
}

int runScenario(const QString& name)
{
    EventLog::instance().setEcho(false);
    BenchSupport::ScratchProgram program;
    if (!program.isOpen()) {
        return 1;
    }
    RecordStore store(program.paths());
    store.ensureRecordsTable();
    store.ensureMailboxTable();
    RuntimeGlobals globals;
    globals.MultipleCalls = true;
    globals.MultipleRecords = true;
    globals.ActiveMailboxes = QStringLiteral("|");
    for (int i = 0; i < Mailboxes; ++i) {
        Mailbox m;
        m.C1 = mailboxNumber(i);
        m.C1n = mailboxNumber(i);
        m.C2 = 1000000;
        m.C3 = 1e9;
        store.appendMailbox(m);
        globals.ActiveMailboxes += m.C1 + QLatin1Char('|');
    }
    RuntimeOptions options;
    Translator translator;
    for (int i = 0; i < Translator::MessageCount; ++i) {
        translator.MessageTexts[i] = QStringLiteral("Text %1").arg(i);
    }
    WorkQueues queues;
    CallLog log(store, globals, options, translator, queues);
    QRandomGenerator rnd(1353);

    QList<double> ms;
    int failures = 0;
    QElapsedTimer timer;
    std::optional<BenchSupport::PeakMemory> peak;
    // One measured call: with the reference open, its own row committed there;
    // else its call-accounting line through adaugaapel. False when it failed.
    std::optional<Reference> commit;
    const auto logCall = [&](const CallStart& call) {
        bool ok;
        if (commit) {
            CallRecord row;
            row.C1 = Day;
            row.C2 = DurataRec(call.start);
            row.C3 = call.mailbox;
            row.C4 = call.number;
            row.C5 = call.trunk;
            row.C6 = DurataRec(call.length);
            row.C8 = translator.TipApel(QStringLiteral("1"));
            row.C10 = QStringLiteral("1");
            row.CNP = CodRec();
            timer.start();
            ok = commit->insert(row);
        } else {
            const QString line = QStringLiteral("^C_SMDR_|1@|") + Day + QStringLiteral("|2@|") + DurataRec(call.start)
                + QStringLiteral("|3@|") + call.number + QStringLiteral("|4@|") + call.mailbox + QStringLiteral("|5@|")
                + QString::number(call.length) + QStringLiteral("|6@|0|7@||8@||9@|0|10@||11@|2|12@|") + call.trunk
                + QStringLiteral("|13@|");
            timer.start();
            ok = log.adaugaapel(line);
        }
        ms << timer.nsecsElapsed() / 1e6;
        return ok;
    };
    if (name.startsWith(QLatin1String("call")) || name.startsWith(QLatin1String("busy"))
        || name.startsWith(QLatin1String("commit"))) {
        const bool busy = name.startsWith(QLatin1String("busy")) || name == QLatin1String("commit40k");
        const bool reference = name.startsWith(QLatin1String("commit"));
        const QHash<QString, int> sizes = { { QStringLiteral("call1k"), 1000 }, { QStringLiteral("commit1k"), 1000 },
            { QStringLiteral("call10k"), 10000 }, { QStringLiteral("call100k"), 100000 },
            { QStringLiteral("busy0"), 0 }, { QStringLiteral("busy10k"), 10000 }, { QStringLiteral("busy40k"), 40000 },
            { QStringLiteral("commit40k"), 40000 } };
        QList<Untied> untied;
        if (busy) {
            fillBusy(store, Day, sizes.value(name), rnd);
        } else {
            untied = fillDay(store, Day, sizes.value(name), rnd);
        }
        // The reference commits each call's own row into the same day table, on a
        // connection of its own that commits as durably as the call log's.
        if (reference) {
            commit.emplace(store.dayLogFile(Day));
            if (!commit->isOpen()) {
                return 1;
            }
        }
        const int count = operationCount(400);
        ms.reserve(count);
        peak.emplace();
        for (int j = 0; j < count && busy; ++j) {
            // Inside the busy minute, each call's window covers all of it.
            const int start = BusyStart + int(rnd.bounded(BusySpan));
            const int length = 10 + int(rnd.bounded(50));
            const QString number = QStringLiteral("0723%1").arg(j, 6, 10, QLatin1Char('0'));
            const QString trunk = QString::number(rnd.bounded(8));
            failures += !logCall({ start, length, BusyMailbox, number, trunk });
        }
        for (int j = 0; j < count && !busy; ++j) {
            int start;
            int length;
            int mailbox;
            if (j % 2 == 0 && !untied.isEmpty()) {
                const Untied& u = untied.at(int(rnd.bounded(qsizetype(untied.size()))));
                start = u.start;
                length = u.length;
                mailbox = u.mailbox;
            } else {
                start = int(rnd.bounded(86000));
                length = 10 + int(rnd.bounded(600));
                mailbox = int(rnd.bounded(Mailboxes));
            }
            const QString number = QStringLiteral("0721%1").arg(rnd.bounded(5000));
            const QString trunk = QString::number(rnd.bounded(8));
            // The outcome is not counted: a call that fits no recording is logged all the same.
            logCall({ start, length, mailboxNumber(mailbox), number, trunk });
        }
    } else if (name.startsWith(QLatin1String("store"))) {
        const int rows = name == QLatin1String("store10k") ? 10000 : 0;
        fillDay(store, Day, rows, rnd);
        const QString wav = program.filePath(QStringLiteral("in.wav"));
        if (!BenchSupport::writeWav(wav, WavBytes - 44)) {
            return 1;
        }
        const int count = operationCount(40);
        ms.reserve(count);
        peak.emplace();
        for (int j = 0; j < count; ++j) {
            // With no rows, each recording goes to a day of its own that has none.
            const QString day = rows == 0 ? QDate(2024, 1, 1).addDays(j).toString(Qt::ISODate) : Day;
            const QString time = DurataRec(int(rnd.bounded(86000)));
            timer.start();
            failures += !log.SalvareInregistrare(day, time, mailboxNumber(j), QStringLiteral("00:01:02"),
                QStringLiteral("Voice"), QStringLiteral(".wav"), wav, QStringLiteral("0721000111"), QString(),
                QString());
            ms << timer.nsecsElapsed() / 1e6;
        }
    } else if (name.startsWith(QLatin1String("mail"))) {
        const int rows = name == QLatin1String("mail10k") ? 10000 : 0;
        fillDay(store, Day, rows, rnd);
        const AppPaths& paths = program.paths();
        QDir().mkpath(paths.MessagesPath);
        const QString wav = program.filePath(QStringLiteral("in.wav"));
        if (!BenchSupport::writeWav(wav, WavBytes - 44)) {
            return 1;
        }
        const QByteArray attachment = attachmentPart(wav);
        if (attachment.isEmpty()) {
            return 1;
        }
        // Wired as the server wires them: the intake hands accepted audio to the call log.
        MessageIntake intake(paths, globals, translator, log);
        const int count = operationCount(40);
        ms.reserve(count);
        peak.emplace();
        for (int j = 0; j < count; ++j) {
            // With no rows, each mail goes to a day of its own that has none.
            const QDate day = rows == 0 ? QDate(2024, 1, 1).addDays(j) : QDate::fromString(Day, Qt::ISODate);
            const QDateTime arrival(day, QTime(0, 0).addSecs(120 + int(rnd.bounded(86000)) / 60 * 60), Qt::UTC);
            const QString file = QStringLiteral("MSG%1.msg").arg(j, 6, 10, QLatin1Char('0'));
            if (!writeVoiceMail(paths.MessagesPath + file, mailboxNumber(j), arrival, attachment)) {
                return 1;
            }
            timer.start();
            const MessageIntake::Outcome outcome = intake.Adaugamesaj(file);
            ms << timer.nsecsElapsed() / 1e6;
            // Stored, and nothing left behind in Messages/ (no attachment, no Failed/).
            const bool clean = QDir(paths.MessagesPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
            failures += outcome != MessageIntake::Outcome::Stored || !clean;
        }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
        return 2;
    }

    const qint64 peakKb = peak ? peak->growthKb() : -1;
    const BenchSupport::Summary t = BenchSupport::summarize(ms);
    std::printf("%s %d %.3f %.3f %.3f %lld %d\n", qPrintable(name), int(ms.size()), t.mean, t.median, t.max,
        static_cast<long long>(peakKb), failures);
    return failures == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("call1k"), QStringLiteral("commit1k"), QStringLiteral("call10k"),
        QStringLiteral("call100k"), QStringLiteral("busy0"), QStringLiteral("busy10k"), QStringLiteral("busy40k"),
        QStringLiteral("commit40k"), QStringLiteral("store0"), QStringLiteral("store10k"), QStringLiteral("mail0"),
        QStringLiteral("mail10k") };
    const BenchSupport::ResultTable table({ { QStringLiteral("scenario"), -10 }, { QStringLiteral("ops"), 5 },
        { QStringLiteral("mean ms"), 9 }, { QStringLiteral("median ms"), 10 }, { QStringLiteral("max ms"), 9 },
        { QStringLiteral("peak kB"), 8 }, { QStringLiteral("failed"), 6 } });
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, 7);
}
