#include "E2eSupport.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "WaitWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

QString socketPath(const QString& name) { return QDir::tempPath() + QLatin1Char('/') + name; }

// Leaves a socket file behind with nobody listening, as a killed copy does.
bool leaveStaleSocket(const QString& path)
{
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (static_cast<size_t>(p.size()) >= sizeof(addr.sun_path)) {
        ::close(fd);
        return false;
    }
    memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok && QFileInfo::exists(path);
}

// Runs the whole hand-shake of a client against whatever listens on `server`'s name.
struct HandShake
{
    bool dublat = false;
    bool answered = false;
};

HandShake talkTo(const AppDubluServer& server, int timeoutMs = 5000)
{
    AppDubluClient client;
    client.Start(server.serverName(), server.AppHandle());
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return client.AppRaspuns; }, timeoutMs);
    return { client.dublat, client.AppRaspuns };
}

// Copies of the real program, killed at the end whatever happens.
class Copies
{
public:
    explicit Copies(const QString& exe)
        : m_exe(exe)
    {
    }
    ~Copies()
    {
        for (auto& p : m_procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QProcess* start(const QString& scale)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORVENDAL_WAIT_SCALE", scale);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(m_exe, {});
        m_procs.push_back(std::move(p));
        return m_procs.back().get();
    }
    std::vector<QProcess*> all() const
    {
        std::vector<QProcess*> v;
        for (const auto& p : m_procs) {
            v.push_back(p.get());
        }
        return v;
    }

private:
    QString m_exe;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

// Output gathered so far from a copy (QProcess forgets what was read).
struct Output
{
    QHash<QProcess*, QByteArray> text;
    QByteArray& of(QProcess* p)
    {
        text[p] += p->readAll();
        return text[p];
    }
};

// The copies still running; what each printed so far is kept in `out`.
std::vector<QProcess*> running(const Copies& copies, Output& out)
{
    std::vector<QProcess*> v;
    for (QProcess* p : copies.all()) {
        out.of(p);
        if (p->state() != QProcess::NotRunning) {
            v.push_back(p);
        }
    }
    return v;
}

// Starts `count` copies at once and waits (up to 90 s) until at most one runs,
// then `settleMs` longer, well past the survivor's own wait: the copy left, or
// null when none or more than one runs.
QProcess* startAtOnce(Copies& copies, Output& out, int count, int settleMs)
{
    for (int i = 0; i < count; ++i) {
        copies.start("0.25");
    }
    if (!QTest::qWaitFor([&] { return running(copies, out).size() <= 1; }, 90000)) {
        return nullptr;
    }
    QTest::qWait(settleMs);
    const std::vector<QProcess*> left = running(copies, out);
    return left.size() == 1 ? left.front() : nullptr;
}

// What a copy other than `survivor` printed when it did not end normally with
// exit code 0 (or, with `said` given, without saying it); empty when all did.
QByteArray badEnd(const Copies& copies, Output& out, QProcess* survivor, const QByteArray& said = QByteArray())
{
    for (QProcess* p : copies.all()) {
        if (p != survivor
            && (p->state() != QProcess::NotRunning || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0
                || !out.of(p).contains(said))) {
            return out.of(p).isEmpty() ? QByteArray("(nothing printed)") : out.of(p);
        }
    }
    return {};
}

// This build's server program, or the one ORVENDAL_E2E_SERVER names (as for E2eServer).
QString installProgram(const TempProgramFolder& folder)
{
    const QString exe = folder.path() + "/Orvendal";
    const QString other = qEnvironmentVariable("ORVENDAL_E2E_SERVER");
    if (!QFile::copy(other.isEmpty() ? TestSupport::binDir() + "/Orvendal" : other, exe)) {
        return {};
    }
    QFile(exe).setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    return exe;
}

// The lines the copies write, in the language in force (the shipped first one).
QByteArray frontLine() { return EventTexts::text("ID0574").toUtf8(); }
QString copyEnds() { return EventTexts::text("ID0567"); }
// The words of a line of id `id` before its first marker, between two markers, after its last.
QString before(const char* id) { return EventTexts::text(id).section(QStringLiteral("%1"), 0, 0); }
QString between(const char* id, const QString& from, const QString& to)
{
    return EventTexts::text(id).section(from, 1).section(to, 0, 0);
}
QString after(const char* id, const QString& marker = QStringLiteral("%1"))
{
    return EventTexts::text(id).section(marker, -1);
}
// What both "another copy runs" lines begin with.
QString anotherCopyRuns()
{
    const QString a = EventTexts::text("ID0567");
    const QString b = EventTexts::text("ID0573");
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a.at(n) == b.at(n)) {
        ++n;
    }
    return a.left(n);
}

qint64 lockOwner(const QString& path)
{
    QLockFile reader(path);
    qint64 pid = 0;
    return reader.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The lock of a copy that has ended (a sleep started and killed for its process number).
bool leaveEndedLock(const QString& lockPath)
{
    QProcess sleeper;
    sleeper.start("sleep", { "60" });
    if (!sleeper.waitForStarted(5000)) {
        return false;
    }
    const bool written = TestSupport::writeLockFile(lockPath, sleeper.processId(), "sleep");
    sleeper.kill();
    return sleeper.waitForFinished(5000) && written;
}

// Another process keeping an exclusive flock on `path`, as a live copy keeps its lock.
class FlockHolder
{
public:
    explicit FlockHolder(const QString& path)
    {
        m_process.start(E2e::python(),
            { "-c",
                "import fcntl, sys\n"
                "f = open(sys.argv[1])\n"
                "fcntl.flock(f, fcntl.LOCK_EX)\n"
                "print('ready', flush=True)\n"
                "sys.stdin.read()\n",
                path });
        m_ready = m_process.waitForStarted(5000)
            && QTest::qWaitFor(
                [this] { return (m_said += m_process.readAllStandardOutput()).contains("ready"); }, 10000);
    }
    ~FlockHolder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    QByteArray m_said;
    bool m_ready = false;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { EventLog::instance().clear(); }
    void cleanup();

    void serverNameIsPerFolder();
    void firstCopyRegistersAndAnswersItself();
    void secondCopyIsDuplicateAndBringsFirstForward();
    void malformedPeerIsDropped();
    void staleRegistrationIsTakenOver_data();
    void staleRegistrationIsTakenOver();
    void unwritableDataFolderLogsAndGoesOn_data();
    void unwritableDataFolderLogsAndGoesOn();
    void runningCopyWithoutItsLock_data();
    void runningCopyWithoutItsLock();
    void standing_data();
    void standing();
    void waitingCopiesWhenTheLockGoes();
    void blockedBy_data();
    void blockedBy();
    void staleLockThatCannotBeReplaced_data();
    void staleLockThatCannotBeReplaced();
    void lockWaitBehindWaitWindow_data();
    void lockWaitBehindWaitWindow();

    void waitTicks_data();
    void waitTicks();
    void waitScale_data();
    void waitScale();
    void waitTexts();
    void checkBehindWaitWindow();
    void silentLockHolderKeepsCopyOut();

    void realSecondCopyEndsAndBringsFirstForward();
    void realTwentyCopiesLeaveOne();
    void realCopiesAtOnceLeaveOne_data();
    void realCopiesAtOnceLeaveOne();

private:
    // Every copy that ended in order removes its socket: no name of a test's
    // folders may be left in the temporary directory.
    void track(const TempProgramFolder& folder) { m_names << AppDubluServer::serverNameFor(folder.path()); }
    QStringList m_names;
};

void TestSingleInstance::cleanup()
{
    const QStringList names = std::exchange(m_names, {});
    for (const QString& name : names) {
        QVERIFY2(!QFileInfo::exists(socketPath(name)), qPrintable(name));
    }
}

void TestSingleInstance::initTestCase()
{
    EventLog::instance().setEcho(false);
    qunsetenv("ORVENDAL_WAIT_SCALE");
}

void TestSingleInstance::serverNameIsPerFolder()
{
    TempProgramFolder a(TempProgramFolder::WithoutDatabase);
    TempProgramFolder b(TempProgramFolder::WithoutDatabase);
    QVERIFY(QDir(a.path()).mkpath("sub"));
    QVERIFY(QFile::link(a.path(), b.path() + "/link"));

    const QString name = AppDubluServer::serverNameFor(a.path());
    QCOMPARE(AppDubluServer::serverNameFor(a.path() + "/"), name);
    QCOMPARE(AppDubluServer::serverNameFor(a.path() + "/sub/.."), name);
    QCOMPARE(AppDubluServer::serverNameFor(b.path() + "/link"), name);
    QVERIFY(AppDubluServer::serverNameFor(b.path()) != name);
    // Short enough for a socket path.
    QVERIFY(socketPath(name).toUtf8().size() < 100);
}

void TestSingleInstance::firstCopyRegistersAndAnswersItself()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    QString name;
    {
        AppDubluServer server(folder.paths());
        name = server.serverName();
        QSignalSpy front(&server, &AppDubluServer::bringToFront);
        QCOMPARE(server.Verifica(), AppDubluServer::Registration::Own);
        QCOMPARE(server.lockFilePath(), lockPath);
        QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
        QVERIFY(server.isListening());

        // The client talks to its own copy's server: an answer, but no duplicate.
        AppDubluClient client;
        client.Start(server.serverName(), server.AppHandle());
        QVERIFY(client.Pornit());
        QTRY_VERIFY_WITH_TIMEOUT(client.AppRaspuns, 5000);
        QVERIFY(!client.dublat);
        QCOMPARE(front.count(), 0);
        QVERIFY(!server.isDuplicate(false));
        QVERIFY(server.Start());
        QVERIFY(server.Pornit());
        QVERIFY(server.Start()); // once is enough
    }
    // Normal end: the registration goes with the copy.
    QVERIFY(!QFile::exists(lockPath));
    QVERIFY(!QFileInfo::exists(socketPath(name)));
}

void TestSingleInstance::secondCopyIsDuplicateAndBringsFirstForward()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    AppDubluServer first(folder.paths());
    QCOMPARE(first.Verifica(), AppDubluServer::Registration::Own);
    QVERIFY(first.Start());
    QSignalSpy front(&first, &AppDubluServer::bringToFront);
    {
        AppDubluServer second(folder.paths());
        QCOMPARE(second.Verifica(), AppDubluServer::Registration::OtherCopy);
        QVERIFY(!second.holdsLock());
        QVERIFY(!second.isListening());

        AppDubluClient client;
        QSignalSpy dublura(&client, &AppDubluClient::Dublura);
        client.Start(second.serverName(), second.AppHandle());
        QTRY_VERIFY_WITH_TIMEOUT(client.AppRaspuns, 5000);
        QVERIFY(client.dublat);
        QCOMPARE(dublura.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(front.count(), 1, 5000);
        QVERIFY(TestSupport::eventLogContains(QString::fromUtf8(frontLine())));

        // A repeated hello after the answer brings nothing more.
        client.Restart();
        QTest::qWait(100);
        QCOMPARE(front.count(), 1);
        QVERIFY(second.isDuplicate(client.dublat));
    }
    // The duplicate left the first copy's registration alone.
    QCOMPARE(lockOwner(first.lockFilePath()), QCoreApplication::applicationPid());
    QVERIFY(first.holdsLock());
    AppDubluServer third(folder.paths());
    QCOMPARE(third.Verifica(), AppDubluServer::Registration::OtherCopy);
    const HandShake hs = talkTo(third);
    QVERIFY(hs.dublat);
    QTRY_COMPARE_WITH_TIMEOUT(front.count(), 2, 5000);
}

void TestSingleInstance::malformedPeerIsDropped()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    AppDubluServer server(folder.paths());
    QCOMPARE(server.Verifica(), AppDubluServer::Registration::Own);
    QSignalSpy front(&server, &AppDubluServer::bringToFront);

