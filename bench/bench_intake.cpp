// The intake engine of the real server, from outside, each figure against a
// reference measured on the same machine in the same run:
//   - a burst of 1,000 call records over the link, from its first byte to the
//     last row in `Records`, against 1,000 times the cost of storing one
//     (adaugaapel on a 1,000-row day, bench_calllog call1k), and against 1,000
//     durable commits of one row each into a day table of the same schema and
//     indexes (bench_calllog commit1k, the median of the three rounds' medians);
//   - a burst of 200 voice mails (1 MB WAVs) over SMTP, from the first byte to
//     the last row in `Records`, against 200 times the intake of one
//     (bench_calllog mail0);
//   - one mail's latency from the server's 250 to its row in `Records`, median
//     of 20, on an otherwise idle server;
//   - adaugaapel (bench_calllog call1k) against one durable commit (WAL,
//     synchronous=FULL) of the same call's row into the same 1,000-row day
//     table (bench_calllog commit1k): medians, in three alternating rounds.
//
//   bench_intake           everything (about a minute)
//   bench_intake commit    adaugaapel and its reference only
//   bench_intake calls     those, then the burst of call records
//
// ORVENDAL_BENCH_PROFILE_PAUSE=<seconds> prints the server's process id on stderr
// and waits that long before the burst of call records, for a profiler to attach.
//
// Run from a Release build; bench_calllog and the server are taken from the
// folder of this program.
#include "BenchSupport.h"
#include "CallRecord.h"
#include "Database.h"
#include "IntakeTraffic.h"
#include "RecordStore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

using IntakeTraffic::attachmentPart;
using IntakeTraffic::callLine;
using IntakeTraffic::SmtpClient;
using IntakeTraffic::voiceMail;

constexpr int Records = 1000;
constexpr int Mails = 200;
constexpr int LatencyMails = 20;
constexpr qint64 WavBytes = 1000 * 1000;
const QString Mailbox305 = QStringLiteral("305");

using BenchSupport::binary;
using BenchSupport::runChild;

QString fmt(double v, int decimals = 3) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals); }

