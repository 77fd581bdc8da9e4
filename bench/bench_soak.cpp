// The intake of the real server under a steady load for a long time, killed
// (SIGKILL) and started again at a fixed interval:
//   - 5 voice mails a second over SMTP (a 6 s WAV each) to mailbox 305,
//   - 50 call records a second over the link (extension 201),
//   - 1 recorder drop a second (`name.wav` + `name.inf` in `Audio Records/`) for 306.
// Every item carries a number of its own (the mail's caller, the number dialled,
// the drop's caller). At the end each road must be stored exactly once: every
// number once in the day's call log, none missing, none twice. While the load
// lasts, each mail's row must be in `Records` within 10 s of the server's 250.
//
// Before each kill the link's sender waits until the server has read every line
// sent (its socket's receive queue empty, /proc/net/tcp): a line still in the
// kernel's queue at a kill is the exchange's to send again, not the server's to
// store. Mails and drops are not held back.
//
// The server's resident set (VmRSS) is printed every minute, and at the end how
// much it grew from minute 10 to minute 25 (goal: at most 1.5 MB once warm) when
// the run lasts that long without a kill.
//
//   bench_soak [minutes [kill-interval-seconds [rate]]]
//       default 10 minutes, a kill every 120 s (0: none), the load as above
//       times `rate`
//
// With ORVENDAL_BENCH_SERVER=<path> the server program at <path> (another
// build's) runs in place of this build's.
// With ORVENDAL_BENCH_HEAPTRACK=<file> in the environment the server runs under
// heaptrack's allocation tracker, its profile written to <file> (zstd; read it
// with heaptrack_print); for a run without kills, as the profile ends with the
// first server. Run from a Release build; the server is taken from the
// build's binary folder.
#include "BenchSupport.h"
#include "Database.h"
#include "E2eSupport.h"
#include "IntakeTraffic.h"
#include "SettingKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

constexpr int MailsPerSecond = 5;
constexpr int CallsPerSecond = 50;
constexpr int DropsPerSecond = 1;
// The minutes between which the resident set of a warm server is compared.
constexpr int WarmFromMinute = 10;
constexpr int WarmToMinute = 25;
constexpr double WarmGrowthGoalMb = 1.5;
const char* const HeaptrackVariable = "ORVENDAL_BENCH_HEAPTRACK";
const char* const OtherServerVariable = "ORVENDAL_BENCH_SERVER";
constexpr qint64 AudioBytes = 6 * 16000; // 6 s of 8 kHz 16-bit mono
constexpr double MailGoalMs = 10000;
const QString MailMailbox = QStringLiteral("305");
const QString DropMailbox = QStringLiteral("306");

QString mailNumber(int i) { return QStringLiteral("071%1").arg(i, 7, 10, QLatin1Char('0')); }
QString callNumber(int i) { return QStringLiteral("072%1").arg(i, 7, 10, QLatin1Char('0')); }
QString dropNumber(int i) { return QStringLiteral("073%1").arg(i, 7, 10, QLatin1Char('0')); }

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

class Soak
{
public:
    bool setUp();
    // Starts the server and waits for its link and its SMTP greeting.
    bool startServer();
    // Waits for the server to have read every line sent, then SIGKILL and a start.
    bool killAndRestart();
    // The load, `rate` times the items a second above; no kills when killEveryMs is 0.
    void run(qint64 durationMs, qint64 killEveryMs, double rate);
    // Waits until every mail acknowledged is in `Records` and the day's log holds
    // as many rows as items sent; false after `timeoutMs`.
    bool drain(int timeoutMs);
    // Counts each number in the day's call log; returns the exit code.
    int report();

private:
    // Names what the server left behind and keeps its output, after a failure.
    void explainFailure();
    void sendDueItems(qint64 nowMs, double rate);
    // Notes and prints the server's resident set.
    void sampleMemory(int minute);
    // The server's resident set by minute, and its growth while warm.
    void reportMemory();
    // Under ORVENDAL_BENCH_HEAPTRACK: the server's environment for heaptrack's
    // tracker and the reader of what it records; false when it cannot be set up.
    bool setUpHeaptrack(const QString& output);
    bool sendMail(int i);
    bool writeDrop(int i);
    // Notes the mails whose row reached `Records` since the last poll.
    void poll();
    qint64 dayRows();

