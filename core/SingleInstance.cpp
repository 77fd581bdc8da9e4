#include "SingleInstance.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "StartupDatabase.h"
#include "SystemReason.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {
// Longest hand-shake line accepted ("14 " and an id); anything longer ends the connection.
constexpr qint64 MaxLine = 96;
// An unreadable lock file (a copy died between creating and writing it) is only
// taken over once it is this old: a fresh one may still be being written.
constexpr qint64 UnreadableLockAgeMs = 30000;
// How long a copy waits for another one's registration step (milliseconds of work).
constexpr int GuardWaitMs = 3000;

QString makeId()
{
    return QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

bool validId(const QByteArray& id)
{
    if (id.isEmpty() || id.size() > 64) {
        return false;
    }
    for (const char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Reads one complete hand-shake line: step number and id. False on a malformed line.
bool parseLine(QByteArray line, int* step, QByteArray* id)
{
    line = line.trimmed();
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0) {
        return false;
    }
    bool ok = false;
    *step = line.left(blank).toInt(&ok);
    *id = line.mid(blank + 1);
    return ok && *step >= 10 && *step <= 14 && validId(*id);
}

QByteArray message(int step, const QString& id) { return QByteArray::number(step) + ' ' + id.toLatin1() + '\n'; }

// The program file that process `pid` runs; empty when it cannot be read (gone, a zombie).
QString programOf(qint64 pid)
{
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    QString program = QFile::decodeName(QByteArray(target, n));
    if (program.endsWith(QLatin1String(" (deleted)"))) {
        program.chop(10);
    }
    return program;
}

// Whether process `pid` runs and, when its program can be told, runs `appName`
// (a reused process number belongs to another program): the test the lock
// itself uses to call a lock stale.
bool processRuns(qint64 pid, const QString& appName)
{
    if (pid <= 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    // A process whose program cannot be read (gone, a zombie) runs no copy.
    const QString program = programOf(pid);
    if (program.isEmpty()) {
        return false;
    }
    QFileInfo app(appName);
    if (app.isSymLink()) {
        app.setFile(app.symLinkTarget());
    }
    return QFileInfo(program).fileName() == app.fileName();
}

// What QLockFile writes into a lock it takes, so that its readers (this program's
// and older builds') read a lock taken over in place the same way.
QByteArray lockFileContents()
{
    const qint64 pid = QCoreApplication::applicationPid();
    QString program = programOf(pid);
    if (program.isEmpty()) {
        program = QCoreApplication::applicationFilePath();
    }
    return QByteArray::number(pid) + '\n' + QFileInfo(program).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId()
        + '\n';
}

// The lock file opened for `flags`, with an exclusive flock() taken without
// waiting; -1 (errno set) when it cannot be opened or somebody holds the flock.
// A holder keeps the flock until it ends, and a copy that replaces a stale lock
// takes it before removing the file, so under it the file can be judged and
// changed safely; it is checked to be still the file at `path`.
int openFlocked(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat held
    {
    };
    struct stat named
    {
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.constData(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        const int error = held.st_ino != 0 && named.st_ino != 0 ? ESTALE : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Whether a live process holds the flock of the file at `path`.
bool flockHeld(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // A shared probe: it never keeps another prober out.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Serialises the registration steps of the copies started from one program
// folder: an exclusive flock() on the folder itself, which needs no space on
// any disk and goes with its holder. A step takes milliseconds; should the
// guard not come within GuardWaitMs (a holder stopped by a debugger, a file
// system without flock), the step goes on without it.
class FolderGuard
{
public:
    explicit FolderGuard(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0) {
            return;
        }
        for (int waited = 0; ::flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += 2) {
            if (errno != EWOULDBLOCK || waited >= GuardWaitMs) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            ::usleep(2000);
        }
    }
    ~FolderGuard()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;

private:
    int m_fd = -1;
};

bool toAddress(const QByteArray& path, sockaddr_un* addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}
} // namespace

// ---------------------------------------------------------------------------

AppDubluServer::AppDubluServer(const AppPaths& paths, QObject* parent)
    : QObject(parent)
    , m_programFolder(paths.ApplicationPath)
    , m_dataPath(paths.DataPath)
    , m_lockPath(paths.DataPath + QLatin1String(LockFileName))
    , m_serverName(serverNameFor(paths.ApplicationPath))
    , m_appHandle(makeId())
    , m_lock(m_lockPath)
{
    // The lock guards the database for the copy's whole life: only a dead owner makes it stale.
    m_lock.setStaleLockTime(0);
    lockRetryTimer.setSingleShot(true);
    connect(&lockRetryTimer, &QTimer::timeout, this, &AppDubluServer::lockRetryTimerTimer);
    registrationTimer.setSingleShot(true);
    connect(&registrationTimer, &QTimer::timeout, this, &AppDubluServer::registrationTimerTimer);
}

AppDubluServer::~AppDubluServer()
{
    // The socket goes before the lock: once the lock is free a new copy may take the
    // same socket name, and closing ours afterwards would remove the new one.
    closeName();
    delete m_server;
    m_server = nullptr;
    if (m_heldFd >= 0) {
        // Removed while the flock still keeps every other copy from judging it stale.
        ::unlink(QFile::encodeName(m_lockPath).constData());
        ::close(m_heldFd);
        m_heldFd = -1;
    }
    m_lock.unlock();
}

QString AppDubluServer::serverNameFor(const QString& programFolder)
{
    QString path = QFileInfo(programFolder).canonicalFilePath();
    if (path.isEmpty()) {
        path = QDir::cleanPath(QDir(programFolder).absolutePath());
    }
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("orvendal-") + QString::fromLatin1(hash);
}

QString AppDubluServer::namePath() const { return QDir::tempPath() + QLatin1Char('/') + m_serverName; }

bool AppDubluServer::isListening() const
{
    if (!m_server || !m_server->isListening() || m_nameInode == 0) {
        return false;
    }
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(namePath()).constData(), &st) == 0 && quint64(st.st_dev) == m_nameDevice
        && quint64(st.st_ino) == m_nameInode;
}

AppDubluServer::NameState AppDubluServer::probeName(qint64* pid, int* error) const
{
    *pid = 0;
    int unused = 0;
    int& err = error ? *error : unused;
    err = 0;
    const QByteArray path = QFile::encodeName(namePath());
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0) {
        err = errno;
        return err == ENOENT ? NameState::None : NameState::Unusable;
    }
    sockaddr_un addr;
    const int fd = toAddress(path, &addr) ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        err = errno;
        return NameState::Unusable;
    }
    NameState state = NameState::Unusable;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        state = NameState::Live;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
            *pid = peer.pid;
        }
    } else {
        err = errno;
        if (err == EAGAIN || err == EINPROGRESS) {
            state = NameState::Live; // its queue of connections is full
        } else if (err == ECONNREFUSED) {
            state = NameState::Stale;
        } else if (err == ENOENT) {
            state = NameState::None;
        }
    }
    ::close(fd);
    return state;
}

