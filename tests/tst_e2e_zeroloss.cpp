// End to end: nothing the real server program received is lost or stored twice
// when it is stopped, killed or meets a passing write failure.

#include "E2eSupport.h"
#include "IntakeTestSupport.h"

#include "SettingKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTime>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");

QByteArray smdr(const QString& time, const QString& extension, const QString& number, int seconds)
{
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|" + extension + "|4@|" + number + "|5@|"
        + QString::number(seconds) + "|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

QString burstNumber(int i) { return QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0')); }

QByteArray voiceMail()
{
    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
        QStringLiteral("Number: 07441"), QStringLiteral("Duration: 0m 12s") };
    mail.attachment = IntakeTest::wavBytes(12);
    return mail.build();
}

QStringList mailFiles(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.msg") }, QDir::Files);
}
} // namespace

class TestE2eZeroLoss : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void callRecordsSurviveStop_data();
    void callRecordsSurviveStop();
    void oneAddressCannotHoldEverySession();
    void mailWhileTheStoreIsReadOnly();
    void crashWhileStoring_data();
    void crashWhileStoring();

private:
    // A program folder seeded with free ports, the link pointed at m_peer (when
    // listening) and mailboxes 305 and 201; the server is started on it.
    void startServer();
    void restartServer();
    // Sends the voice mail of 12 s to mailbox 305 (arrived 2017-03-05 3:45 PM).
    void sendVoiceMail();
    // Exactly one message of mailbox 305 stored: one row in `Records` and in the
    // day table, one audio row, one count; nothing left in Messages/ or aside.
    void verifyStoredOnce();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    std::unique_ptr<QTcpServer> m_peer; // the call-accounting program
    quint16 m_smtpPort = 0;
};

void TestE2eZeroLoss::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
    m_server.reset();
    m_probe.reset();
    m_peer.reset();
    m_folder.reset();
}

void TestE2eZeroLoss::startServer()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    m_smtpPort = E2e::freePort();
    QVERIFY(m_smtpPort != 0);
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_smtpPort, m_peer ? m_peer->serverPort() : 0));
        QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
        QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 5));
        QVERIFY(s.SetParam_Integer(QString(MinimRecordingTime), 5));
        QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), false));
        // `Records` keeps every row of the call-record burst.
        QVERIFY(s.SetParam_Integer(QString(MonitorRows), 1000));
        QVERIFY(s.SetParam_Boolean(QString(MonitorCTI), false));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY2(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")), qPrintable(seed.error()));
        QVERIFY2(seed.addMailbox(QStringLiteral("201"), QStringLiteral("201")), qPrintable(seed.error()));
    }
    m_server = std::make_unique<E2eServer>(*m_folder);
    restartServer();
}

void TestE2eZeroLoss::restartServer()
{
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
}

void TestE2eZeroLoss::callRecordsSurviveStop_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("SIGKILL") << true;
}

