// End to end: the real server program starts while its main database cannot be
// opened for a passing cause — the disk of the program folder is full, or
// another program holds the database locked (against everybody, or only against
// writers, so that it opens but cannot be written). It says so, tries again with
// a growing pause, and once the cause has passed it starts fully by itself: the
// mail server greets, the link connects, a call record left from the last run
// is taken in once, and a voice mail sent then is stored. A server killed on a
// full disk leaves its lock file behind: the next start takes it over, or waits
// for it, and runs fully once there is room again.

#include "E2eSupport.h"
#include "IntakeTestSupport.h"

#include "CallRecordJournal.h"
#include "Database.h"
#include "EventTexts.h"
#include "SettingKeys.h"
#include "SingleInstance.h"
#include "SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <cerrno>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");
const QString Box = QStringLiteral("305");
const QString LeftNumber = QStringLiteral("0700000042"); // the call record left from the last run
const QString MailNumber = QStringLiteral("07441"); // the caller of the voice mail

int linesContaining(const QByteArray& output, const QByteArray& text)
{
    int n = 0;
    for (const QByteArray& line : output.split('\n')) {
        n += line.contains(text) ? 1 : 0;
    }
    return n;
}
} // namespace

class TestE2eStartRetry : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void startsOnceTheCausePasses_data();
    void startsOnceTheCausePasses();
    void mailPortHeldAtTheStart();
    void killedOnAFullDisk_data();
    void killedOnAFullDisk();

private:
    // The whole program folder on a disk of its own: the binary, room for the
    // second copy's, and 32 MiB to spare. False where it cannot be mounted.
    bool mountProgramFolder();
    // The shipped seed as the main database of a folder on that disk.
    bool copySeedDatabase();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<SmallDisk> m_disk;
    std::unique_ptr<E2eServer> m_server;
    E2eDatabaseLock m_locker; // another program keeping others out of the main database
};

void TestE2eStartRetry::cleanup()
{
    if (QTest::currentTestFailed() && m_server) {
        qWarning("Server output:\n%s", m_server->output().right(12000).constData());
    }
    m_locker.release();
    // The server first: the disk under it is unmounted next, the folder removed last.
    m_server.reset();
    m_disk.reset();
    m_folder.reset();
}

bool TestE2eStartRetry::mountProgramFolder()
{
    const qint64 binary = QFileInfo(TestSupport::binDir() + QStringLiteral("/Orvendal")).size();
    m_disk = std::make_unique<SmallDisk>(m_folder->path(), 2 * binary + (qint64(32) << 20));
    return m_disk->isMounted();
}

