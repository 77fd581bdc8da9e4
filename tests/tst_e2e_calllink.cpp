// End to end: the real server program keeps its link to a call-accounting program
// (played here by a TCP server on loopback) and turns the records it sends into the
// call log, tied to the voice messages that reached it over SMTP.

#include "E2eSupport.h"
#include "IntakeTestSupport.h"

#include "SettingKeys.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");

// One call-accounting record line. `a` is field 3 (the number for an incoming
// call, else the extension), `b` field 4.
QByteArray smdr(
    const QString& time, const QString& a, const QString& b, int seconds, const QString& type, const QString& trunk)
{
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|" + a + "|4@|" + b + "|5@|" + QString::number(seconds)
        + "|6@|0|7@||8@||9@|0|10@||11@|" + type + "|12@|" + trunk + "|13@|\r\n")
        .toLatin1();
}

QList<CallRecord> withNumber(const QList<CallRecord>& rows, const QString& number)
{
    return e2eRowsWhere(rows, [&](const CallRecord& r) { return r.C4 == number; });
}

// A voice-mail e-mail to mailbox 305 from `caller`, arrived at 3:45 PM or 4:10 PM.
QByteArray voiceMail(const QString& arrival, const QString& caller, int seconds, const QByteArray& wav)
{
    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 ") + arrival,
        QStringLiteral("Number: ") + caller, QStringLiteral("Duration: %1m %2s").arg(seconds / 60).arg(seconds % 60) };
    mail.attachment = wav;
    return mail.build();
}
} // namespace

class TestE2eCallLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void blockOfThreeRecords();
    void splitRecordAndRefusedLines();
    void extensionsMatchWholeItems();
    void callBecomesTheVoiceMessagesRow();
    void transferredCallSharesTheFirstLegsRecording();
    void reconnectsAfterThePeerCloses();

private:
    // Sends bytes to the server over the link and waits until they left.
    void send(const QByteArray& bytes);
    // Expects exactly one row of `number` in `Records` and the same row in the
    // day table, with the values of `expected` (a new row's CNP is not known: an
    // empty one is not compared).
    void verifyRow(const QString& number, CallRecord expected, CallRecord* stored = nullptr);
    CallRecord row(const QString& c1, const QString& c2, const QString& c3, const QString& c4, const QString& c5,
        const QString& c6, const QString& c7, const QString& c8, const QString& c9, const QString& c10, bool c11,
        const QString& c12) const;

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    QTcpServer m_peer; // the call-accounting program
    QTcpSocket* m_link = nullptr; // the server program's connection to it
    quint16 m_smtpPort = 0;
    QStringList m_texts;
    CallRecord m_message1; // stored from the 3:45 PM voice mail
    CallRecord m_message2; // stored from the 4:10 PM voice mail
};

CallRecord TestE2eCallLink::row(const QString& c1, const QString& c2, const QString& c3, const QString& c4,
    const QString& c5, const QString& c6, const QString& c7, const QString& c8, const QString& c9, const QString& c10,
    bool c11, const QString& c12) const
{
    CallRecord r;
    r.C1 = c1;
    r.C2 = c2;
    r.C3 = c3;
    r.C4 = c4;
    r.C5 = c5;
    r.C6 = c6;
    r.C7 = c7;
    r.C8 = c8;
    r.C9 = c9;
    r.C10 = c10;
    r.C11 = c11;
    r.C12 = c12;
    return r;
}

