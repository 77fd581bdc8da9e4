// Measures the multi-day filter: a year of day call-log files (365 files of
// 1,000 calls each), one filter over the whole year, from the start of the run
// to the filled `Temp`.
//
//   bench_filter              runs every scenario, each in a fresh process
//   bench_filter <scenario>   runs one scenario and prints its result line
//
// Scenarios: "number" filters on a number part that about 1 % of the calls
// hold; "hours" adds a 08:00-17:00 window and the incoming calls only; "all"
// takes every row of the year (365,000 rows into `Temp`). Each runs the filter
// five times on the same files (the first run reads them cold from the page
// cache's point of view only as far as this process goes). "first ms" is the
// first run, "median ms" the median of the five; "open ms" is the part of the
// first run spent opening and closing the 365 files; "peak kB" is how far the
// peak resident set grew over the filling of `Temp`.
#include "BenchSupport.h"
#include "CallRecordTable.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "MultiDayFilter.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <cstdio>

namespace {

const QDate First(2023, 1, 1);
constexpr int Days = 365;
constexpr int CallsPerDay = 1000;

bool fillYear(const RecordStore& store)
{
    QRandomGenerator rnd(42);
    for (int d = 0; d < Days; ++d) {
        const QString day = First.addDays(d).toString(QStringLiteral("yyyy-MM-dd"));
        if (!QDir().mkpath(store.dirrecord(day))) {
            return false;
        }
        QString error;
        QSqlDatabase db = Database::open(
            QStringLiteral("fill"), store.dayLogFile(day), Database::OpenMode::CreateIfMissing, &error);
        if (!db.isOpen()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        const CallRecordTable table(QStringLiteral("fill"), RecordStore::dayLogTable(day), CallRecordTable::Kind::Day);
        table.create();
        DbWrite::run(db, QStringLiteral("fill"), [&]() {
            QSqlQuery q(db);
            DbWrite::prepare(q,
                QStringLiteral("INSERT INTO %1 (C1,C2,C3,C4,C5,C6,C7,C8,C9,C10,C11,C12,CNP) "
                               "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                    .arg(table.quotedName()),
                QStringLiteral("fill"));
            for (int i = 0; i < CallsPerDay; ++i) {
                const int secs = int(qint64(i) * 86400 / CallsPerDay);
                const QString type = QString::number(rnd.bounded(4));
                // About 1 % of the numbers hold "0722".
                const QString number = rnd.bounded(100) == 0
                    ? QStringLiteral("0722%1").arg(rnd.bounded(1000000), 6, 10, QLatin1Char('0'))
                    : QStringLiteral("03%1").arg(rnd.bounded(100000000), 8, 10, QLatin1Char('0'));
                const QVariantList values{ day, QTime(0, 0).addSecs(secs).toString(QStringLiteral("hh:mm:ss")),
                    QString::number(200 + rnd.bounded(100)), number, QStringLiteral("00%1").arg(rnd.bounded(8)),
                    QStringLiteral("00:01:30"), QStringLiteral("00:01:25"), QStringLiteral("Apel primit"),
                    QStringLiteral("%1%2")
                        .arg(day.left(4) + day.mid(5, 2) + day.mid(8, 2))
                        .arg(i, 14, 10, QLatin1Char('0')),
                    type, 1, QStringLiteral(".wav"), QStringLiteral("%1").arg(i, 25, 10, QLatin1Char('0')) };
                for (const QVariant& v : values) {
                    q.addBindValue(v);
                }
                DbWrite::exec(q, QStringLiteral("fill"));
            }
        });
        db = QSqlDatabase();
        Database::close(QStringLiteral("fill"));
    }
    return true;
}

// The time one pass over the year spends opening, checking and closing the files alone.
double openMs(const RecordStore& store)
{
    QElapsedTimer t;
    t.start();
    for (int d = 0; d < Days; ++d) {
        const QString day = First.addDays(d).toString(QStringLiteral("yyyy-MM-dd"));
        {
            const QSqlDatabase db
                = Database::open(QStringLiteral("probe"), store.dayLogFile(day), Database::OpenMode::ReadOnly);
            Database::tableExists(db, RecordStore::dayLogTable(day));
        }
        Database::close(QStringLiteral("probe"));
    }
    return t.nsecsElapsed() / 1e6;
}

int runScenario(const QString& name)
{
    EventLog::instance().setEcho(false);
    BenchSupport::ScratchProgram program;
    if (!program.isOpen()) {
        return 1;
    }
    RecordStore store(program.paths());
    if (!fillYear(store)) {
        return 1;
    }
    FilterCriteria c;
    c.from = First;
    c.to = First.addDays(Days - 1);
    if (name == QLatin1String("number") || name == QLatin1String("hours")) {
        c.number = QStringLiteral("0722");
    }
    if (name == QLatin1String("hours")) {
        c.startTime = QTime(8, 0);
        c.endTime = QTime(17, 0);
        c.outgoing = c.internal = c.messages = false;
    }

    MultiDayFilter filter(store);
    QList<double> ms;
    qint64 peak = -1;
    qint64 rows = 0;
    double firstOpen = 0;
    for (int run = 0; run < 5; ++run) {
        BenchSupport::PeakMemory memory;
        QElapsedTimer t;
        t.start();
        if (!filter.run(c)) {
            std::fprintf(stderr, "filter failed: %s\n", qPrintable(filter.error()));
            return 1;
        }
        ms << t.nsecsElapsed() / 1e6;
        if (run == 0) {
            peak = memory.growthKb();
            rows = RecordStore::tempTable().count();
            firstOpen = openMs(store);
        }
    }
    const BenchSupport::Summary s = BenchSupport::summarize(ms);
    std::printf("%s %lld %.1f %.1f %.1f %lld %d\n", qPrintable(name), rows, ms.first(), s.median, firstOpen, peak,
        int(filter.failures().size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("number"), QStringLiteral("hours"), QStringLiteral("all") };
    const BenchSupport::ResultTable table({ { QStringLiteral("scenario"), -9 }, { QStringLiteral("rows"), 7 },
        { QStringLiteral("first ms"), 9 }, { QStringLiteral("median ms"), 10 }, { QStringLiteral("open ms"), 8 },
        { QStringLiteral("peak kB"), 8 }, { QStringLiteral("failed"), 6 } });
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, 7);
}
