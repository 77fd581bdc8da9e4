// End to end: the server keeps its day files open between call records. Killed
// outright (SIGKILL) the moment the records' rows can be read, and started again,
// it has every record exactly once (a record whose rows were stored before the
// kill is not taken in again) and the day's database is whole.

#include "E2eSupport.h"

#include "SettingKeys.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");
constexpr int Records = 12;

// An outgoing call of extension 305 to `number` at 10:mm:00 (one call-accounting line).
QByteArray call(int i, const QString& number)
{
    const QString time = QStringLiteral("10:%1:00").arg(i, 2, 10, QLatin1Char('0'));
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|305|4@|" + number + "|5@|" + QString::number(30 + i)
        + "|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

QStringList numbersOf(const QList<CallRecord>& rows)
{
    QStringList numbers;
    for (const CallRecord& r : rows) {
        numbers << r.C4;
    }
    return numbers;
}

// The numbers of `rows` as a multiset (sorted): a record lost or stored twice shows,
// whatever the order the restart took the pending records in.
QStringList sortedNumbersOf(const QList<CallRecord>& rows)
{
    QStringList numbers = numbersOf(rows);
    numbers.sort();
    return numbers;
}

// `PRAGMA integrity_check` of `file`, run by another process.
QString integrity(const QString& file)
{
    return TestSupport::sqliteShell(file, QStringLiteral("PRAGMA integrity_check"));
}
} // namespace

class TestE2eKillSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void killedServerLosesNoRow();

private:
    // Starts the server and waits for its link to the call-accounting peer.
    void startServer();
    void send(const QByteArray& bytes);

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    QTcpServer m_peer; // the call-accounting program
    QTcpSocket* m_link = nullptr;
    quint16 m_smtpPort = 0;
};

void TestE2eKillSafety::initTestCase()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    QVERIFY(m_peer.listen(QHostAddress::LocalHost, 0));
    m_smtpPort = E2e::freePort();
    QVERIFY(m_smtpPort != 0);
    E2eSeed seed(*m_folder);
    QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
    SettingsStore& s = seed.settings();
    using namespace SettingKeys;
    QVERIFY(seed.setPorts(m_smtpPort, m_peer.serverPort()));
    QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
    QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 5));
    QVERIFY(s.SetParam_Boolean(QString(MonitorCTI), false));
    QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
    QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
    QVERIFY2(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")), qPrintable(seed.error()));
}

void TestE2eKillSafety::startServer()
{
    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    QTRY_VERIFY2_WITH_TIMEOUT(m_peer.hasPendingConnections(),
        "awaited the server's link to connect to the call-accounting peer; no connection came", E2e::EventWaitMs);
    m_link = m_peer.nextPendingConnection();
    QVERIFY(m_link);
}

void TestE2eKillSafety::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
}

void TestE2eKillSafety::cleanupTestCase()
{
    if (m_server && m_server->isRunning()) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    }
}

void TestE2eKillSafety::send(const QByteArray& bytes)
{
    QVERIFY(m_link && m_link->state() == QAbstractSocket::ConnectedState);
    QCOMPARE(m_link->write(bytes), qint64(bytes.size()));
    m_link->flush();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->bytesToWrite(), qint64(0), E2e::EventWaitMs);
}

void TestE2eKillSafety::killedServerLosesNoRow()
{
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QStringList sent;
    QByteArray block;
    for (int i = 0; i < Records; ++i) {
        sent << QStringLiteral("07220000%1").arg(i, 2, 10, QLatin1Char('0'));
        block += call(i, sent.last());
    }
    send(block);

    // Killed the moment the last row can be read: no orderly close, no checkpoint.
    QElapsedTimer waited;
    waited.start();
    while (m_probe->dayRecords(Day).size() < Records && waited.elapsed() < E2e::EventWaitMs) {
        QTest::qWait(5);
    }
    m_server->kill();
    QCOMPARE(numbersOf(m_probe->dayRecords(Day)), sent);

    const QString file = m_folder->paths().RecordsPath + QStringLiteral("Year_2017/March/Day_05/Rec_20170305.dbe");
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(integrity(file), QStringLiteral("ok"));

    // Started again, the server finds every row and writes on into the same file.
    delete m_link;
    m_link = nullptr;
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    send(call(Records, QStringLiteral("0722999999")));
    sent << QStringLiteral("0722999999");
    sent.sort();
    QTRY_COMPARE_WITH_TIMEOUT(sortedNumbersOf(m_probe->dayRecords(Day)), sent, E2e::EventWaitMs);
    QCOMPARE(sortedNumbersOf(m_probe->records()), sent);

    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    // The close sequence folded the WAL into the file.
    QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
    QCOMPARE(integrity(file), QStringLiteral("ok"));
    QCOMPARE(sortedNumbersOf(m_probe->dayRecords(Day)), sent);
}

QTEST_GUILESS_MAIN(TestE2eKillSafety)
#include "tst_e2e_killsafety.moc"
