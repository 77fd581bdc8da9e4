// End to end: the real server program on the simulated exchange (the two
// environment variables), driven through the exchange's control port. A UDP
// client on loopback asks for calls; a monitored external call is recorded and
// logged; the call-accounting program's own record of that extension is
// dropped; the recorder's drop joins the logged call.

#include "Conversions.h"
#include "E2eSupport.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "IntakeTestSupport.h"
#include "SettingKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <memory>

namespace {
// Starts the real server against the simulated exchange with seeded settings, then drives it from
// three sides: UDP dial datagrams sent to m_portVM, text commands and journal reads on the
// exchange's control socket, and accounting lines written on the TCP link the server opens to
// m_peer. initTestCase seeds the program folder, sets the two environment variables only while the
// server starts, accepts the link and checks the start-up journal. The test functions then share
// that one server, link and control connection, so the exchange journal and the stored rows build
// up across them. Results are read back through E2eProbe (stored rows, day tables, audio) and
// through the server's printed output. cleanupTestCase stops the server and checks that the dial
// port can be bound again.
const QByteArray Example = "^C_DIAL[1]202[2]555[3]VMRavik-CTI[4]";
// The answer expected for Example: the same extension and number fields, DIALOK in place of DIAL,
// and ^E in place of the service name and [4].
const QByteArray ExampleReply = "^C_DIALOK[1]202[2]555[3]^E";
} // namespace

class TestE2eTelephony : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void dialRequestIsAnswered_data();
    void dialRequestIsAnswered();
    void badDialRequestsGetNothing_data();
    void badDialRequestsGetNothing();
    void recordedCall();

private:
    // One command on the control port; its answer lines.
    QStringList ask(const QString& command);
    QStringList journal();
    int journalCount(const QString& prefix);
    // Sends `datagram` from a socket bound to `from` to the dial service.
    std::unique_ptr<QUdpSocket> sendDial(const QByteArray& datagram, const QString& from = QStringLiteral("127.0.0.1"));
    void sendLink(const QByteArray& bytes);

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    QTcpServer m_peer; // the call-accounting program
    // Null until initTestCase takes it from m_peer; nextPendingConnection makes m_peer the
    // socket's parent, so it is never deleted here. sendLink checks it before writing.
    QTcpSocket* m_link = nullptr;
    QTcpSocket m_control; // the exchange's control port
    // Seeded as the first value of setPorts; the same number is awaited as the SMTP port and
    // targeted by the dial datagrams.
    quint16 m_portVM = 0;
    // Index 8 is compared with the recorded call's C8, so initTestCase requires that entry to
    // exist and be non-empty.
    QStringList m_texts;
};