bool AppDubluServer::takeName()
{
    if (isListening()) {
        return true;
    }
    // Listening still, its name was removed or replaced: that socket is nobody's to find.
    closeName();
    qint64 pid = 0;
    int error = 0;
    switch (probeName(&pid, &error)) {
    case NameState::Live:
        return false; // a live copy's: never taken
    case NameState::Stale:
        // Nobody listens on it (a killed copy left it). Under the folder's guard no
        // copy binds it meanwhile, so what is removed is never a live copy's name.
        if (::unlink(QFile::encodeName(namePath()).constData()) != 0 && errno != ENOENT) {
            const QString reason = SystemReason::ofErrno(errno);
            EventLog::instance().Evenimente(EventTexts::text("ID0563").arg(m_serverName, reason));
            return false;
        }
        break;
    case NameState::Unusable:
        EventLog::instance().Evenimente(EventTexts::text("ID0563").arg(m_serverName, SystemReason::ofErrno(error)));
        return false;
    case NameState::None:
        break;
    }
    return bindName();
}

bool AppDubluServer::bindName()
{
    const QByteArray target = QFile::encodeName(namePath());
    // A folder of its own for the fresh name, so the socket is the user's alone
    // before it is linked where others find it.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/.orvendal-XXXXXX"));
    int error = 0;
    int fd = -1;
    if (!::mkdtemp(folder.data())) {
        error = errno;
    } else {
        const QByteArray fresh = folder + "/s";
        sockaddr_un addr;
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && toAddress(fresh, &addr)
            && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 50) == 0
            && ::chmod(fresh.constData(), S_IRWXU) == 0 && ::link(fresh.constData(), target.constData()) == 0;
        error = bound ? 0 : errno;
        ::unlink(fresh.constData());
        ::rmdir(folder.constData());
    }
    struct stat st
    {
    };
    if (error == 0 && ::lstat(target.constData(), &st) != 0) {
        error = errno;
    }
    if (error == 0) {
        m_nameDevice = quint64(st.st_dev);
        m_nameInode = quint64(st.st_ino);
        if (!m_server) {
            m_server = new QLocalServer(this);
            connect(m_server, &QLocalServer::newConnection, this, &AppDubluServer::onNewConnection);
        }
        // The server takes the socket over, and with it the closing.
        if (m_server->listen(qintptr(std::exchange(fd, -1)))) {
            return true;
        }
        error = EBADF;
        ::unlink(target.constData());
        m_nameDevice = m_nameInode = 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0563").arg(m_serverName, SystemReason::ofErrno(error)));
    return false;
}

