// Measures SMTP intake: 200 voice-mail e-mails of 1 MB each sent over 8 parallel
// connections to our SmtpServer (run in this process's event loop, files fsynced
// before the 250) and, in the same run, to aiosmtpd writing the same mails to
// files the same way (smtp_bench_sink.py). One client script drives both.
//
//   bench_smtp [rounds]     default 3 rounds, alternating servers; medians reported
//
// Printed per server: median seconds, mails/s, MB/s; for ours also the growth of
// the peak resident set during a round (/proc/self/clear_refs resets the peak)
// and the longest stall of its event loop.
// The ratio is aiosmtpd's median time over ours (above 1: ours is faster).
#include "BenchSupport.h"
#include "EventLog.h"
#include "RuntimeOptions.h"
#include "SmtpServer.h"
#include "WorkQueues.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int Mails = 200;
constexpr int Connections = 8;

QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

QString script(const char* name) { return QStringLiteral(ORVENDAL_BENCH_DIR "/") + QLatin1String(name); }

// A voice-mail e-mail of about 1 MB: a short text part and a WAV attachment in
// 76-character base64 lines.
QByteArray voiceMail()
{
    QByteArray wav(750 * 1024, '\0');
    for (qsizetype i = 0; i < wav.size(); ++i) {
        wav[i] = char((i * 7919 + (i >> 9)) & 0xff);
    }
    const QByteArray encoded = wav.toBase64();
    QByteArray body;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        body += encoded.mid(i, 76) + "\r\n";
    }
    return "From: Voice Mail <vm@pbx.example>\r\nTo: 305@pbx.example\r\nSubject: Voice message from 07441\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"vm-boundary\"\r\n\r\n"
           "--vm-boundary\r\nContent-Type: text/plain\r\n\r\n"
           "Voice message arrived on March 5, 2017 3:45 PM\r\nNumber: 07441\r\nDuration: 1m 5s\r\n"
           "--vm-boundary\r\nContent-Type: audio/wav; name=\"message.wav\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
        + body + "--vm-boundary--\r\n";
}

// Runs the client against `port` while this thread's event loop serves; returns seconds or -1.
double runClient(quint16 port, const QString& mailFile)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    p.start(python(),
        { script("smtp_bench_client.py"), QString::number(port), mailFile, QString::number(Mails),
            QString::number(Connections) });
    if (!p.waitForStarted()) {
        return -1;
    }
    loop.exec();
    const QJsonObject r = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "client failed: %s\n", QJsonDocument(r).toJson().constData());
        return -1;
    }
    return r.value(QStringLiteral("seconds")).toDouble(-1);
}

bool folderHolds(const QString& folder, int count, qint64 size)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    return files.size() == count
        && std::all_of(files.begin(), files.end(), [&](const QFileInfo& f) { return f.size() == size; });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    EventLog::instance().setEcho(true);
    const int rounds = app.arguments().size() > 1 ? std::max(1, app.arguments().at(1).toInt()) : 3;

    QTemporaryDir dir;
    const QString mailFile = dir.filePath(QStringLiteral("voicemail.eml"));
    const QByteArray mail = voiceMail();
    {
        QFile f(mailFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(mail) != mail.size()) {
            return 1;
        }
    }

    // The reference server, started once.
    const QString sinkFolder = dir.filePath(QStringLiteral("aiosmtpd"));
    QDir().mkpath(sinkFolder);
    QProcess sink;
    sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sink.start(python(), { script("smtp_bench_sink.py"), sinkFolder });
    if (!sink.waitForStarted() || !sink.waitForReadyRead(30000)) {
        std::fprintf(stderr, "aiosmtpd did not start\n");
        return 1;
    }
    const QByteArray portLine = sink.readLine().trimmed();
    const quint16 sinkPort = quint16(portLine.mid(5).toUInt());

    RuntimeOptions options;
    WorkQueues queues;
    int nudges = 0;
    queues.nudgeIntake = [&] { ++nudges; };
    const QString messages = dir.filePath(QStringLiteral("Messages"));
    SmtpServer server(messages, options, queues);
    if (!server.start(0)) {
        return 1;
    }

    // The longest gap between ticks of a 5 ms timer while our server works: how
    // long the (GUI) thread that runs it was kept from other events.
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    bool measuring = false;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (measuring) {
            longestStallMs = std::max(longestStallMs, sinceTick.elapsed());
        }
        sinceTick.restart();
    });
    heartbeat.start();
    sinceTick.start();

    QList<double> ours;
    QList<double> theirs;
    qint64 peakGrowthKb = -1;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        QDir(messages).removeRecursively();
        QDir().mkpath(messages);
        queues.PendingMessages.clear();
        nudges = 0;
        const BenchSupport::PeakMemory peak;
        sinceTick.restart();
        measuring = true;
        const double t1 = runClient(server.port(), mailFile);
        measuring = false;
        if (peak.wasReset()) {
            peakGrowthKb = std::max(peakGrowthKb, peak.growthKb());
        }
        ok = t1 > 0 && folderHolds(messages, Mails, mail.size()) && queues.PendingMessages.size() == Mails
            && nudges == Mails;

        QDir(sinkFolder).removeRecursively();
        QDir().mkpath(sinkFolder);
        const double t2 = runClient(sinkPort, mailFile);
        ok = ok && t2 > 0 && folderHolds(sinkFolder, Mails, mail.size());
        ours << t1;
        theirs << t2;
        std::printf("round %d: ours %.3f s, aiosmtpd %.3f s\n", round + 1, t1, t2);
        std::fflush(stdout);
    }
    sink.terminate();
    sink.waitForFinished(10000);
    if (!ok) {
        std::fprintf(stderr, "a run failed or stored the wrong files\n");
        return 2;
    }

    const double mb = double(mail.size()) * Mails / 1e6;
    const double a = BenchSupport::median(ours);
    const double b = BenchSupport::median(theirs);
    std::printf("\n%d mails of %lld bytes over %d connections, %d rounds, medians:\n", Mails,
        static_cast<long long>(mail.size()), Connections, rounds);
    std::printf("%-10s %9s %9s %9s\n", "server", "seconds", "mails/s", "MB/s");
    std::printf("%-10s %9.3f %9.1f %9.1f\n", "ours", a, Mails / a, mb / a);
    std::printf("%-10s %9.3f %9.1f %9.1f\n", "aiosmtpd", b, Mails / b, mb / b);
    std::printf("ratio (aiosmtpd time / ours): %.2f\n", b / a);
    std::printf("our peak resident growth during a round: %lld kB\n", static_cast<long long>(peakGrowthKb));
    std::printf(
        "longest event-loop stall while ours received (5 ms timer): %lld ms\n", static_cast<long long>(longestStallMs));
    return 0;
}
