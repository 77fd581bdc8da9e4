// The store's speed goals in one run, each against a reference measured on the
// same machine and disk at the same time:
//   - adaugaapel per call record with a day table of 1,000 / 10,000 / 100,000
//     rows (bench_calllog, each in a process of its own), against one durable
//     SQLite commit (WAL, synchronous=FULL) of a row on the same disk; and the
//     10,000-row run again while another process writes to the same disk
//     (1 MB pieces, each flushed);
//   - get_file and save_file of a 30 MB recording (bench_store), against `cp` of
//     a 30 MB file and `cp` followed by `sync`; the ratios are speeds (reference
//     time / our time), so 1.0 is as fast as the reference;
//   - the CPU the real server uses while idle over 60 s, in % of one core.
//
//   bench_speed            everything (about four minutes)
//   bench_speed noidle     without the idle measurement
//   bench_speed idle [previous-server [rounds [seconds]]]
//                          only the idle server; with the path of another build's
//                          Orvendal, that one too, the two taking turns for
//                          `rounds` rounds (3) of `seconds` each (60)
//
// Run from a Release build; the other benchmarks and the server binary are
// taken from the folder of this program.
#include "BenchSupport.h"
#include "Database.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

using BenchSupport::binary;
using BenchSupport::runChild;

// Milliseconds of one durable commit of one row into a WAL database in `dir`,
// the connection kept open: the least a durable call record can cost here.
double durableCommitMs(const QString& dir)
{
    const QString name = QStringLiteral("reference");
    double ms = -1;
    {
        QSqlDatabase db
            = Database::open(name, dir + QStringLiteral("/reference.dbe"), Database::OpenMode::CreateIfMissing);
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.exec(QStringLiteral("CREATE TABLE t (a TEXT, b TEXT, c TEXT)"));
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"));
        constexpr int Rows = 400;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < Rows; ++i) {
            q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            insert.bindValue(0, QStringLiteral("2024-03-15"));
            insert.bindValue(1, QStringLiteral("10:00:00"));
            insert.bindValue(2, QString::number(i));
            insert.exec();
            q.exec(QStringLiteral("COMMIT"));
        }
        ms = t.nsecsElapsed() / 1e6 / Rows;
    }
    Database::close(name);
    return ms;
}

// Mean milliseconds of `runs` runs of the shell command `command`.
double shellMs(const QString& command, int runs)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i) {
        QProcess::execute(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
    }
    return t.nsecsElapsed() / 1e6 / runs;
}

// A process that writes to `dir` until killed: 1 MB pieces, each flushed to the disk.
QProcess* startDiskWriter(const QString& dir)
{
    auto* p = new QProcess;
    p->start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import os,time\n"
                           "end=time.time()+300\n"
                           "b=os.urandom(1<<20)\n"
                           "while time.time()<end:\n"
                           "  f=open(%1,'wb')\n"
                           "  for i in range(16):\n"
                           "    f.write(b); f.flush(); os.fsync(f.fileno())\n"
                           "  f.close()\n")
                .arg(QLatin1Char('\'') + dir + QStringLiteral("/noise.bin'")) });
    p->waitForStarted();
    return p;
}

