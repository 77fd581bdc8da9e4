/*
 * Accepts SMTP connections and keeps the state its sessions share: the session table with each
 * peer address, the count per address, the stress flag and the list of partial files that would
 * not go. onNewConnection admits a socket only under both connection caps, registers it and starts
 * its session; removeSession undoes the counts, and both re-check the stress state, which re-arms
 * every session's deadline when it flips. A session hands its synced file to publish, which
 * renames it to its final name and queues it, and a failed partial file to discardPartialFile,
 * which keeps retrying it on a single-shot timer.
 */
#include "SmtpServer.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "SafeFile.h"
#include "SmtpSession.h"
#include "SystemReason.h"
#include "WorkQueues.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// The trailing slash lets m_messagesPath + fileName form a path directly: "/var/msg" becomes
// "/var/msg/".
SmtpServer::SmtpServer(const QString& messagesPath, RuntimeOptions& options, WorkQueues& queues, QObject* parent)
    : QObject(parent)
    , m_messagesPath(messagesPath.endsWith(QLatin1Char('/')) ? messagesPath : messagesPath + QLatin1Char('/'))
    , m_options(options)
    , m_queues(queues)
{
    // At most four fsync jobs run at once; further jobs wait in the pool's queue.
    m_syncPool.setMaxThreadCount(4);
    connect(&m_tcp, &QTcpServer::newConnection, this, &SmtpServer::onNewConnection);
    // Single shot: it is armed only while m_stranded holds something, so it never ticks over an
    // empty list.
    m_strandedRetry.setSingleShot(true);
    connect(&m_strandedRetry, &QTimer::timeout, this, &SmtpServer::retryStrandedPartials);
}

SmtpServer::~SmtpServer()
{
    stop();
    // Sessions whose file is being synced stay alive until the worker is done;
    // their queued results are then dropped with them.
    m_syncPool.waitForDone();
    // The table is emptied before the deletes, so each session's destructor calls removeSession on
    // a table where it is no longer found and the counts are left alone.
    const QList<SmtpSession*> sessions = m_sessions.keys();
    m_sessions.clear();
    qDeleteAll(sessions);
}

QString SmtpServer::peerAddress(const QTcpSocket& socket)
{
    // An IPv4-mapped IPv6 peer converts to its plain IPv4 text, so one host is counted once in
    // m_perAddress however it connected.
    bool isV4 = false;
    const quint32 v4 = socket.peerAddress().toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : socket.peerAddress().toString();
}

bool SmtpServer::authenticationInForce(const RuntimeOptions::SmtpLogin& login)
{
    return login.AuthentificationVM && !login.UserVM.trimmed().isEmpty() && !login.PasswordVM.trimmed().isEmpty();
}

bool SmtpServer::loginAccepted(const RuntimeOptions::SmtpLogin& login, const QString& user, const QString& password)
{
    if (!authenticationInForce(login)) {
        return true;
    }
    return login.UserVM.trimmed().toUpper() == user.trimmed().toUpper()
        && login.PasswordVM.trimmed().toUpper() == password.trimmed().toUpper();
}

bool SmtpServer::start(quint16 port)
{
    // Stopping first ends any earlier listen; the leftover partial files go before listening, so
    // no partial file of this run's sessions can be among them.
    stop();
    QDir().mkpath(m_messagesPath);
    removePartialFiles();
    if (!m_tcp.listen(QHostAddress::Any, port)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0709").arg(
            QString::number(port), SystemReason::ofSocket(m_tcp.serverError(), m_tcp.errorString())));
        return false;
    }
    return true;
}

void SmtpServer::stop()
{
    if (m_tcp.isListening()) {
        m_tcp.close();
    }
    // A copy of the keys is walked because each closed session ends up removed from m_sessions.
    const QList<SmtpSession*> sessions = m_sessions.keys();
    for (SmtpSession* session : sessions) {
        session->close();
    }
}

void SmtpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        // A refused socket never becomes a session and is not counted; it gets its 421 and deletes
        // itself once the peer is gone.
        if (m_sessions.size() >= m_limits.maxConnections) {
            EventLog::instance().Evenimente(EventTexts::text("ID0710").arg(socket->peerAddress().toString()));
            socket->write("421 4.3.2 Too many connections. Try again later.\r\n");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        const QString address = peerAddress(*socket);
        // value() gives 0 for an address not yet seen, so a first connection always passes this
        // check.
        if (m_perAddress.value(address) >= m_limits.maxConnectionsPerAddress) {
            EventLog::instance().Evenimente(EventTexts::text("ID0711").arg(address));
            socket->write("421 4.3.2 Too many connections from your address. Try again later.\r\n");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        // The session is registered before begin(), because begin() may close it at once and its
        // destructor's removeSession must find it.
        auto* session = new SmtpSession(socket, *this);
        m_sessions.insert(session, address);
        m_perAddress[address] += 1;
        session->begin();
        updateStress();
    }
}