void AppDubluServer::closeName()
{
    const bool ours = isListening();
    if (m_server) {
        m_server->close();
    }
    if (ours) {
        ::unlink(QFile::encodeName(namePath()).constData());
    }
    m_nameDevice = m_nameInode = 0;
}

bool AppDubluServer::removeUnreadableLock()
{
    const QFileInfo info(m_lockPath);
    if (!info.exists()) {
        return true;
    }
    if (m_lock.getLockInfo(nullptr, nullptr, nullptr)) {
        return false; // a readable lock is QLockFile's own business
    }
    if (qAbs(info.lastModified().msecsTo(QDateTime::currentDateTime())) < UnreadableLockAgeMs) {
        return false;
    }
    // The same guard QLockFile uses for stale locks, so two copies never remove each other's fresh lock.
    QLockFile rmlock(m_lockPath + QStringLiteral(".rmlock"));
    if (!rmlock.tryLock(0)) {
        return false;
    }
    const QFileInfo again(m_lockPath);
    if (!again.exists()) {
        return true;
    }
    if (m_lock.getLockInfo(nullptr, nullptr, nullptr)
        || qAbs(again.lastModified().msecsTo(QDateTime::currentDateTime())) < UnreadableLockAgeMs) {
        return false;
    }
    const QByteArray path = QFile::encodeName(m_lockPath);
    const int fd = openFlocked(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        return true;
    }
    if (fd < 0 && (errno == EWOULDBLOCK || errno == ESTALE)) {
        return false; // a live process holds it, or it was replaced meanwhile
    }
    // Removed under its flock; one that cannot even be opened is removed without.
    EventLog::instance().Evenimente(EventTexts::text("ID0562").arg(m_lockPath));
    const bool removed = ::unlink(path.constData()) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return removed;
}

