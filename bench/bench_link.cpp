// Measures the call-accounting link on a burst of 10,000 records: cutting them
// into lines, checking each (tag, CTI-monitored extension with "Monitor CTI" on,
// start date) and queuing them.
//
//   bench_link                 runs every scenario, each in a fresh process
//   bench_link <scenario>      runs one scenario and prints its result line
//
// Scenarios:
//   check      the records handed to the link in 4096-byte pieces, no network
//   burst      a peer on loopback sends all records in one write
//   second     a peer on loopback sends them in 100 batches over one second
// The peers are Python processes (python3 must be on the path), so the CPU time
// measured is the link's own (and its event loop's).
//
// wall ms: from the connection (or the first piece) until the last record is
// queued. cpu ms: user + system time of this process over the same span.
// peak +kB: growth of the peak resident set over the run (the peak is reset to
// the current size after the set-up through /proc/self/clear_refs).
#include "CallAccountingLink.h"
#include "EventLog.h"
#include "Globals.h"
#include "RuntimeOptions.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kRecords = 10000;

qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double cpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

// The same records the Python peer writes: every 20th from a CTI-monitored extension.
QByteArray records()
{
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QByteArray out;
    for (int i = 0; i < kRecords; ++i) {
        const QString ext = QString::number(100 + i % 100);
        const QString num = QStringLiteral("07%1").arg(i, 8, 10, QLatin1Char('0'));
        const QString type = QString::number(1 + i % 3);
        const bool incoming = type == QLatin1String("2");
        out += QStringLiteral("^C_SMDR_|1@|%1|2@|%2|3@|%3|4@|%4|5@|%5|6@|0|7@||8@||9@|0|10@||11@|%6|12@|%7|13@|\r\r\n")
                   .arg(date, QTime(8, 0).addSecs(i).toString(QStringLiteral("hh:mm:ss")), incoming ? num : ext,
                       incoming ? ext : num, QString::number(i % 600), type, QString::number(i % 8))
                   .toLatin1();
    }
    return out;
}

const char* kPeer = R"(
import socket, sys, time
mode = sys.argv[1]
data = sys.stdin.buffer.read()
lines = data.splitlines(keepends=True)
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
if mode == 'burst':
    c.sendall(data)
else:
    # CR CR LF ends give two pieces per record: keep them together.
    recs = [b''.join(lines[i:i + 2]) for i in range(0, len(lines), 2)]
    start = time.monotonic()
    for k in range(100):
        delay = start + k * 0.01 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        c.sendall(b''.join(recs[k * 100:(k + 1) * 100]))
c.recv(1)
)";

struct Result
{
    double wallMs = 0;
    double cpu = 0;
    qint64 queued = 0;
    qint64 rejected = 0;
};

struct Setup
{
    Setup()
    {
        globals.MonitorCTI = true;
        for (int e = 100; e < 200; e += 20) {
            monitored.insert(QString::number(e));
        }
        link.setCtiLineLookup([this](const QString& ext) { return monitored.contains(ext); });
        queues.nudgeIntake = [] {};
    }
    RuntimeOptions options;
    RuntimeGlobals globals;
    WorkQueues queues;
    Translator translator{ QStringLiteral("none") };
    QSet<QString> monitored;
    CallAccountingLink link{ options, globals, queues, translator };
};

int runScenario(const QString& name)
{
    EventLog::instance().setEcho(false);
    const QByteArray data = records();
    Setup s;
    Result r;

    if (name == QLatin1String("check")) {
        const qint64 base = statusKb("VmRSS");
        resetPeak();
        QElapsedTimer t;
        const double c0 = cpuMs();
        t.start();
        for (qsizetype at = 0; at < data.size(); at += 4096) {
            s.link.takeData(data.mid(at, 4096));
        }
        r.wallMs = t.nsecsElapsed() / 1e6;
        r.cpu = cpuMs() - c0;
        r.queued = s.link.queuedLines();
        r.rejected = s.link.rejectedLines();
        std::printf("%s %d %.2f %.2f %.2f %lld %lld %lld %lld\n", qPrintable(name), kRecords, r.wallMs, r.cpu,
            r.wallMs * 1000.0 / kRecords, statusKb("VmHWM") - base, statusKb("VmHWM"), (long long)r.queued,
            (long long)r.rejected);
        return r.queued + r.rejected == kRecords ? 0 : 1;
    }
    if (name != QLatin1String("burst") && name != QLatin1String("second")) {
        std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
        return 2;
    }

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(kPeer), name });
    if (!peer.waitForStarted()) {
        std::fprintf(stderr, "python3 did not start\n");
        return 1;
    }
    peer.write(data);
    peer.closeWriteChannel();
    if (!peer.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the peer gave no port\n");
        return 1;
    }
    const QString port = QString::fromLatin1(peer.readLine()).trimmed();

    const qint64 base = statusKb("VmRSS");
    resetPeak();
    QElapsedTimer t;
    double c0 = 0;
    QObject::connect(&s.link.NetClient1, &TNetClient::OnConnect, [&] {
        c0 = cpuMs();
        t.start();
    });
    // Connected after the link's own handler, so it sees the lines just taken.
    QObject::connect(&s.link.NetClient1, &TNetClient::OnData, [&] {
        if (s.link.queuedLines() + s.link.rejectedLines() >= kRecords) {
            r.wallMs = t.nsecsElapsed() / 1e6;
            r.cpu = cpuMs() - c0;
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
    s.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    s.options.PortRavik = port;
    s.link.openLink();
    const int rc = QCoreApplication::exec();
    const qint64 peak = statusKb("VmHWM") - base;
    r.queued = s.link.queuedLines();
    r.rejected = s.link.rejectedLines();
    s.link.stop();
    peer.waitForFinished(5000);
    std::printf("%s %d %.2f %.2f %.2f %lld %lld %lld %lld\n", qPrintable(name), kRecords, r.wallMs, r.cpu,
        r.wallMs * 1000.0 / kRecords, peak, statusKb("VmHWM"), (long long)r.queued, (long long)r.rejected);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1) {
        return runScenario(args.at(1));
    }
    const QStringList scenarios = { QStringLiteral("check"), QStringLiteral("burst"), QStringLiteral("second") };
    QTextStream out(stdout);
    const QStringList heads = { QStringLiteral("scenario"), QStringLiteral("records"), QStringLiteral("wall ms"),
        QStringLiteral("cpu ms"), QStringLiteral("us/rec"), QStringLiteral("peak +kB"), QStringLiteral("maxrss kB"),
        QStringLiteral("queued"), QStringLiteral("dropped") };
    auto row = [&](const QStringList& f) {
        out << QStringLiteral("%1").arg(f.at(0), -10);
        for (int i = 1; i < f.size(); ++i) {
            out << QStringLiteral("%1").arg(f.at(i), 11);
        }
        out << '\n';
        out.flush();
    };
    row(heads);
    int rc = 0;
    for (const QString& s : scenarios) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(app.applicationFilePath(), { s });
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (p.exitCode() != 0 || f.size() < heads.size()) {
            out << s << QStringLiteral(" failed\n");
            rc = 1;
            continue;
        }
        row(f);
    }
    return rc;
}