void TestE2eTelephony::initTestCase()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Audio Records")));
    m_probe = std::make_unique<E2eProbe>(m_folder->paths());
    m_texts = m_probe->messageTexts();
    QVERIFY(m_texts.size() > 8 && !m_texts.at(8).isEmpty());
    // Port 0 lets the system choose; the chosen port is then seeded as the peer's port, so the
    // server connects back here.
    QVERIFY(m_peer.listen(QHostAddress::LocalHost, 0));
    m_portVM = E2e::freePort();
    const quint16 controlPort = E2e::freePort();
    // Two separate freePort calls can return the same number, and a zero means no port was found;
    // either case stops the run here.
    QVERIFY(m_portVM != 0 && controlPort != 0 && controlPort != m_portVM);
    {
        // The seed lives in its own block, so it is destroyed before the server starts on the same
        // folder.
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(m_portVM, m_peer.serverPort()));
        QVERIFY(s.SetParam_Boolean(QString(IncomingCall), true));
        QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
        QVERIFY(s.SetParam_Boolean(QString(InternCall), true));
        QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 1));
        QVERIFY(s.SetParam_Integer(QString(MinimRecordingTime), 1));
        QVERIFY(s.SetParam_Boolean(QString(WavFileDuration), true));
        QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), false));
        QVERIFY(s.SetParam_Boolean(QString(MultipleRecords), false));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(MonitorCTI), true));
        // This value comes back as the number dialled when the recorder is added (Dial:Line201:130
        // in recordedCall).
        QVERIFY(s.SetParam_String(QString(StartRecording), QStringLiteral("130")));
        QVERIFY(s.SetParam_String(lineCti(QStringLiteral("201")), QStringLiteral("Line201")));
        QVERIFY(s.SetParam_String(lineCti(QStringLiteral("202")), QStringLiteral("Line202")));
        // The simulation offers only Line201 and Line202, so extension 203 maps to a line that
        // does not exist; this is the unbound extension row in badDialRequestsGetNothing.
        QVERIFY(s.SetParam_String(lineCti(QStringLiteral("203")), QStringLiteral("NoSuchLine")));
        // 305 gets a mailbox but no line mapping; recordedCall sends it as the unmonitored record
        // that must still be logged.
        for (const char* box : { "201", "202", "203", "305" }) {
            QVERIFY2(seed.addMailbox(QString::fromLatin1(box), QString::fromLatin1(box)), qPrintable(seed.error()));
        }
    }

    // The variables are unset right after start(), whether or not it succeeded, so nothing later
    // in this process sees them.
    qputenv("ORVENDAL_SIMULATED_LINES", "Line201, Line202");
    qputenv("ORVENDAL_SIMULATED_EXCHANGE", QByteArray::number(controlPort));
    m_server = std::make_unique<E2eServer>(*m_folder);
    const bool started = m_server->start();
    qunsetenv("ORVENDAL_SIMULATED_LINES");
    qunsetenv("ORVENDAL_SIMULATED_EXCHANGE");
    QVERIFY2(started, qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(m_portVM), qPrintable(m_server->error() + "\n" + m_server->output()));
    QTRY_VERIFY2_WITH_TIMEOUT(m_peer.hasPendingConnections(),
        "awaited the server's link to connect to the call-accounting peer; no connection came", E2e::EventWaitMs);
    m_link = m_peer.nextPendingConnection();

    m_control.connectToHost(QHostAddress::LocalHost, controlPort);
    QVERIFY2(m_control.waitForConnected(E2e::EventWaitMs), qPrintable(m_control.errorString()));
    // The start-up opened the monitored lines, nothing else.
    QCOMPARE(journal(), QStringList({ "initialize", "Open:Line201:4", "Open:Line202:4" }));
    QCOMPARE(ask("hello"), QStringList{ "error unknown command hello" });
    QCOMPARE(ask("call 7 CONNECTED EXTERNAL 5 1"), QStringList{ "error no line 7" });
}

// Runs after each test function; on failure only the last 12000 bytes of server output are
// printed, to keep the log readable.
void TestE2eTelephony::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
}

void TestE2eTelephony::cleanupTestCase()
{
    if (!m_server) {
        return;
    }
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    // The dial port is closed with the program.
    QUdpSocket probe;
    // Binding the same loopback port works only once no socket holds it, so this fails if the
    // server's dial socket outlived the stop.
    QVERIFY(probe.bind(QHostAddress::LocalHost, m_portVM));
}

// Writes one newline-terminated command and reads its answer lines. A line that does not come
// within EventWaitMs becomes <no answer>, so a silent exchange fails a comparison instead of
// blocking. Only a journal command answered "ok N" reads N more lines; for example, "ok 3" yields
// four entries in all. Every other command returns one line.
QStringList TestE2eTelephony::ask(const QString& command)
{
    m_control.write((command + QLatin1Char('\n')).toUtf8());
    auto line = [this]() -> QString {
        while (!m_control.canReadLine()) {
            if (!m_control.waitForReadyRead(E2e::EventWaitMs)) {
                return QStringLiteral("<no answer>");
            }
        }
        // readLine keeps the newline that canReadLine waited for; chopped(1) drops it.
        return QString::fromUtf8(m_control.readLine()).chopped(1);
    };
    QStringList answer{ line() };
    if (command == QLatin1String("journal") && answer.constFirst().startsWith(QLatin1String("ok "))) {
        const int n = answer.constFirst().mid(3).toInt();
        for (int i = 0; i < n; ++i) {
            answer << line();
        }
    }
    return answer;
}

// Drops the "ok N" header. Any other reply becomes a single "<bad answer>" entry that carries the
// raw text, so comparisons fail and show what came back.
QStringList TestE2eTelephony::journal()
{
    QStringList answer = ask(QStringLiteral("journal"));
    if (!answer.value(0).startsWith(QLatin1String("ok "))) {
        return { QStringLiteral("<bad answer> ") + answer.join(QLatin1Char('|')) };
    }
    answer.removeFirst();
    return answer;
}

// Tests compare counts taken before and after, because the journal keeps entries from all earlier
// test functions.
int TestE2eTelephony::journalCount(const QString& prefix)
{
    int n = 0;
    for (const QString& e : journal()) {
        n += e.startsWith(prefix) ? 1 : 0;
    }
    return n;
}

