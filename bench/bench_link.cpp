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
#include "BenchSupport.h"
#include "CallAccountingLink.h"
#include "EventLog.h"
#include "Globals.h"
#include "RuntimeOptions.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kRecords = 10000;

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

// The result line: the last columns are the peak since the reset (VmHWM) and the lines counted.
void printResult(const QString& name, const Result& r, qint64 peakGrowthKb)
{
    std::printf("%s %d %.2f %.2f %.2f %lld %lld %lld %lld\n", qPrintable(name), kRecords, r.wallMs, r.cpu,
        r.wallMs * 1000.0 / kRecords, static_cast<long long>(peakGrowthKb),
        static_cast<long long>(BenchSupport::statusKb("VmHWM")), static_cast<long long>(r.queued),
        static_cast<long long>(r.rejected));
}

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
        const BenchSupport::PeakMemory peak;
        QElapsedTimer t;
        const double c0 = BenchSupport::cpuMs();
        t.start();
        for (qsizetype at = 0; at < data.size(); at += 4096) {
            s.link.takeData(data.mid(at, 4096));
        }
        r.wallMs = t.nsecsElapsed() / 1e6;
        r.cpu = BenchSupport::cpuMs() - c0;
        r.queued = s.link.queuedLines();
        r.rejected = s.link.rejectedLines();
        printResult(name, r, peak.growthKb());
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

    const BenchSupport::PeakMemory peak;
    QElapsedTimer t;
    double c0 = 0;
    QObject::connect(&s.link.NetClient1, &TNetClient::OnConnect, [&] {
        c0 = BenchSupport::cpuMs();
        t.start();
    });
    // Connected after the link's own handler, so it sees the lines just taken.
    QObject::connect(&s.link.NetClient1, &TNetClient::OnData, [&] {
        if (s.link.queuedLines() + s.link.rejectedLines() >= kRecords) {
            r.wallMs = t.nsecsElapsed() / 1e6;
            r.cpu = BenchSupport::cpuMs() - c0;
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
    s.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    s.options.PortRavik = port;
    s.link.openLink();
    const int rc = QCoreApplication::exec();
    const qint64 growthKb = peak.growthKb();
    r.queued = s.link.queuedLines();
    r.rejected = s.link.rejectedLines();
    s.link.stop();
    peer.waitForFinished(5000);
    printResult(name, r, growthKb);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList scenarios = { QStringLiteral("check"), QStringLiteral("burst"), QStringLiteral("second") };
    QList<BenchSupport::Column> columns = { { QStringLiteral("scenario"), -10 } };
    for (const char* heading :
        { "records", "wall ms", "cpu ms", "us/rec", "peak +kB", "maxrss kB", "queued", "dropped" }) {
        columns.append({ QString::fromLatin1(heading), 11 });
    }
    const BenchSupport::ResultTable table(columns, QString());
    return BenchSupport::scenarioMain(app, scenarios, runScenario, table, int(columns.size()));
}