    TempProgramFolder m_folder;
    std::unique_ptr<E2eServer> m_server;
    QTcpServer m_peer;
    std::unique_ptr<QTcpSocket> m_link;
    quint16 m_smtpPort = 0;
    IntakeTraffic::SmtpClient m_smtp;
    bool m_smtpOpen = false;
    QByteArray m_attachment;
    QByteArray m_wav;
    QDate m_day;
    QElapsedTimer m_clock;

    int m_mails = 0; // mail numbers used (acknowledged or not)
    QList<int> m_mailsAcknowledged;
    int m_mailsUnacknowledged = 0;
    int m_calls = 0;
    int m_drops = 0;
    QHash<QString, qint64> m_pendingMails; // number -> ms of its 250
    QList<double> m_latencies;
    int m_late = 0;
    qint64 m_lastRowid = 0;
    QString m_probeName = QStringLiteral("soakProbe");
    QSqlDatabase m_probe;
    QList<double> m_restartMs;
    QList<double> m_drainBeforeKillMs;
    QMap<int, qint64> m_rssKb; // minute -> the server's VmRSS
    bool m_killed = false;
    QProcess m_heaptrack;
};

bool Soak::setUp()
{
    if (!m_folder.isValid() || !m_peer.listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    m_smtpPort = E2e::freePort();
    QDir().mkpath(m_folder.path() + QStringLiteral("/Audio Records"));
    {
        E2eSeed seed(m_folder);
        if (!seed.isOpen()) {
            say(QStringLiteral("seed: ") + seed.error());
            return false;
        }
        using namespace SettingKeys;
        SettingsStore& s = seed.settings();
        bool ok = seed.setPorts(m_smtpPort, m_peer.serverPort()) && seed.setPlainCallLog();
        ok = ok && s.SetParam_Integer(QString(MonitorRows), 100000);
        // Mailboxes with room for every item of the run.
        for (const QString& number : { QStringLiteral("201"), MailMailbox, DropMailbox }) {
            ok = ok && seed.addMailbox(number, number, 1000000, 1e9);
        }
        if (!ok) {
            say(QStringLiteral("the settings or mailboxes could not be written"));
            return false;
        }
    }
    const QString wav = m_folder.path() + QStringLiteral("/in.wav");
    if (!BenchSupport::writeWav(wav, AudioBytes)) {
        return false;
    }
    m_wav = E2e::readFile(wav);
    m_attachment = IntakeTraffic::attachmentPart(wav);
    QFile::remove(wav);
    m_day = QDate::currentDate();
    m_server = std::make_unique<E2eServer>(m_folder);
    // Real waits, not the shortened ones of the tests.
    m_server->setEnvironment(QStringLiteral("ORVENDAL_WAIT_SCALE"), QStringLiteral("1"));
    const QString profile = qEnvironmentVariable(HeaptrackVariable);
    if (!profile.isEmpty() && !setUpHeaptrack(profile)) {
        return false;
    }
    return !m_wav.isEmpty() && !m_attachment.isEmpty();
}

bool Soak::setUpHeaptrack(const QString& output)
{
    const QString preload = QStringLiteral("/usr/lib/heaptrack/libheaptrack_preload.so");
    const QString interpret = QStringLiteral("/usr/lib/heaptrack/libexec/heaptrack_interpret");
    const QString fifo = m_folder.path() + QStringLiteral("/heaptrack.fifo");
    if (!QFileInfo::exists(preload) || !QFileInfo::exists(interpret)
        || QProcess::execute(QStringLiteral("mkfifo"), { fifo }) != 0) {
        say(QStringLiteral("heaptrack is not installed, or its pipe cannot be made"));
        return false;
    }
    // As the heaptrack script does: the tracker writes to the pipe, the
    // interpreter reads it, zstd packs the profile.
    m_heaptrack.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("\"$0\" < \"$1\" | zstd -q -c > \"$2\""), interpret, fifo, output });
    if (!m_heaptrack.waitForStarted()) {
        say(QStringLiteral("heaptrack's interpreter does not start"));
        return false;
    }
    m_server->setEnvironment(QStringLiteral("LD_PRELOAD"), preload);
    m_server->setEnvironment(QStringLiteral("DUMP_HEAPTRACK_OUTPUT"), fifo);
    say(QStringLiteral("the server runs under heaptrack; its profile goes to ") + output);
    return true;
}

