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
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Longest hand-shake line accepted ("14 " and an id); anything longer ends the connection.
constexpr qint64 MaxLine = 96;
// An unreadable lock file (a copy died between creating and writing it) is only
// taken over once it is this old: a fresh one may still be being written.
constexpr qint64 UnreadableLockAgeMs = 30000;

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
}

AppDubluServer::~AppDubluServer()
{
    // The socket goes before the lock: once the lock is free a new copy may take the
    // same socket name, and closing ours afterwards would remove the new one.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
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

bool AppDubluServer::isListening() const { return m_server && m_server->isListening(); }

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

bool AppDubluServer::listen(bool holdingLock)
{
    if (isListening()) {
        return true;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &AppDubluServer::onNewConnection);
    }
    if (holdingLock) {
        // Only a copy that was killed leaves the name behind.
        QLocalServer::removeServer(m_serverName);
    } else if (QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + m_serverName)) {
        // Without the lock the name may be a live copy's: it is never taken over.
        return false;
    }
    if (m_server->listen(m_serverName)) {
        return true;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0563").arg(
        m_serverName, SystemReason::ofSocket(m_server->serverError(), m_server->errorString())));
    return false;
}

AppDubluServer::Registration AppDubluServer::blockedBy(const BlockingLock& lock)
{
    if (lock.held) {
        return Registration::OtherCopy;
    }
    if (lock.readable) {
        return lock.sameHost && !lock.processRunning ? Registration::Unwritable : Registration::OtherCopy;
    }
    // A copy may be between creating the file and writing its process into it.
    return lock.ageMs < UnreadableLockAgeMs ? Registration::OtherCopy : Registration::Unwritable;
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
    if (blockedBy(lock) == Registration::OtherCopy) {
        return Registration::OtherCopy; // no probe of a lock a copy may be about to flock
    }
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
    if (tryTakeLock()) {
        m_registration = Registration::Own;
        listen(true);
    } else if (m_lock.error() == QLockFile::LockFailedError) {
        m_registration = classifyBlockingLock();
    } else {
        m_registration = Registration::Unprotected;
        EventLog::instance().Evenimente(EventTexts::text("ID0564").arg(m_lockPath));
        listen(false);
    }
    return m_registration;
}

bool AppDubluServer::Start()
{
    if (m_pornit) {
        return true;
    }
    if (!holdsLock()) {
        if (tryTakeLock()) {
            m_registration = Registration::Own;
        } else if (m_lock.error() == QLockFile::LockFailedError) {
            qint64 pid = 0;
            m_lock.getLockInfo(&pid, nullptr, nullptr);
            EventLog::instance().Evenimente(EventTexts::text("ID0565").arg(pid));
            return false;
        } else if (m_registration != Registration::Unprotected) {
            m_registration = Registration::Unprotected;
            EventLog::instance().Evenimente(EventTexts::text("ID0564").arg(m_lockPath));
        }
    }
    if (!listen(holdsLock())) {
        EventLog::instance().Evenimente(EventTexts::text("ID0566").arg(m_serverName));
        return false;
    }
    m_pornit = true;
    return true;
}

bool AppDubluServer::retakeLock()
{
    if (holdsLock()) {
        return true;
    }
    if (!tryTakeLock()) {
        if (m_lock.error() == QLockFile::LockFailedError) {
            m_registration = classifyBlockingLock();
            qint64 pid = 0;
            m_lock.getLockInfo(&pid, nullptr, nullptr);
            EventLog::instance().Evenimente(EventTexts::text("ID0565").arg(pid));
        } else {
            EventLog::instance().Evenimente(EventTexts::text("ID0564").arg(m_lockPath));
        }
        return false;
    }
    m_registration = Registration::Own;
    // Listening already without the lock, the name is this copy's; otherwise only
    // a killed copy can have left it behind.
    if (listen(true)) {
        m_pornit = true;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0802").arg(m_lockPath));
    return true;
}

bool AppDubluServer::isDuplicate(bool answeredByOtherCopy)
{
    if (answeredByOtherCopy) {
        EventLog::instance().Evenimente(EventTexts::text("ID0567"));
        return true;
    }
    if (m_registration != Registration::OtherCopy && m_registration != Registration::Unwritable) {
        return false;
    }
    qint64 pid = 0;
    m_lock.getLockInfo(&pid, nullptr, nullptr);
    if (Verifica() == Registration::Own) {
        return false;
    }
    if (m_registration == Registration::Unprotected) {
        return false;
    }
    if (m_registration == Registration::Unwritable) {
        // No copy runs, yet none could be kept out: the copy waits for the lock
        // (or, for a lasting cause, ends as with an error), but it is no duplicate.
        m_lockTries = 1;
        lockTryFailed();
        return m_lockError;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0573").arg(pid));
    return true;
}

void AppDubluServer::lockTryFailed()
{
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
    EventLog::instance().Evenimente(EventTexts::text("ID0941").arg(
        m_lockPath, problem, QString::number(m_lockTries), QString::number(pause / 1000)));
    lockRetryTimer.start(pause);
}

void AppDubluServer::lockRetryTimerTimer()
{
    if (m_registration != Registration::Unwritable || m_lockError) {
        return; // no lock wait
    }
    lockRetryTimer.stop();
    ++m_lockTries;
    switch (Verifica()) {
    case Registration::Own:
        EventLog::instance().Evenimente(EventTexts::text("ID0942").arg(m_lockPath, QString::number(m_lockTries)));
        break;
    case Registration::OtherCopy:
        EventLog::instance().Evenimente(EventTexts::text("ID0573").arg(m_blockingPid));
        break;
    case Registration::Unwritable:
        lockTryFailed();
        if (!m_lockError) {
            return; // the next try is armed
        }
        break;
    default:
        break; // gone, and no lock can be written: on as at a start without one (Verifica logged it)
    }
    emit lockWaitEnded();
}

void AppDubluServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
