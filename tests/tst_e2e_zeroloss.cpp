// End to end: nothing the real server program received is lost or stored twice
// when it is stopped, killed, meets a passing write failure or a power cut. Mail
// left in Messages/ by a stop is stored at the speed of storage, and a link or any
// entry that is no plain file is set aside into Failed/ without being read.

#include "E2eSupport.h"
#include "IntakeTestSupport.h"

#include "EventTexts.h"
#include "SettingKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTime>
#include <memory>
#include <unistd.h>

namespace {
const QString Day = QStringLiteral("2017-03-05");

QByteArray smdr(const QString& time, const QString& extension, const QString& number, int seconds)
{
    return ("^C_SMDR_|1@|" + Day + "|2@|" + time + "|3@|" + extension + "|4@|" + number + "|5@|"
        + QString::number(seconds) + "|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

QString burstNumber(int i) { return QStringLiteral("0700%1").arg(i, 6, 10, QLatin1Char('0')); }

// A voice mail of 12 s to mailbox 305 from 07441 that arrived on the day at `arrival`.
QByteArray voiceMail(const QString& arrival = QStringLiteral("3:45 PM"))
{
    IntakeTest::Mail mail;
    mail.to = QStringLiteral("305@pbx.local");
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 ") + arrival,
        QStringLiteral("Number: 07441"), QStringLiteral("Duration: 0m 12s") };
    mail.attachment = IntakeTest::wavBytes(12);
    return mail.build();
}

// The description of a recorder drop of mailbox 305 of 12 s at `time` on the day.
QByteArray dropDescription(const QString& time)
{
    return ("EXT=305\r\nDATE=" + Day + "\r\nTIME=" + time + "\r\nDURATION=00:00:12\r\n").toLatin1();
}

QStringList mailFiles(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.msg") }, QDir::Files);
}

// Every entry of `folder` but folders (links to nothing and FIFOs too), by name.
QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Writes `data` to `path`, written a minute ago: a recorder drop has settled.
bool writeSettled(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size()
        && f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

bool symlink(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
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
    void powerCutStoresOnce_data();
    void powerCutStoresOnce();
    void leftoverMailDrainsBesideTheRecorderFolder();
    void linksAndOddFilesGoToFailed();

private:
    // A program folder seeded with free ports, the link pointed at m_peer (when
    // listening) and mailboxes 305 and 201, with an "Audio Records/" folder;
    // startServer() starts the server on it too.
    void seedFolder();
    void startServer();
    void restartServer();
    // Sends the voice mail of 12 s to mailbox 305 (arrived 2017-03-05 3:45 PM).
    void sendVoiceMail();
    // Exactly `items` messages of mailbox 305 from `caller` stored, each once: a
    // row in `Records` and in the day table, an audio row, a count; nothing left
    // to take in (Messages/, Audio Records/) or aside, nothing remembered half-done.
    void verifyStoredOnce(int items = 1, const QString& caller = QStringLiteral("07441"));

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
    seedFolder();
    restartServer();
}

void TestE2eZeroLoss::seedFolder()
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
    // Files are left in Messages/ before a start; the recorder owns its folder,
    // which is there before the server starts.
    QVERIFY(QDir().mkpath(m_folder->paths().MessagesPath));
    QVERIFY(QDir().mkpath(m_folder->paths().AudioRecordsPath));
    m_server = std::make_unique<E2eServer>(*m_folder);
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
    QVERIFY(m_server->printedLineEndingWith(TestSupport::eventTextPart("ID0624", 1)));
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

void TestE2eZeroLoss::verifyStoredOnce(int items, const QString& caller)
{
    // Settled: its files gone, then the record of its store (its rows are written before).
    const AppPaths paths = m_folder->paths();
    QTRY_COMPARE_WITH_TIMEOUT(entriesIn(paths.MessagesPath), QStringList(), E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(entriesIn(paths.AudioRecordsPath), QStringList(), E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"IntakeProgress\"")), qint64(0), E2e::EventWaitMs);
    const QList<CallRecord> rows = m_probe->records();
    QCOMPARE(rows.size(), items);
    QCOMPARE(m_probe->dayRecords(Day), rows);
    QCOMPARE(m_probe->audioRows(Day, QStringLiteral("305")), items);
    for (const CallRecord& row : rows) {
        QCOMPARE(row.C4, caller);
        QVERIFY2(!m_probe->audio(Day, QStringLiteral("305"), row.C9).isEmpty(), qPrintable(row.C9));
    }
    const std::optional<Mailbox> box = m_probe->mailbox(QStringLiteral("305"));
    QVERIFY(box);
    QCOMPARE(box->C4, items);
    QVERIFY(!QFileInfo::exists(paths.MessagesPath + QStringLiteral("Failed")));
    QVERIFY(!QFileInfo::exists(paths.AudioRecordsPath + QStringLiteral("Failed")));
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
    const QString secondTry
        = TestSupport::eventTextPart("ID0675", 2) + "2" + TestSupport::eventTextPart("ID0675", 3) + "5 s";
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->printedLineEndingWith(secondTry), qPrintable(m_server->awaitedLine(secondTry)), E2e::EventWaitMs);
    QVERIFY(m_server->output().contains(TestSupport::eventTextPart("ID0675", 1).toUtf8()));
    QTest::qWait(4000);
    QCOMPARE(m_probe->records().size(), 0);
    QCOMPARE(m_probe->mailbox(QStringLiteral("305"))->C4, 0);
    QCOMPARE(mailFiles(m_folder->paths().MessagesPath).size(), 1);

    // Writable again: stored once, in the same run.
    QVERIFY(readOnly.release());
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->records().size(), 1, E2e::EventWaitMs);
    verifyStoredOnce();
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(TestSupport::eventTextPart("ID0683", 1)),
        qPrintable(m_server->awaitedLine(TestSupport::eventTextPart("ID0683", 1))), E2e::EventWaitMs);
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