bool AppDubluServer::takeOverInPlace()
{
    qint64 pid = 0;
    auto stale = [&] {
        const BlockingLock lock = readBlockingLock(&pid);
        return lock.readable && blockedBy(lock) == Registration::Unwritable;
    };
    // Judged first without the flock: a copy that has just created its lock takes
    // its flock right after, and a probe then would keep it from doing so.
    if (!stale()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(m_lockPath);
    const int fd = openFlocked(path, O_RDWR);
    if (fd < 0) {
        return false;
    }
    if (!stale()) {
        ::close(fd);
        return false;
    }
    char old[4096];
    const ssize_t oldSize = ::pread(fd, old, sizeof old, 0);
    const QByteArray contents = lockFileContents();
    if (oldSize <= 0 || ::pwrite(fd, contents.constData(), size_t(contents.size()), 0) != ssize_t(contents.size())) {
        // Never leave it half written: what it said is put back, as far as it goes.
        if (oldSize > 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, old, size_t(oldSize), 0);
        }
        ::close(fd);
        return false;
    }
    if (oldSize > contents.size()) {
        // Shrinking needs no space; should it fail, the old tail after the lines read stays unread.
        [[maybe_unused]] const int r = ::ftruncate(fd, contents.size());
    }
    ::fdatasync(fd);
    m_heldFd = fd;
    EventLog::instance().Evenimente(EventTexts::text("ID0940").arg(m_lockPath, QString::number(pid)));
    return true;
}

bool AppDubluServer::tryTakeLock()
{
    if (holdsLock()) {
        return true;
    }
    QDir().mkpath(m_dataPath);
    if (m_lock.tryLock(0)) {
        return true;
    }
    if (m_lock.error() != QLockFile::LockFailedError) {
        return false;
    }
    // QLockFile replaces a stale lock by a new file, which a full disk has no room for.
    return takeOverInPlace() || (removeUnreadableLock() && m_lock.tryLock(0));
}

AppDubluServer::Registration AppDubluServer::blockedBy(const BlockingLock& lock)
{
    if (lock.held) {
        return Registration::OtherCopy;
    }
    if (lock.readable) {
        return lock.sameHost && !lock.processRunning ? Registration::Unwritable : Registration::OtherCopy;
    }
    // Nobody holds it: a copy killed between creating the file and writing its
    // process into it left it, or one is about to write it. Not another copy yet.
    return lock.ageMs < UnreadableLockAgeMs ? Registration::Unfinished : Registration::Unwritable;
}

AppDubluServer::Standing AppDubluServer::standing(const Holding& holding)
{
    if (holding.otherAnswers || (holding.otherHoldsLock && !holding.ownName)) {
        return Standing::StepsAside;
    }
    return holding.ownLock && holding.ownName ? Standing::Serves : Standing::TriesAgain;
}

AppDubluServer::BlockingLock AppDubluServer::readBlockingLock(qint64* pid) const
{
    BlockingLock lock;
    QString host;
    QString app;
    *pid = 0;
    lock.readable = m_lock.getLockInfo(pid, &host, &app);
    lock.sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
    lock.processRunning = lock.readable && processRuns(*pid, app);
    lock.ageMs = qAbs(QFileInfo(m_lockPath).lastModified().msecsTo(QDateTime::currentDateTime()));
    if (!lock.readable) {
        *pid = 0;
    }
    return lock;
}

AppDubluServer::Registration AppDubluServer::classifyBlockingLock()
{
    BlockingLock lock = readBlockingLock(&m_blockingPid);
    m_blockingAgeMs = lock.ageMs;
    if (lock.readable && blockedBy(lock) == Registration::OtherCopy) {
        return Registration::OtherCopy;
    }
    // Under the folder's guard no copy of this program is between creating its
    // lock and taking the flock, so the probe keeps nobody from taking it.
    lock.held = flockHeld(QFile::encodeName(m_lockPath));
    return blockedBy(lock);
}