    const QByteArray inputs[] = { "14 ZZZ\n", "99 abc\n", "hello\n", QByteArray(4096, 'x'), "14\n" };
    for (const QByteArray& input : inputs) {
        QLocalSocket peer;
        peer.connectToServer(server.serverName());
        QVERIFY(peer.waitForConnected(2000));
        peer.write(input);
        peer.flush();
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 5000);
    }
    QCOMPARE(front.count(), 0);
    // The server still answers a proper client afterwards.
    AppDubluServer other(folder.paths());
    other.Verifica();
    QVERIFY(talkTo(other).dublat);
    QTRY_COMPARE_WITH_TIMEOUT(front.count(), 1, 5000);
}

void TestSingleInstance::staleRegistrationIsTakenOver_data()
{
    QTest::addColumn<QString>("lockKind");
    QTest::addColumn<bool>("staleSocket");
    QTest::addColumn<QString>("outcome"); // taken, waits, other copy

    QTest::newRow("no lock, stale socket") << "none" << true << "taken";
    QTest::newRow("lock of a killed copy") << "dead" << true << "taken";
    QTest::newRow("lock pid reused by another program") << "reused" << false << "taken";
    QTest::newRow("unreadable lock, old") << "garbage-old" << true << "taken";
    // A copy killed between creating its lock and writing it leaves an empty one:
    // nobody holds it, so it is no other copy; the start waits until it is stale.
    QTest::newRow("empty lock nobody holds, 25 s old") << "empty-25" << true << "waits";
    QTest::newRow("unreadable lock nobody holds, fresh") << "garbage-fresh" << false << "waits";
    QTest::newRow("unreadable lock, fresh, its flock held") << "garbage-held" << false << "other copy";
}