// The real server in a program folder of its own, its link connected to `peer`.
class Server
{
public:
    bool start()
    {
        m_folder = m_dir.path();
        QDir().mkpath(m_folder + QStringLiteral("/Data"));
        if (!QFile::copy(QStringLiteral(ORVENDAL_SEED_DB), mainFile())
            || !QFile::copy(binary(QStringLiteral("Orvendal")), m_folder + QStringLiteral("/Orvendal"))) {
            return false;
        }
        QTcpServer probe;
        if (!m_peer.listen(QHostAddress::LocalHost, 0) || !probe.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        m_smtpPort = probe.serverPort();
        probe.close();
        {
            const QString name = QString::fromLatin1(Database::MainConnection);
            QSqlDatabase db = Database::open(name, mainFile(), Database::OpenMode::OpenExisting);
            SettingsStore s(name);
            using namespace SettingKeys;
            s.SetParam_String(QString(PortVM), QString::number(m_smtpPort));
            s.SetParam_String(QString(PortRavik), QString::number(m_peer.serverPort()));
            s.SetParam_String(QString(RavikIpAddress), QStringLiteral("127.0.0.1"));
            s.SetParam_Boolean(QString(MonitorCTI), false);
            s.SetParam_Boolean(QString(OutgoingCall), true);
            s.SetParam_Integer(QString(MinimConversationTime), 5);
            s.SetParam_Boolean(QString(MailNotification), false);
            s.SetParam_Boolean(QString(SMSNotification), false);
            {
                RecordStore store(AppPaths::fromProgramFolder(m_folder));
                store.ensureRecordsTable();
                store.ensureMailboxTable();
                for (const QString& number : { QStringLiteral("201"), Mailbox305 }) {
                    Mailbox m;
                    m.C1 = number;
                    m.C1n = number;
                    m.C2 = 1000000;
                    m.C3 = 1e9;
                    store.appendMailbox(m);
                }
            }
            db = QSqlDatabase();
            Database::close(name);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_folder);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(m_folder + QStringLiteral("/Orvendal"), {});
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (!m_link && waited.elapsed() < 60000) {
            if (m_peer.waitForNewConnection(100)) {
                m_link.reset(m_peer.nextPendingConnection());
            }
        }
        SmtpClient greeting;
        while (waited.elapsed() < 60000 && !greeting.open(m_smtpPort)) {
            QThread::msleep(100);
        }
        const QString name = QStringLiteral("benchProbe");
        m_probe = Database::open(name, mainFile(), Database::OpenMode::ReadOnly);
        return m_link && m_probe.isOpen();
    }
    void stop()
    {
        m_probe = QSqlDatabase();
        Database::close(QStringLiteral("benchProbe"));
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // The highest rowid of `Records` (rows are only ever added here).
    qint64 lastRecord()
    {
        QSqlQuery q(m_probe);
        return q.exec(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM Records")) && q.next() ? q.value(0).toLongLong()
                                                                                               : -1;
    }
    // Waits until `Records` has passed `rowid`; false after `timeoutMs`.
    bool waitFor(qint64 rowid, int timeoutMs, int pollMs = 2)
    {
        QElapsedTimer t;
        t.start();
        while (lastRecord() < rowid) {
            if (t.elapsed() > timeoutMs) {
                return false;
            }
            QThread::msleep(pollMs);
        }
        return true;
    }
    QTcpSocket& link() { return *m_link; }
    quint16 smtpPort() const { return m_smtpPort; }
    qint64 processId() const { return m_process.processId(); }

private:
    QString mainFile() const { return m_folder + QStringLiteral("/Data/MainDatabase.dbe"); }

    QTemporaryDir m_dir;
    QString m_folder;
    QTcpServer m_peer;
    std::unique_ptr<QTcpSocket> m_link;
    quint16 m_smtpPort = 0;
    QProcess m_process;
    QSqlDatabase m_probe;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const BenchSupport::ResultTable table({ { QStringLiteral("measure"), -42 }, { QStringLiteral("value"), 10 },
        { QStringLiteral("reference"), 10 }, { QStringLiteral("ratio"), 7 }, { QStringLiteral("goal"), -22 } });
    table.printHeader();
    int rc = 0;

    // ---- references: the cost of storing one item, in processes of their own
    // name ops mean median max peak failed
    // adaugaapel and its reference take turns, three times, so a passing load
    // on the machine weighs on both; medians, as a stray slow commit would
    // weigh on a mean.
    double callMs = -1; // mean: the cost of storing one, for the burst's sum
    QList<double> ratios;
    QList<double> commits; // each round's median durable commit
    for (int round = 0; round < 3; ++round) {
        const QStringList commit
            = runChild(QStringLiteral("bench_calllog"), { QStringLiteral("commit1k"), QStringLiteral("1000") });
        const QStringList call
            = runChild(QStringLiteral("bench_calllog"), { QStringLiteral("call1k"), QStringLiteral("1000") });
        const double commitMedian = commit.size() >= 7 ? commit.at(3).toDouble() : -1;
        const double callMedian = call.size() >= 7 ? call.at(3).toDouble() : -1;
        if (callMedian <= 0 || commitMedian <= 0) {
            rc = 1;
            continue;
        }
        table.printRow({ QStringLiteral("adaugaapel 1k median ms, round %1").arg(round + 1), fmt(callMedian),
            fmt(commitMedian), fmt(callMedian / commitMedian, 2), QString() });
        ratios << callMedian / commitMedian;
        commits << commitMedian;
        callMs = call.at(2).toDouble();
    }
    table.printRow({ QStringLiteral("adaugaapel / durable commit, median of 3"), QString(), QString(),
        fmt(ratios.isEmpty() ? -1 : BenchSupport::median(ratios), 2), QStringLiteral("<= 1.5x") });
    const QString only = app.arguments().value(1);
    if (only == QLatin1String("commit")) {
        return rc;
    }
    const QStringList mail
        = runChild(QStringLiteral("bench_calllog"), { QStringLiteral("mail0"), QStringLiteral("20") });
    const double mailMs = mail.size() >= 7 ? mail.at(2).toDouble() : -1;
    table.printRow({ QStringLiteral("mail intake (1 MB WAV) mean ms"), fmt(mailMs), QString(), QString(), QString() });

    Server server;
    if (!server.start()) {
        table.printLine(QStringLiteral("the server did not start"));
        return 1;
    }

    // ---- 1,000 call records in one burst
    if (const int pause = qEnvironmentVariableIntValue("ORVENDAL_BENCH_PROFILE_PAUSE"); pause > 0) {
        std::fprintf(stderr, "server pid %lld; the burst starts in %d s\n", server.processId(), pause);
        QThread::sleep(pause);
    }
    {
        const QDate day = QDate::currentDate();
        QByteArray burst;
        for (int i = 0; i < Records; ++i) {
            burst += callLine(day, i);
        }
        const qint64 before = server.lastRecord();
        QElapsedTimer t;
        t.start();
        server.link().write(burst);
        server.link().flush();
        while (server.link().bytesToWrite() > 0) {
            server.link().waitForBytesWritten(1000);
        }
        const bool done = server.waitFor(before + Records, 600000);
        const double ms = t.nsecsElapsed() / 1e6;
        const double reference = callMs * Records;
        table.printRow({ QStringLiteral("1,000 call records, burst ms"), done ? fmt(ms, 0) : QStringLiteral("-"),
            fmt(reference, 0), fmt(ms / reference, 2), QStringLiteral("<= 3x, < 5000 ms") });
        const double durable = commits.isEmpty() ? -1 : BenchSupport::median(commits) * Records;
        table.printRow(
            { QStringLiteral("1,000 call records vs durable commits"), done ? fmt(ms, 0) : QStringLiteral("-"),
                fmt(durable, 0), fmt(durable > 0 ? ms / durable : -1, 2), QStringLiteral("<= 2x") });
        rc = done ? rc : 1;
    }
    if (only == QLatin1String("calls")) {
        server.stop();
        return rc;
    }

    const QString wav = scratch.filePath(QStringLiteral("in.wav"));
    BenchSupport::writeWav(wav, WavBytes - 44);
    const QByteArray message = voiceMail(attachmentPart(wav));

    // ---- one mail at a time: 250 to its row
    {
        SmtpClient smtp;
        QList<double> latencies;
        if (smtp.open(server.smtpPort())) {
            for (int i = 0; i < LatencyMails; ++i) {
                const qint64 before = server.lastRecord();
                if (!smtp.send(message)) {
                    break;
                }
                QElapsedTimer t;
                t.start();
                if (!server.waitFor(before + 1, 30000, 1)) {
                    break;
                }
                latencies << t.nsecsElapsed() / 1e6;
                QThread::msleep(200);
            }
        }
        const double median = latencies.size() == LatencyMails ? BenchSupport::median(latencies) : -1;
        table.printRow({ QStringLiteral("mail 250 -> Records, median of 20, ms"), fmt(median, 1), QString(), QString(),
            QStringLiteral("<= 100 ms") });
        rc = median < 0 ? 1 : rc;
    }

    // ---- 200 mails in one burst
    {
        SmtpClient smtp;
        const qint64 before = server.lastRecord();
        QElapsedTimer t;
        t.start();
        int sent = 0;
        double acknowledged = -1;
        if (smtp.open(server.smtpPort())) {
            while (sent < Mails && smtp.send(message)) {
                ++sent;
            }
            acknowledged = t.nsecsElapsed() / 1e6;
        }
        const bool done = sent == Mails && server.waitFor(before + Mails, 600000);
        const double ms = t.nsecsElapsed() / 1e6;
        const double reference = mailMs * Mails;
        table.printRow(
            { QStringLiteral("200 mails acknowledged, ms"), fmt(acknowledged, 0), QString(), QString(), QString() });
        table.printRow({ QStringLiteral("200 mails (1 MB WAVs), burst ms"), done ? fmt(ms, 0) : QStringLiteral("-"),
            fmt(reference, 0), fmt(ms / reference, 2), QStringLiteral("<= 3x") });
        rc = done ? rc : 1;
    }
    server.stop();
    return rc;
}
