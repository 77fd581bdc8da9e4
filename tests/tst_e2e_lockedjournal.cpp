// End to end: another program holds the main database locked while call records
// arrive over the link. The server reads on and keeps what it cannot journal in
// a file beside the database, on the disk before it reads further, so that
// neither a stop (SIGTERM) nor a kill (SIGKILL) during the lock loses a line the
// exchange handed over. Started again, it stores every line exactly once, in the
// order sent. So it does with a file that a stop's replace of the kept file left
// under its temporary name when a kill cut the replace short, also when the
// start's own merge of that file is killed, and when an append to the
// kept file fails and cannot be cut back. A stop during a steady stream loses
// no more with the lock than without it, and a kill during that stop no more
// than a kill while the link runs. A stop that can keep nothing (a lock on a
// full disk) takes only what waits, names each line of it, and closes at once.

#include "E2eSupport.h"

#include "CallAccountingLink.h"
#include "CallRecordSpill.h"
#include "EventTexts.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {
const QString Day = QStringLiteral("2017-03-05");
constexpr int BeforeLock = 40; // stored before the lock
constexpr int DuringLock = 300; // sent while the database is locked
constexpr int LongWaitMs = 90000;
constexpr int StreamIntervalMs = 20; // a steady stream: 50 records a second

// Line i, a call of extension 201.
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
    void stopKeepsWhatTheLinkHolds_data();
    void stopKeepsWhatTheLinkHolds();
    void cutReplaceIsTakenIn_data();
    void cutReplaceIsTakenIn();
    void startsMergeIsKilled();
    void appendThatCannotBeCutBack_data();
    void appendThatCannotBeCutBack();
    void steadyStreamStopped_data();
    void steadyStreamStopped();
    void stopThatCanKeepNothing();

private:
    // The next starts run on a disk that fails writes to the files matching
    // `path` as `fault` says (tests/support/shim/).
    void failWrites(const QString& fault, const QString& path);
    void launchServer();
    // launchServer(), then waits for the mail server and the link.
    void startServer();
    // What a stop's replace of the kept file leaves when a kill comes at the
    // rename: the kept file (its first `inKeptFile` of `count` lines) and the
    // new file whole under the temporary name of earlier versions.
    void leaveCutReplace(int count, int inKeptFile, const QByteArray& cut = QByteArray());
    void send(const QByteArray& bytes);
    // Lines `from` to `to` (exclusive) in a few writes, one cut inside a line.
    void sendLines(int from, int to);
    // Whole lines in the kept file; -1 when it cannot be read.
    int keptLines() const;
    // Waits until the kept file holds `count` lines.
    void waitForKept(int count);
    // Every line 0..count-1 stored once, in the order sent, and nothing else.
    void verifyStoredOnce(int count);
    // Starts the server again (nothing sent anew) and verifies as verifyStoredOnce,
    // the kept file gone.
    void verifyStoredOnceAfterStart(int count);
    QString keptFile() const { return m_folder->paths().DataPath + QLatin1String(CallRecordSpill::FileName); }

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<E2eServer> m_server;
    std::unique_ptr<E2eProbe> m_probe;
    std::unique_ptr<QTcpServer> m_peer;
    QTcpSocket* m_link = nullptr;
    E2eDatabaseLock m_locker; // another process holding the main database's write lock
    std::unique_ptr<SmallDisk> m_disk; // under Data/, where a test fills it
    quint16 m_smtpPort = 0;
    QList<QPair<QString, QString>> m_environment; // of the next starts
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
    QVERIFY(seed.setPorts(m_smtpPort, m_peer->serverPort()));
    QVERIFY(seed.setPlainCallLog());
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
    m_disk.reset();
    m_folder.reset();
    m_environment.clear();
}