void TestSingleInstance::staleRegistrationIsTakenOver()
{
    QFETCH(QString, lockKind);
    QFETCH(bool, staleSocket);
    QFETCH(QString, outcome);

    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";

    QProcess sleeper;
    auto stopSleeper = qScopeGuard([&] {
        if (sleeper.state() != QProcess::NotRunning) {
            sleeper.kill();
            sleeper.waitForFinished(5000);
        }
    });
    if (lockKind == "dead" || lockKind == "reused") {
        sleeper.start("sleep", { "60" });
        QVERIFY(sleeper.waitForStarted(5000));
        const qint64 pid = sleeper.processId();
        QVERIFY(TestSupport::writeLockFile(lockPath, pid, "Orvendal"));
        if (lockKind == "dead") {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            QVERIFY(sleeper.waitForFinished(5000));
        }
    } else if (lockKind.startsWith("garbage") || lockKind.startsWith("empty")) {
        QFile f(lockPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (lockKind.startsWith("garbage")) {
            f.write("\n");
        }
        f.flush();
        // Its age is taken against this process's clock, also when that runs apart
        // from the file system's (a test run under faketime).
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime written = lockKind == "garbage-old" ? now.addSecs(-120)
            : lockKind == "empty-25"                        ? now.addSecs(-25)
                                                            : now;
        QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
    }
    std::unique_ptr<FlockHolder> holder;
    if (lockKind == "garbage-held") {
        holder = std::make_unique<FlockHolder>(lockPath);
        QVERIFY(holder->isReady());
    }
    const QString name = AppDubluServer::serverNameFor(folder.path());
    if (staleSocket) {
        QVERIFY(leaveStaleSocket(socketPath(name)));
    }

    AppDubluServer server(folder.paths());
    const auto reg = server.Verifica();
    if (outcome == "other copy") {
        QCOMPARE(reg, AppDubluServer::Registration::OtherCopy);
        QVERIFY(QFile::exists(lockPath));
        QVERIFY(server.isDuplicate(false));
        return;
    }
    if (outcome == "waits") {
        QCOMPARE(reg, AppDubluServer::Registration::Unfinished);
        QVERIFY(!server.holdsLock());
        // It ends neither as a duplicate nor as an error: it waits, saying for what.
        QVERIFY(!server.isDuplicate(false));
        QVERIFY(!server.endsOnLockError());
        QVERIFY(server.waitsForLock());
        QVERIFY(server.lockRetryTimer.interval() <= 1000);
        QVERIFY(TestSupport::eventLogContains(between("ID0950", QStringLiteral("%1"), QStringLiteral("%2"))));
        QVERIFY(QFile::exists(lockPath));
        QVERIFY(!server.isListening());
        // Once it is old enough to be stale, the next try takes it.
        QFile aged(lockPath);
        QVERIFY(aged.open(QIODevice::ReadWrite));
        QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-31), QFileDevice::FileModificationTime));
        aged.close();
        QSignalSpy ended(&server, &AppDubluServer::lockWaitEnded);
        server.lockRetryTimerTimer();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(server.registration(), AppDubluServer::Registration::Own);
        QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
        QVERIFY(server.isListening());
        return;
    }
    QCOMPARE(reg, AppDubluServer::Registration::Own);
    QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
    QVERIFY(server.isListening());
    const HandShake hs = talkTo(server);
    QVERIFY(hs.answered);
    QVERIFY(!hs.dublat);
    QVERIFY(!server.isDuplicate(hs.dublat));
}

void TestSingleInstance::unwritableDataFolderLogsAndGoesOn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("staleSocket");
    QTest::newRow("Data is a file") << "file" << false;
    QTest::newRow("read-only Data") << "readonly" << false;
    // Nobody listens on it (a connect is refused): it is taken under the folder's guard.
    QTest::newRow("Data is a file, socket left by a killed copy") << "file" << true;
}

