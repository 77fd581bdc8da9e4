// End to end: another program holds the main database locked while call records
// arrive over the link. The server does not take from its socket what it cannot
// journal; stopped (SIGTERM) or killed (SIGKILL) during the lock and started
// again, it has stored every line it had read off the socket exactly once. The
// lines still waiting in the socket's receive queue at the stop (read from
// /proc/net/tcp) are the ones left out.

#include "E2eSupport.h"

#include "SettingKeys.h"

#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");
constexpr int BeforeLock = 40; // stored before the lock
constexpr int DuringLock = 300; // sent while the database is locked
constexpr int LongWaitMs = 90000;

// Line i: every line has the same length, so a byte count is a line count.
QByteArray line(int i)
{
    const QString time
        = QStringLiteral("%1:%2:00").arg(10 + i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
    const QString number = QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0'));
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|201|4@|" + number
        + "|5@|40|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

QString number(int i) { return QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0')); }

} // namespace

class TestE2eLockedJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingReadIsLost_data();
    void nothingReadIsLost();

private:
    void startServer();
    void send(const QByteArray& bytes);

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    std::unique_ptr<QTcpServer> m_peer;
    QTcpSocket* m_link = nullptr;
    E2eDatabaseLock m_locker; // another process holding the main database's write lock
    quint16 m_smtpPort = 0;
};

void TestE2eLockedJournal::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    m_peer = std::make_unique<QTcpServer>();
    QVERIFY(m_peer->listen(QHostAddress::LocalHost, 0));
    m_smtpPort = E2e::freePort();
    QVERIFY(m_smtpPort != 0);
    E2eSeed seed(*m_folder);
    QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
    SettingsStore& s = seed.settings();
    using namespace SettingKeys;
    QVERIFY(seed.setPorts(m_smtpPort, m_peer->serverPort()));
    QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
    QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 5));
    QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), false));
    QVERIFY(s.SetParam_Boolean(QString(MonitorCTI), false));
    QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
    QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
    QVERIFY2(seed.addMailbox(QStringLiteral("201"), QStringLiteral("201")), qPrintable(seed.error()));
}

void TestE2eLockedJournal::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
    m_locker.release();
    if (m_server && m_server->isRunning()) {
        m_server->kill();
    }
    m_server.reset();
    delete m_link;
    m_link = nullptr;
    m_peer.reset();
    m_probe.reset();
    m_folder.reset();
}

void TestE2eLockedJournal::startServer()
{
    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->hasPendingConnections(), 30000);
    m_link = m_peer->nextPendingConnection();
    QVERIFY(m_link);
}

void TestE2eLockedJournal::send(const QByteArray& bytes)
{
    QVERIFY(m_link && m_link->state() == QAbstractSocket::ConnectedState);
    QCOMPARE(m_link->write(bytes), qint64(bytes.size()));
    m_link->flush();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->bytesToWrite(), qint64(0), E2e::EventWaitMs);
}

void TestE2eLockedJournal::nothingReadIsLost_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("SIGKILL") << true;
}

void TestE2eLockedJournal::nothingReadIsLost()
{
    QFETCH(bool, killed);
    const qint64 lineSize = line(0).size();
    for (int i = 1; i < BeforeLock + DuringLock; ++i) {
        QCOMPARE(line(i).size(), lineSize);
    }
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }

    // Before the lock.
    QByteArray first;
    for (int i = 0; i < BeforeLock; ++i) {
        first += line(i);
    }
    send(first);
    // Locked as soon as the server has taken them off its socket (journalled),
    // while most still wait for the intake.
    QTRY_COMPARE_WITH_TIMEOUT(E2e::receiveQueue(m_link->peerPort(), m_link->localPort()), qint64(0), LongWaitMs);

    // The lock, and the rest in several writes, one cut inside a line.
    QVERIFY2(m_locker.take(m_folder->paths().mainDatabaseFile(), E2eDatabaseLock::Kind::Writes),
        qPrintable(m_locker.error()));
    QByteArray rest;
    for (int i = BeforeLock; i < BeforeLock + DuringLock; ++i) {
        rest += line(i);
    }
    const qsizetype parts = 6;
    const qsizetype step = rest.size() / parts + 17;
    for (qsizetype at = 0; at < rest.size(); at += step) {
        send(rest.mid(at, step));
        QTest::qWait(150);
    }
    // The server tries its journal, fails, pauses and tries again meanwhile.
    QTest::qWait(1500);
    QVERIFY(m_server->isRunning());

    const qint64 waiting = E2e::receiveQueue(m_link->peerPort(), m_link->localPort());
    QVERIFY2(waiting >= 0, "the server's end of the link is not in /proc/net/tcp");
    const qint64 sentBytes = (BeforeLock + DuringLock) * lineSize;
    const int readLines = int((sentBytes - waiting) / lineSize);
    // What the lock held back is still in the socket, not in the server's memory.
    QVERIFY2(
        readLines < BeforeLock + DuringLock, qPrintable(QStringLiteral("%1 bytes waiting in the socket").arg(waiting)));
    if (killed) {
        m_server->kill();
    } else {
        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
        QCOMPARE(m_server->exitCode(), 0);
    }
    m_locker.release();

    // Started again, without the call-accounting program sending anything again.
    m_link->abort();
    delete m_link;
    m_link = nullptr;
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->records().size(), readLines, LongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")), qint64(0), 20000);
    // Exactly the lines read, in the order sent, each once.
    QHash<QString, int> seen;
    for (const CallRecord& r : m_probe->records()) {
        seen[r.C4] += 1;
    }
    for (int i = 0; i < readLines; ++i) {
        QVERIFY2(seen.value(number(i)) == 1, qPrintable(number(i)));
    }
    QCOMPARE(seen.size(), readLines);
    QCOMPARE(m_probe->dayRecords(Day).size(), readLines);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

QTEST_GUILESS_MAIN(TestE2eLockedJournal)
#include "tst_e2e_lockedjournal.moc"
