// What a stop and a kill of the real server keep of the call records the
// exchange sent while another program held the main database locked:
//
//   - the server runs with its link connected to a peer on loopback (the
//     call-accounting program) and another process takes the main database's
//     write lock;
//   - the peer sends 200 records of about 100 bytes in one write (or at the
//     given rate, one write a record); a line counts as handed over once the
//     peer's socket has taken it (its write succeeded): the exchange's program
//     never sends it again, whatever its kernel still holds;
//   - a second (or the given pause) after the last line was handed over, the
//     bytes the server's kernel holds and those the peer's kernel has not had
//     acknowledged are read from /proc/net/tcp (shown only: a reset of the
//     connection discards both), and the server is stopped (SIGTERM) or killed
//     (SIGKILL);
//   - the lock is held until its time is up (30 s by default), then released,
//     and the server is started again until it has taken in what it kept.
//
// Each round prints the lines handed over, stored, stored twice and lost (handed
// over and not stored), then the totals of each kind of stop.
//
//   bench_linkstop [rounds [lock-seconds [pause-ms [records-per-second]]]]
//                  default 3 rounds of each, a 30 s lock, a pause of 1000 ms,
//                  all records in one write (rate 0)
//
// With "stream" first, a stop meets a steady stream instead: the peer writes a
// record every 20 ms (or the given interval) until it sees the connection
// closed, and the server is stopped (SIGTERM) 1 s into the stream, once during
// a lock and once without one, each for the given rounds. A line counts as
// handed over when the peer's socket took it before the peer saw the close.
//
//   bench_linkstop stream [rounds [interval-ms]]
//
// With "stream-kill" first, the stop is cut short: the server is killed
// (SIGKILL) the given time (1000 ms by default) after the SIGTERM, while the
// stop still reads the stream. Each round prints the same columns; "lost" is
// what that stop lost.
//
//   bench_linkstop stream-kill [rounds [interval-ms [kill-after-ms]]]
//
// Run from a build tree; the server is taken from the build's binary folder,
// or is the program ORVENDAL_E2E_SERVER names (another build's, to compare).
#include "E2eSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int Records = 200;
const QString Day = QStringLiteral("2017-03-05");