bool TestE2eStartRetry::copySeedDatabase()
{
    return QDir(m_folder->path()).mkpath(QStringLiteral("Data"))
        && QFile::copy(TestSupport::seedDatabase(), m_folder->mainDatabase())
        && QFile(m_folder->mainDatabase()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void TestE2eStartRetry::startsOnceTheCausePasses_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said"); // the engine's words for the cause
    QTest::newRow("full disk") << "full disk"
                               << "disk I/O error";
    QTest::newRow("main database locked by another program") << "locked"
                                                             << "database is locked";
    QTest::newRow("another program holds the write lock")
        << "write locked" << TestSupport::eventTextPart("ID0803", 1) + "database is locked";
}

void TestE2eStartRetry::startsOnceTheCausePasses()
{
    QFETCH(QString, cause);
    QFETCH(QString, said);
    const bool fullDisk = cause == QLatin1String("full disk");

    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    if (fullDisk) {
        if (!mountProgramFolder()) {
            QSKIP(qPrintable(m_disk->error()));
        }
        QVERIFY(copySeedDatabase());
    }

    const quint16 smtpPort = E2e::freePort();
    QVERIFY(smtpPort != 0);
    QTcpServer linkPeer;
    QVERIFY(linkPeer.listen(QHostAddress::LocalHost, 0));
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(smtpPort, linkPeer.serverPort()));
        QVERIFY(s.SetParam_Boolean(QString(OutgoingCall), true));
        QVERIFY(s.SetParam_Integer(QString(MinimConversationTime), 5));
        QVERIFY(s.SetParam_Boolean(QString(MultipleCalls), false));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY2(seed.addMailbox(Box, Box), qPrintable(seed.error()));
    }
    {
        // A call record the last run had journalled but not yet stored.
        const QString connection = QStringLiteral("journal-seed");
        QVERIFY(Database::open(connection, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        const QString line = QStringLiteral("^C_SMDR_|1@|%1|2@|10:00:00|3@|%2|4@|%3|5@|40|6@|0|7@||8@||9@|0|10@||"
                                            "11@|1|12@|1|13@|")
                                 .arg(Day, Box, LeftNumber);
        QVERIFY(CallRecordJournal(connection).append({ line }));
        Database::close(connection);
    }

    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->install(), qPrintable(m_server->error()));
    if (fullDisk) {
        QVERIFY(m_disk->fill());
    } else {
        const auto kind
            = cause == QLatin1String("locked") ? E2eDatabaseLock::Kind::Everything : E2eDatabaseLock::Kind::Writes;
        QVERIFY2(m_locker.take(m_folder->mainDatabase(), kind), qPrintable(m_locker.error()));
    }
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // The start-up waits for the database, and never stops for good.
    // The server speaks the shipped first language, as this process does.
    const QByteArray waits = EventTexts::text("ID0611").toUtf8();
    const QByteArray stopped = TestSupport::eventTextPart("ID0623", 0).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->output().contains(waits) || m_server->output().contains(stopped),
        qPrintable(m_server->awaitedLine(QString::fromUtf8(waits))), E2e::EventWaitMs);
    QVERIFY2(m_server->output().contains(waits), m_server->output().constData());
    // It says what failed and when it tries again, and the pause grows.
    for (int pause : { 1, 2 }) {
        const QString line = TestSupport::eventTextPart("ID0654", 2) + QString::number(pause)
            + TestSupport::eventTextPart("ID0654", 3);
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_server->printedLineEndingWith(line), qPrintable(m_server->awaitedLine(line)), E2e::EventWaitMs);
    }
    QVERIFY2(m_server->output().contains(said.toUtf8()), m_server->output().constData());
    // Meanwhile it runs, with no mail server and no link.
    QVERIFY(m_server->isRunning());
    QVERIFY(!E2e::smtpGreets(smtpPort));
    QVERIFY(!linkPeer.hasPendingConnections());

    // The cause passes: it starts by itself, all of it.
    if (fullDisk) {
        QVERIFY(m_disk->giveBack());
    } else {
        m_locker.release();
    }
    QVERIFY2(m_server->waitForSmtp(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    const QString goesOn = TestSupport::eventTextPart("ID0613", 1);
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->printedLineEndingWith(goesOn), qPrintable(m_server->awaitedLine(goesOn)), E2e::EventWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(linkPeer.hasPendingConnections(), E2e::EventWaitMs);

    // It holds the program folder as its own by now (a full disk may have kept the
    // lock file from being written at the start): a second copy is turned away.
    // (Kept to the end: its end stops whatever still runs from the folder.)
    qint64 holder = 0;
    QVERIFY2(QLockFile(m_folder->paths().DataPath + QLatin1String(AppDubluServer::LockFileName))
                 .getLockInfo(&holder, nullptr, nullptr),
        "the lock file is not written");
    QVERIFY(E2e::processAlive(holder));
    E2eServer second(*m_folder);
    QVERIFY2(second.start(), qPrintable(second.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(!second.isRunning(), second.output().constData(), E2e::EventWaitMs);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.output().contains(EventTexts::text("ID0567").toUtf8()), second.output().constData());
    QVERIFY2(!second.output().contains(EventTexts::text("ID0611").toUtf8())
            && !second.output().contains(TestSupport::eventTextPart("ID0623", 0).toUtf8()),
        second.output().constData());
    QVERIFY(m_server->isRunning());
    QVERIFY(E2e::smtpGreets(smtpPort));

    // A voice mail sent now is stored, and so is the call record left from the last run.
    IntakeTest::Mail mail;
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
        QStringLiteral("Number: ") + MailNumber, QStringLiteral("Duration: 1m 5s") };
    mail.attachment = IntakeTest::wavBytes(65);
    QVERIFY(!mail.attachment.isEmpty());
    const QString sent = E2e::sendMail(smtpPort, mail.to, mail.build());
    QVERIFY2(sent.isEmpty(), qPrintable(sent));

    E2eProbe probe(m_folder->paths());
    auto rowsOf = [&](const QString& number) {
        return e2eRowsWhere(probe.records(), [&](const CallRecord& r) { return r.C4 == number; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(MailNumber).size(), 1, E2e::EventWaitMs);
    const CallRecord stored = rowsOf(MailNumber).constFirst();
    QTRY_COMPARE_WITH_TIMEOUT(probe.audio(Day, Box, stored.C9), mail.attachment, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(LeftNumber).size(), 1, E2e::EventWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        probe.scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")), qint64(0), E2e::EventWaitMs);

    // Each step of the start-up ran once, and none of it stopped.
    const QByteArray output = m_server->output();
    QCOMPARE(linesContaining(output, goesOn.toUtf8()), 1);
    QCOMPARE(linesContaining(output, TestSupport::eventTextPart("ID0624", 1).toUtf8()), 1);
    QCOMPARE(linesContaining(output, stopped), 0);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
}

void TestE2eStartRetry::mailPortHeldAtTheStart()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    const quint16 smtpPort = E2e::freePort();
    QVERIFY(smtpPort != 0);
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        SettingsStore& s = seed.settings();
        using namespace SettingKeys;
        QVERIFY(seed.setPorts(smtpPort, 0));
        QVERIFY(s.SetParam_Boolean(QString(MailNotification), false));
        QVERIFY(s.SetParam_Boolean(QString(SMSNotification), false));
        QVERIFY2(seed.addMailbox(Box, Box), qPrintable(seed.error()));
    }

    // Another program listens on the mail port while the server starts.
    QProcess holder;
    holder.start(E2e::python(),
        { QStringLiteral("-c"),
            QStringLiteral("import socket, sys\n"
                           "s = socket.socket()\n"
                           "s.bind(('0.0.0.0', int(sys.argv[1])))\n"
                           "s.listen()\n"
                           "print('ready', flush=True)\n"
                           "sys.stdin.read()\n"),
            QString::number(smtpPort) });
    QVERIFY(holder.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("ready"), E2e::EventWaitMs);
    const auto guard = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });

    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // It says why it cannot listen, in the language in force, and that it tries
    // again with a growing pause; the start never ends its step for good.
    const QString cannot = TestSupport::eventTextPart("ID0835", 0) + QString::number(smtpPort)
        + TestSupport::eventTextPart("ID0835", 1)
        + SystemReason::ofSocket(QAbstractSocket::AddressInUseError, QString());
    const QString gaveUp
        = EventTexts::text("ID0634") + QStringLiteral(" : ") + EventTexts::text("ID0636").arg(smtpPort);
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->output().contains(cannot.toUtf8()) || m_server->output().contains(gaveUp.toUtf8()),
        qPrintable(m_server->awaitedLine(cannot)), E2e::EventWaitMs);
    QVERIFY2(!m_server->output().contains(gaveUp.toUtf8()), m_server->output().constData());
    for (int pause : { 1, 2 }) {
        const QString line = TestSupport::eventTextPart("ID0835", 2) + QString::number(pause)
            + TestSupport::eventTextPart("ID0835", 3) + QString::number(pause)
            + TestSupport::eventTextPart("ID0835", 4);
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_server->printedLineEndingWith(line), qPrintable(m_server->awaitedLine(line)), E2e::EventWaitMs);
    }
    QVERIFY(m_server->isRunning());

    // The port is freed: the server takes it, greets, and takes mail in.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QVERIFY2(m_server->waitForSmtp(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    const QString listens = TestSupport::eventTextPart("ID0837", 0) + QString::number(smtpPort);
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->output().contains(listens.toUtf8()), qPrintable(m_server->awaitedLine(listens)), E2e::EventWaitMs);

    IntakeTest::Mail mail;
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
        QStringLiteral("Number: ") + MailNumber, QStringLiteral("Duration: 0m 12s") };
    mail.attachment = IntakeTest::wavBytes(12);
    const QString sent = E2e::sendMail(smtpPort, mail.to, mail.build());
    QVERIFY2(sent.isEmpty(), qPrintable(sent));
    E2eProbe probe(m_folder->paths());
    QTRY_COMPARE_WITH_TIMEOUT(
        e2eRowsWhere(probe.records(), [](const CallRecord& r) { return r.C4 == MailNumber; }).size(), 1,
        E2e::EventWaitMs);
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
}