// Each socket binds to an ephemeral port on `from`, and the caller keeps it to read any reply sent
// back there. It returns null when binding or a full-size send fails.
std::unique_ptr<QUdpSocket> TestE2eTelephony::sendDial(const QByteArray& datagram, const QString& from)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(from), 0)) {
        qWarning("cannot bind %s", qPrintable(from));
        return {};
    }
    if (socket->writeDatagram(datagram, QHostAddress::LocalHost, m_portVM) != datagram.size()) {
        return {};
    }
    return socket;
}

void TestE2eTelephony::sendLink(const QByteArray& bytes)
{
    // A failed check here returns from this helper only, so the caller keeps running. A zero
    // bytesToWrite means the bytes have left this socket, not that the server has read them.
    QVERIFY(m_link && m_link->state() == QAbstractSocket::ConnectedState);
    QCOMPARE(m_link->write(bytes), qint64(bytes.size()));
    m_link->flush();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->bytesToWrite(), qint64(0), E2e::EventWaitMs);
}

void TestE2eTelephony::dialRequestIsAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expectedReply");
    QTest::addColumn<QString>("call");
    // Each row holds a request, the exact reply bytes and the entry the exchange should log. For
    // example, Example makes a MakeCall on Line202, the line seeded for extension 202.
    QTest::newRow("example") << Example << ExampleReply << "MakeCall:Line202:555";
    // A leading plus, a star and a hash pass unchanged into both the reply and the MakeCall entry.
    QTest::newRow("leading plus, star and hash")
        << QByteArray("^C_DIAL[1]202[2]+4021*5#[3]VMRavik-CTI[4]") << QByteArray("^C_DIALOK[1]202[2]+4021*5#[3]^E")
        << "MakeCall:Line202:+4021*5#";
}

void TestE2eTelephony::dialRequestIsAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expectedReply);
    QFETCH(QString, call);
    // The count is taken first because the journal keeps MakeCall entries from earlier rows.
    const int before = journalCount(QStringLiteral("MakeCall:"));
    auto client = sendDial(request);
    QVERIFY(client);
    QTRY_VERIFY2_WITH_TIMEOUT(
        client->hasPendingDatagrams(), "awaited the dial service's answer; none came", E2e::EventWaitMs);
    const QNetworkDatagram reply = client->receiveDatagram();
    QCOMPARE(reply.data(), expectedReply);
    // The reply must come from the dial port itself, not from another socket of the server.
    QCOMPARE(reply.senderPort(), int(m_portVM));
    QCOMPARE(reply.senderAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(journalCount(QStringLiteral("MakeCall:")), before + 1);
    QCOMPARE(journal().filter(QStringLiteral("MakeCall:")).last(), call);
}