// CPU seconds of process `pid` so far, all its threads; -1 when unreadable.
// The scheduler's own count in nanoseconds where the kernel keeps it: the tick
// count of /proc/<pid>/stat charges a whole tick to a process that wakes with
// the timer interrupt, which overstates a server that mostly sleeps.
double cpuSeconds(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 ns = 0;
    bool counted = false;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly)) {
            ns += f.readAll().split(' ').value(0).toLongLong();
            counted = true;
        }
    }
    if (counted && ns > 0) {
        return double(ns) / 1e9;
    }
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    // After the name: state is field 0, utime field 11, stime field 12.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The server program `server`, idle in a program folder of its own for `seconds`:
// % of one core. ORVENDAL_BENCH_SHOW_PID=1 prints the server's process id on
// stderr once it has settled, for a profiler to attach to.
double idleServerPercent(const QString& server, int seconds)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    QDir().mkpath(folder + QStringLiteral("/Data"));
    if (!QFile::copy(QStringLiteral(ORVENDAL_SEED_DB), folder + QStringLiteral("/Data/MainDatabase.dbe"))
        || !QFile::copy(server, folder + QStringLiteral("/Orvendal"))) {
        return -1;
    }
    // A call-accounting peer that listens, and a free port for the mail server.
    QTcpServer peer;
    QTcpServer probe;
    if (!peer.listen(QHostAddress::LocalHost, 0) || !probe.listen(QHostAddress::LocalHost, 0)) {
        return -1;
    }
    const quint16 smtpPort = probe.serverPort();
    probe.close();
    {
        const QString name = QStringLiteral("idleSeed");
        QSqlDatabase db
            = Database::open(name, folder + QStringLiteral("/Data/MainDatabase.dbe"), Database::OpenMode::OpenExisting);
        SettingsStore s(name);
        using namespace SettingKeys;
        s.SetParam_String(QString(PortVM), QString::number(smtpPort));
        s.SetParam_String(QString(PortRavik), QString::number(peer.serverPort()));
        s.SetParam_String(QString(RavikIpAddress), QStringLiteral("127.0.0.1"));
        s.SetParam_Boolean(QString(MonitorCTI), false);
        db = QSqlDatabase();
        Database::close(name);
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(folder + QStringLiteral("/Orvendal"), {});
    if (!process.waitForStarted(10000)) {
        return -1;
    }
    // Settled: the start-up (wait window, deferred start, link) is over.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        if (peer.hasPendingConnections()) {
            peer.nextPendingConnection();
        }
        QThread::msleep(50);
    }
    if (qEnvironmentVariableIntValue("ORVENDAL_BENCH_SHOW_PID") == 1) {
        std::fprintf(stderr, "idle server %s: pid %lld\n", qPrintable(server), process.processId());
    }
    const double before = cpuSeconds(process.processId());
    QThread::sleep(seconds);
    const double after = cpuSeconds(process.processId());
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    if (before < 0 || after < 0) {
        return -1;
    }
    return (after - before) / seconds * 100.0;
}

QString fmt(double v, int decimals = 3) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals); }