QString AppDubluServer::lockWriteProblem() const
{
    if (QFileInfo(m_lockPath).isDir()) {
        return EventTexts::text("ID0570");
    }
    // A probe of the folder tells a full disk or a read-only folder.
    const QByteArray probe = QFile::encodeName(m_lockPath + QStringLiteral(".probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return EventTexts::text("ID0571").arg(SystemReason::ofErrno(errno));
    }
    const char bytes[64] = {};
    const bool written = ::write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    const int error = errno;
    ::close(fd);
    ::unlink(probe.constData());
    if (!written) {
        return EventTexts::text("ID0571").arg(SystemReason::ofErrno(error));
    }
    return EventTexts::text("ID0572");
}

AppDubluServer::Registration AppDubluServer::Verifica()
{
    if (m_registration == Registration::Own) {
        return m_registration;
    }
    FolderGuard guard(m_programFolder);
    m_blockedByName = false;
    if (!isListening()) {
        qint64 pid = 0;
        if (probeName(&pid) == NameState::Live) {
            // A live copy answers for the folder: asked before any lock or name is touched.
            m_blockedByName = true;
            m_blockingPid = pid;
            m_registration = Registration::OtherCopy;
            return m_registration;
        }
    }
    if (tryTakeLock()) {
        m_registration = Registration::Own;
        takeName();
    } else if (m_lock.error() == QLockFile::LockFailedError) {
        m_registration = classifyBlockingLock();
    } else {
        m_registration = Registration::Unprotected;
        EventLog::instance().Evenimente(EventTexts::text("ID0564").arg(m_lockPath));
        takeName();
    }
    return m_registration;
}

bool AppDubluServer::Start()
{
    if (m_pornit) {
        return true;
    }
    if (!holdsLock() || !isListening()) {
        FolderGuard guard(m_programFolder);
        if (!holdsLock()) {
            if (tryTakeLock()) {
                m_registration = Registration::Own;
            } else if (m_lock.error() == QLockFile::LockFailedError) {
                m_registration = classifyBlockingLock();
                EventLog::instance().Evenimente(EventTexts::text("ID0565").arg(m_blockingPid));
            } else if (m_registration != Registration::Unprotected) {
                m_registration = Registration::Unprotected;
                EventLog::instance().Evenimente(EventTexts::text("ID0564").arg(m_lockPath));
            }
        }
        // Never beside a live holder of the lock; the timer decides about it.
        if (m_registration == Registration::Own || m_registration == Registration::Unprotected) {
            takeName();
        }
    }
    if (!holdsLock() || !isListening()) {
        m_registrationTries = 0;
        registrationTimer.start(StartupDatabase::pauseMs(1));
    }
    if (!isListening()) {
        EventLog::instance().Evenimente(EventTexts::text("ID0566").arg(m_serverName));
        return false;
    }
    m_pornit = true;
    return true;
}

AppDubluServer::Standing AppDubluServer::retryRegistration()
{
    if (holdsLock() && isListening()) {
        registrationTimer.stop();
        return Standing::Serves;
    }
    registrationTimer.stop();
    ++m_registrationTries;
    Holding holding;
    qint64 namePid = 0;
    Registration lockState = m_registration;
    const bool hadName = isListening();
    {
        FolderGuard guard(m_programFolder);
        const bool hadLock = holdsLock();
        holding.ownName = isListening();
        holding.otherAnswers = !holding.ownName && probeName(&namePid) == NameState::Live;
        if (!hadLock && !holding.otherAnswers) {
            if (tryTakeLock()) {
                lockState = Registration::Own;
            } else if (m_lock.error() == QLockFile::LockFailedError) {
                lockState = classifyBlockingLock();
            } else {
                lockState = Registration::Unprotected;
            }
            holding.otherHoldsLock = lockState == Registration::OtherCopy;
        }
        holding.ownLock = holdsLock();
        if (!holding.ownName && !holding.otherAnswers && !holding.otherHoldsLock) {
            holding.ownName = takeName();
        }
        if (holding.ownLock && !hadLock) {
            m_registration = Registration::Own;
            EventLog::instance().Evenimente(EventTexts::text("ID0802").arg(m_lockPath));
        }
    }
    const Standing result = standing(holding);
    if (holding.ownName && !hadName) {
        m_pornit = true;
        EventLog::instance().Evenimente(EventTexts::text("ID0957").arg(m_serverName));
    }
    if (result == Standing::StepsAside) {
        m_registration = Registration::OtherCopy;
        const qint64 pid = holding.otherAnswers ? namePid : m_blockingPid;
        EventLog::instance().Evenimente(EventTexts::text("ID0951").arg(pid));
        emit stepAside();
        return result;
    }
    if (result == Standing::TriesAgain) {
        const int pause = StartupDatabase::pauseMs(m_registrationTries);
        const QString tries = QString::number(m_registrationTries);
        const QString seconds = QString::number(pause / 1000);
        if (!holding.ownLock) {
            QString reason;
            if (holding.otherHoldsLock) {
                reason = EventTexts::text("ID0953").arg(m_blockingPid);
            } else if (lockState == Registration::Unfinished) {
                reason = EventTexts::text("ID0956");
            } else {
                reason = lockWriteProblem();
            }
            EventLog::instance().Evenimente(EventTexts::text("ID0952").arg(m_lockPath, tries, reason, seconds));
        } else {
            EventLog::instance().Evenimente(EventTexts::text("ID0955").arg(tries, m_serverName, seconds));
        }
        registrationTimer.start(pause);
    }
    return result;
}

bool AppDubluServer::isDuplicate(bool answeredByOtherCopy)
{
    if (answeredByOtherCopy) {
        EventLog::instance().Evenimente(EventTexts::text("ID0567"));
        return true;
    }
    if (m_registration != Registration::OtherCopy && m_registration != Registration::Unwritable
        && m_registration != Registration::Unfinished) {
        return false;
    }
    switch (Verifica()) {
    case Registration::Unwritable:
    case Registration::Unfinished:
        // No copy runs, yet none could be kept out: the copy waits for the lock
        // (or, for a lasting cause, ends as with an error), but it is no duplicate.
        m_lockTries = 1;
        lockTryFailed();
        return m_lockError;
    case Registration::OtherCopy:
        EventLog::instance().Evenimente(m_blockedByName
                ? EventTexts::text("ID0954").arg(QString::number(m_blockingPid), m_serverName)
                : EventTexts::text("ID0573").arg(m_blockingPid));
        return true;
    default:
        return false; // this copy's now, or nobody's and none can be written
    }
}

void AppDubluServer::lockTryFailed()
{
    if (m_registration == Registration::Unfinished) {
        // Tried again no later than when it turns stale, and sooner while it may still be written.
        const qint64 untilStale = qMax<qint64>(0, UnreadableLockAgeMs - m_blockingAgeMs) + 100;
        const int pause = int(qMin<qint64>(StartupDatabase::pauseMs(m_lockTries), untilStale));
        m_lockWaitText = EventTexts::text("ID0950").arg(m_lockPath, QString::number(UnreadableLockAgeMs / 1000),
            QString::number(m_lockTries), QString::number(qMax(1, (pause + 500) / 1000)));
        EventLog::instance().Evenimente(m_lockWaitText);
        emit lockWaitChanged();
        lockRetryTimer.start(pause);
        return;
    }
    const QString problem = lockWriteProblem();
    if (QFileInfo(m_lockPath).isDir()) {
        // A folder in its place does not pass by itself.
        m_lockError = true;
        EventLog::instance().Evenimente(m_blockingPid > 0
                ? EventTexts::text("ID0568").arg(m_lockPath, QString::number(m_blockingPid), problem)
                : EventTexts::text("ID0569").arg(m_lockPath, problem));
        return;
    }
    const int pause = StartupDatabase::pauseMs(m_lockTries);
    m_lockWaitText = EventTexts::text("ID0941").arg(
        m_lockPath, problem, QString::number(m_lockTries), QString::number(pause / 1000));
    EventLog::instance().Evenimente(m_lockWaitText);
    emit lockWaitChanged();
    lockRetryTimer.start(pause);
}

void AppDubluServer::lockRetryTimerTimer()
{
    if ((m_registration != Registration::Unwritable && m_registration != Registration::Unfinished) || m_lockError) {
        return; // no lock wait
    }
    lockRetryTimer.stop();
    ++m_lockTries;
    switch (Verifica()) {
    case Registration::Own:
        EventLog::instance().Evenimente(EventTexts::text("ID0942").arg(m_lockPath, QString::number(m_lockTries)));
        break;
    case Registration::Unwritable:
    case Registration::Unfinished:
        lockTryFailed();
        if (!m_lockError) {
            return; // the next try is armed
        }
        break;
    default:
        // Another copy holds the folder now (the hand-shake that follows says so),
        // or the lock is gone and none can be written: on as at a start without
        // one, which asked the name first (Verifica logged it).
        break;
    }
    emit lockWaitEnded();
}

void AppDubluServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A starting copy that only asked whether anybody listens has gone already.
        if (socket->state() != QLocalSocket::ConnectedState) {
            socket->deleteLater();
        }
    }
}

