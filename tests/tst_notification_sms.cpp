/*
 * Tests SmsSender on its own. Each test builds a NotificationRow by hand, calls TrimiteSMS with a
 * completion callback and, where a gateway is needed, starts notify_sms_gateway.py, which writes
 * the bytes of its n-th connection to connN.bin in an output folder. The tests compare those bytes
 * with text encoded through Qt's Windows-1250 converter, check that the sender's socket is closed
 * afterwards, and check the boolean passed to the callback. That boolean is true for a row that is
 * done and false when the gateway cannot be reached. A fake clock fixes the row's age, and a
 * temporary program folder supplies the store and main database the sender uses.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "SmsSender.h"
#include "TestSupport.h"
#include "Translation.h"
#include "notify_peers.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

// The SMS side against a Python TCP server playing the gateway: the bytes on the
// wire, one connection per row, and a gateway that is down.
class TestNotificationSms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void doneWithoutConnecting_data();
    void doneWithoutConnecting();
    void linesOnTheWire_data();
    void linesOnTheWire();
    void eachRowHasItsOwnConnection();
    void gatewayDown();

private:
    NotificationRow row(const QString& type, const QString& ext, const QString& numbers) const;
    std::optional<bool> send(const NotificationRow& r);
    QByteArray connection(const QString& dir, int n);
    static QByteArray cp1250(const QString& s);

    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RuntimeOptions> m_options;
    RuntimeGlobals m_globals;
    std::unique_ptr<SmsSender> m_sms;
    QTemporaryDir m_work;
};

// Used as P[8] when a row has a file extension, and as the id under which linesOnTheWire stores
// the fax file for the sender to find.
static const QString RecordingId = QStringLiteral("2024030510000512345678");

void TestNotificationSms::initTestCase() { EventLog::instance().setEcho(false); }

void TestNotificationSms::init()
{
    // The clock starts at 10:05:00, so rows built by row() are 40 s old.
    m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 5), QTime(10, 5, 0)));
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QString error;
    // The connection is opened by name only; the returned handle is not kept, and cleanup closes
    // it by the same name.
    QVERIFY2(Database::open(QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(),
                            Database::OpenMode::OpenExisting, &error)
                 .isOpen(),
             qPrintable(error));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_translator = std::make_unique<Translator>();
    m_translator->LanguageIndex = 0; // Romanian: letters outside ASCII
    m_translator->fillMessageTexts();
    m_options = std::make_unique<RuntimeOptions>();
    // SMS is on for every test unless a test switches it off; the user and password reach the wire
    // only where SMSAuthentification is turned on.
    m_options->SMSNotification = true;
    m_options->SMSServer = QStringLiteral("127.0.0.1");
    m_options->SMSUser = QStringLiteral("usr");
    m_options->SMSPassword = QStringLiteral("pw");
    m_globals = RuntimeGlobals();
    m_sms = std::make_unique<SmsSender>(*m_store, m_globals, *m_options, *m_translator);
    // A short connect wait keeps the closed-port cases quick.
    m_sms->setConnectWaitMs(300);
    QVERIFY(m_work.isValid());
    EventLog::instance().clear();
}

void TestNotificationSms::cleanup()
{
    // The sender goes first because it holds references to the store, globals, options and
    // translator.
    m_sms.reset();
    m_store.reset();
    m_translator.reset();
    Database::close(QString::fromLatin1(Database::MainConnection));
    m_folder.reset();
    m_scoped.reset();
    m_clock.reset();
}

NotificationRow TestNotificationSms::row(const QString& type, const QString& ext, const QString& numbers) const
{
    // A 40-second-old row with fixed call details; the caller can still override fields before
    // sending.
    NotificationRow r;
    r.rowId = 1;
    r.C0 = QStringLiteral("2024030510000500000000001");
    r.C2 = numbers;
    r.C3 = Clock::instance().now().addSecs(-40);
    r.P[1] = QStringLiteral("2024-03-05");
    r.P[2] = QStringLiteral("10:00:05");
    r.P[3] = QStringLiteral("201 (305)");
    r.P[4] = QStringLiteral("0721000111");
    r.P[5] = QStringLiteral("7");
    r.P[6] = QStringLiteral("00:02:10");
    r.P[7] = QStringLiteral("00:02:40");
    // Only a row with an extension names a file, so rows without one carry no recording id.
    r.P[8] = ext.isEmpty() ? QString() : RecordingId;
    r.P[9] = type;
    r.P[10] = ext;
    return r;
}

std::optional<bool> TestNotificationSms::send(const NotificationRow& r)
{
    // Turns the callback into a return value: nullopt means no completion arrived within 60 s,
    // otherwise it is the value the sender reported.
    std::optional<bool> result;
    m_sms->TrimiteSMS(r, [&](bool done) { result = done; });
    if (!QTest::qWaitFor([&]() { return result.has_value(); }, 60000)) {
        return std::nullopt;
    }
    return result;
}

// What the gateway received on connection n, once the client has closed it.
QByteArray TestNotificationSms::connection(const QString& dir, int n)
{
    const QString path = dir + QStringLiteral("/conn%1.bin").arg(n);
    if (!QTest::qWaitFor([&]() { return QFile::exists(path); }, 30000)) {
        // No expected byte string equals this marker, so a missing connection shows up in the
        // comparison output.
        return QByteArrayLiteral("<no connection>");
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The code page through Qt's own converter, independent of the sender's table.
QByteArray TestNotificationSms::cp1250(const QString& s)
{
    QStringEncoder encoder("windows-1250");
    // Empty when the codec is unavailable; linesOnTheWire catches that before comparing.
    return encoder.isValid() ? QByteArray(encoder.encode(s)) : QByteArray();
}

void TestNotificationSms::doneWithoutConnecting_data()
{
    QTest::addColumn<bool>("notification");
    QTest::addColumn<int>("ageSeconds");
    // Both cases must report done without using the network: notification switched off, and a row
    // 31 minutes old.
    QTest::newRow("notification off") << false << 40;
    QTest::newRow("expired row") << true << 31 * 60;
}

void TestNotificationSms::doneWithoutConnecting()
{
    QFETCH(bool, notification);
    QFETCH(int, ageSeconds);
    m_options->SMSNotification = notification;
    // A closed port makes any connect fail, so a true result can only come from skipping the send.
    m_options->SMSPort = QString::number(NotifyPeer::closedPort());
    NotificationRow r = row(QStringLiteral("1"), QString(), QStringLiteral("0721"));
    r.C3 = Clock::instance().now().addSecs(-ageSeconds);
    std::optional<bool> result;
    m_sms->TrimiteSMS(r, [&](bool done) { result = done; });
    // Checked right after the call without waiting: completion is reported before TrimiteSMS
    // returns.
    QVERIFY(result.has_value());
    QVERIFY(*result);
    QCOMPARE(m_sms->SMSClient.SocketState(), ssClosed);
}

void TestNotificationSms::linesOnTheWire_data()
{
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("wire"); // decoded; compared as Windows-1250 bytes

    const QString head = QStringLiteral("Data: 2024-03-05|Ora: 10:00:05|");
    const QString voice = head
        + QStringLiteral("Tip: Mesaj vocal|Interior: 201 (305)|Număr apelant: 0721000111|Durată înregistrare: 00:02:40");
    // With login, each line becomes number, user, password and then the text; both numbers of
    // 0721;0722 get the same text.
    QTest::newRow("voice message, login, two numbers")
        << true << "0" << ".wav" << "0721;0722" << "0721000111"
        << QStringLiteral("0721,usr,pw,%1\r\n0722,usr,pw,%1\r\n").arg(voice);
    // The stored file has 2000 bytes and is reported as 2.00 KB, so a kilobyte counts 1000 bytes
    // here.
    QTest::newRow("fax without login: size of the stored file")
        << false << "2" << ".tif" << "0733" << "0721000111"
        << QStringLiteral("0733,") + head
            + QStringLiteral("Tip: Apel ieşire|Interior: 201 (305)|Număr apelat: 0721000111|Durată convorbire: "
                             "00:02:10|Tip fişier: TIF|Mărime fişier: 2.00 KB\r\n");
    // The empty entries in ,0744, are skipped, leaving one line.
    QTest::newRow("incoming call without audio")
        << false << "1" << "" << ",0744," << "0721000111"
        << QStringLiteral("0744,") + head
            + QStringLiteral("Tip: Apel intrare|Interior: 201 (305)|Număr apelant: 0721000111|Durată convorbire: "
                             "00:02:10|Durată înregistrare: 00:02:40\r\n");
    // Each CR and each LF in the numbers and the caller becomes a space, so 07\r\n44 turns into 07
    // 44 and everything stays on one line; the comma in the caller is kept.
    QTest::newRow("line breaks cannot forge a line")
        << true << "1" << "" << "07\r\n44" << "0721\r\n9999,x"
        << QStringLiteral("07  44,usr,pw,") + head
            + QStringLiteral("Tip: Apel intrare|Interior: 201 (305)|Număr apelant: 0721  9999,x|Durată convorbire: "
                             "00:02:10|Durată înregistrare: 00:02:40\r\n");
    // Type 3 and an empty number list both give a connection that carries no bytes, and the send
    // still reports done.
    QTest::newRow("internal call: connection without lines") << true << "3" << "" << "0721" << "0721000111" << "";
    QTest::newRow("no numbers: connection without lines") << true << "1" << "" << "" << "0721000111" << "";
}

void TestNotificationSms::linesOnTheWire()
{
    QFETCH(bool, auth);
    QFETCH(QString, type);
    QFETCH(QString, ext);
    QFETCH(QString, numbers);
    QFETCH(QString, caller);
    QFETCH(QString, wire);

    // Only the fax case needs a file in the store, registered under mailbox 305 and RecordingId so
    // its size can be measured.
    if (ext == QLatin1String(".tif")) {
        const QString fax = m_work.filePath(QStringLiteral("fax.tif"));
        QFile f(fax);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(2000, 'F')) == 2000);
        f.close();
        QVERIFY(m_store->appendAudio(QStringLiteral("2024-03-05"), QStringLiteral("305"), RecordingId, fax));
    }
    // Each data row gets its own folder, named from the hash of its tag, so connection files from
    // earlier rows are never read.
    const QString outdir = m_work.filePath(QStringLiteral("gw-%1").arg(qHash(QString::fromUtf8(QTest::currentDataTag()))));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer gateway;
    QVERIFY2(gateway.start(QStringLiteral("notify_sms_gateway.py"), { QStringLiteral("--outdir"), outdir }),
             qPrintable(gateway.error()));
    m_options->SMSPort = QString::number(gateway.port());
    m_options->SMSAuthentification = auth;

    NotificationRow r = row(type, ext, numbers);
    r.P[4] = caller;
    const std::optional<bool> result = send(r);
    QVERIFY(result.has_value());
    QVERIFY(*result);
    QCOMPARE(m_sms->SMSClient.SocketState(), ssClosed);

    const QByteArray expected = cp1250(wire);
    // An empty encoding of a non-empty expectation fails here instead of matching an empty
    // connection.
    QVERIFY(wire.isEmpty() || !expected.isEmpty());
    QCOMPARE(connection(outdir, 1), expected);
    // Exactly one connection per row.
    QVERIFY(!QFile::exists(outdir + QStringLiteral("/conn2.bin")));
    // The size was measured on a copy that is gone again.
    QVERIFY(QDir(m_folder->paths().TempPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestNotificationSms::eachRowHasItsOwnConnection()
{
    const QString outdir = m_work.filePath(QStringLiteral("gw-rows"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer gateway;
    QVERIFY2(gateway.start(QStringLiteral("notify_sms_gateway.py"), { QStringLiteral("--outdir"), outdir }),
             qPrintable(gateway.error()));
    m_options->SMSPort = QString::number(gateway.port());
    m_options->SMSAuthentification = false;

    NotificationRow first = row(QStringLiteral("1"), QString(), QStringLiteral("0701"));
    NotificationRow second = row(QStringLiteral("1"), QString(), QStringLiteral("0702"));
    second.P[2] = QStringLiteral("11:00:00");
    // value_or(false) turns a timeout into a failure.
    QVERIFY(send(first).value_or(false));
    QVERIFY(send(second).value_or(false));

    const QByteArray one = connection(outdir, 1);
    const QByteArray two = connection(outdir, 2);
    // Each connection has one line, and the second carries its own time, so nothing of the first
    // row was sent again.
    QVERIFY(one.startsWith("0701,") && one.endsWith("\r\n") && one.count('\n') == 1);
    QVERIFY(two.startsWith("0702,") && two.contains("Ora: 11:00:00") && two.count('\n') == 1);
}

void TestNotificationSms::gatewayDown()
{
    m_options->SMSPort = QString::number(NotifyPeer::closedPort());
    // The connection is refused: the callback gets false and the socket is closed again.
    const std::optional<bool> result = send(row(QStringLiteral("1"), QString(), QStringLiteral("0721")));
    QVERIFY(result.has_value());
    QVERIFY(!*result);
    QCOMPARE(m_sms->SMSClient.SocketState(), ssClosed);

    // A port that is no number cannot be reached either.
    m_options->SMSPort = QStringLiteral("not-a-port");
    const std::optional<bool> again = send(row(QStringLiteral("1"), QString(), QStringLiteral("0721")));
    // This fails the same way, with false rather than a timeout.
    QVERIFY(again.has_value());
    QVERIFY(!*again);
}

// Runs without a GUI application; qWaitFor spins the event loop the sender's socket needs.
QTEST_GUILESS_MAIN(TestNotificationSms)
#include "tst_notification_sms.moc"