void TestE2eCallLink::initTestCase()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    m_texts = m_probe->messageTexts();
    QVERIFY(m_texts.size() > 51);
    for (int i : { 7, 8, 9, 10, 51 }) {
        QVERIFY(!m_texts.at(i).isEmpty());
    }

    QVERIFY(m_peer.listen(QHostAddress::LocalHost, 0));
    m_smtpPort = E2e::freePort();
    QVERIFY(m_smtpPort != 0);
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_smtpPort, m_peer.serverPort()));
        QVERIFY(s.SetParam_Boolean(QString(IncomingCall), true));
        QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
        QVERIFY(s.SetParam_Boolean(QString(InternCall), true));
        QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 5));
        QVERIFY(s.SetParam_Integer(QString(MinimRecordingTime), 5));
        QVERIFY(s.SetParam_Boolean(QString(WavFileDuration), true));
        QVERIFY(s.SetParam_Integer(QString(SearchM), 90));
        QVERIFY(s.SetParam_Integer(QString(SearchP), 90));
        QVERIFY(s.SetParam_Integer(QString(SearchFactor), 6));
        QVERIFY(s.SetParam_Integer(QString(MaximDurationSearch), 15));
        QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), true));
        QVERIFY(s.SetParam_Boolean(QString(MultipleRecords), false));
        QVERIFY(s.SetParam_Boolean(QString(MonitorCTI), false));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY2(seed.addMailbox(QStringLiteral("305"), QStringLiteral("305")), qPrintable(seed.error()));
        QVERIFY2(seed.addMailbox(QStringLiteral("201"), QStringLiteral("201")), qPrintable(seed.error()));
        // Extension 411 rings in mailbox 410.
        QVERIFY2(seed.addMailbox(QStringLiteral("410"), QStringLiteral("410,411")), qPrintable(seed.error()));
    }

    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    // The start-up opens the link at once.
    QTRY_VERIFY2_WITH_TIMEOUT(m_peer.hasPendingConnections(),
        "awaited the server's link to connect to the call-accounting peer; no connection came", E2e::EventWaitMs);
    m_link = m_peer.nextPendingConnection();
    QVERIFY(m_link);

    // Two voice messages of mailbox 305, stored before any call arrives: 15:43:55
    // for 65 s, and 16:07:00 for 180 s.
    const QByteArray wav1 = IntakeTest::wavBytes(65);
    const QByteArray wav2 = IntakeTest::wavBytes(180);
    QString sent = E2e::sendMail(m_smtpPort, QStringLiteral("305@pbx.local"),
        voiceMail(QStringLiteral("3:45 PM"), QStringLiteral("07441"), 65, wav1));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    sent = E2e::sendMail(m_smtpPort, QStringLiteral("305@pbx.local"),
        voiceMail(QStringLiteral("4:10 PM"), QStringLiteral("0722333444"), 180, wav2));
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    QTRY_COMPARE_WITH_TIMEOUT(
        withNumber(m_probe->dayRecords(Day), QStringLiteral("0722333444")).size(), 1, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        withNumber(m_probe->dayRecords(Day), QStringLiteral("07441")).size(), 1, E2e::EventWaitMs);
    m_message1 = withNumber(m_probe->records(), QStringLiteral("07441")).value(0);
    m_message2 = withNumber(m_probe->records(), QStringLiteral("0722333444")).value(0);
    QCOMPARE(m_message1.C2, QStringLiteral("15:43:55"));
    QCOMPARE(m_message1.C10, QStringLiteral("0"));
    QCOMPARE(m_message2.C2, QStringLiteral("16:07:00"));
    QCOMPARE(m_message2.C7, QStringLiteral("00:03:00"));
    QVERIFY(!m_message1.C9.isEmpty() && !m_message2.C9.isEmpty());
}

void TestE2eCallLink::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
}

void TestE2eCallLink::cleanupTestCase()
{
    if (!m_server) {
        return;
    }
    // An orderly close, and no sanitizer report on the way.
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    QVERIFY(!QDir(m_folder->paths().MessagesPath + QStringLiteral("Failed")).exists());
}

void TestE2eCallLink::send(const QByteArray& bytes)
{
    QVERIFY(m_link && m_link->state() == QAbstractSocket::ConnectedState);
    QCOMPARE(m_link->write(bytes), qint64(bytes.size()));
    m_link->flush();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->bytesToWrite(), qint64(0), E2e::EventWaitMs);
}

void TestE2eCallLink::verifyRow(const QString& number, CallRecord expected, CallRecord* stored)
{
    QTRY_COMPARE_WITH_TIMEOUT(withNumber(m_probe->dayRecords(Day), number).size(), 1, E2e::EventWaitMs);
    const QList<CallRecord> rolling = withNumber(m_probe->records(), number);
    QCOMPARE(rolling.size(), 1);
    const CallRecord actual = rolling.constFirst();
    QVERIFY(!actual.CNP.isEmpty());
    if (expected.CNP.isEmpty()) {
        expected.CNP = actual.CNP;
    }
    QCOMPARE(actual, expected);
    // The day table holds the very same row.
    QCOMPARE(withNumber(m_probe->dayRecords(Day), number).constFirst(), actual);
    if (stored) {
        *stored = actual;
    }
}