// The killed copy's lock file has its blocks already: rewritten in place it needs
// no new space. Where it cannot be rewritten either (here it is made immutable,
// as a file system that went read-only would keep it), the start waits for it
// with the database's growing pause and nothing of the server runs meanwhile.
void TestE2eStartRetry::killedOnAFullDisk_data()
{
    QTest::addColumn<bool>("rewritable");
    QTest::newRow("lock taken over in place") << true;
    QTest::newRow("lock file cannot be written either: the start waits") << false;
}

void TestE2eStartRetry::killedOnAFullDisk()
{
    QFETCH(bool, rewritable);
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    if (!mountProgramFolder()) {
        QSKIP(qPrintable(m_disk->error()));
    }
    QVERIFY(copySeedDatabase());
    const quint16 smtpPort = E2e::freePort();
    QVERIFY(smtpPort != 0);
    QTcpServer linkPeer;
    QVERIFY(linkPeer.listen(QHostAddress::LocalHost, 0));
    {
        E2eSeed seed(*m_folder);
        QVERIFY2(seed.isOpen(), qPrintable(seed.error()));
        QVERIFY(seed.setPorts(smtpPort, linkPeer.serverPort()));
        QVERIFY(seed.setNotificationsOff());
        QVERIFY2(seed.addMailbox(Box, Box), qPrintable(seed.error()));
    }
    const QString lockPath = m_folder->paths().DataPath + QLatin1String(AppDubluServer::LockFileName);
    auto holderOfLock = [&] {
        qint64 pid = 0;
        return QLockFile(lockPath).getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
    };
    auto dropLinks = [&] {
        while (QTcpSocket* link = linkPeer.nextPendingConnection()) {
            delete link;
        }
    };

    // A server runs fully, and is killed.
    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY2(m_server->waitForSmtp(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    QTRY_VERIFY_WITH_TIMEOUT(linkPeer.hasPendingConnections(), E2e::EventWaitMs);
    const qint64 killed = holderOfLock();
    QVERIFY(E2e::processAlive(killed));
    m_server->kill();
    QVERIFY(!E2e::processAlive(killed));
    QCOMPARE(holderOfLock(), killed);
    dropLinks();

    // The disk fills up; the next start comes.
    m_server = std::make_unique<E2eServer>(*m_folder);
    QVERIFY2(m_server->install(), qPrintable(m_server->error()));
    QVERIFY(m_disk->fill());
    std::unique_ptr<ImmutablePath> immutable;
    if (!rewritable) {
        immutable = std::make_unique<ImmutablePath>(lockPath);
        if (!immutable->isSet()) {
            QSKIP("no chattr or no immutable flag here: a lock file that cannot be written cannot be made");
        }
    }
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    // The event log says which of the two it was.
    const QString inPlace = TestSupport::eventTextPart("ID0940", 2);
    const QString waits = TestSupport::eventTextPart("ID0941", 1);
    const QString taken = TestSupport::eventTextPart("ID0942", 1);
    if (rewritable) {
        QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(inPlace) || !m_server->isRunning(),
            qPrintable(m_server->awaitedLine(inPlace)), E2e::EventWaitMs);
        QVERIFY2(m_server->printedLineEndingWith(inPlace), qPrintable(m_server->awaitedLine(inPlace)));
        const qint64 owner = holderOfLock();
        QVERIFY(owner != killed);
        QVERIFY(E2e::processAlive(owner));
    } else {
        for (int pause : { 1, 2 }) {
            const QString line = TestSupport::eventTextPart("ID0941", 3) + QString::number(pause)
                + TestSupport::eventTextPart("ID0941", 4);
            QTRY_VERIFY2_WITH_TIMEOUT(m_server->printedLineEndingWith(line) || !m_server->isRunning(),
                qPrintable(m_server->awaitedLine(line)), E2e::EventWaitMs);
            QVERIFY2(m_server->printedLineEndingWith(line), qPrintable(m_server->awaitedLine(line)));
        }
        // Its cause: the folder has no room for a new lock file.
        QVERIFY2(m_server->output().contains(
                     (waits + EventTexts::text("ID0571").arg(SystemReason::ofErrno(ENOSPC))).toUtf8()),
            m_server->output().constData());
        // Meanwhile nothing of the server runs, and the lock is left as it is.
        QVERIFY(m_server->isRunning());
        QVERIFY(!E2e::smtpGreets(smtpPort));
        QVERIFY(!linkPeer.hasPendingConnections());
        QCOMPARE(holderOfLock(), killed);
        QVERIFY(immutable->release());
    }
    QVERIFY(m_disk->giveBack());

    // Space is back: it runs fully.
    QVERIFY2(m_server->waitForSmtp(smtpPort), qPrintable(m_server->error() + "\n" + m_server->output()));
    QTRY_VERIFY_WITH_TIMEOUT(linkPeer.hasPendingConnections(), E2e::EventWaitMs);
    const QByteArray output = m_server->output();
    QCOMPARE(output.contains(inPlace.toUtf8()), rewritable);
    QCOMPARE(output.contains(waits.toUtf8()), !rewritable);
    QCOMPARE(output.contains(taken.toUtf8()), !rewritable);
    QCOMPARE(linesContaining(output, TestSupport::eventTextPart("ID0623", 0).toUtf8()), 0);

    // It holds the folder: a second copy is turned away.
    const qint64 owner = holderOfLock();
    QVERIFY(owner != killed);
    QVERIFY(E2e::processAlive(owner));
    E2eServer second(*m_folder);
    QVERIFY2(second.start(), qPrintable(second.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(!second.isRunning(), second.output().constData(), E2e::EventWaitMs);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.output().contains(EventTexts::text("ID0567").toUtf8()), second.output().constData());
    QVERIFY(m_server->isRunning());
    QCOMPARE(holderOfLock(), owner);
    QVERIFY(E2e::smtpGreets(smtpPort));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error() + "\n" + m_server->output().right(12000)));
    QVERIFY(!QFileInfo::exists(lockPath));
}

QTEST_MAIN(TestE2eStartRetry)
#include "tst_e2e_startretry.moc"