void Soak::sampleMemory(int minute)
{
    const qint64 pid = BenchSupport::childPid(QStringLiteral("Orvendal"));
    const qint64 kb = BenchSupport::statusKb(pid, "VmRSS");
    if (kb < 0) {
        return;
    }
    m_rssKb.insert(minute, kb);
    say(QStringLiteral("%1 min: the server's resident set %2 MB (anonymous %3 MB, files %4 MB)")
            .arg(minute)
            .arg(kb / 1024.0, 0, 'f', 1)
            .arg(BenchSupport::statusKb(pid, "RssAnon") / 1024.0, 0, 'f', 1)
            .arg(BenchSupport::statusKb(pid, "RssFile") / 1024.0, 0, 'f', 1));
}

void Soak::reportMemory()
{
    if (m_rssKb.isEmpty()) {
        return;
    }
    QStringList byMinute;
    for (auto it = m_rssKb.cbegin(); it != m_rssKb.cend(); ++it) {
        byMinute << QStringLiteral("%1:%2").arg(it.key()).arg(it.value() / 1024.0, 0, 'f', 1);
    }
    say(QStringLiteral("the server's resident set by minute (MB): ") + byMinute.join(QLatin1Char(' ')));
    if (!m_killed && m_rssKb.contains(WarmFromMinute) && m_rssKb.contains(WarmToMinute)) {
        const double growth = (m_rssKb.value(WarmToMinute) - m_rssKb.value(WarmFromMinute)) / 1024.0;
        say(QStringLiteral("warm growth, minute %1 to %2: %3 MB (goal: at most %4 MB)")
                .arg(WarmFromMinute)
                .arg(WarmToMinute)
                .arg(growth, 0, 'f', 1)
                .arg(WarmGrowthGoalMb, 0, 'f', 1));
    }
}

bool Soak::startServer()
{
    // Another build's server in place of this build's (a before-and-after run).
    const QString other = qEnvironmentVariable(OtherServerVariable);
    const QString installed = m_folder.path() + QStringLiteral("/Orvendal");
    if (!other.isEmpty() && (!m_server->install() || !QFile::remove(installed) || !QFile::copy(other, installed))) {
        say(QStringLiteral("the server %1 could not be put in place").arg(other));
        return false;
    }
    if (!m_server->start()) {
        const QFileInfo copy(m_folder.path() + QStringLiteral("/Orvendal"));
        say(m_server->error()
            + QStringLiteral(" (the copy: %1 bytes, the build's: %2 bytes)")
                  .arg(copy.size())
                  .arg(QFileInfo(TestSupport::binDir() + QStringLiteral("/Orvendal")).size()));
        return false;
    }
    m_link.reset(E2e::acceptConnection(m_peer));
    if (!m_link || !m_server->waitForSmtp(m_smtpPort)) {
        say(QStringLiteral("the server did not come up: ") + m_server->error());
        return false;
    }
    m_smtpOpen = m_smtp.open(m_smtpPort);
    if (!m_probe.isOpen()) {
        m_probe = Database::open(m_probeName, m_folder.mainDatabase(), Database::OpenMode::ReadOnly);
    }
    return m_probe.isOpen();
}

bool Soak::killAndRestart()
{
    QElapsedTimer t;
    t.start();
    m_link->flush();
    while (m_link->bytesToWrite() > 0 && t.elapsed() < E2e::EventWaitMs) {
        m_link->waitForBytesWritten(100);
    }
    while (E2e::receiveQueue(m_link->peerPort(), m_link->localPort()) != 0 && t.elapsed() < E2e::EventWaitMs) {
        QThread::msleep(1);
    }
    m_drainBeforeKillMs << t.nsecsElapsed() / 1e6;
    m_server->kill();
    m_killed = true;
    t.restart();
    const bool up = startServer();
    m_restartMs << t.nsecsElapsed() / 1e6;
    return up;
}