void TestE2eLockedJournal::failWrites(const QString& fault, const QString& path)
{
    m_environment = { { QStringLiteral("LD_PRELOAD"), QStringLiteral(POWER_CUT_SHIM) },
        { QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0") },
        { QStringLiteral("ORVENDAL_FAULT"), fault }, { QStringLiteral("ORVENDAL_FAULT_PATH"), path } };
}

void TestE2eLockedJournal::launchServer()
{
    m_server = std::make_unique<E2eServer>(*m_folder);
    for (const auto& [name, value] : std::as_const(m_environment)) {
        m_server->setEnvironment(name, value);
    }
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::startServer()
{
    launchServer();
    if (QTest::currentTestFailed()) {
        return;
    }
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

void TestE2eLockedJournal::sendLines(int from, int to)
{
    QByteArray bytes;
    for (int i = from; i < to; ++i) {
        bytes += line(i);
    }
    const qsizetype step = bytes.size() / 4 + 17;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        send(bytes.mid(at, step));
        QTest::qWait(100);
    }
}

int TestE2eLockedJournal::keptLines() const
{
    CallRecordSpill::Contents kept;
    if (!CallRecordSpill(keptFile()).read(kept)) {
        return -1;
    }
    int lines = 0;
    for (const CallRecordSpill::Part& part : std::as_const(kept.parts)) {
        lines += int(part.lines.size());
    }
    return lines;
}

void TestE2eLockedJournal::waitForKept(int count)
{
    QTRY_VERIFY2_WITH_TIMEOUT(keptLines() == count,
        qPrintable(QStringLiteral("awaited %1 lines in %2, found %3; the server printed:\n%4")
                       .arg(count)
                       .arg(keptFile())
                       .arg(keptLines())
                       .arg(QString::fromUtf8(m_server->output().right(3000)))),
        LongWaitMs);
}

void TestE2eLockedJournal::verifyStoredOnce(int count)
{
    // The day's call log keeps every call (the grid's table is trimmed to its last rows).
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->dayRecords(Day).size(), count, LongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")), qint64(0), 20000);
    QStringList stored;
    for (const CallRecord& r : m_probe->dayRecords(Day)) {
        stored << r.C4;
    }
    QStringList sent;
    for (int i = 0; i < count; ++i) {
        sent << number(i);
    }
    QCOMPARE(stored, sent);
}

void TestE2eLockedJournal::verifyStoredOnceAfterStart(int count)
{
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    verifyStoredOnce(count);
    if (QTest::currentTestFailed()) {
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(keptFile()), 20000);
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
    // The server reads on: what the journal cannot take is in the file on the
    // disk, and nothing waits in the socket, on either side.
    waitForKept(DuringLock);
    QVERIFY(m_server->isRunning());
    QCOMPARE(E2e::receiveQueue(m_link->peerPort(), m_link->localPort()), qint64(0));
    QCOMPARE(E2e::sendQueue(m_link->localPort(), m_link->peerPort()), qint64(0));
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
    verifyStoredOnceAfterStart(BeforeLock + DuringLock);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::stopKeepsWhatTheLinkHolds_data()
{
    QTest::addColumn<bool>("restartLocked");
    QTest::newRow("restarted after the lock") << false;
    // The next start cannot write them either: it waits, and keeps the file as it is.
    QTest::newRow("restarted during the lock") << true;
}

void TestE2eLockedJournal::stopKeepsWhatTheLinkHolds()
{
    QFETCH(bool, restartLocked);
    constexpr int Sent = 200; // about 20 KB, several reads
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(m_locker.take(m_folder->paths().mainDatabaseFile(), E2eDatabaseLock::Kind::Writes),
        qPrintable(m_locker.error()));
    sendLines(0, Sent);
    waitForKept(Sent);
    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY2(QFile::exists(keptFile()), qPrintable(QString::fromUtf8(m_server->output().right(6000))));
    m_link->abort();
    delete m_link;
    m_link = nullptr;

    if (restartLocked) {
        const QByteArray kept = E2e::readFile(keptFile());
        m_server = std::make_unique<E2eServer>(*m_folder);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // It cannot write the main database: its start waits for it, the kept
        // file untouched.
        const QString waits = EventTexts::text("ID0611");
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_server->printedLineEndingWith(waits), qPrintable(m_server->awaitedLine(waits)), E2e::EventWaitMs);
        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
        QCOMPARE(E2e::readFile(keptFile()), kept);
    }
    QCOMPARE(m_probe->records().size(), 0);
    m_locker.release();

    // Started again, without the call-accounting program sending anything again.
    verifyStoredOnceAfterStart(Sent);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::cutReplaceIsTakenIn_data()
{
    QTest::addColumn<int>("inKeptFile"); // lines of the kept file the replace was to write over
    QTest::addColumn<QByteArray>("cut"); // an unfinished last line of the temporary file
    QTest::newRow("killed at the rename") << 50 << QByteArray();
    QTest::newRow("no kept file before it") << 0 << QByteArray();
    QTest::newRow("cut short by a power cut") << 50 << line(200).left(40);
}

void TestE2eLockedJournal::leaveCutReplace(int count, int inKeptFile, const QByteArray& cut)
{
    CallRecordSpill::Contents old;
    CallRecordSpill::Contents replacing;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << QString::fromLatin1(line(i).trimmed());
    }
    if (inKeptFile > 0) {
        old.parts.append({ CallRecordSpill::newId(), lines.mid(0, inKeptFile) });
        replacing.parts.append(old.parts.first());
        QVERIFY(CallRecordSpill(keptFile()).write(old));
    }
    replacing.parts.append({ CallRecordSpill::newId(), lines.mid(inKeptFile) });
    QFile file(keptFile() + QStringLiteral(".tmp"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(CallRecordSpill::serialize(replacing) + cut) > 0);
}

void TestE2eLockedJournal::cutReplaceIsTakenIn()
{
    QFETCH(int, inKeptFile);
    QFETCH(QByteArray, cut);
    constexpr int Sent = 200;
    leaveCutReplace(Sent, inKeptFile, cut);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString temporary = keptFile() + QStringLiteral(".tmp");

    verifyStoredOnceAfterStart(Sent);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(!QFile::exists(temporary));
    const QString taken = TestSupport::eventTextPart("ID0811", 1);
    QVERIFY2(m_server->output().contains(taken.toUtf8()), qPrintable(m_server->awaitedLine(taken)));
    // The cut line is not taken, but kept aside.
    const QStringList aside = QDir(m_folder->paths().DataPath)
                                  .entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral(".cut-*") });
    QCOMPARE(aside.size(), cut.isEmpty() ? 0 : 1);
    if (!cut.isEmpty()) {
        QCOMPARE(E2e::readFile(m_folder->paths().DataPath + aside.first()), cut);
    }
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::startsMergeIsKilled()
{
    constexpr int Sent = 200;
    // The start merges the kept file with what a cut replace left, and is
    // killed at the first write of the merge.
    leaveCutReplace(Sent, 50);
    if (QTest::currentTestFailed()) {
        return;
    }
    failWrites(QStringLiteral("kill-at-write"),
        QStringLiteral("*/") + QLatin1String(CallRecordSpill::FileName) + QStringLiteral(".tmp*"));
    launchServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->isRunning(), E2e::EventWaitMs);
    QCOMPARE(m_probe->records().size(), 0);

    // Started again on a sound disk: every line once, and no temporary file left.
    m_environment.clear();
    verifyStoredOnceAfterStart(Sent);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(QDir(m_folder->paths().DataPath)
                 .entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral(".tmp*") }),
        QStringList());
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::appendThatCannotBeCutBack_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("SIGKILL") << true;
}