void TestSingleInstance::unwritableDataFolderLogsAndGoesOn()
{
    QFETCH(QString, kind);
    QFETCH(bool, staleSocket);
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString data = folder.path() + "/Data";
    const QString socket = socketPath(AppDubluServer::serverNameFor(folder.path()));
    auto removeSocket = qScopeGuard([&] { QFile::remove(socket); });
    bool immutable = false;
    auto restore = qScopeGuard([&] {
        if (immutable) {
            QProcess::execute("chattr", { "-i", data });
        }
        QFile(data).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (kind == "file") {
        QVERIFY(QDir(data).removeRecursively());
        QFile f(data);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile(data).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        if (::geteuid() == 0) {
            // Permissions do not stop root; the immutable flag does where the file system has it.
            immutable = QProcess::execute("chattr", { "+i", data }) == 0;
            if (!immutable) {
                QSKIP("running as root without chattr: a read-only folder cannot be made");
            }
        }
    }

    if (staleSocket) {
        QVERIFY(leaveStaleSocket(socket));
    }

    AppDubluServer server(folder.paths());
    QCOMPARE(server.Verifica(), AppDubluServer::Registration::Unprotected);
    QVERIFY(TestSupport::eventLogContains(after("ID0564")));
    QVERIFY(!server.holdsLock());
    const HandShake hs = talkTo(server);
    QVERIFY(!hs.dublat);
    QVERIFY(!server.isDuplicate(false));
    // The copy still answers through its socket and goes on with its creation;
    // it tries the lock again later.
    QVERIFY(hs.answered);
    QVERIFY(server.Start());
    QVERIFY(server.Pornit());
    QVERIFY(server.registrationTimer.isActive());

    // A second copy is still recognised by the hand-shake alone: it asks first
    // and takes neither the lock nor the name.
    AppDubluServer second(folder.paths());
    QCOMPARE(second.Verifica(), AppDubluServer::Registration::OtherCopy);
    QVERIFY(!second.isListening());
    QVERIFY(second.isDuplicate(talkTo(second).dublat));
    QVERIFY(server.isListening());
}

// A copy that could not write its lock file at the start (a full disk) runs on
// without it, answering on its name, and tries the lock again with a growing
// pause. Once it can be written the copy takes it; a copy started meanwhile asks
// first and is turned away; where the running copy lost its name (a cleaner of
// the temporary folder removed it) and a copy started then holds the folder,
// the running one steps aside. A live holder of the lock that is no copy (it
// never answers) keeps the copy trying, never closing.
void TestSingleInstance::runningCopyWithoutItsLock_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("standing"); // serves, tries again, steps aside
    QTest::newRow("the lock can be written now") << "writable"
                                                 << "serves";
    QTest::newRow("a copy started meanwhile asks first") << "later copy"
                                                         << "serves";
    QTest::newRow("name removed, a copy started then holds the folder") << "name removed"
                                                                        << "steps aside";
    QTest::newRow("a process that never answers holds the lock") << "silent holder"
                                                                 << "tries again";
    QTest::newRow("the lock still cannot be written") << "still full"
                                                      << "tries again";
}

void TestSingleInstance::runningCopyWithoutItsLock()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, standing);
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString data = folder.path() + "/Data";
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    QVERIFY(QDir(data).removeRecursively());
    {
        QFile f(data); // no folder can be made there
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    AppDubluServer server(folder.paths());
    QSignalSpy aside(&server, &AppDubluServer::stepAside);
    QCOMPARE(server.Verifica(), AppDubluServer::Registration::Unprotected);
    QVERIFY(!server.isDuplicate(talkTo(server).dublat));
    QVERIFY(server.Start());
    QVERIFY(!server.holdsLock());
    QVERIFY(server.registrationTimer.isActive());
    QCOMPARE(server.registrationTimer.interval(), 1000);

    QProcess sleeper;
    auto stopSleeper = qScopeGuard([&] {
        sleeper.kill();
        sleeper.waitForFinished(5000);
    });
    std::unique_ptr<AppDubluServer> later;
    if (meanwhile != "still full") {
        QVERIFY(QFile::remove(data));
    }
    if (meanwhile == "later copy" || meanwhile == "name removed") {
        if (meanwhile == "name removed") {
            QVERIFY(QFile::remove(socketPath(server.serverName())));
            QVERIFY(!server.isListening());
        }
        later = std::make_unique<AppDubluServer>(folder.paths());
        if (meanwhile == "later copy") {
            QCOMPARE(later->Verifica(), AppDubluServer::Registration::OtherCopy);
            QVERIFY(!QFileInfo::exists(lockPath));
            QVERIFY(later->isDuplicate(talkTo(*later).dublat));
            later.reset();
        } else {
            QCOMPARE(later->Verifica(), AppDubluServer::Registration::Own);
            QVERIFY(later->isListening());
        }
    } else if (meanwhile == "silent holder") {
        QVERIFY(QDir().mkpath(data));
        sleeper.start("sleep", { "60" });
        QVERIFY(sleeper.waitForStarted(5000));
        QVERIFY(TestSupport::writeLockFile(lockPath, sleeper.processId(), "sleep"));
    }

    EventLog::instance().clear();
    const AppDubluServer::Standing result = server.retryRegistration();
    if (standing == "serves") {
        QCOMPARE(result, AppDubluServer::Standing::Serves);
        QVERIFY(server.holdsLock());
        QCOMPARE(server.registration(), AppDubluServer::Registration::Own);
        QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
        QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0802").arg(lockPath)));
        QVERIFY(server.isListening());
        QVERIFY(!server.registrationTimer.isActive());
        QCOMPARE(server.retryRegistration(), AppDubluServer::Standing::Serves); // nothing changes

        // A copy started from now on finds the folder taken and is turned away.
        AppDubluServer next(folder.paths());
        QCOMPARE(next.Verifica(), AppDubluServer::Registration::OtherCopy);
        QVERIFY(!next.isListening());
        QVERIFY(next.isDuplicate(talkTo(next).dublat));
        QVERIFY(server.holdsLock());
        QCOMPARE(aside.count(), 0);
        return;
    }
    if (standing == "steps aside") {
        QCOMPARE(result, AppDubluServer::Standing::StepsAside);
        QCOMPARE(aside.count(), 1);
        QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0951").arg(QCoreApplication::applicationPid())));
        QVERIFY(!server.holdsLock());
        QVERIFY(!server.registrationTimer.isActive());
        // What the other copy holds stays its own.
        QVERIFY(later->holdsLock());
        QVERIFY(later->isListening());
        QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
        return;
    }
    // It keeps answering on its name and tries again after a growing pause, saying why.
    QCOMPARE(result, AppDubluServer::Standing::TriesAgain);
    QCOMPARE(aside.count(), 0);
    QVERIFY(!server.holdsLock());
    QVERIFY(server.isListening());
    QVERIFY(server.registrationTimer.isActive());
    QCOMPARE(server.registrationTimer.interval(), 1000);
    const QString reason = meanwhile == "silent holder"
        ? EventTexts::text("ID0953").arg(sleeper.processId())
        : EventTexts::text("ID0571").section(QStringLiteral("%1"), 0, 0);
    QVERIFY2(TestSupport::eventLogContains(reason), qPrintable(reason));
    QVERIFY(TestSupport::eventLogContains(between("ID0952", QStringLiteral("%1"), QStringLiteral("%2"))));
    QVERIFY(server.retryRegistration() == AppDubluServer::Standing::TriesAgain);
    QCOMPARE(server.registrationTimer.interval(), 2000);
    if (meanwhile == "silent holder") {
        QCOMPARE(lockOwner(lockPath), sleeper.processId());
    }
}

void TestSingleInstance::blockedBy_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("sameHost");
    QTest::addColumn<bool>("processRunning");
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<bool>("held"); // somebody holds the file's flock
    QTest::addColumn<QString>("verdict"); // other copy, stale, unfinished
    QTest::newRow("live holder") << true << true << true << 999999 << false << "other copy";
    QTest::newRow("ended holder") << true << true << false << 0 << false << "stale";
    QTest::newRow("another computer's holder") << true << false << false << 999999 << false << "other copy";
    // Empty or unreadable and held by nobody: a copy killed before it wrote its
    // lock, or one about to write it. The start waits; it is no other copy.
    QTest::newRow("unreadable, nobody holds it, young") << false << true << false << 1000 << false << "unfinished";
    QTest::newRow("unreadable, nobody holds it, 29 s") << false << true << false << 29999 << false << "unfinished";
    QTest::newRow("unreadable, old") << false << true << false << 120000 << false << "stale";
    QTest::newRow("unreadable, young, held") << false << true << false << 1000 << true << "other copy";
    // A copy taking the lock over in place holds its flock before it rewrites what it says.
    QTest::newRow("ended holder's lock being taken over") << true << true << false << 0 << true << "other copy";
    QTest::newRow("unreadable and old, but held") << false << true << false << 120000 << true << "other copy";
}

void TestSingleInstance::blockedBy()
{
    QFETCH(bool, readable);
    QFETCH(bool, sameHost);
    QFETCH(bool, processRunning);
    QFETCH(int, ageMs);
    QFETCH(bool, held);
    QFETCH(QString, verdict);
    const AppDubluServer::BlockingLock lock{ readable, sameHost, processRunning, ageMs, held };
    const auto expected = verdict == "other copy" ? AppDubluServer::Registration::OtherCopy
        : verdict == "stale"                      ? AppDubluServer::Registration::Unwritable
                                                  : AppDubluServer::Registration::Unfinished;
    QCOMPARE(AppDubluServer::blockedBy(lock), expected);
}