bool Soak::sendMail(int i)
{
    if (!m_smtpOpen) {
        m_smtpOpen = m_smtp.open(m_smtpPort);
    }
    if (m_smtpOpen && m_smtp.send(IntakeTraffic::voiceMail(m_attachment, mailNumber(i)))) {
        m_pendingMails.insert(mailNumber(i), m_clock.elapsed());
        m_mailsAcknowledged << i;
        return true;
    }
    m_smtpOpen = false;
    ++m_mailsUnacknowledged;
    return false;
}

bool Soak::writeDrop(int i)
{
    const QString base = m_folder.path() + QStringLiteral("/Audio Records/drop%1").arg(i, 6, 10, QLatin1Char('0'));
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray inf = "DATE=" + now.date().toString(Qt::ISODate).toLatin1()
        + "\r\nTIME=" + now.time().toString(QStringLiteral("hh:mm:ss")).toLatin1() + "\r\nEXT=" + DropMailbox.toLatin1()
        + "\r\nCALLER=" + dropNumber(i).toLatin1() + "\r\nDURATION=00:00:06\r\nTRUNK=1\r\n";
    return E2e::writeFileAtomically(base + QStringLiteral(".wav"), m_wav)
        && E2e::writeFileAtomically(base + QStringLiteral(".inf"), inf);
}

void Soak::sendDueItems(qint64 nowMs, double rate)
{
    QByteArray lines;
    while (m_calls < nowMs * CallsPerSecond * rate / 1000) {
        lines += IntakeTraffic::callLine(m_day, m_calls, callNumber(m_calls));
        ++m_calls;
    }
    if (!lines.isEmpty()) {
        m_link->write(lines);
        m_link->flush();
    }
    while (m_drops < nowMs * DropsPerSecond * rate / 1000) {
        if (!writeDrop(m_drops)) {
            say(QStringLiteral("drop %1 could not be written").arg(m_drops));
        }
        ++m_drops;
    }
    while (m_mails < nowMs * MailsPerSecond * rate / 1000) {
        sendMail(m_mails++);
    }
}

void Soak::poll()
{
    QSqlQuery q(m_probe);
    q.prepare(QStringLiteral("SELECT rowid, C4 FROM Records WHERE rowid > ? ORDER BY rowid"));
    q.addBindValue(m_lastRowid);
    if (!q.exec()) {
        return;
    }
    const qint64 now = m_clock.elapsed();
    while (q.next()) {
        m_lastRowid = q.value(0).toLongLong();
        const auto it = m_pendingMails.constFind(q.value(1).toString());
        if (it != m_pendingMails.constEnd()) {
            const double ms = double(now - it.value());
            m_latencies << ms;
            m_late += ms > MailGoalMs ? 1 : 0;
            m_pendingMails.erase(it);
        }
    }
}

qint64 Soak::dayRows()
{
    E2eProbe probe(m_folder.paths());
    return probe.dayRecords(m_day.toString(Qt::ISODate)).size();
}

void Soak::run(qint64 durationMs, qint64 killEveryMs, double rate)
{
    m_clock.start();
    qint64 nextKill = killEveryMs;
    qint64 nextStatus = 30000;
    int nextMinute = 0;
    while (m_clock.elapsed() < durationMs) {
        if (m_clock.elapsed() >= nextMinute * qint64(60000)) {
            sampleMemory(nextMinute++);
        }
        if (killEveryMs > 0 && m_clock.elapsed() >= nextKill) {
            if (!killAndRestart()) {
                return;
            }
            say(QStringLiteral("%1 s: killed and started again in %2 ms")
                    .arg(m_clock.elapsed() / 1000)
                    .arg(m_restartMs.last(), 0, 'f', 0));
            nextKill += killEveryMs;
        }
        sendDueItems(m_clock.elapsed(), rate);
        poll();
        QCoreApplication::processEvents();
        if (m_clock.elapsed() >= nextStatus) {
            say(QStringLiteral("%1 s: %2 mails (%3 waiting for their row), %4 call records, %5 drops")
                    .arg(m_clock.elapsed() / 1000)
                    .arg(m_mails)
                    .arg(m_pendingMails.size())
                    .arg(m_calls)
                    .arg(m_drops));
            nextStatus += 30000;
        }
        QThread::msleep(2);
    }
    if (m_clock.elapsed() >= nextMinute * qint64(60000)) {
        sampleMemory(nextMinute);
    }
}