void AppDubluServer::onReadyRead(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        int step = 0;
        QByteArray id;
        if (!parseLine(socket->readLine(MaxLine + 1), &step, &id)) {
            socket->abort();
            return;
        }
        switch (step) {
        case 10:
            socket->write(message(11, m_appHandle));
            break;
        case 12:
            socket->write(message(13, m_appHandle));
            break;
        case 14:
            EventLog::instance().Evenimente(EventTexts::text("ID0574"));
            emit bringToFront();
            break;
        default:
            socket->abort();
            return;
        }
    }
    if (socket->bytesAvailable() > MaxLine) {
        socket->abort();
    }
}

// ---------------------------------------------------------------------------

AppDubluClient::AppDubluClient(QObject* parent)
    : QObject(parent)
    , m_appHandle(makeId())
{
}

AppDubluClient::~AppDubluClient()
{
    if (m_socket) {
        m_socket->abort();
    }
}

void AppDubluClient::Start(const QString& RHApp, const QString& HApp)
{
    ServerAppHandle = HApp;
    RemAppHandle = RHApp;
    if (!RemAppHandle.isEmpty()) {
        sendHello();
    }
    m_pornit = true;
}

void AppDubluClient::Restart()
{
    if (!RemAppHandle.isEmpty() && !AppRaspuns) {
        sendHello();
    }
}