// What a running copy that lacks its lock or its name does after a try.
void TestSingleInstance::standing_data()
{
    QTest::addColumn<bool>("ownLock");
    QTest::addColumn<bool>("ownName");
    QTest::addColumn<bool>("otherHoldsLock");
    QTest::addColumn<bool>("otherAnswers"); // a live process listens on the name
    QTest::addColumn<QString>("standing");
    QTest::newRow("holds both") << true << true << false << false << "serves";
    QTest::newRow("holds the lock, the name is gone") << true << false << false << false << "tries again";
    QTest::newRow("answers, the lock cannot be written") << false << true << false << false << "tries again";
    // The holder started while this copy answered: it meets this one and ends.
    QTest::newRow("answers, another holds the lock") << false << true << true << false << "tries again";
    QTest::newRow("holds nothing, nobody else either") << false << false << false << false << "tries again";
    QTest::newRow("holds nothing, another holds the lock") << false << false << true << false << "steps aside";
    QTest::newRow("holds nothing, another answers") << false << false << false << true << "steps aside";
    QTest::newRow("holds the lock, another answers on the name") << true << false << false << true << "steps aside";
}

void TestSingleInstance::standing()
{
    QFETCH(bool, ownLock);
    QFETCH(bool, ownName);
    QFETCH(bool, otherHoldsLock);
    QFETCH(bool, otherAnswers);
    QFETCH(QString, standing);
    const auto expected = standing == "serves" ? AppDubluServer::Standing::Serves
        : standing == "tries again"            ? AppDubluServer::Standing::TriesAgain
                                               : AppDubluServer::Standing::StepsAside;
    QCOMPARE(AppDubluServer::standing({ ownLock, ownName, otherHoldsLock, otherAnswers }), expected);
}

// Copies that wait alike for a lock that cannot be taken, which then goes while
// no lock can be written at all: each try asks the name first, so only the
// first to bind it runs; the others meet it and end.
void TestSingleInstance::waitingCopiesWhenTheLockGoes()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    QVERIFY(leaveEndedLock(lockPath));
    auto immutable = std::make_unique<ImmutablePath>(lockPath);
    if (!immutable->isSet()) {
        QSKIP("no chattr or no immutable flag here: a lock file that cannot be written cannot be made");
    }
    AppDubluServer first(folder.paths());
    AppDubluServer second(folder.paths());
    for (AppDubluServer* copy : { &first, &second }) {
        QCOMPARE(copy->Verifica(), AppDubluServer::Registration::Unwritable);
        QVERIFY(!copy->isDuplicate(false));
        QVERIFY(copy->waitsForLock());
    }
    // The lock goes, and the folder no longer takes a new one.
    QVERIFY(immutable->release());
    QVERIFY(QFile::remove(lockPath));
    ImmutablePath data(folder.path() + "/Data");
    QVERIFY(data.isSet());

    QSignalSpy firstEnded(&first, &AppDubluServer::lockWaitEnded);
    QSignalSpy secondEnded(&second, &AppDubluServer::lockWaitEnded);
    first.lockRetryTimerTimer();
    second.lockRetryTimerTimer();
    QCOMPARE(firstEnded.count(), 1);
    QCOMPARE(secondEnded.count(), 1);
    QCOMPARE(first.registration(), AppDubluServer::Registration::Unprotected);
    QVERIFY(first.isListening());
    QCOMPARE(second.registration(), AppDubluServer::Registration::OtherCopy);
    QVERIFY(!second.isListening());
    // The hand-shake then finds the first: the second is a duplicate.
    QVERIFY(second.isDuplicate(talkTo(second).dublat));
    QVERIFY(!first.isDuplicate(talkTo(first).dublat));
    QVERIFY(data.release());
}

// A lock that no running copy holds but that cannot be replaced by a new file (as
// on a full disk, where not even the guard file of the replacement can be made)
// is taken over in place: its own file is rewritten, which needs no new space.
// Where that is impossible too the copy waits for it; only a folder in its place
// ends the copy as an error. A flock somebody holds on it is another copy's.
void TestSingleInstance::staleLockThatCannotBeReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("outcome"); // in place, waits, other copy, error
    QTest::addColumn<QString>("reason");
    QTest::newRow("ended holder, no room for the replacement's guard file") << "guard"
                                                                            << "in place" << QString();
    QTest::newRow("ended holder, full disk") << "full"
                                             << "in place" << QString();
    QTest::newRow("ended holder, its file still held") << "held"
                                                       << "other copy" << QString();
    QTest::newRow("ended holder, lock file cannot be written") << "immutable"
                                                               << "waits" << EventTexts::text("ID0572");
    QTest::newRow("lock path is a folder") << "folder"
                                           << "error" << EventTexts::text("ID0570");
}