bool Soak::drain(int timeoutMs)
{
    // A mail still waiting at the end of the load counts as late once it is past the goal.
    const qint64 expected = m_mailsAcknowledged.size() + m_calls + m_drops;
    QElapsedTimer t;
    t.start();
    qint64 rows = -1;
    while (t.elapsed() < timeoutMs) {
        poll();
        QCoreApplication::processEvents();
        if (m_pendingMails.isEmpty()) {
            rows = dayRows();
            if (rows >= expected) {
                return true;
            }
        }
        QThread::msleep(200);
    }
    say(QStringLiteral("after %1 s: %2 mails without their row, %3 of %4 rows in the day's log")
            .arg(timeoutMs / 1000)
            .arg(m_pendingMails.size())
            .arg(rows)
            .arg(expected));
    return false;
}

int Soak::report()
{
    reportMemory();
    const bool stopped = m_server->stop();
    if (m_heaptrack.state() != QProcess::NotRunning && !m_heaptrack.waitForFinished(600000)) {
        say(QStringLiteral("heaptrack's interpreter did not finish"));
    }
    m_probe = QSqlDatabase();
    Database::close(m_probeName);
    E2eProbe probe(m_folder.paths());
    QHash<QString, int> seen;
    for (const CallRecord& r : probe.dayRecords(m_day.toString(Qt::ISODate))) {
        ++seen[r.C4];
    }
    QHash<QString, int> inRecords;
    for (const CallRecord& r : probe.records()) {
        ++inRecords[r.C4];
    }
    struct Road
    {
        QString name;
        QStringList numbers;
        int missing = 0;
        int twice = 0;
        int missingInRecords = 0;
        int twiceInRecords = 0;
    };
    QList<Road> roads(3);
    roads[0].name = QStringLiteral("mails (acknowledged)");
    for (const int i : std::as_const(m_mailsAcknowledged)) {
        roads[0].numbers << mailNumber(i);
    }
    roads[1].name = QStringLiteral("call records");
    for (int i = 0; i < m_calls; ++i) {
        roads[1].numbers << callNumber(i);
    }
    roads[2].name = QStringLiteral("recorder drops");
    for (int i = 0; i < m_drops; ++i) {
        roads[2].numbers << dropNumber(i);
    }
    qint64 known = 0;
    int rc = stopped ? 0 : 1;
    const BenchSupport::ResultTable table({ { QStringLiteral("road"), -22 }, { QStringLiteral("sent"), 7 },
        { QStringLiteral("day: missing"), 13 }, { QStringLiteral("twice+"), 7 },
        { QStringLiteral("Records: missing"), 17 }, { QStringLiteral("twice+"), 7 } });
    table.printHeader();
    for (Road& road : roads) {
        for (const QString& n : std::as_const(road.numbers)) {
            const int count = seen.value(n);
            road.missing += count == 0 ? 1 : 0;
            road.twice += count > 1 ? 1 : 0;
            const int rows = inRecords.value(n);
            road.missingInRecords += rows == 0 ? 1 : 0;
            road.twiceInRecords += rows > 1 ? 1 : 0;
            known += count;
        }
        table.printRow({ road.name, QString::number(road.numbers.size()), QString::number(road.missing),
            QString::number(road.twice), QString::number(road.missingInRecords),
            QString::number(road.twiceInRecords) });
        rc = road.missing + road.twice + road.missingInRecords + road.twiceInRecords == 0 ? rc : 1;
        QStringList lost;
        for (const QString& n : std::as_const(road.numbers)) {
            if ((seen.value(n) != 1 || inRecords.value(n) != 1) && lost.size() < 10) {
                lost << QStringLiteral("%1 (day %2, Records %3)").arg(n).arg(seen.value(n)).arg(inRecords.value(n));
            }
        }
        if (!lost.isEmpty()) {
            say(QStringLiteral("  %1 not stored exactly once: %2").arg(road.name, lost.join(QStringLiteral(", "))));
        }
    }
    qint64 unknown = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        unknown += it.value();
    }
    unknown -= known;
    // Rows of unacknowledged mails: each may be stored at most once.
    int unackedTwice = 0;
    int unackedStored = 0;
    for (int i = 0; i < m_mails; ++i) {
        if (!m_mailsAcknowledged.contains(i)) {
            unackedStored += seen.value(mailNumber(i)) > 0 ? 1 : 0;
            unackedTwice += seen.value(mailNumber(i)) > 1 ? 1 : 0;
        }
    }
    unknown -= unackedStored;
    say(QStringLiteral("mails without a 250: %1 (%2 stored, %3 of them more than once); rows of no item sent: %4")
            .arg(m_mailsUnacknowledged)
            .arg(unackedStored)
            .arg(unackedTwice)
            .arg(unknown));
    rc = unackedTwice == 0 && unknown == 0 ? rc : 1;
    const BenchSupport::Summary latency = BenchSupport::summarize(m_latencies);
    say(QStringLiteral("mail 250 -> Records: %1 measured, median %2 ms, mean %3 ms, max %4 ms, %5 over 10 s "
                       "(goal: 0), %6 never seen")
            .arg(m_latencies.size())
            .arg(latency.median, 0, 'f', 0)
            .arg(latency.mean, 0, 'f', 0)
            .arg(latency.max, 0, 'f', 0)
            .arg(m_late)
            .arg(m_pendingMails.size()));
    const BenchSupport::Summary restart = BenchSupport::summarize(m_restartMs);
    const BenchSupport::Summary held = BenchSupport::summarize(m_drainBeforeKillMs);
    say(QStringLiteral("kills: %1; start to link and greeting: median %2 ms, max %3 ms; link lines read before a "
                       "kill within max %4 ms")
            .arg(m_restartMs.size())
            .arg(restart.median, 0, 'f', 0)
            .arg(restart.max, 0, 'f', 0)
            .arg(held.max, 0, 'f', 1));
    say(QStringLiteral("the last stop (SIGTERM): %1").arg(stopped ? QStringLiteral("exit 0") : m_server->error()));
    rc = m_late == 0 && m_pendingMails.isEmpty() ? rc : 1;
    if (rc != 0) {
        explainFailure();
    }
    say(rc == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    return rc;
}