void AppDubluClient::DoDublura() { emit Dublura(); }

void AppDubluClient::send(int step)
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->write(message(step, m_appHandle));
        m_socket->flush();
    }
}

void AppDubluClient::sendHello()
{
    ++m_hellos;
    if (!m_socket) {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::connected, this, [this] { send(10); });
        connect(m_socket, &QLocalSocket::readyRead, this, &AppDubluClient::onReadyRead);
    }
    switch (m_socket->state()) {
    case QLocalSocket::ConnectedState:
        send(10);
        break;
    case QLocalSocket::ConnectingState:
        break; // the hello goes out once connected
    default:
        // Nobody listening yet (or the copy went away): the next Restart tries again.
        m_socket->abort();
        m_socket->connectToServer(RemAppHandle);
        break;
    }
}

void AppDubluClient::onReadyRead()
{
    while (m_socket->canReadLine()) {
        int step = 0;
        QByteArray id;
        if (!parseLine(m_socket->readLine(MaxLine + 1), &step, &id)) {
            m_socket->abort();
            return;
        }
        if (step == 11) {
            send(12);
        } else if (step == 13) {
            if (AppRaspuns) {
                continue; // an answer to a repeated hello; the first one counted
            }
            if (QString::fromLatin1(id) != ServerAppHandle) {
                send(14);
                dublat = true;
                DoDublura();
            }
            AppRaspuns = true;
            m_socket->disconnectFromServer();
            return;
        } else {
            m_socket->abort();
            return;
        }
    }
    if (m_socket->bytesAvailable() > MaxLine) {
        m_socket->abort();
    }
}