void TestE2eZeroLoss::leftoverMailDrainsBesideTheRecorderFolder()
{
    // Left in Messages/ by a stop; the recorder's folder is there, empty.
    seedFolder();
    constexpr int Mails = 30;
    for (int i = 0; i < Mails; ++i) {
        // Arrivals two minutes apart: no message is taken for another's call.
        const QString arrival = QStringLiteral("%1:%2 PM").arg(1 + i / 30).arg(i * 2 % 60, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("MSG%1.msg").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(IntakeTest::writeFile(m_folder->paths().MessagesPath + name, voiceMail(arrival)));
    }

    QElapsedTimer started;
    started.start();
    restartServer();
    // Stored at the speed of storage, not one every intake pause.
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->records().size(), Mails, E2e::EventWaitMs);
    qInfo("%d leftover mails stored %lld ms after the start", Mails, static_cast<long long>(started.elapsed()));
    verifyStoredOnce(Mails);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eZeroLoss::linksAndOddFilesGoToFailed()
{
    seedFolder();
    const AppPaths paths = m_folder->paths();
    const QString drops = paths.AudioRecordsPath;
    const QString elsewhere = m_folder->path() + QStringLiteral("/elsewhere/");
    QVERIFY(QDir().mkpath(elsewhere));
    const QByteArray secret = IntakeTest::wavBytes(20);
    const QByteArray wav = IntakeTest::wavBytes(12);
    const QByteArray mail = voiceMail(QStringLiteral("3:45 PM"));
    QVERIFY(IntakeTest::writeFile(elsewhere + "secret.wav", secret));
    QVERIFY(IntakeTest::writeFile(elsewhere + "b.inf", dropDescription(QStringLiteral("11:00:00"))));
    QVERIFY(IntakeTest::writeFile(elsewhere + "mail.msg", mail));
    // a: its WAV links to a recording elsewhere; b: its description links
    // elsewhere; c: its WAV is a second name of a recording elsewhere.
    QVERIFY(writeSettled(drops + "a.inf", dropDescription(QStringLiteral("10:00:00"))));
    QVERIFY(symlink(elsewhere + "secret.wav", drops + "a.wav"));
    QVERIFY(symlink(elsewhere + "b.inf", drops + "b.inf"));
    QVERIFY(writeSettled(drops + "b.wav", wav));
    QVERIFY(writeSettled(drops + "c.inf", dropDescription(QStringLiteral("12:00:00"))));
    QVERIFY(
        ::link(QFile::encodeName(elsewhere + "secret.wav").constData(), QFile::encodeName(drops + "c.wav").constData())
        == 0);
    // A mail file that links to a mail elsewhere, and a plain drop, which is stored.
    QVERIFY(symlink(elsewhere + "mail.msg", paths.MessagesPath + "MSG1.msg"));
    QVERIFY(writeSettled(drops + "ok.inf", dropDescription(QStringLiteral("13:00:00"))));
    QVERIFY(writeSettled(drops + "ok.wav", wav));

    restartServer();
    const QStringList refusedDrops{ "a.inf", "a.wav", "b.inf", "b.wav", "c.inf", "c.wav" };
    QTRY_COMPARE_WITH_TIMEOUT(entriesIn(drops + "Failed"), refusedDrops, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(entriesIn(paths.MessagesPath + "Failed"), QStringList{ "MSG1.msg" }, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(entriesIn(drops), QStringList(), E2e::EventWaitMs);
    QCOMPARE(entriesIn(paths.MessagesPath), QStringList());

    // Only the plain drop is stored, with its own audio.
    const QList<CallRecord> rows = m_probe->records();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(m_probe->audioRows(Day, QStringLiteral("305")), 1);
    QCOMPARE(m_probe->audio(Day, QStringLiteral("305"), rows.first().C9), wav);
    QCOMPARE(m_probe->mailbox(QStringLiteral("305"))->C4, 1);
    // The links were moved as they are; what they point to is where it was, unchanged.
    QCOMPARE(QFileInfo(drops + "Failed/a.wav").symLinkTarget(), elsewhere + "secret.wav");
    QCOMPARE(QFileInfo(drops + "Failed/b.inf").symLinkTarget(), elsewhere + "b.inf");
    QCOMPARE(QFileInfo(paths.MessagesPath + "Failed/MSG1.msg").symLinkTarget(), elsewhere + "mail.msg");
    QCOMPARE(IntakeTest::readFile(elsewhere + "secret.wav"), secret);
    QCOMPARE(IntakeTest::readFile(elsewhere + "mail.msg"), mail);
    const QString link = EventTexts::text("ID0671");
    QVERIFY(m_server->printedLineEndingWith(EventTexts::text("ID0692").arg(
        "a.wav", EventTexts::text("ID0702").arg("a.wav", link), drops + "Failed/a.wav")));
    QVERIFY(m_server->printedLineEndingWith(
        EventTexts::text("ID0692").arg("MSG1.msg", link, paths.MessagesPath + "Failed/MSG1.msg")));
    QVERIFY(m_server->output().contains(EventTexts::text("ID0702").arg("c.wav", EventTexts::text("ID0673")).toUtf8()));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eZeroLoss::powerCutStoresOnce_data()
{
    QTest::addColumn<bool>("drop"); // a recorder drop, else a mail
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("exitStep"); // the program ends after that step of storing (0: none)
    QTest::addColumn<QString>("cutAt"); // else the power is cut there (PowerCutShim)
    QTest::addColumn<bool>("undoRemovals"); // removals not yet synced come undone

    QTest::newRow("mail, after its day-log row") << false << 1 << 3 << "" << true;
    QTest::newRow("mail, after its Records row") << false << 1 << 4 << "" << true;
    QTest::newRow("mail, after its file is removed") << false << 1 << 0 << "unlink:.msg" << true;
    QTest::newRow("mail, after its file is removed for good") << false << 1 << 0 << "unlink:.msg" << false;
    QTest::newRow("mail, once the next mail's decision is on the disk")
        << false << 2 << 0 << "sync-after-unlink:.msg" << true;
    QTest::newRow("drop, after its Records row") << true << 1 << 4 << "" << true;
    QTest::newRow("drop, after its files are removed for good") << true << 1 << 0 << "unlink:.wav" << false;
}

void TestE2eZeroLoss::powerCutStoresOnce()
{
    QFETCH(bool, drop);
    QFETCH(int, items);
    QFETCH(int, exitStep);
    QFETCH(QString, cutAt);
    QFETCH(bool, undoRemovals);
    seedFolder();
    const AppPaths paths = m_folder->paths();

    for (int i = 1; i <= items; ++i) {
        const QString time = QStringLiteral("%1:45:00").arg(13 + 2 * i);
        if (drop) {
            const QString base = paths.AudioRecordsPath + QStringLiteral("rec%1").arg(i);
            QVERIFY(writeSettled(base + ".wav", IntakeTest::wavBytes(12)));
            QVERIFY(writeSettled(base + ".inf", dropDescription(time)));
        } else {
            QVERIFY(IntakeTest::writeFile(paths.MessagesPath + QStringLiteral("MSG%1.msg").arg(i),
                voiceMail(QStringLiteral("%1:45 PM").arg(1 + 2 * i))));
        }
    }

    // The seed's main database is on the disk as it is; from now on, what the
    // disk holds of it is kept as it is synced.
    const QString database = QFileInfo(m_folder->mainDatabase()).canonicalFilePath();
    const QString kept = m_folder->path() + QStringLiteral("/synced");
    QVERIFY(QDir().mkpath(kept));
    const QStringList files{ database, database + QStringLiteral("-wal") };
    for (const QString& file : files) {
        if (QFileInfo::exists(file)) {
            QVERIFY(QFile::copy(file, kept + QLatin1Char('/') + QFileInfo(file).fileName()));
        }
    }
    const QStringList folders{ QDir(paths.MessagesPath).canonicalPath(), QDir(paths.AudioRecordsPath).canonicalPath() };
    m_server->setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(POWER_CUT_SHIM));
    m_server->setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
    m_server->setEnvironment(QStringLiteral("ORVENDAL_POWERCUT_FILES"), files.join(QLatin1Char(':')));
    m_server->setEnvironment(QStringLiteral("ORVENDAL_POWERCUT_FOLDERS"), folders.join(QLatin1Char(':')));
    m_server->setEnvironment(QStringLiteral("ORVENDAL_POWERCUT_KEPT"), kept);
    m_server->setEnvironment(QStringLiteral("ORVENDAL_POWERCUT_AT"), cutAt);
    if (exitStep > 0) {
        m_server->setEnvironment(QStringLiteral("ORVENDAL_EXIT_AFTER_STORE_STEP"), QString::number(exitStep));
    }
    restartServer();
    QTRY_VERIFY2_WITH_TIMEOUT(!m_server->isRunning(),
        qPrintable(QStringLiteral("awaited the server's end at the cut; it printed:\n")
            + QString::fromUtf8(m_server->output().right(4000))),
        E2e::EventWaitMs);

    // The power cut: the main database as it was at its last sync, and what was
    // removed from the intake folders since their last sync back in place.
    QFile::remove(database + QStringLiteral("-shm"));
    for (const QString& file : files) {
        QFile::remove(file);
        const QString copy = kept + QLatin1Char('/') + QFileInfo(file).fileName();
        QVERIFY(!QFileInfo::exists(copy) || QFile::copy(copy, file));
    }
    for (qsizetype i = 0; undoRemovals && i < folders.size(); ++i) {
        const QString removed = kept + QStringLiteral("/removed/%1/").arg(i);
        for (const QString& name : entriesIn(removed)) {
            QVERIFY(QFile::rename(removed + name, folders.at(i) + QLatin1Char('/') + name));
        }
    }

    // Started again, every item is stored once.
    m_server->clearEnvironment();
    restartServer();
    // A drop's caller is its mailbox.
    verifyStoredOnce(items, drop ? QStringLiteral("305") : QStringLiteral("07441"));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

QTEST_GUILESS_MAIN(TestE2eZeroLoss)
#include "tst_e2e_zeroloss.moc"