void TestSingleInstance::staleLockThatCannotBeReplaced()
{
    QFETCH(QString, kind);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<FlockHolder> holder;
    std::unique_ptr<ImmutablePath> immutable;
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(lockPath));
        const QByteArray path = QFile::encodeName(lockPath);
        const struct timeval old[2] = { { ::time(nullptr) - 120, 0 }, { ::time(nullptr) - 120, 0 } };
        QCOMPARE(::utimes(path.constData(), old), 0);
    } else {
        if (kind == "full") {
            disk = std::make_unique<SmallDisk>(folder.paths().DataPath, 1 << 20);
            if (!disk->isMounted()) {
                QSKIP(qPrintable(disk->error()));
            }
        }
        QVERIFY(leaveEndedLock(lockPath));
        if (kind == "guard") {
            QVERIFY(QDir().mkpath(lockPath + ".rmlock"));
        } else if (kind == "full") {
            QVERIFY(disk->fill());
        } else if (kind == "held") {
            holder = std::make_unique<FlockHolder>(lockPath);
            QVERIFY(holder->isReady());
        } else if (kind == "immutable") {
            immutable = std::make_unique<ImmutablePath>(lockPath);
            if (!immutable->isSet()) {
                QSKIP("no chattr or no immutable flag here: a lock file that cannot be written cannot be made");
            }
        }
    }
    const QByteArray written = contentsOf(lockPath);
    const ino_t inode = inodeOf(lockPath);

    auto server = std::make_unique<AppDubluServer>(folder.paths());
    QSignalSpy ended(server.get(), &AppDubluServer::lockWaitEnded);
    const auto reg = server->Verifica();
    if (outcome == "in place") {
        QCOMPARE(reg, AppDubluServer::Registration::Own);
        QVERIFY(server->holdsLock());
        QCOMPARE(inodeOf(lockPath), inode);
        QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
        QVERIFY(TestSupport::eventLogContains(after("ID0940", QStringLiteral("%2"))));
        QVERIFY(!server->isDuplicate(false));
        QVERIFY(!server->waitsForLock());
        QVERIFY(server->Start());
        // It keeps every other copy out, this program's and any QLockFile's.
        AppDubluServer second(folder.paths());
        QCOMPARE(second.Verifica(), AppDubluServer::Registration::OtherCopy);
        QVERIFY(second.isDuplicate(talkTo(second).dublat));
        QLockFile other(lockPath);
        QVERIFY(!other.tryLock(0));
        // Its end frees the folder.
        server.reset();
        QVERIFY(!QFileInfo::exists(lockPath));
        if (disk) {
            QVERIFY(disk->giveBack());
        }
        QVERIFY(other.tryLock(0));
        return;
    }
    QVERIFY(!server->holdsLock());
    QCOMPARE(contentsOf(lockPath), written);
    QVERIFY(!TestSupport::eventLogContains(after("ID0940", QStringLiteral("%2"))));
    if (outcome == "other copy") {
        QCOMPARE(reg, AppDubluServer::Registration::OtherCopy);
        QVERIFY(server->isDuplicate(false));
        QVERIFY(TestSupport::eventLogContains(before("ID0573")));
        QVERIFY(!server->endsOnLockError());
        return;
    }
    QCOMPARE(reg, AppDubluServer::Registration::Unwritable);
    if (outcome == "error") {
        QVERIFY(server->isDuplicate(false));
        QVERIFY(server->endsOnLockError());
        QVERIFY(!server->waitsForLock());
        QVERIFY(TestSupport::eventLogContains(reason));
        QVERIFY(!TestSupport::eventLogContains(anotherCopyRuns()));
        QVERIFY(QFileInfo::exists(lockPath));
        return;
    }
    // It waits, saying why and when it tries again, with a growing pause.
    QVERIFY(!server->isDuplicate(false));
    QVERIFY(!server->endsOnLockError());
    QVERIFY(server->waitsForLock());
    QCOMPARE(server->lockRetryTimer.interval(), 1000);
    QVERIFY(TestSupport::eventLogContains(reason));
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0941").arg(lockPath, reason, QStringLiteral("1"), QStringLiteral("1"))));
    server->lockRetryTimerTimer();
    QVERIFY(server->waitsForLock());
    QCOMPARE(server->lockRetryTimer.interval(), 2000);
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0941").arg(lockPath, reason, QStringLiteral("2"), QStringLiteral("2"))));
    QCOMPARE(ended.count(), 0);
    QVERIFY(!server->isListening());

    // The cause passes: the next try takes it.
    QVERIFY(immutable->release());
    server->lockRetryTimerTimer();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!server->waitsForLock());
    QCOMPARE(server->registration(), AppDubluServer::Registration::Own);
    QVERIFY(server->holdsLock());
    QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0942").arg(lockPath, QStringLiteral("3"))));
    QVERIFY(server->isListening());
}

// The wait window goes on waiting while the lock of an ended copy cannot be
// taken, and ends with the lock wait: the copy runs once it holds the lock, ends
// as a duplicate when another copy took it meanwhile, and ends at once when told to.
void TestSingleInstance::lockWaitBehindWaitWindow_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("the lock can be written again") << "taken";
    QTest::newRow("another copy took it meanwhile") << "other copy";
    QTest::newRow("termination asked for") << "aborted";
}

void TestSingleInstance::lockWaitBehindWaitWindow()
{
    QFETCH(QString, ending);
    qputenv("ORVENDAL_WAIT_SCALE", "0.05");
    auto unset = qScopeGuard([] { qunsetenv("ORVENDAL_WAIT_SCALE"); });
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    QVERIFY(leaveEndedLock(lockPath));
    ImmutablePath immutable(lockPath);
    if (!immutable.isSet()) {
        QSKIP("no chattr or no immutable flag here: a lock file that cannot be written cannot be made");
    }

    AppDubluServer server(folder.paths());
    std::unique_ptr<AppDubluServer> other;
    std::unique_ptr<QSignalSpy> front;
    WaitWindow w({ "Orvendal", "v", "b" });
    // Once the copy waits for the lock, the cause passes (or a termination comes).
    // Meanwhile the window is on the screen and says what it waits for.
    QTimer meanwhile;
    meanwhile.setInterval(10);
    bool shownWaiting = false;
    connect(&meanwhile, &QTimer::timeout, &w, [&] {
        if (!server.waitsForLock()) {
            return;
        }
        meanwhile.stop();
        shownWaiting = w.isVisible() && w.statusText() == server.lockWaitText()
            && w.statusText().contains(between("ID0941", QStringLiteral("%1"), QStringLiteral("%2")));
        if (ending == "aborted") {
            w.abort();
            return;
        }
        QVERIFY(immutable.release());
        if (ending == "other copy") {
            other = std::make_unique<AppDubluServer>(folder.paths());
            QCOMPARE(other->Verifica(), AppDubluServer::Registration::Own);
            front = std::make_unique<QSignalSpy>(other.get(), &AppDubluServer::bringToFront);
        }
    });
    meanwhile.start();
    const bool duplicate = w.runInstanceCheck(server);
    QVERIFY(shownWaiting);
    QVERIFY(w.statusText().isEmpty());
    QVERIFY(!server.waitsForLock());
    QVERIFY(!server.endsOnLockError());
    QVERIFY(TestSupport::eventLogContains(between("ID0941", QStringLiteral("%1"), QStringLiteral("%2"))));
    if (ending == "aborted") {
        QVERIFY(!duplicate);
        QVERIFY(w.wasAborted());
        QVERIFY(!server.holdsLock());
        return;
    }
    QVERIFY(!w.wasAborted());
    if (ending == "other copy") {
        // Its hand-shake ran once more: the copy that took the folder comes to the front.
        QVERIFY(duplicate);
        QVERIFY(!server.holdsLock());
        QVERIFY(w.AppDubluClient1.dublat);
        QVERIFY(TestSupport::eventLogContains(copyEnds()));
        QTRY_COMPARE_WITH_TIMEOUT(front->count(), 1, 5000);
        return;
    }
    QVERIFY(!duplicate);
    QCOMPARE(server.registration(), AppDubluServer::Registration::Own);
    QVERIFY(TestSupport::eventLogContains(between("ID0942", QStringLiteral("%1"), QStringLiteral("%2"))));
    QVERIFY(server.Start());
    QCOMPARE(lockOwner(lockPath), QCoreApplication::applicationPid());
}