void TestE2eLockedJournal::appendThatCannotBeCutBack()
{
    QFETCH(bool, killed);
    constexpr int Sent = 200;
    // The second append to the kept file writes its header and two lines, then
    // the disk fails, and the file cannot be cut back to what it was.
    failWrites(QStringLiteral("cut-write:300:1"), QStringLiteral("*/Data/") + QLatin1String(CallRecordSpill::FileName));
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(m_locker.take(m_folder->paths().mainDatabaseFile(), E2eDatabaseLock::Kind::Writes),
        qPrintable(m_locker.error()));
    sendLines(0, Sent);
    QTRY_VERIFY2_WITH_TIMEOUT(keptLines() >= Sent,
        qPrintable(QStringLiteral("%1 lines kept; the server printed:\n%2")
                       .arg(keptLines())
                       .arg(QString::fromUtf8(m_server->output().right(3000)))),
        LongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::receiveQueue(m_link->peerPort(), m_link->localPort()), qint64(0), LongWaitMs);
    const QByteArray firstRun = m_server->output();
    if (killed) {
        m_server->kill();
    } else {
        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    }
    m_locker.release();
    m_link->abort();
    delete m_link;
    m_link = nullptr;

    m_environment.clear();
    verifyStoredOnceAfterStart(Sent);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The event log said why the file was written anew.
    QVERIFY(firstRun.contains(TestSupport::eventTextPart("ID0931", 0).toUtf8()));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::steadyStreamStopped_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("killed"); // SIGKILL a second after the SIGTERM, while the stop still reads
    QTest::addColumn<int>("mayLose");
    QTest::newRow("during a lock") << true << false << 1;
    QTest::newRow("without a lock") << false << false << 1;
    // A kill during the stop costs what a kill while the link runs costs at
    // best: the line in flight and what arrives while the read before it is
    // being written (a synced write: a few tens of milliseconds on a busy
    // machine or a sanitizer build). During a lock the stop's reads go to the
    // kept file without waiting for the journal's lock.
    QTest::newRow("killed during the stop") << false << true << 1 + 40 / StreamIntervalMs;
    QTest::newRow("killed during the stop, during a lock") << true << true << 1 + 40 / StreamIntervalMs;
}