// This build's server idle, and the server `previous` (another build's binary,
// when given) idle in turn with it, `rounds` times: each round's two figures come
// from the same minute of the machine.
int idleOnly(const QString& previous, int rounds, int seconds)
{
    const BenchSupport::ResultTable table({ { QStringLiteral("round"), -6 }, { QStringLiteral("this server %"), 14 },
        { QStringLiteral("previous %"), 11 }, { QStringLiteral("goal"), -10 } });
    table.printHeader();
    int rc = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double ours = idleServerPercent(binary(QStringLiteral("Orvendal")), seconds);
        const double theirs = previous.isEmpty() ? -1 : idleServerPercent(previous, seconds);
        table.printRow({ QString::number(round), fmt(ours, 3), fmt(theirs, 3), QStringLiteral("< 0.1 %") });
        rc = ours < 0 || (!previous.isEmpty() && theirs < 0) ? 1 : rc;
    }
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("idle")) {
        const int rounds = args.size() > 3 ? args.at(3).toInt() : 3;
        const int seconds = args.size() > 4 ? args.at(4).toInt() : 60;
        return idleOnly(args.value(2), std::max(rounds, 1), std::max(seconds, 1));
    }
    const bool idle = args.value(1) != QLatin1String("noidle");
    QTemporaryDir scratch;
    const BenchSupport::ResultTable table({ { QStringLiteral("measure"), -34 }, { QStringLiteral("value"), 10 },
        { QStringLiteral("reference"), 10 }, { QStringLiteral("ratio"), 7 }, { QStringLiteral("goal"), -28 } });
    table.printHeader();
    int rc = 0;

    // ---- adaugaapel
    const double commit = durableCommitMs(scratch.path());
    table.printRow({ QStringLiteral("durable commit, ms"), fmt(commit), QString(), QString(), QString() });
    for (const QString& s : { QStringLiteral("call1k"), QStringLiteral("call10k"), QStringLiteral("call100k") }) {
        // name ops mean median max peak failed
        const QStringList f = runChild(QStringLiteral("bench_calllog"), { s, QStringLiteral("400") });
        if (f.size() < 7) {
            table.printLine(s + QStringLiteral(" failed"));
            rc = 1;
            continue;
        }
        const double mean = f.at(2).toDouble();
        table.printRow({ QStringLiteral("adaugaapel %1 mean ms").arg(s.mid(4)), fmt(mean), fmt(commit),
            fmt(mean / commit, 2), QStringLiteral("<= 0.6 ms") });
        table.printRow(
            { QStringLiteral("adaugaapel %1 max ms").arg(s.mid(4)), f.at(4), QString(), QString(), QString() });
    }
    {
        std::unique_ptr<QProcess> writer(startDiskWriter(scratch.path()));
        const QStringList f
            = runChild(QStringLiteral("bench_calllog"), { QStringLiteral("call10k"), QStringLiteral("400") });
        const double busyCommit = durableCommitMs(scratch.path());
        writer->kill();
        writer->waitForFinished();
        QFile::remove(scratch.path() + QStringLiteral("/noise.bin"));
        if (f.size() < 7) {
            table.printLine(QStringLiteral("call10k with a busy disk failed"));
            rc = 1;
        } else {
            table.printRow({ QStringLiteral("adaugaapel 10k, disk busy, mean ms"), f.at(2), fmt(busyCommit),
                fmt(f.at(2).toDouble() / busyCommit, 2), QString() });
            table.printRow({ QStringLiteral("adaugaapel 10k, disk busy, max ms"), f.at(4), QString(), QString(),
                QStringLiteral("<= 20 ms") });
        }
    }

    // ---- 30 MB audio
    const QString big = scratch.path() + QStringLiteral("/big.wav");
    BenchSupport::writeWav(big, 30 * 1000 * 1000 - 44);
    const QString copy = scratch.path() + QStringLiteral("/copy.wav");
    const double cp = shellMs(QStringLiteral("cp '%1' '%2'").arg(big, copy), 5);
    const double cpSync = shellMs(QStringLiteral("cp '%1' '%2' && sync").arg(big, copy), 5);
    table.printRow({ QStringLiteral("cp 30 MB, ms"), fmt(cp, 1), QString(), QString(), QString() });
    table.printRow({ QStringLiteral("cp + sync 30 MB, ms"), fmt(cpSync, 1), QString(), QString(), QString() });
    for (const QString& s : { QStringLiteral("get_file30mb"), QStringLiteral("save_file30mb") }) {
        // name ops ms/op peak maxrss failures reset
        const QStringList f = runChild(QStringLiteral("bench_store"), { s });
        if (f.size() < 3) {
            table.printLine(s + QStringLiteral(" failed"));
            rc = 1;
            continue;
        }
        const double ms = f.at(2).toDouble();
        table.printRow({ s + QStringLiteral(" vs cp, ms"), fmt(ms, 1), fmt(cp, 1), fmt(cp / ms, 2),
            QStringLiteral(">= 0.5 of cp") });
        table.printRow({ s + QStringLiteral(" vs cp + sync, ms"), fmt(ms, 1), fmt(cpSync, 1), fmt(cpSync / ms, 2),
            QStringLiteral(">= 1.0 of cp + sync") });
    }

    // ---- idle server
    if (idle) {
        const double percent = idleServerPercent(binary(QStringLiteral("Orvendal")), 60);
        table.printRow({ QStringLiteral("idle server, % of a core (60 s)"), fmt(percent, 2), QString(), QString(),
            QStringLiteral("< 0.1 %") });
        rc = percent < 0 ? 1 : rc;
    }
    return rc;
}