void TestE2eCallLink::blockOfThreeRecords()
{
    // One send, three records: outgoing, incoming to an extension of mailbox 410, internal.
    send(smdr("09:00:00", "201", "0211234567", 45, "1", "1") + smdr("09:05:00", "0744555666", "411", 120, "2", "2")
        + smdr("09:10:00", "305", "201", 30, "3", ""));

    const QString& outgoing = m_texts.at(7);
    const QString& incoming = m_texts.at(8);
    const QString& internal = m_texts.at(9);
    verifyRow(
        "0211234567", row(Day, "09:00:00", "201", "0211234567", "1", "00:00:45", "", outgoing, "", "2", false, ""));
    verifyRow(
        "0744555666", row(Day, "09:05:00", "410", "0744555666", "2", "00:02:00", "", incoming, "", "1", false, ""));
    verifyRow("201", row(Day, "09:10:00", "305", "201", "", "00:00:30", "", internal, "", "3", false, ""));
}

void TestE2eCallLink::splitRecordAndRefusedLines()
{
    // A line without the record tag, then a call of an extension that no mailbox
    // admits, then a record that arrives in two sends with a pause between.
    send("|1@|2017-03-05|2@|11:20:00|3@|305|4@|0799999999|5@|40|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n");
    send(smdr("11:30:00", "999", "0788888888", 40, "1", "1"));
    const QByteArray split = smdr("11:00:00", "0733000111", "305", 50, "2", "4");
    const qsizetype cut = split.indexOf("|4@|") + 2;
    send(split.left(cut));
    QTest::qWait(300);
    send(split.mid(cut));

    // Records are taken in order: once the split record is stored, the others were seen.
    verifyRow("0733000111",
        row(Day, "11:00:00", "305", "0733000111", "4", "00:00:50", "", m_texts.at(8), "", "1", false, ""));
    QCOMPARE(withNumber(m_probe->records(), "0799999999").size(), 0);
    QCOMPARE(withNumber(m_probe->records(), "0788888888").size(), 0);
    QCOMPARE(withNumber(m_probe->dayRecords(Day), "0788888888").size(), 0);
    QCOMPARE(e2eRowsWhere(m_probe->records(), [](const CallRecord& r) { return r.C3.contains("999"); }).size(), 0);
    // The refused call left its event line: "mailbox not active" for 999.
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(m_texts.at(51) + QStringLiteral(" : 999")),
        qPrintable(m_server->awaitedLine(m_texts.at(51) + QStringLiteral(" : 999"))), E2e::EventWaitMs);
    // Two messages, three calls of the block and the split record: nothing else.
    QCOMPARE(m_probe->records().size(), 6);
    QCOMPARE(m_probe->dayRecords(Day).size(), 6);
}

void TestE2eCallLink::extensionsMatchWholeItems()
{
    // Extensions 5, 30, 05 and 3 are parts of mailbox 305's list "305", not items
    // of it: each is its own mailbox, which is not admitted.
    const int before = int(m_probe->records().size());
    const QStringList extensions{ "5", "30", "05", "3" };
    QByteArray block;
    for (const QString& extension : extensions) {
        block += smdr("12:00:00", extension, "02100000" + extension, 40, "1", "1");
    }
    send(block);
    for (const QString& extension : extensions) {
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server->printedLineEndingWith(m_texts.at(51) + QStringLiteral(" : ") + extension), E2e::EventWaitMs);
    }
    for (const QString& extension : extensions) {
        QCOMPARE(withNumber(m_probe->records(), "02100000" + extension).size(), 0);
        QCOMPARE(withNumber(m_probe->dayRecords(Day), "02100000" + extension).size(), 0);
    }
    QCOMPARE(int(m_probe->records().size()), before);
}

