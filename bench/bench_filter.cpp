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
//
// "window-all" runs "all" through the real main window (offscreen): from the
// filter command to the grid showing the last row of the result, drawn; its
// "peak kB" is the growth over the first such run.
//
// "sqlite3-number" and "sqlite3-all" are the references: the sqlite3 program
// doing the same work in one process (each day attached read-only and copied
// into an in-memory `Temp` with one statement); their times include starting
// the program, their "peak kB" is the program's largest resident set.
#include "BenchSupport.h"
#include "CallRecordTable.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "FilterCommand.h"
#include "MainWindow.h"
#include "MultiDayFilter.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <sys/resource.h>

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

FilterCriteria criteriaFor(const QString& name)
{
    FilterCriteria c;
    c.from = First;
    c.to = First.addDays(Days - 1);
    if (name.endsWith(QLatin1String("number")) || name == QLatin1String("hours")) {
        c.number = QStringLiteral("0722");
    }
    if (name == QLatin1String("hours")) {
        c.startTime = QTime(8, 0);
        c.endTime = QTime(17, 0);
        c.outgoing = c.internal = c.messages = false;
    }
    return c;
}

void printResult(const QString& name, qint64 rows, const QList<double>& ms, double open, qint64 peakKb, int failed)
{
    const BenchSupport::Summary s = BenchSupport::summarize(ms);
    std::printf("%s %lld %.1f %.1f %.1f %lld %d\n", qPrintable(name), rows, ms.first(), s.median, open, peakKb, failed);
}

// The sqlite3 program does what the filter does, in one process: an in-memory
// `Temp`, each day attached read-only, copied with one statement, detached.
int runReference(const QString& name, const RecordStore& store)
{
    const FilterCriteria c = criteriaFor(name);
    QString script = QStringLiteral(".bail on\nCREATE TABLE Temp (%1);\n").arg(CallRecordTable::columnDefinitions());
    if (!c.number.isEmpty()) {
        // The value is an SQL expression: a quoted text, not the number 722.
        script += QStringLiteral(".parameter set @number \"'%1'\"\n").arg(c.number);
    }
    for (int d = 0; d < Days; ++d) {
        const QString day = First.addDays(d).toString(QStringLiteral("yyyy-MM-dd"));
        const QString uri = QUrl::fromLocalFile(store.dayLogFile(day)).toString(QUrl::FullyEncoded);
        script += QStringLiteral("ATTACH '%1?mode=ro' AS day;\n").arg(uri);
        script += QStringLiteral("INSERT INTO main.Temp SELECT C1,C2,C3,C4,C5,C6,C7,C8,C9,C10,C11,C12,CNP FROM "
                                 "day.\"%1\" WHERE ((C1='%2') OR (C1='%3') OR (C1>'%2' AND C1<'%3'))%4 "
                                 "AND C10 IN ('1','2','3','0') AND C11 IN (1,0) ORDER BY rowid;\n")
                      .arg(RecordStore::dayLogTable(day), c.from.toString(Qt::ISODate), c.to.toString(Qt::ISODate),
                          c.number.isEmpty() ? QString() : QStringLiteral(" AND instr(C4, @number)>0"));
        script += QStringLiteral("DETACH day;\n");
    }
    script += QStringLiteral("SELECT count(*) FROM Temp;\n");

    QList<double> ms;
    qint64 rows = -1;
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("sqlite3"), { QStringLiteral(":memory:") });
        if (!p.waitForStarted()) {
            std::fprintf(stderr, "sqlite3 cannot be started\n");
            return 1;
        }
        p.write(script.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(-1);
        ms << t.nsecsElapsed() / 1e6;
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        rows = p.readAllStandardOutput().trimmed().toLongLong();
    }
    struct rusage usage
    {
    };
    getrusage(RUSAGE_CHILDREN, &usage);
    printResult(name, rows, ms, 0, usage.ru_maxrss, 0);
    return 0;
}