// answeredBefore: the tick before which the hand-shake ends (0: never).
void TestSingleInstance::waitTicks_data()
{
    QTest::addColumn<int>("answeredBefore");
    QTest::addColumn<int>("closingTick");
    QTest::newRow("answered before the first tick") << 1 << 1;
    QTest::newRow("answered before the second tick") << 2 << 2;
    QTest::newRow("answered before the third tick") << 3 << 3;
    QTest::newRow("answered before the fourth tick") << 4 << 4;
    QTest::newRow("never answered") << 0 << 4;
}

void TestSingleInstance::waitTicks()
{
    QFETCH(int, answeredBefore);
    QFETCH(int, closingTick);

    WaitWindow w({ "Orvendal", "Version 2.6.1", "bottom" });
    QCOMPARE(w.Timer1.interval(), 6000);
    // Somebody to say hello to who never answers.
    w.AppDubluClient1.Start(QStringLiteral("orvendal-test-nobody-%1").arg(QCoreApplication::applicationPid()), "0-1");
    QCOMPARE(w.AppDubluClient1.hellosSent(), 1);
    QVERIFY(!w.progressShown());

    const int progress[] = { 0, 34, 68, 100, 100 };
    for (int tick = 1; tick <= closingTick; ++tick) {
        QVERIFY2(!w.isFinished(), qPrintable(QString::number(tick)));
        if (tick == answeredBefore) {
            w.AppDubluClient1.AppRaspuns = true;
        }
        w.Timer1Timer();
        QCOMPARE(w.tickCount(), tick);
        QCOMPARE(w.Timer1.interval(), 2000);
        QVERIFY(w.progressShown());
        QCOMPARE(w.progress(), progress[tick]);
        QCOMPARE(w.isFinished(), tick == closingTick);
        // Every tick that does not close says hello again.
        QCOMPARE(w.AppDubluClient1.hellosSent(), tick == closingTick ? tick : tick + 1);
    }
    QVERIFY(!w.Timer1.isActive());
    QVERIFY(!w.wasAborted());
    w.exec(); // a finished run does not start again
    QCOMPARE(w.tickCount(), closingTick);
}

void TestSingleInstance::waitScale_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("next");
    QTest::newRow("unset") << QByteArray() << 6000 << 2000;
    QTest::newRow("a tenth") << QByteArray("0.1") << 600 << 200;
    QTest::newRow("one") << QByteArray("1") << 6000 << 2000;
    QTest::newRow("zero") << QByteArray("0") << 6000 << 2000;
    QTest::newRow("negative") << QByteArray("-0.5") << 6000 << 2000;
    QTest::newRow("longer") << QByteArray("2") << 6000 << 2000;
    QTest::newRow("decimal comma") << QByteArray("0,5") << 6000 << 2000;
    QTest::newRow("garbage") << QByteArray("fast") << 6000 << 2000;
}

void TestSingleInstance::waitScale()
{
    QFETCH(QByteArray, value);
    QFETCH(int, first);
    QFETCH(int, next);
    auto unset = qScopeGuard([] { qunsetenv("ORVENDAL_WAIT_SCALE"); });
    if (!value.isNull()) {
        qputenv("ORVENDAL_WAIT_SCALE", value);
    }
    WaitWindow w({ "a", "b", "c" });
    QCOMPARE(w.Timer1.interval(), first);
    w.Timer1Timer();
    QCOMPARE(w.Timer1.interval(), next);
}

void TestSingleInstance::waitTexts()
{
    WaitWindow w(
        { "Orvendal", QStringLiteral("Versiunea") + WaitWindow::VersionSuffix, WaitWindow::defaultBottomLine() });
    QCOMPARE(w.size(), QSize(450, 200));
    QCOMPARE(w.programNameText(), QStringLiteral("Orvendal"));
    QCOMPARE(w.versionText(), QStringLiteral("Versiunea 2.6.1"));
    QVERIFY(!w.bottomLineText().isEmpty());
}

void TestSingleInstance::checkBehindWaitWindow()
{
    qputenv("ORVENDAL_WAIT_SCALE", "0.05");
    auto unset = qScopeGuard([] { qunsetenv("ORVENDAL_WAIT_SCALE"); });
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);

    AppDubluServer first(folder.paths());
    QSignalSpy front(&first, &AppDubluServer::bringToFront);
    {
        WaitWindow w({ "Orvendal", "v", "b" });
        QVERIFY(!w.runInstanceCheck(first));
        QCOMPARE(w.tickCount(), 1); // its own server answered before the first tick
        QVERIFY(!w.AppDubluClient1.dublat);
    }
    QVERIFY(first.Start());
    QCOMPARE(front.count(), 0);

    AppDubluServer second(folder.paths());
    {
        WaitWindow w({ "Orvendal", "v", "b" });
        QVERIFY(w.runInstanceCheck(second));
        QCOMPARE(w.tickCount(), 1);
        QVERIFY(w.AppDubluClient1.dublat);
    }
    QTRY_COMPARE_WITH_TIMEOUT(front.count(), 1, 5000);
    QVERIFY(TestSupport::eventLogContains(copyEnds()));

    // A termination asked for during the wait ends the run at once.
    AppDubluServer third(folder.paths());
    WaitWindow w({ "Orvendal", "v", "b" });
    QTimer::singleShot(0, &w, [&w] { w.abort(); });
    QVERIFY(!w.runInstanceCheck(third));
    QVERIFY(w.wasAborted());
    QCOMPARE(w.tickCount(), 0);
}