void TestE2eTelephony::badDialRequestsGetNothing_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("from");

    // Each row departs from Example in one respect: the sender address, the service name's case,
    // the closing [4], the extension, where ^C_DIAL stands, or characters in the number other than
    // digits with a leading plus, star and hash.
    QTest::newRow("another sender address") << Example << "127.0.0.2";
    QTest::newRow("service name in lower case") << QByteArray("^C_DIAL[1]202[2]555[3]vmravik-cti[4]") << "127.0.0.1";
    QTest::newRow("no [4]") << QByteArray("^C_DIAL[1]202[2]555[3]VMRavik-CTI") << "127.0.0.1";
    QTest::newRow("unbound extension") << QByteArray("^C_DIAL[1]203[2]555[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("injection text") << QByteArray("^C_DIAL[1]201' OR '1'='1[2]555[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("no ^C_DIAL") << QByteArray("C_DIAL[1]202[2]555[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("^C_DIAL not at the start") << QByteArray("x^C_DIAL[1]202[2]555[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("^C_DIAL after the fields") << QByteArray("[1]202[2]555[3]VMRavik-CTI[4]^C_DIAL") << "127.0.0.1";
    QTest::newRow("wait code") << QByteArray("^C_DIAL[1]202[2]W[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("flash code") << QByteArray("^C_DIAL[1]202[2]!R[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("pauses") << QByteArray("^C_DIAL[1]202[2]9,,,123[3]VMRavik-CTI[4]") << "127.0.0.1";
    QTest::newRow("quote and words") << QByteArray("^C_DIAL[1]202[2]555'; DROP[3]VMRavik-CTI[4]") << "127.0.0.1";
    // The explicit length 37 keeps the embedded NUL and the 5 after it; without it the constructor
    // would stop at the NUL.
    QTest::newRow("NUL byte") << QByteArray("^C_DIAL[1]202[2]55\0005[3]VMRavik-CTI[4]", 37) << "127.0.0.1";
    QTest::newRow("plus inside") << QByteArray("^C_DIAL[1]202[2]55+5[3]VMRavik-CTI[4]") << "127.0.0.1";
}

void TestE2eTelephony::badDialRequestsGetNothing()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, from);
    const int before = journalCount(QStringLiteral("MakeCall:"));
    auto bad = sendDial(datagram, from);
    QVERIFY(bad);
    // Datagrams are handled in order: once the good one is answered, the bad one was seen.
    auto good = sendDial(Example);
    QVERIFY(good);
    QTRY_VERIFY2_WITH_TIMEOUT(
        good->hasPendingDatagrams(), "awaited the dial service's answer; none came", E2e::EventWaitMs);
    QCOMPARE(good->receiveDatagram().data(), ExampleReply);
    // The extra 100 ms gives a late answer to the bad socket time to arrive before its absence is
    // checked.
    QTest::qWait(100);
    QVERIFY(!bad->hasPendingDatagrams());
    // Exactly one new MakeCall, the good request's; the bad datagram logged nothing.
    QCOMPARE(journalCount(QStringLiteral("MakeCall:")), before + 1);
}

void TestE2eTelephony::recordedCall()
{
    const QString number = QStringLiteral("0744123456");
    // Date and time together: the call may begin before midnight and end after it.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    // An incoming external call on the monitored line of mailbox 201 connects.
    QElapsedTimer talking;
    talking.start();
    // The control port answers "ok " followed by the call id that the later state commands name.
    const QStringList answer = ask(QStringLiteral("call 0 CONNECTED EXTERNAL 5 ") + number);
    QCOMPARE(answer.size(), 1);
    QVERIFY2(answer.constFirst().startsWith(QLatin1String("ok ")), qPrintable(answer.constFirst()));
    const QString id = answer.constFirst().mid(3);

    // The recording trigger adds the recorder; the call is conferenced with it.
    QTRY_VERIFY2_WITH_TIMEOUT(journal().contains(QStringLiteral("FinishAddParty:Line201")),
        qPrintable(QStringLiteral("awaited FinishAddParty:Line201 in the exchange's journal; it holds: ")
            + journal().join(QLatin1Char(' '))),
        E2e::EventWaitMs);
    const QStringList j = journal();
    // indexOf finds the first BeginAddParty for this number; mid(begin, 4) then requires the four
    // steps to be contiguous and in this order.
    const qsizetype begin = j.indexOf(QStringLiteral("BeginAddParty:Line201:") + number);
    QVERIFY(begin >= 0);
    QCOMPARE(j.mid(begin, 4),
        QStringList({ QStringLiteral("BeginAddParty:Line201:") + number, QStringLiteral("Dial:Line201:130"),
            QStringLiteral("CompleteAddParty:Line201:1"), QStringLiteral("FinishAddParty:Line201") }));

    // It lasts five seconds at least, and on a busy machine longer: the talk time
    // logged lies between, give or take the rounding to seconds.
    QTest::qWait(5000);
    QCOMPARE(ask(QStringLiteral("state ") + id + QStringLiteral(" DISCONNECTED")), QStringList{ "ok" });
    // The upper bound is the elapsed time up to the disconnect plus one second of slack; for
    // example, 5230 ms elapsed gives 00:00:06.230.
    const QTime longest = QTime(0, 0).addMSecs(talking.elapsed() + 1000);
    QCOMPARE(ask(QStringLiteral("state ") + id + QStringLiteral(" IDLE")), QStringList{ "ok" });
    // One second of slack on each side, matching the one taken before the call, keeps a start time
    // stored in whole seconds inside the window.
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // Rows whose C4 equals the number given in the call command.
    auto withNumber = [&](const QList<CallRecord>& rows) {
        return e2eRowsWhere(rows, [&](const CallRecord& r) { return r.C4 == number; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(withNumber(m_probe->records()).size(), 1, E2e::EventWaitMs);
    const CallRecord call = withNumber(m_probe->records()).constFirst();
    const QDateTime start(QDate::fromString(call.C1, QStringLiteral("yyyy-MM-dd")),
        QTime::fromString(call.C2, QStringLiteral("hh:mm:ss")));
    // An unparsable C1 or C2 gives an invalid QDateTime, which the isValid check rejects before
    // the range is compared.
    QVERIFY2(start.isValid() && start >= before && start <= after, qPrintable(call.C1 + QLatin1Char(' ') + call.C2));
    // The call is logged on the day it began.
    const QString callDay = call.C1;
    QTRY_COMPARE_WITH_TIMEOUT(withNumber(m_probe->dayRecords(callDay)).size(), 1, E2e::EventWaitMs);
    QCOMPARE(call.C3, QStringLiteral("201"));
    QCOMPARE(call.C5, QStringLiteral("005"));
    const QTime talk = QTime::fromString(call.C6, QStringLiteral("hh:mm:ss"));
    QVERIFY2(talk.isValid() && talk >= QTime(0, 0, 2) && talk <= longest,
        qPrintable(call.C6 + QStringLiteral(", at most ") + longest.toString(QStringLiteral("hh:mm:ss.zzz"))));
    QCOMPARE(call.C7, QString());
    QCOMPARE(call.C8, m_texts.at(8));
    QCOMPARE(call.C9, QString());
    QCOMPARE(call.C10, QStringLiteral("1"));
    // The day table's row must equal the main row field for field.
    QCOMPARE(withNumber(m_probe->dayRecords(callDay)).constFirst(), call);

    // The call-accounting program's own record of that call is dropped; a record
    // of an unmonitored mailbox sent after it is logged.
    const auto smdr = [&](const QString& a, const QString& b, const QString& trunk) {
        // One accounting line built from the call's day and time and the numbered fields 1 to 13,
        // ending in CR LF; only the two parties and the trunk vary between uses.
        return ("^C_SMDR_|1@|" + callDay + "|2@|" + call.C2 + "|3@|" + a + "|4@|" + b + "|5@|" + QString::number(40)
            + "|6@|0|7@||8@||9@|0|10@||11@|2|12@|" + trunk + "|13@|\r\n")
            .toLatin1();
    };
    // The first line matches the recorded call (its number and mailbox 201); the second is for
    // 305, which has no monitored line.
    sendLink(smdr(number, QStringLiteral("201"), QStringLiteral("5")));
    sendLink(smdr(QStringLiteral("0799000111"), QStringLiteral("305"), QStringLiteral("6")));
    QTRY_COMPARE_WITH_TIMEOUT(
        e2eRowsWhere(m_probe->records(), [](const CallRecord& r) { return r.C4 == "0799000111"; }).size(), 1,
        E2e::EventWaitMs);
    // The server said so before it stored the later record, but what it prints
    // comes through a pipe of its own and may still be on the way.
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->output().contains(EventTexts::text("ID0748").toUtf8()),
        qPrintable(QStringLiteral("awaited the line that drops the exchange's record of the recorded call; "
                                  "the server printed:\n")
            + QString::fromUtf8(m_server->output().right(3000))),
        E2e::EventWaitMs);
    // Still one row for the number in each table: the accounting line for that call added none.
    QCOMPARE(withNumber(m_probe->records()).size(), 1);
    QCOMPARE(withNumber(m_probe->dayRecords(callDay)).size(), 1);

    // The recorder's drop of that call joins its row.
    const int seconds = int(DateTimeToSeconds(talk));
    const QByteArray wav = IntakeTest::wavBytes(seconds);
    const QString base = m_folder->paths().AudioRecordsPath + QStringLiteral("rec0001");
    QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".wav"), wav));
    // The description repeats the row's day, time, extension 201 and duration, which ties the drop
    // to that call. The WAV is written before it.
    QVERIFY(E2e::writeFileAtomically(base + QStringLiteral(".inf"),
        ("DATE=" + callDay + "\r\nTIME=" + call.C2 + "\r\nEXT=201\r\nDURATION=" + call.C6 + "\r\nTRUNK=5\r\n")
            .toLatin1()));
    QTRY_VERIFY2_WITH_TIMEOUT(!withNumber(m_probe->records()).value(0).C9.isEmpty(),
        qPrintable(QStringLiteral("awaited a recording id in the call's row; the row: ")
            + QString::fromUtf8(QScopedArrayPointer<char>(toString(withNumber(m_probe->records()).value(0))).data())),
        E2e::EventWaitMs);
    const CallRecord recorded = withNumber(m_probe->records()).constFirst();
    // The call row unchanged except for the fields the recording fills in. C9 is copied from the
    // result because the server generates the id.
    CallRecord expected = call;
    expected.C7 = call.C6;
    expected.C9 = recorded.C9;
    expected.C11 = true;
    expected.C12 = QStringLiteral(".wav");
    QCOMPARE(recorded, expected);
    QTRY_COMPARE_WITH_TIMEOUT(withNumber(m_probe->dayRecords(callDay)).value(0), expected, E2e::EventWaitMs);
    // The audio stored under the call's day, mailbox 201 and the new id must have the WAV's byte
    // count.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->audio(callDay, QStringLiteral("201"), recorded.C9).size(), wav.size(), E2e::EventWaitMs);
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp; the main runs
// the tests without a GUI application.
QTEST_GUILESS_MAIN(TestE2eTelephony)
#include "tst_e2e_telephony.moc"