void TestE2eLockedJournal::steadyStreamStopped()
{
    QFETCH(bool, locked);
    QFETCH(bool, killed);
    QFETCH(int, mayLose);
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    if (locked) {
        QVERIFY2(m_locker.take(m_folder->paths().mainDatabaseFile(), E2eDatabaseLock::Kind::Writes),
            qPrintable(m_locker.error()));
    }
    // The exchange writes a record every 20 ms until it sees the server close the connection.
    E2eRecordStream exchange(*m_link, line, StreamIntervalMs, 800);
    QVERIFY(exchange.isRunning());
    QTest::qWait(1000);
    const bool stopped = killed ? m_server->stop(1000) : m_server->stop();
    exchange.wait();
    if (killed) {
        QVERIFY2(!stopped, "the stop ended before the kill");
    } else {
        QVERIFY2(stopped, qPrintable(m_server->error()));
    }
    const QByteArray firstRun = m_server->output();
    m_locker.release();
    m_link->abort();
    delete m_link;
    m_link = nullptr;

    // Started again: what the exchange wrote before it saw the close is stored,
    // each once and in order, but for a line written in the instant of the close.
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    const int sent = exchange.written();
    // Everything taken in is stored once the journal and the kept file are empty.
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->scalar(QStringLiteral("SELECT COUNT(*) FROM \"PendingCallRecords\"")) == 0
            && !QFile::exists(keptFile()),
        LongWaitMs);
    QStringList stored;
    for (const CallRecord& r : m_probe->dayRecords(Day)) {
        stored << r.C4;
    }
    QStringList expected;
    for (int i = 0; i < stored.size(); ++i) {
        expected << number(i);
    }
    QCOMPARE(stored, expected);
    QVERIFY(stored.size() <= sent);
    qInfo("%s, %s: %d records written before the close, %lld stored", locked ? "locked" : "not locked",
        killed ? "killed" : "stopped", sent, qlonglong(stored.size()));
    QVERIFY2(stored.size() >= sent - mayLose,
        qPrintable(QStringLiteral("%1 of %2 lost; the first run printed:\n%3")
                       .arg(sent - stored.size())
                       .arg(sent)
                       .arg(QString::fromUtf8(firstRun.right(3000)))));
    QVERIFY2(m_server->stopCleanly(), qPrintable(m_server->error()));
}

void TestE2eLockedJournal::stopThatCanKeepNothing()
{
    // Data/ on a disk of its own, so that once it is full the kept file beside
    // the locked main database cannot be written either.
    const QString aside = m_folder->path() + QStringLiteral("/main.aside");
    QVERIFY(QFile::copy(m_folder->mainDatabase(), aside));
    m_disk = std::make_unique<SmallDisk>(m_folder->paths().DataPath, 8 << 20);
    if (!m_disk->isMounted()) {
        QSKIP(qPrintable(m_disk->error()));
    }
    QVERIFY(QFile::copy(aside, m_folder->mainDatabase()));
    startServer();
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY2(m_locker.take(m_folder->paths().mainDatabaseFile(), E2eDatabaseLock::Kind::Writes),
        qPrintable(m_locker.error()));
    QVERIFY(m_disk->fill());

    // The link can keep nothing and stops reading; the exchange's records wait in the connection.
    E2eRecordStream exchange(*m_link, line, StreamIntervalMs, 800);
    QVERIFY(exchange.isRunning());
    const QString paused = TestSupport::eventTextPart("ID0815", 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_server->output().contains(paused.toUtf8()), qPrintable(m_server->awaitedLine(paused)), E2e::EventWaitMs);
    QTest::qWait(1000);
    const int beforeStop = exchange.written();
    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    exchange.wait();
    const int sent = exchange.written();
    const QByteArray output = m_server->output();

    // The stop took what waited and closed at once: what the exchange wrote
    // after the SIGTERM is a few records (while the server came to the link's
    // stop), never what it sends while a stop reads.
    const int afterStop = sent - beforeStop;
    qInfo("%d records written before the SIGTERM, %d after it", beforeStop, afterStop);
    QVERIFY2(afterStop <= CallAccountingLink::StopReadBudgetMs / 4 / StreamIntervalMs,
        qPrintable(QStringLiteral("%1 records written after the SIGTERM").arg(afterStop)));
    QVERIFY2(output.contains(TestSupport::eventTextPart("ID0970", 0).toUtf8()), output.right(3000).constData());
    // Each line it read is named as lost, once; but for a line written in the
    // instant of the close, that is every line the exchange wrote.
    const QString lost = TestSupport::eventTextPart("ID0663", 0);
    QCOMPARE(output.count(lost.toUtf8()), qsizetype(sent) - (output.contains(line(sent - 1).trimmed()) ? 0 : 1));
    for (int i = 0; i < sent - 1; ++i) {
        QVERIFY2(output.contains((lost + QString::fromLatin1(line(i).trimmed())).toUtf8()),
            qPrintable(QStringLiteral("record %1 of %2 is not named").arg(i).arg(sent)));
    }
    QVERIFY(m_probe->dayRecords(Day).isEmpty());
}

QTEST_GUILESS_MAIN(TestE2eLockedJournal)
#include "tst_e2e_lockedjournal.moc"