void TestSingleInstance::silentLockHolderKeepsCopyOut()
{
    // A live process holds the lock but never answers (hung, or still starting):
    // the copy waits all four ticks and stays out; once the holder is gone it runs.
    qputenv("ORVENDAL_WAIT_SCALE", "0.05");
    auto unset = qScopeGuard([] { qunsetenv("ORVENDAL_WAIT_SCALE"); });
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    track(folder);
    QProcess holder;
    auto stop = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    holder.start("sleep", { "60" });
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY(TestSupport::writeLockFile(folder.paths().DataPath + "Orvendal.lock", holder.processId(), "sleep"));

    {
        AppDubluServer server(folder.paths());
        WaitWindow w({ "Orvendal", "v", "b" });
        QVERIFY(w.runInstanceCheck(server));
        QCOMPARE(w.tickCount(), 4);
        QCOMPARE(w.AppDubluClient1.hellosSent(), 4);
        QVERIFY(TestSupport::eventLogContains(after("ID0573")));
        // A live holder is another copy, not a fault of this one.
        QVERIFY(TestSupport::eventLogContains(anotherCopyRuns()));
        QVERIFY(!server.endsOnLockError());
    }

    AppDubluServer server(folder.paths());
    WaitWindow w({ "Orvendal", "v", "b" });
    // The holder ends while this copy waits: its lock is taken over at the end.
    QTimer::singleShot(20, [&] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    QVERIFY(!w.runInstanceCheck(server));
    QCOMPARE(server.registration(), AppDubluServer::Registration::Own);
    QVERIFY(server.Start());
}

void TestSingleInstance::realSecondCopyEndsAndBringsFirstForward()
{
    TempProgramFolder folder;
    track(folder);
    const QString exe = installProgram(folder);
    QVERIFY(!exe.isEmpty());
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    Copies copies(exe);
    Output out;

    QProcess* first = copies.start("0.1");
    QVERIFY(first->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath), 20000);
    QCOMPARE(lockOwner(lockPath), first->processId());

    for (int round = 1; round <= 2; ++round) {
        QProcess* second = copies.start("0.1");
        QVERIFY(second->waitForStarted(10000));
        QVERIFY2(second->waitForFinished(30000), "the duplicate did not end");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        const QByteArray text = out.of(second);
        QVERIFY2(second->exitCode() == 0, text.constData());
        QVERIFY2(text.contains(copyEnds().toUtf8()), text.constData());
        QVERIFY2(!text.contains(frontLine()), text.constData());

        QCOMPARE(first->state(), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(out.of(first).count(frontLine()), round, 10000);
        // The duplicate left the registration of the running copy as it was.
        QCOMPARE(lockOwner(lockPath), first->processId());
    }

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(20000));
    QVERIFY2(first->exitCode() == 0, out.of(first).constData());
    QVERIFY(!QFile::exists(lockPath));
}

void TestSingleInstance::realTwentyCopiesLeaveOne()
{
    TempProgramFolder folder;
    track(folder);
    const QString exe = installProgram(folder);
    QVERIFY(!exe.isEmpty());
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    Copies copies(exe);
    Output out;

    QProcess* survivor = startAtOnce(copies, out, 20, 1000);
    QVERIFY2(survivor, "not exactly one copy runs");
    QVERIFY2(badEnd(copies, out, survivor).isEmpty(), badEnd(copies, out, survivor).constData());
    QCOMPARE(lockOwner(lockPath), survivor->processId());
    // Every duplicate that was answered brought the survivor forward once; under load
    // a few may give up first, which keeps them out all the same.
    int answered = 0;
    for (QProcess* p : copies.all()) {
        answered += p != survivor && out.of(p).contains(copyEnds().toUtf8()) ? 1 : 0;
    }
    QVERIFY(answered >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(out.of(survivor).count(frontLine())), answered, 10000);

    // A killed copy leaves its lock and socket behind; the next start runs all the same.
    ::kill(static_cast<pid_t>(survivor->processId()), SIGKILL);
    QVERIFY(survivor->waitForFinished(10000));
    QVERIFY(QFile::exists(lockPath));

    QProcess* next = copies.start("0.1");
    QVERIFY(next->waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(lockPath), next->processId(), 20000);
    // It registered and answers: a copy started after it ends and brings it forward.
    QProcess* probe = copies.start("0.1");
    QVERIFY(probe->waitForFinished(30000));
    QVERIFY2(probe->exitCode() == 0, out.of(probe).constData());
    QCOMPARE(next->state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(out.of(next).count(frontLine()), 1, 10000);

    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    QVERIFY(next->waitForFinished(20000));
    QCOMPARE(next->exitCode(), 0);
}

// Copies started at the same instant, also on a disk too full for any lock file
// and where a killed copy left its lock and its name: exactly one runs, and it
// answers the next start.
void TestSingleInstance::realCopiesAtOnceLeaveOne_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<bool>("staleLock");
    QTest::addColumn<bool>("staleName");
    QTest::newRow("three, lock and name of a killed copy") << 3 << false << true << true;
    QTest::newRow("two on a full disk") << 2 << true << false << false;
    QTest::newRow("three on a full disk") << 3 << true << false << false;
    QTest::newRow("three on a full disk, name of a killed copy") << 3 << true << false << true;
    QTest::newRow("three on a full disk, lock and name of a killed copy") << 3 << true << true << true;
}

void TestSingleInstance::realCopiesAtOnceLeaveOne()
{
    QFETCH(int, count);
    QFETCH(bool, fullDisk);
    QFETCH(bool, staleLock);
    QFETCH(bool, staleName);
    TempProgramFolder folder;
    track(folder);
    const QString exe = installProgram(folder);
    QVERIFY(!exe.isEmpty());
    const QString lockPath = folder.paths().DataPath + "Orvendal.lock";
    std::unique_ptr<SmallDisk> disk;
    if (fullDisk) {
        disk = std::make_unique<SmallDisk>(folder.paths().DataPath, 8 << 20);
        if (!disk->isMounted()) {
            QSKIP(qPrintable(disk->error()));
        }
        QVERIFY(QFile::copy(TestSupport::seedDatabase(), folder.mainDatabase()));
        QVERIFY(QFile(folder.mainDatabase()).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    if (staleLock) {
        QVERIFY(leaveEndedLock(lockPath));
    }
    const QString name = socketPath(AppDubluServer::serverNameFor(folder.path()));
    auto removeName = qScopeGuard([&] { QFile::remove(name); });
    if (staleName) {
        QVERIFY(leaveStaleSocket(name));
    }
    if (fullDisk) {
        QVERIFY(disk->fill());
    }

    Copies copies(exe);
    Output out;
    QProcess* survivor = startAtOnce(copies, out, count, 2000);
    QVERIFY2(survivor, "not exactly one copy runs");
    const QByteArray said = anotherCopyRuns().toUtf8();
    QVERIFY2(badEnd(copies, out, survivor, said).isEmpty(), badEnd(copies, out, survivor, said).constData());
    // The lock is the survivor's wherever one could be written (a lock left
    // behind is rewritten in place), and nobody's else.
    if (!fullDisk || staleLock) {
        QCOMPARE(lockOwner(lockPath), survivor->processId());
    } else {
        QVERIFY(!QFileInfo::exists(lockPath));
    }
    // It answers: a copy started now ends and brings it forward.
    QProcess* probe = copies.start("0.1");
    QVERIFY(probe->waitForFinished(30000));
    QVERIFY2(probe->exitCode() == 0 && out.of(probe).contains(copyEnds().toUtf8()), out.of(probe).constData());
    QTRY_VERIFY_WITH_TIMEOUT(out.of(survivor).contains(frontLine()), 10000);
    QCOMPARE(survivor->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(survivor->processId()), SIGTERM);
    QVERIFY(survivor->waitForFinished(30000));
    QVERIFY2(survivor->exitCode() == 0, out.of(survivor).constData());
    QVERIFY(!QFileInfo::exists(name));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