void TestE2eCallLink::callBecomesTheVoiceMessagesRow()
{
    // The caller's call to 305 at 15:43:50 with 64 s of talk is the 65 s message of 15:43:55.
    send(smdr("15:43:50", "07441", "305", 64, "2", "9"));

    CallRecord expected = m_message1;
    expected.C2 = QStringLiteral("15:43:50");
    expected.C4 = QStringLiteral("07441");
    expected.C5 = QStringLiteral("9");
    expected.C6 = QStringLiteral("00:01:04");
    expected.C8 = m_texts.at(8);
    expected.C10 = QStringLiteral("1");
    QTRY_COMPARE_WITH_TIMEOUT(
        withNumber(m_probe->dayRecords(Day), "07441").value(0).C10, QStringLiteral("1"), E2e::EventWaitMs);
    // The message's own row, with its recording, length, kind and id: no new row.
    verifyRow("07441", expected);
    QCOMPARE(m_probe->records().size(), 6);
}

void TestE2eCallLink::transferredCallSharesTheFirstLegsRecording()
{
    // Leg A reaches 305 at 16:07:00 and is the 180 s message's call; leg B, the
    // same caller on the same trunk put through to 201 at 16:07:40, talks 120 s.
    send(smdr("16:07:00", "0722333444", "305", 175, "2", "5") + smdr("16:07:40", "0722333444", "201", 120, "2", "5"));

    const QString number = QStringLiteral("0722333444");
    QTRY_COMPARE_WITH_TIMEOUT(withNumber(m_probe->dayRecords(Day), number).size(), 2, E2e::EventWaitMs);
    const QList<CallRecord> rows = withNumber(m_probe->records(), number);
    QCOMPARE(rows.size(), 2);

    CallRecord legA = m_message2;
    legA.C4 = number;
    legA.C5 = QStringLiteral("5");
    legA.C6 = QStringLiteral("00:02:55");
    legA.C8 = m_texts.at(8);
    legA.C10 = QStringLiteral("1");
    QCOMPARE(rows.at(0), legA);

    const CallRecord& legB = rows.at(1);
    CallRecord expectedB = row(Day, "16:07:40", "201 (305)", number, "5", "00:02:00", "00:03:00",
        QStringLiteral("* ") + m_texts.at(8), m_message2.C9, "1", true, ".wav");
    expectedB.CNP = legB.CNP;
    QCOMPARE(legB, expectedB);
    QVERIFY(legB.CNP != legA.CNP);

    const QList<CallRecord> day = withNumber(m_probe->dayRecords(Day), number);
    QCOMPARE(day.at(0), legA);
    QCOMPARE(day.at(1), legB);
    // The shared recording stays one audio row of mailbox 305.
    QVERIFY(!m_probe->audio(Day, QStringLiteral("305"), m_message2.C9).isEmpty());
    QCOMPARE(m_probe->records().size(), 7);
}

void TestE2eCallLink::reconnectsAfterThePeerCloses()
{
    QVERIFY(m_link);
    // One connection so far: the one that carried everything above.
    QVERIFY(!m_peer.hasPendingConnections());
    m_link->disconnectFromHost();
    if (m_link->state() != QAbstractSocket::UnconnectedState) {
        QVERIFY(m_link->waitForDisconnected(E2e::EventWaitMs));
    }
    m_link->deleteLater();
    m_link = nullptr;

    // The link retries on its own, 30 s after the drop.
    QTRY_VERIFY2_WITH_TIMEOUT(m_peer.hasPendingConnections(),
        "awaited the server's link to connect to the call-accounting peer; no connection came", E2e::EventWaitMs);
    m_link = m_peer.nextPendingConnection();
    QVERIFY(m_link);
    send(smdr("17:00:00", "201", "0219999000", 33, "1", "1"));
    verifyRow("0219999000",
        row(Day, "17:00:00", "201", "0219999000", "1", "00:00:33", "", m_texts.at(7), "", "2", false, ""));
    QCOMPARE(m_probe->records().size(), 8);
}

QTEST_GUILESS_MAIN(TestE2eCallLink)
#include "tst_e2e_calllink.moc"