void TestE2eZeroLoss::callRecordsSurviveStop()
{
    QFETCH(bool, killed);
    // Enough that the intake, storing at disk speed, still has a backlog at the stop.
    constexpr int Burst = 1000;
    m_peer = std::make_unique<QTcpServer>();
    QVERIFY(m_peer->listen(QHostAddress::LocalHost, 0));
    startServer();
    QTRY_VERIFY2_WITH_TIMEOUT(m_peer->hasPendingConnections(),
        "awaited the server's link to connect to the call-accounting peer; no connection came", E2e::EventWaitMs);
    QTcpSocket* link = m_peer->nextPendingConnection();
    QVERIFY(link);

    QByteArray burst;
    for (int i = 0; i < Burst; ++i) {
        // One call every 50 s over the day, none overlapping another.
        burst += smdr(QTime(0, 0).addSecs(i * 50).toString(QStringLiteral("hh:mm:ss")), QStringLiteral("201"),
            burstNumber(i), 40);
    }
    // Cut in the middle of a record, so the two halves arrive in separate reads.
    const qsizetype cut = burst.size() / 2 + 7;
    link->write(burst.left(cut));
    link->flush();
    QTest::qWait(200);
    link->write(burst.mid(cut));
    link->flush();
    QTRY_COMPARE_WITH_TIMEOUT(link->bytesToWrite(), qint64(0), E2e::EventWaitMs);

    // Every record has arrived: stored, or waiting in the journal.
    // Both counts from one snapshot, as the intake moves records from one to the other.
    const auto received = [&] {
        return m_probe->scalar(QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM \"PendingCallRecords\") + (SELECT COUNT(*) FROM \"Records\")"));
    };
    qint64 arrived = -1;
    QElapsedTimer waited;
    waited.start();
    while ((arrived = received()) != Burst && waited.elapsed() < E2e::EventWaitMs) {
        QTest::qWait(10);
    }
    QCOMPARE(arrived, qint64(Burst));
    QVERIFY(m_probe->records().size() < Burst);
    if (killed) {
        m_server->kill();
    } else {
        QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
    }
    QVERIFY(m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")) > 0);

    // The call-accounting program does not send them again: they come from the journal.
    link->abort();
    restartServer();
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->records().size(), Burst, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")), qint64(0), E2e::EventWaitMs);
    QSet<QString> numbers;
    for (const CallRecord& r : m_probe->records()) {
        numbers.insert(r.C4);
    }
    QCOMPARE(numbers.size(), Burst);
    for (int i = 0; i < Burst; ++i) {
        QVERIFY2(numbers.contains(burstNumber(i)), qPrintable(burstNumber(i)));
    }
    QCOMPARE(m_probe->dayRecords(Day).size(), Burst);
    QVERIFY(m_server->printedLineEndingWith(QStringLiteral("call records left from the last run are queued again")));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eZeroLoss::oneAddressCannotHoldEverySession()
{
    startServer();
    // One peer opens every session it may (20) and one more.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 20; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.1"))));
        socket->connectToHost(QHostAddress::LocalHost, m_smtpPort);
        QVERIFY2(socket->waitForConnected(E2e::EventWaitMs), qPrintable(socket->errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(socket->canReadLine(),
            qPrintable(
                QStringLiteral("awaited the greeting of session %1; socket: ").arg(i + 1) + socket->errorString()),
            E2e::EventWaitMs);
        QVERIFY(socket->readLine().startsWith("220"));
        held.push_back(std::move(socket));
    }
    QTcpSocket refused;
    QVERIFY(refused.bind(QHostAddress(QStringLiteral("127.0.0.1"))));
    refused.connectToHost(QHostAddress::LocalHost, m_smtpPort);
    QTRY_VERIFY2_WITH_TIMEOUT(refused.canReadLine(),
        qPrintable(QStringLiteral("awaited the refusal of the 21st session; socket: ") + refused.errorString()),
        E2e::EventWaitMs);
    QVERIFY(refused.readLine().startsWith("421"));

    // Another address (the exchange) still gets a session and delivers a mail.
    QTcpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    other.connectToHost(QHostAddress::LocalHost, m_smtpPort);
    QTRY_VERIFY2_WITH_TIMEOUT(other.canReadLine(),
        qPrintable(QStringLiteral("awaited the answer to the other address; socket: ") + other.errorString()),
        E2e::EventWaitMs);
    QVERIFY(other.readLine().startsWith("220"));
    other.write("NOOP\r\n");
    QTRY_VERIFY2_WITH_TIMEOUT(other.canReadLine(),
        qPrintable(QStringLiteral("awaited the answer to the other address; socket: ") + other.errorString()),
        E2e::EventWaitMs);
    QVERIFY(other.readLine().startsWith("250"));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eZeroLoss::sendVoiceMail()
{
    const QString sent = E2e::sendMail(m_smtpPort, QStringLiteral("305@pbx.local"), voiceMail());
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
}

void TestE2eZeroLoss::verifyStoredOnce()
{
    const QList<CallRecord> rows = m_probe->records();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().C4, QStringLiteral("07441"));
    QCOMPARE(m_probe->dayRecords(Day), rows);
    QCOMPARE(m_probe->audioRows(Day, QStringLiteral("305")), 1);
    QCOMPARE(m_probe->audio(Day, QStringLiteral("305"), rows.first().C9).isEmpty(), false);
    const std::optional<Mailbox> box = m_probe->mailbox(QStringLiteral("305"));
    QVERIFY(box);
    QCOMPARE(box->C4, 1);
    const QString messages = m_folder->paths().MessagesPath;
    QTRY_COMPARE_WITH_TIMEOUT(mailFiles(messages), QStringList(), E2e::EventWaitMs);
    QVERIFY(!QFileInfo::exists(messages + QStringLiteral("Failed")));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"IntakeProgress\"")), qint64(0), E2e::EventWaitMs);
}

void TestE2eZeroLoss::mailWhileTheStoreIsReadOnly()
{
    startServer();
    const QString records = m_folder->paths().RecordsPath;
    ImmutablePath readOnly(records);
    if (!readOnly.isSet()) {
        QSKIP("needs chattr and the immutable flag to make the store read-only");
    }

    // The mail is acknowledged; the store refuses it for a while.
    sendVoiceMail();
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(QStringLiteral("try 2 in 5 s")),
        qPrintable(m_server->awaitedLine(QStringLiteral("try 2 in 5 s"))), E2e::EventWaitMs);
    QVERIFY(m_server->output().contains("could not be stored for a passing cause"));
    QTest::qWait(4000);
    QCOMPARE(m_probe->records().size(), 0);
    QCOMPARE(m_probe->mailbox(QStringLiteral("305"))->C4, 0);
    QCOMPARE(mailFiles(m_folder->paths().MessagesPath).size(), 1);

    // Writable again: stored once, in the same run.
    QVERIFY(readOnly.release());
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->records().size(), 1, E2e::EventWaitMs);
    verifyStoredOnce();
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(QStringLiteral("is stored after an earlier failed try")),
        qPrintable(m_server->awaitedLine(QStringLiteral("is stored after an earlier failed try"))), E2e::EventWaitMs);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eZeroLoss::crashWhileStoring_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("after the decision") << 1;
    QTest::newRow("after the audio") << 2;
    QTest::newRow("after the day-log row") << 3;
    QTest::newRow("after the Records row and the count") << 4;
}

void TestE2eZeroLoss::crashWhileStoring()
{
    QFETCH(int, step);
    // The program ends at once after that step of storing, as a crash there would.
    startServer();
    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    m_server->setEnvironment(QStringLiteral("ORVENDAL_EXIT_AFTER_STORE_STEP"), QString::number(step));
    restartServer();
    sendVoiceMail();
    QTRY_VERIFY2_WITH_TIMEOUT(!m_server->isRunning(),
        qPrintable(QStringLiteral("awaited the server's end after storing step %1; it printed:\n").arg(step)
            + QString::fromUtf8(m_server->output().right(4000))),
        E2e::EventWaitMs);
    QCOMPARE(m_server->exitCode(), 86);

    // Started again, the intake completes the earlier try.
    m_server->clearEnvironment();
    restartServer();
    QTRY_COMPARE_WITH_TIMEOUT(mailFiles(m_folder->paths().MessagesPath), QStringList(), E2e::EventWaitMs);
    verifyStoredOnce();
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

QTEST_GUILESS_MAIN(TestE2eZeroLoss)
#include "tst_e2e_zeroloss.moc"