// The whole year through the real main window: the filter command, the result
// read by the grid, the grid on its last row, drawn.
int runWindow(const QString& name)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("Data")))
        || !QFile::copy(QStringLiteral(ORVENDAL_SEED_DB), dir.filePath(QStringLiteral("Data/MainDatabase.dbe")))) {
        std::fprintf(stderr, "no program folder\n");
        return 1;
    }
    QFile::setPermissions(
        dir.filePath(QStringLiteral("Data/MainDatabase.dbe")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        Database::open(QStringLiteral("seed"), dir.filePath(QStringLiteral("Data/MainDatabase.dbe")),
            Database::OpenMode::OpenExisting);
        SettingsStore settings(QStringLiteral("seed"));
        settings.SetParam_String(QStringLiteral("Port VM"), QStringLiteral("0")); // no mail server, no link
        settings.SetParam_String(QStringLiteral("Port Ravik"), QStringLiteral("0"));
    }
    Database::close(QStringLiteral("seed"));

    ServerCore core(dir.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    core.globals.StartupDone = true;
    core.runDeferredStartup();
    core.Timer3.stop();
    core.Timer3Timer(); // the automatic login
    if (!core.loggedIn()) {
        std::fprintf(stderr, "nobody logged in\n");
        return 1;
    }
    if (!fillYear(core.recordStore())) {
        return 1;
    }
    window.show();
    QCoreApplication::processEvents();

    RecordGridView* grid = window.grid();
    FilterCommand* command = window.filterCommand();
    const FilterCriteria c = criteriaFor(QStringLiteral("all"));
    QList<double> ms;
    qint64 peak = -1;
    qint64 rows = 0;
    int failed = 0;
    for (int run = 0; run < 5; ++run) {
        BenchSupport::PeakMemory memory;
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        const auto done = QObject::connect(command, &FilterCommand::finished, &loop, &QEventLoop::quit,
            Qt::QueuedConnection); // after the window took the result
        command->run(c);
        loop.exec();
        QObject::disconnect(done);
        QCoreApplication::processEvents();
        const int last = window.gridModel()->rowCount() - 1;
        if (grid->currentRow() != last || last < 0) {
            std::fprintf(stderr, "the grid is on row %d of %d\n", grid->currentRow(), last + 1);
            return 1;
        }
        grid->viewport()->repaint();
        const QRect shown = grid->visualRect(window.gridModel()->index(last, 0));
        ms << t.nsecsElapsed() / 1e6;
        if (!grid->viewport()->rect().intersects(shown)) {
            std::fprintf(stderr, "the last row is not in view\n");
            return 1;
        }
        if (run == 0) {
            peak = memory.growthKb();
            rows = last + 1;
            failed = int(command->filter().failures().size());
        }
    }
    const double open = openMs(core.recordStore());
    window.forceClose();
    printResult(name, rows, ms, open, peak, failed);
    return 0;
}

int runScenario(const QString& name)
{
    EventLog::instance().setEcho(false);
    if (name == QLatin1String("window-all")) {
        return runWindow(name);
    }
    BenchSupport::ScratchProgram program;
    if (!program.isOpen()) {
        return 1;
    }
    RecordStore store(program.paths());
    if (!fillYear(store)) {
        return 1;
    }
    if (name.startsWith(QLatin1String("sqlite3-"))) {
        return runReference(name, store);
    }
    const FilterCriteria c = criteriaFor(name);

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
    printResult(name, rows, ms, firstOpen, peak, int(filter.failures().size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The window scenario draws offscreen; no display is needed or used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("number"), QStringLiteral("hours"), QStringLiteral("all"),
        QStringLiteral("window-all"), QStringLiteral("sqlite3-number"), QStringLiteral("sqlite3-all") };
    const BenchSupport::ResultTable table({ { QStringLiteral("scenario"), -14 }, { QStringLiteral("rows"), 7 },
        { QStringLiteral("first ms"), 9 }, { QStringLiteral("median ms"), 10 }, { QStringLiteral("open ms"), 8 },
        { QStringLiteral("peak kB"), 8 }, { QStringLiteral("failed"), 6 } });
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, 7);
}
