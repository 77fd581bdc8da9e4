// Measures the call log: adaugaapel against a day table of 1,000, 10,000 and
// 100,000 rows (it runs inside one 100 ms intake tick, so it must stay far below
// that), and SalvareInregistrare of a 1 MB WAV with a day table of 0 and of
// 10,000 rows.
//
//   bench_calllog                 runs every scenario, each in a fresh process
//   bench_calllog <scenario>      runs one scenario and prints its result line
//
// The day tables hold a realistic mix over the whole day: calls of 100 mailboxes
// (half of them with a recording) and every fourth row an untied recording. Half
// of the measured calls fit one of those recordings, so every path (tie, leg
// search, plain row, trim of `Records`) is taken. Time is wall-clock per call.
#include "BenchSupport.h"
#include "CallLog.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "Globals.h"
#include "Helpers.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <cstdio>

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

// Fills the day table of `day` with `rows` rows; returns the untied recordings.
QList<Untied> fillDay(const RecordStore& store, const QString& day, int rows, QRandomGenerator& rnd)
{
    QList<Untied> untied;
    if (rows <= 0) {
        return untied;
    }
    DayDatabase log = store.openDayLog(day, RecordStore::Access::Write);
    QSqlDatabase db = log.database();
    const QString stamp = RecordStore::dayStamp(day);
    DbWrite::run(db, QStringLiteral("fill"), [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(q,
            QStringLiteral("INSERT INTO %1 (C1,C2,C3,C4,C5,C6,C7,C8,C9,C10,C11,C12,CNP) "
                           "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                .arg(log.callRecords().quotedName()),
            QStringLiteral("fill"));
        for (int i = 0; i < rows; ++i) {
            const int start = int(qint64(i) * 86000 / rows);
            const int mailbox = int(rnd.bounded(Mailboxes));
            const bool recording = i % 4 == 0;
            const bool held = !recording && i % 2 == 1;
            const int length = 10 + int(rnd.bounded(600));
            const QString id = stamp + DurataRec(start).remove(QLatin1Char(':'))
                + QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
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
            DbWrite::exec(q, QStringLiteral("fill"));
            if (recording) {
                untied << Untied{ start, length, mailbox };
            }
        }
    });
    return untied;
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
    if (name.startsWith(QLatin1String("call"))) {
        const int rows = name == QLatin1String("call1k") ? 1000 : name == QLatin1String("call10k") ? 10000 : 100000;
        const QList<Untied> untied = fillDay(store, Day, rows, rnd);
        for (int j = 0; j < 400; ++j) {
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
            const QString line = QStringLiteral("^C_SMDR_|1@|") + Day + QStringLiteral("|2@|") + DurataRec(start)
                + QStringLiteral("|3@|") + QStringLiteral("0721%1").arg(rnd.bounded(5000)) + QStringLiteral("|4@|")
                + mailboxNumber(mailbox) + QStringLiteral("|5@|") + QString::number(length)
                + QStringLiteral("|6@|0|7@||8@||9@|0|10@||11@|2|12@|") + QString::number(rnd.bounded(8))
                + QStringLiteral("|13@|");
            timer.start();
            log.adaugaapel(line);
            ms << timer.nsecsElapsed() / 1e6;
        }
    } else if (name.startsWith(QLatin1String("store"))) {
        const int rows = name == QLatin1String("store10k") ? 10000 : 0;
        fillDay(store, Day, rows, rnd);
        const QString wav = program.filePath(QStringLiteral("in.wav"));
        if (!BenchSupport::writeWav(wav, 1000 * 1000 - 44)) {
            return 1;
        }
        for (int j = 0; j < 40; ++j) {
            // With no rows, each recording goes to a day of its own that has none.
            const QString day = rows == 0 ? QDate(2024, 1, 1).addDays(j).toString(Qt::ISODate) : Day;
            const QString time = DurataRec(int(rnd.bounded(86000)));
            timer.start();
            failures += !log.SalvareInregistrare(day, time, mailboxNumber(j), QStringLiteral("00:01:02"),
                QStringLiteral("Voice"), QStringLiteral(".wav"), wav, QStringLiteral("0721000111"), QString(),
                QString());
            ms << timer.nsecsElapsed() / 1e6;
        }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
        return 2;
    }

    const BenchSupport::Summary t = BenchSupport::summarize(ms);
    std::printf("%s %d %.3f %.3f %.3f %d\n", qPrintable(name), int(ms.size()), t.mean, t.median, t.max, failures);
    return failures == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("call1k"), QStringLiteral("call10k"), QStringLiteral("call100k"),
        QStringLiteral("store0"), QStringLiteral("store10k") };
    const BenchSupport::ResultTable table({ { QStringLiteral("scenario"), -10 }, { QStringLiteral("ops"), 5 },
        { QStringLiteral("mean ms"), 9 }, { QStringLiteral("median ms"), 10 }, { QStringLiteral("max ms"), 9 } });
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, 6);
}