void Soak::explainFailure()
{
    // What the server left behind, and all it printed, for the one who reads the failure.
    const QString root = m_folder.path();
    for (const QString& folder : { QStringLiteral("/Messages"), QStringLiteral("/Messages/Failed"),
             QStringLiteral("/Audio Records"), QStringLiteral("/Audio Records/Failed") }) {
        const QStringList files = QDir(root + folder).entryList(QDir::Files, QDir::Name);
        if (!files.isEmpty()) {
            say(QStringLiteral("left in %1: %2").arg(folder.mid(1), files.mid(0, 20).join(QStringLiteral(", "))));
        }
    }
    QFile out(QDir::current().filePath(QStringLiteral("bench_soak-server-output.txt")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.write(m_server->output());
        say(QStringLiteral("the server's output: ") + out.fileName());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double minutes = args.size() > 1 ? args.at(1).toDouble() : 10.0;
    const double killEvery = args.size() > 2 ? args.at(2).toDouble() : 120.0;
    const double rate = args.size() > 3 ? args.at(3).toDouble() : 1.0;
    if (minutes <= 0 || killEvery < 0 || rate <= 0) {
        say(QStringLiteral("usage: bench_soak [minutes [kill-interval-seconds (0: none) [rate]]]"));
        return 2;
    }
    Soak soak;
    if (!soak.setUp() || !soak.startServer()) {
        say(QStringLiteral("the server could not be set up"));
        return 1;
    }
    say(QStringLiteral("%1 min: %2 mails, %3 call records, %4 drop a second; %5")
            .arg(minutes)
            .arg(MailsPerSecond * rate)
            .arg(CallsPerSecond * rate)
            .arg(DropsPerSecond * rate)
            .arg(killEvery > 0 ? QStringLiteral("SIGKILL every %1 s").arg(killEvery) : QStringLiteral("no kills")));
    soak.run(qint64(minutes * 60000), qint64(killEvery * 1000), rate);
    soak.drain(E2e::EventWaitMs);
    return soak.report();
}