qint64 SmtpServer::timeLeftMs(Wait wait, qint64 sinceStartMs, qint64 sinceInputMs, bool stressed, const Limits& limits)
{
    // Example (Data, not stressed, wait began 500000 ms ago, last input 60000 ms ago): min(600000
    // − 500000, 180000 − 60000) = 100000 ms. Stressed, the same case gives min(10000 − 500000,
    // 10000 − 60000), a negative value: the deadline has passed.
    const auto cap = [&](int ms) { return qint64(stressed ? std::min(ms, limits.stressTimeoutMs) : ms); };
    if (wait == Wait::Command) {
        return cap(limits.commandTimeoutMs) - sinceStartMs;
    }
    return std::min(cap(limits.dataTimeoutMs) - sinceStartMs, cap(limits.dataBlockTimeoutMs) - sinceInputMs);
}

void SmtpServer::updateStress()
{
    // The products are taken in qint64 so that large limits cannot overflow. With the defaults,
    // stressed means sessions × 100 > 8000: 81 sessions or more, while 80 is not.
    const bool stressed = qint64(m_sessions.size()) * 100 > qint64(m_limits.maxConnections) * m_limits.stressPercent;
    if (stressed == m_stressed) {
        return;
    }
    m_stressed = stressed;
    EventLog::instance().Evenimente(stressed
            ? EventTexts::text("ID0712")
                  .arg(m_sessions.size())
                  .arg(m_limits.maxConnections)
                  .arg(m_limits.stressTimeoutMs / 1000.0)
            : EventTexts::text("ID0713").arg(m_sessions.size()).arg(m_limits.maxConnections));
    // Only a flip reaches this point, so sessions move their deadlines once per change, not on
    // every connection.
    const QList<SmtpSession*> sessions = m_sessions.keys();
    for (SmtpSession* session : sessions) {
        session->armDeadline();
    }
}

void SmtpServer::removeSession(SmtpSession* session)
{
    // A session that is not in the table (already cleared by the destructor) is ignored, so
    // calling this twice changes nothing.
    const auto it = m_sessions.constFind(session);
    if (it == m_sessions.constEnd()) {
        return;
    }
    const QString address = it.value();
    m_sessions.erase(it);
    // The entry goes at zero so the hash holds only addresses with open sessions.
    if (--m_perAddress[address] <= 0) {
        m_perAddress.remove(address);
    }
    updateStress();
}

void SmtpServer::discardPartialFile(const QString& path)
{
    // ENOENT counts as success: the file is already gone.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) {
        return;
    }
    const QString why = SystemReason::ofErrno(errno);
    // A path that fails again is logged only once, however often it is handed over.
    if (!m_stranded.contains(path)) {
        m_stranded << path;
        EventLog::instance().Evenimente(EventTexts::text("ID0714").arg(path, why));
    }
    // A running timer is not restarted, so a new failure does not push back the pending retry.
    if (!m_strandedRetry.isActive()) {
        m_strandedRetry.start(m_limits.partialRetryMs);
    }
}

void SmtpServer::retryStrandedPartials()
{
    QStringList left;
    for (const QString& path : std::as_const(m_stranded)) {
        // Removed or already missing paths are logged as gone; the rest stay listed and the timer
        // is armed again.
        if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) {
            EventLog::instance().Evenimente(EventTexts::text("ID0715").arg(path));
        } else {
            left << path;
        }
    }
    m_stranded = left;
    if (!m_stranded.isEmpty()) {
        m_strandedRetry.start(m_limits.partialRetryMs);
    }
}

void SmtpServer::removePartialFiles()
{
    // Partial files belong to messages that were never acknowledged: their
    // senders still hold them and send them again.
    const QDir dir(m_messagesPath);
    // The pattern matches the names partialFileName gives; Hidden and System widen the listing to
    // such files too.
    const QStringList partial
        = dir.entryList({ QStringLiteral("MSG*.msg.part") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : partial) {
        // A file that cannot be removed here is left in place without a log line.
        QFile::remove(dir.filePath(name));
    }
}

void SmtpServer::nudgeIntake()
{
    // The hook may be empty; then nothing is nudged.
    if (m_queues.nudgeIntake) {
        m_queues.nudgeIntake();
    }
}

QString SmtpServer::publish(const QString& partialPath, const QString& id, QString* error)
{
    QString candidate = id;
    // Up to five names are tried: on EEXIST a fresh CodRec() id is used, any other failure ends
    // the loop at once, and error takes the reason from the last try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString fileName = messageFileName(candidate);
        // A published message is never overwritten by another.
        if (SafeFile::renameNoReplace(partialPath, m_messagesPath + fileName)) {
            // Publishing and queueing run on the intake timer's thread without a
            // return to the event loop in between: one step for the timer. The
            // session nudges the intake once the sender has its 250.
            m_queues.appendPendingMessage(fileName, false);
            // Emitted only after the name is queued, so a listener already finds it in the queue.
            emit messageQueued(fileName);
            return fileName;
        }
        if (errno != EEXIST) {
            break;
        }
        candidate = CodRec();
    }
    *error = SystemReason::ofErrno(errno);
    return QString();
}
