// End to end: the server keeps its day files open between call records. Killed
// outright (SIGKILL) the moment the records' rows can be read, and started again,
// it has every record exactly once (a record whose rows were stored before the
// kill is not taken in again) and the day's database is whole. So it has when
// it ends at once after a step of taking a batch of records: after a day's
// commit, before the batch's `Records` rows and its lines' leaving the journal,
// or after those.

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

// An outgoing call of extension 305 to `number` at 10:mm:00 on `day` (one call-accounting line).
QByteArray call(int i, const QString& number, const QString& day = Day)
{
    const QString time = QStringLiteral("10:%1:00").arg(i, 2, 10, QLatin1Char('0'));
    return ("^C_SMDR_|1@|" + day + "|2@|" + time + "|3@|305|4@|" + number + "|5@|" + QString::number(30 + i)
        + "|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

// `Records` calls of `day`, to `prefix` and two digits; `sent` gets the numbers.
QByteArray calls(const QString& prefix, const QString& day, QStringList* sent)
{
    QByteArray block;
    for (int i = 0; i < Records; ++i) {
        *sent << prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        block += call(i, sent->last(), day);
    }
    return block;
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
    void endAfterABatchStep_data();
    void endAfterABatchStep();

private:
    // Starts the server and waits for its link to the call-accounting peer;
    // with `exitStep`, the server ends after that step of a batch of call records.
    void startServer(int exitStep = 0);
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

void TestE2eKillSafety::startServer(int exitStep)
{
    m_server = std::make_unique<E2eServer>(*m_folder);
    if (exitStep > 0) {
        m_server->setEnvironment(QStringLiteral("ORVENDAL_EXIT_AFTER_CALL_STEP"), QString::number(exitStep));
    }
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
    send(calls(QStringLiteral("07220000"), Day, &sent));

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

void TestE2eKillSafety::endAfterABatchStep_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("day"); // a day of its own
    QTest::newRow("after the day's commit") << 1 << QStringLiteral("2017-03-06");
    QTest::newRow("after the Records rows") << 2 << QStringLiteral("2017-03-07");
}

void TestE2eKillSafety::endAfterABatchStep()
{
    QFETCH(int, step);
    QFETCH(QString, day);
    if (m_server && m_server->isRunning()) {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
    }
    delete m_link;
    m_link = nullptr;
    const auto ofDay = [&day](const QList<CallRecord>& rows) {
        return e2eRowsWhere(rows, [&day](const CallRecord& r) { return r.C1 == day; });
    };

    // The program ends at once after that step of its first batch, as a crash there would.
    startServer(step);
    if (QTest::currentTestFailed()) {
        return;
    }
    QStringList sent;
    send(calls(QStringLiteral("07230000"), day, &sent));
    QTRY_VERIFY2_WITH_TIMEOUT(!m_server->isRunning(),
        qPrintable(QStringLiteral("awaited the server's end after batch step %1").arg(step)), E2e::EventWaitMs);
    QCOMPARE(m_server->exitCode(), 86);
    const qsizetype dayRows = m_probe->dayRecords(day).size();
    QVERIFY(dayRows > 0);
    // The lines whose `Records` rows are missing are all still journalled.
    QVERIFY(m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM PendingCallRecords"))
        >= Records - ofDay(m_probe->records()).size());
    if (step == 1) {
        QCOMPARE(ofDay(m_probe->records()).size(), 0);
    } else {
        QCOMPARE(ofDay(m_probe->records()).size(), dayRows);
    }

    // Started again, the server completes what the batch left and takes the
    // rest: every record once in its day and in `Records`, and the journal empty.
    delete m_link;
    m_link = nullptr;
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(sortedNumbersOf(ofDay(m_probe->records())), sent, E2e::EventWaitMs);
    QCOMPARE(sortedNumbersOf(m_probe->dayRecords(day)), sent);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM PendingCallRecords")), qint64(0), E2e::EventWaitMs);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    QCOMPARE(sortedNumbersOf(m_probe->dayRecords(day)), sent);
    QCOMPARE(sortedNumbersOf(ofDay(m_probe->records())), sent);
}

QTEST_GUILESS_MAIN(TestE2eKillSafety)
#include "tst_e2e_killsafety.moc"