QString number(int i) { return QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0')); }

QByteArray record(int i)
{
    const QString time
        = QStringLiteral("%1:%2:00").arg(10 + i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|201|4@|" + number(i)
        + "|5@|40|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

struct Outcome
{
    int handedOver = 0;
    int stored = 0;
    int twice = 0;
    int lost = 0;
    qint64 serverQueue = 0;
    qint64 peerUnacknowledged = 0;
};

class Round
{
public:
    explicit Round(bool killed, int lockMs, int pauseMs, int perSecond)
        : m_killed(killed)
        , m_lockMs(lockMs)
        , m_pauseMs(pauseMs)
        , m_perSecond(perSecond)
    {
    }
    bool run(Outcome& out);
    // A stop 1 s into a steady stream of a record every `intervalMs`; killed
    // `killAfterMs` after the SIGTERM unless 0.
    bool runStream(bool locked, int intervalMs, int killAfterMs, Outcome& out);

private:
    bool setUp();
    bool startServer();
    // Starts the server again, waits until it has taken in what it kept, and counts.
    bool countStored(Outcome& out);

    bool m_killed;
    int m_lockMs;
    int m_pauseMs;
    int m_perSecond;
    TempProgramFolder m_folder;
    std::unique_ptr<E2eServer> m_server;
    QTcpServer m_peer;
    std::unique_ptr<QTcpSocket> m_link;
    quint16 m_smtpPort = 0;
};

bool Round::setUp()
{
    if (!m_folder.isValid() || !m_peer.listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    m_smtpPort = E2e::freePort();
    E2eSeed seed(m_folder);
    if (!seed.isOpen()) {
        say(QStringLiteral("seed: ") + seed.error());
        return false;
    }
    return seed.setPorts(m_smtpPort, m_peer.serverPort()) && seed.setPlainCallLog()
        && seed.addMailbox(QStringLiteral("201"), QStringLiteral("201"));
}

bool Round::startServer()
{
    m_server = std::make_unique<E2eServer>(m_folder);
    if (!m_server->start()) {
        say(m_server->error());
        return false;
    }
    m_link.reset(E2e::acceptConnection(m_peer));
    if (!m_link || !m_server->waitForSmtp(m_smtpPort)) {
        say(QStringLiteral("the server did not come up: ") + m_server->error());
        return false;
    }
    return true;
}

bool Round::run(Outcome& out)
{
    if (!setUp() || !startServer()) {
        return false;
    }
    E2eDatabaseLock lock;
    if (!lock.take(m_folder.mainDatabase(), E2eDatabaseLock::Kind::Writes)) {
        say(lock.error());
        return false;
    }
    QElapsedTimer locked;
    locked.start();
    QByteArray bytes;
    for (int i = 0; i < Records; ++i) {
        bytes += record(i);
        if (m_perSecond > 0) {
            m_link->write(record(i));
            m_link->flush();
            waitMs(1000 / m_perSecond);
        }
    }
    if (m_perSecond <= 0) {
        m_link->write(bytes);
    }
    QElapsedTimer t;
    t.start();
    while (m_link->bytesToWrite() > 0 && t.elapsed() < 10000) {
        m_link->waitForBytesWritten(100);
    }
    // Whole lines the peer's socket took; a line it still holds in its own
    // buffer is the peer's to send, not handed over.
    const qint64 lineSize = record(0).size();
    out.handedOver = int((bytes.size() - m_link->bytesToWrite()) / lineSize);
    waitMs(m_pauseMs);
    out.serverQueue = E2e::receiveQueue(m_link->peerPort(), m_link->localPort());
    out.peerUnacknowledged = E2e::sendQueue(m_link->localPort(), m_link->peerPort());
    if (m_killed) {
        m_server->kill();
    } else if (!m_server->stop()) {
        say(QStringLiteral("the server did not stop cleanly: ") + m_server->error());
    }
    m_link.reset();
    waitMs(int(std::max<qint64>(0, m_lockMs - locked.elapsed())));
    lock.release();
    return countStored(out);
}

bool Round::runStream(bool locked, int intervalMs, int killAfterMs, Outcome& out)
{
    if (!setUp() || !startServer()) {
        return false;
    }
    E2eDatabaseLock lock;
    if (locked && !lock.take(m_folder.mainDatabase(), E2eDatabaseLock::Kind::Writes)) {
        say(lock.error());
        return false;
    }
    {
        E2eRecordStream stream(*m_link, record, intervalMs, 800);
        waitMs(1000);
        out.serverQueue = E2e::receiveQueue(m_link->peerPort(), m_link->localPort());
        out.peerUnacknowledged = E2e::sendQueue(m_link->localPort(), m_link->peerPort());
        if (killAfterMs > 0) {
            // Killed when the stop has not ended by then.
            m_server->stop(killAfterMs);
        } else if (!m_server->stop()) {
            say(QStringLiteral("the server did not stop cleanly: ") + m_server->error());
        }
        stream.wait();
        out.handedOver = stream.written();
    }
    m_link.reset();
    lock.release();
    return countStored(out);
}

bool Round::countStored(Outcome& out)
{
    if (!startServer()) {
        return false;
    }
    // Taken in once the journal is empty and the day's count holds still for 3 s.
    E2eProbe probe(m_folder.paths());
    qint64 last = -1;
    QElapsedTimer still;
    still.start();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < E2e::EventWaitMs) {
        const qint64 rows = probe.dayRecords(Day).size();
        const qint64 pending = probe.scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\""));
        if (rows != last || pending != 0) {
            last = rows;
            still.restart();
        } else if (still.elapsed() >= 3000) {
            break;
        }
        waitMs(200);
    }
    QHash<QString, int> seen;
    for (const CallRecord& r : probe.dayRecords(Day)) {
        seen[r.C4] += 1;
    }
    for (int i = 0; i < std::max(Records, out.handedOver); ++i) {
        const int n = seen.value(number(i));
        out.stored += n > 0 ? 1 : 0;
        out.twice += n > 1 ? 1 : 0;
        out.lost += n == 0 && i < out.handedOver ? 1 : 0;
    }
    m_server->stop();
    return true;
}

// Runs `rounds` rounds of `run` under the name `name`, printing each and the
// totals; the number of rounds that failed.
int runRounds(const QString& name, int rounds, const std::function<bool(Outcome&)>& run)
{
    Outcome total;
    int done = 0;
    int failures = 0;
    for (int r = 1; r <= rounds; ++r) {
        Outcome out;
        if (!run(out)) {
            ++failures;
            say(QStringLiteral("%1 round %2 failed").arg(name).arg(r));
            continue;
        }
        say(QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                .arg(name, -7)
                .arg(r, 5)
                .arg(out.handedOver, 11)
                .arg(out.stored, 6)
                .arg(out.twice, 5)
                .arg(out.lost, 4)
                .arg(out.serverQueue, 14)
                .arg(out.peerUnacknowledged, 14));
        ++done;
        total.handedOver += out.handedOver;
        total.stored += out.stored;
        total.twice += out.twice;
        total.lost += out.lost;
    }
    say(QStringLiteral("%1  %2 rounds: %3 handed over, %4 stored, %5 stored twice, %6 lost (%7 a round)")
            .arg(name)
            .arg(done)
            .arg(total.handedOver)
            .arg(total.stored)
            .arg(total.twice)
            .arg(total.lost)
            .arg(done > 0 ? double(total.lost) / done : 0.0, 0, 'f', 1));
    return failures;
}

int streamMain(int argc, char** argv, bool killed)
{
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const int intervalMs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 20;
    const int killAfterMs = killed ? (argc > 4 ? std::max(1, QByteArray(argv[4]).toInt()) : 1000) : 0;
    say(QStringLiteral(
        "a record of %1 bytes every %2 ms, the server stopped (SIGTERM) 1 s into the stream%3; %4 rounds "
        "of each")
            .arg(record(0).size())
            .arg(intervalMs)
            .arg(killed ? QStringLiteral(" and killed (SIGKILL) %1 ms later").arg(killAfterMs) : QString())
            .arg(rounds));
    say(QStringLiteral("lock     round  handed-over  stored  twice  lost  server-queue-B  peer-unacked-B"));
    int failures = 0;
    for (const bool locked : { true, false }) {
        failures += runRounds(QLatin1String(locked ? "locked" : "none"), rounds,
            [&](Outcome& out) { return Round(false, 0, 0, 0).runStream(locked, intervalMs, killAfterMs, out); });
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (QByteArray(argv[1]) == "stream" || QByteArray(argv[1]) == "stream-kill")) {
        return streamMain(argc, argv, QByteArray(argv[1]) == "stream-kill");
    }
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    const int lockMs = (argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : 30) * 1000;
    const int pauseMs = argc > 3 ? std::max(0, QByteArray(argv[3]).toInt()) : 1000;
    const int perSecond = argc > 4 ? std::max(0, QByteArray(argv[4]).toInt()) : 0;
    say(QStringLiteral("%1 records of %2 bytes sent %3 during a %4 s lock, the server stopped %5 ms after the last "
                       "was handed over; %6 rounds of each")
            .arg(Records)
            .arg(record(0).size())
            .arg(perSecond > 0 ? QStringLiteral("at %1 a second").arg(perSecond) : QStringLiteral("in one write"))
            .arg(lockMs / 1000)
            .arg(pauseMs)
            .arg(rounds));
    say(QStringLiteral("stop     round  handed-over  stored  twice  lost  server-queue-B  peer-unacked-B"));
    int failures = 0;
    for (const bool killed : { false, true }) {
        failures += runRounds(QLatin1String(killed ? "SIGKILL" : "SIGTERM"), rounds,
            [&](Outcome& out) { return Round(killed, lockMs, pauseMs, perSecond).run(out); });
    }
    return failures == 0 ? 0 : 1;
}
