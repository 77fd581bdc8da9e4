/*
 * Helpers for end-to-end tests that run the real program as a child process against a throwaway
 * program folder. E2eSeed writes settings and rows into the folder's main database before the
 * start, E2eServer copies the binary into the folder, launches it and collects its merged output,
 * and E2eProbe reads the databases afterwards, opening the main one only for each query. Free
 * functions send mail through a Python SMTP client, read socket queues from /proc and kill every
 * process whose executable lies in a folder. E2eRecordStream and E2eDatabaseLock stage timed
 * socket traffic and SQLite locks from outside the program.
 */
#include "E2eSupport.h"

#include "CallRecordTable.h"
#include "Database.h"
#include "DayDatabase.h"
#include "Helpers.h"
#include "SettingKeys.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <exception>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Counts up for the whole process so every database connection name is unique; Qt keeps
// connections in one process-wide registry by name.
int g_connectionCounter = 0;

// The process guard (process_guard.py) learns each program folder a server runs
// from. Started once and never stopped: it acts when its input closes, that is
// when this process ends, however it ends (an abort or SIGKILL runs no destructor).
void guardFolder(const QString& folder)
{
    // The lambda runs only on the first call; if the guard fails to start, later calls find it not
    // running and send nothing.
    static QProcess* const guard = [] {
        auto* p = new QProcess;
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(E2e::python(), { E2e::script(QStringLiteral("process_guard.py")) });
        if (!p->waitForStarted(60000)) {
            qWarning("the process guard does not start: %s", qPrintable(p->errorString()));
        }
        return p;
    }();
    if (guard->state() == QProcess::Running) {
        // One canonical path per line; a folder that does not exist becomes an empty line.
        guard->write((QFileInfo(folder).canonicalFilePath() + QLatin1Char('\n')).toUtf8());
        guard->waitForBytesWritten(10000);
    }
}

QString uniqueConnection(const char* prefix)
{
    // Example: the first call with "e2eSeed" gives e2eSeed_1, and the next call, with any prefix,
    // uses 2.
    return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++g_connectionCounter);
}
} // namespace

namespace E2e {

bool processAlive(qint64 pid)
{
    if (pid <= 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    // "pid (name) S ...": the state follows the last parenthesis.
    const QByteArray line = stat.readAll();
    // The process name may itself hold parentheses or spaces, so the last ')' is searched; the
    // state letter sits two bytes after it, past the space. A line too short for that gives '?',
    // counted as alive.
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    // Z is a zombie and X a dead process, both ended; a missing stat file above already means the
    // pid is gone.
    if (state == 'Z' || state == 'X') {
        // Ended; when it is a child of ours (the reaper of orphans), take its status.
        ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        return false;
    }
    return true;
}

int endProcessesIn(const QString& folder)
{
    // A folder that cannot be canonicalized, such as one already removed, yields 0 without
    // scanning /proc.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) {
        return 0;
    }
    // The trailing slash keeps a folder /tmp/abc from matching processes run from /tmp/abcd.
    const QString prefix = root + QLatin1Char('/');
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Non-numeric /proc entries are not processes; this process is skipped even when it runs
        // from the folder.
        if (!numeric || pid == ::getpid()) {
            continue;
        }
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        // The kernel appends " (deleted)" to the link of a binary whose file was removed while it
        // runs; stripping it keeps the prefix test working.
        exe.remove(QStringLiteral(" (deleted)"));
        if (exe.startsWith(prefix) && processAlive(pid)) {
            found << pid;
        }
    }
    // Every process is signalled first and only then awaited, so they end in parallel.
    for (const qint64 pid : std::as_const(found)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // One 30 s deadline covers all the pids together, not each one.
    const QDeadlineTimer deadline(30000);
    for (const qint64 pid : std::as_const(found)) {
        while (processAlive(pid) && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        if (processAlive(pid)) {
            qWarning("process %lld of %s does not end on SIGKILL", pid, qPrintable(root));
        }
    }
    // The count includes processes that did not end in time; those are only warned about.
    return int(found.size());
}

QString python()
{
    // The absolute interpreter is preferred when present; otherwise python3 is looked up on PATH.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QString script(const QString& name) { return QStringLiteral(ORVENDAL_TEST_SUPPORT_DIR "/") + name; }

QString sendMail(quint16 port, const QString& to, const QByteArray& message)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mail.eml"));
    // The message file sits in a temporary directory removed when this function returns, so the
    // client has to finish before then.
    if (!dir.isValid() || !writeFileAtomically(file, message)) {
        return QStringLiteral("cannot write the message file");
    }
    QProcess client;
    client.start(python(),
        { script(QStringLiteral("e2e_send_mail.py")), QStringLiteral("127.0.0.1"), QString::number(port),
            QStringLiteral("voicemail@pbx.local"), to, file });
    if (!client.waitForStarted(60000)) {
        return QStringLiteral("the SMTP client does not start: ") + client.errorString();
    }
    // The event loop keeps running meanwhile, so the server's output keeps being
    // drained (a full pipe would stall the server in the middle of the session).
    // The client gives up on a silent server after 120 s by itself.
    const QDeadlineTimer deadline(E2e::EventWaitMs + 60000);
    // Polling with qWait keeps this thread's event loop running for the whole send.
    while (client.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    // Still running after the deadline: the client is killed and what it printed becomes the
    // error.
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(5000);
        return QStringLiteral("the SMTP client did not finish: ")
            + QString::fromUtf8(client.readAllStandardError() + client.readAllStandardOutput());
    }
    // A crash or non-zero exit is reported with its exit code and both output channels; an empty
    // string means the mail was delivered.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        return QStringLiteral("the SMTP client failed (%1): %2")
            .arg(client.exitCode())
            .arg(QString::fromUtf8(client.readAllStandardError() + client.readAllStandardOutput()));
    }
    return QString();
}

bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    // The data goes to a .part file beside the target first, so the final name never holds a
    // half-written file.
    const QString part = path + QStringLiteral(".part");
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        return false;
    }
    f.close();
    // QFile::rename does not overwrite an existing file, so the old one is removed first; between
    // the two steps the path briefly does not exist.
    QFile::remove(path);
    return QFile::rename(part, path);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {
    // Field `part` (0 the send queue, 1 the receive queue) of the connection's row in /proc/net/tcp.
    qint64 tcpQueue(quint16 local, quint16 remote, int part)
    {
        QFile file(QStringLiteral("/proc/net/tcp"));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        // /proc/net/tcp prints ports as four uppercase hex digits: port 2525 is 0x09DD, so the
        // suffix searched is ":09DD".
        const QString localEnd = QStringLiteral(":%1").arg(local, 4, 16, QLatin1Char('0')).toUpper();
        const QString remoteEnd = QStringLiteral(":%1").arg(remote, 4, 16, QLatin1Char('0')).toUpper();
        const QList<QByteArray> rows = file.readAll().split('\n');
        for (const QByteArray& row : rows) {
            // simplified() folds the column padding so fields split on single spaces; field 1 is
            // the local address, 2 the remote one, 4 "tx_queue:rx_queue".
            const QStringList f = QString::fromLatin1(row).simplified().split(QLatin1Char(' '));
            if (f.size() > 4 && f.at(1).endsWith(localEnd) && f.at(2).endsWith(remoteEnd)) {
                // Example: "00000000:0000001A" with part 1 gives 26 bytes waiting in the receive
                // queue.
                return f.at(4).section(QLatin1Char(':'), part, part).toLongLong(nullptr, 16);
            }
        }
        // No row for the pair, or an unreadable file, gives -1; only the IPv4 table is read.
        return -1;
    }
} // namespace

qint64 receiveQueue(quint16 local, quint16 remote) { return tcpQueue(local, remote, 1); }

qint64 sendQueue(quint16 local, quint16 remote) { return tcpQueue(local, remote, 0); }

QTcpSocket* acceptConnection(QTcpServer& server, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Waits in 50 ms slices and processes events between them, so the test's other sockets and
        // processes keep being served; nullptr after the deadline.
        if (server.waitForNewConnection(50)) {
            return server.nextPendingConnection();
        }
        QCoreApplication::processEvents();
    }
    return nullptr;
}

} // namespace E2e

// ---- E2eRecordStream ----

E2eRecordStream::E2eRecordStream(QTcpSocket& link, std::function<QByteArray(int)> record, int intervalMs, int max)
    : m_fd(::dup(int(link.socketDescriptor())))
{
    // The socket's descriptor is duplicated so the thread writes through a descriptor of its own;
    // when dup fails, no thread starts.
    if (m_fd < 0) {
        return;
    }
    // Sends record(0), record(1) and so on up to max, one every intervalMs; m_written counts the
    // records fully sent so far.
    m_thread = std::thread([this, record = std::move(record), intervalMs, max] {
        for (int i = 0; i < max; ++i) {
            char c = 0;
            // A non-blocking peek tells a closed peer apart: 0 means the server closed the
            // connection, EAGAIN means it is open with nothing to read, and pending data stays
            // unread for the socket's owner.
            const ssize_t peeked = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return; // closed by the server
            }
            const QByteArray bytes = record(i);
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE;
            // a failed or partial send ends the stream.
            if (::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
                return;
            }
            m_written = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
    });
}

E2eRecordStream::~E2eRecordStream()
{
    if (m_fd >= 0) {
        // A stream that still runs ends at its next write.
        ::shutdown(m_fd, SHUT_RDWR);
    }
    // The descriptor is closed only after the join, so the thread never uses a closed or reused
    // descriptor.
    wait();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void E2eRecordStream::wait()
{
    // Joining only a joinable thread lets the destructor call wait() again after a test already
    // did.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// ---- E2eSeed ----

E2eSeed::E2eSeed(const TempProgramFolder& folder)
    : m_connection(uniqueConnection("e2eSeed"))
{
    // Opens the folder's existing main database, with m_error passed to receive the reason;
    // settings and store are created even when this fails, and m_open records the outcome.
    const QSqlDatabase db
        = Database::open(m_connection, folder.mainDatabase(), Database::OpenMode::OpenExisting, &m_error);
    m_open = db.isOpen();
    m_settings = std::make_unique<SettingsStore>(m_connection);
    m_store = std::make_unique<RecordStore>(folder.paths(), m_connection);
}

E2eSeed::~E2eSeed() { close(); }

bool E2eSeed::setPorts(quint16 portVM, quint16 linkPort)
{
    using namespace SettingKeys;
    // The chain stops at the first setting that fails; a link port of 0 stores port 0 and no
    // address.
    return m_settings->SetParam_String(QString(PortVM), QString::number(portVM))
        && m_settings->SetParam_String(QString(PortRavik), QString::number(linkPort))
        && (linkPort == 0 || m_settings->SetParam_String(QString(RavikIpAddress), QStringLiteral("127.0.0.1")));
}

bool E2eSeed::setPlainCallLog()
{
    using namespace SettingKeys;
    // Stops at the first setting that cannot be stored, leaving the earlier ones written.
    return m_settings->SetParam_Boolean(QString(OutgoingCall), true)
        && m_settings->SetParam_Integer(QString(MinimConversationTime), 5)
        && m_settings->SetParam_Boolean(QString(MultipleCalls), false)
        && m_settings->SetParam_Boolean(QString(MonitorCTI), false)
        && m_settings->SetParam_Boolean(QString(MailNotification), false)
        && m_settings->SetParam_Boolean(QString(SMSNotification), false);
}

bool E2eSeed::setNotificationsOff()
{
    using namespace SettingKeys;
    return m_settings->SetParam_Boolean(QString(MailNotification), false)
        && m_settings->SetParam_Boolean(QString(SMSNotification), false);
}

bool E2eSeed::addMailbox(const QString& number, const QString& extensions, int messages, double megabytes)
{
    try {
        // Creates the mailbox table when missing; the owner name is derived from the number, for
        // example "Owner 305".
        m_store->ensureMailboxTable();
        Mailbox m;
        m.C0 = QStringLiteral("Owner ") + number;
        m.C1 = number;
        m.C1n = extensions;
        m.C2 = messages;
        m.C3 = megabytes;
        m.CNP = CodRec();
        // Success needs a positive result from appendMailbox; exceptions from the store become
        // m_error and false.
        return m_store->appendMailbox(m) > 0;
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

bool E2eSeed::addCallRow(const CallRecord& rec)
{
    try {
        m_store->ensureRecordsTable();
        // Each row is written twice: to the rolling records table and to the day's own log.
        m_store->records().append(rec);
        m_store->appendDayRecord(rec);
        return true;
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

void E2eSeed::close()
{
    // Closes only once; the destructor's later call then does nothing.
    if (m_open) {
        Database::close(m_connection);
        m_open = false;
    }
}

// ---- E2eServer ----

E2eServer::E2eServer(const TempProgramFolder& folder)
    : m_folder(folder)
{
    // Standard output and error are merged and appended to m_output whenever data arrives, so the
    // pipe never fills while the event loop runs.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_output += m_process.readAll(); });
}

E2eServer::~E2eServer()
{
    // After the main process is killed, anything else still running from the folder's executable
    // is ended too.
    kill();
    const int stray = E2e::endProcessesIn(m_folder.path());
    if (stray > 0) {
        qWarning("ended %d process(es) still running from %s", stray, qPrintable(m_folder.path()));
    }
}

bool E2eServer::install()
{
    const QString exe = m_folder.path() + QStringLiteral("/Orvendal");
    QFile::remove(exe);
    // A benchmark may compare another build's server program (ORVENDAL_E2E_SERVER) with this one.
    const QString other = qEnvironmentVariable("ORVENDAL_E2E_SERVER");
    // ORVENDAL_E2E_SERVER, when set, names the binary to copy; otherwise the build's own. The copy
    // lies inside the folder, which is what lets endProcessesIn find the server by its executable
    // path.
    if (!QFile::copy(other.isEmpty() ? TestSupport::binDir() + QStringLiteral("/Orvendal") : other, exe)) {
        m_error = QStringLiteral("cannot copy the server binary into ") + m_folder.path();
        return false;
    }
    if (!QFile(exe).setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner)) {
        m_error = QStringLiteral("cannot make the server binary executable in ") + m_folder.path();
        return false;
    }
    m_installed = true;
    return true;
}

bool E2eServer::start()
{
    if (!m_installed && !install()) {
        return false;
    }
    // Clearing the flag makes the next start() copy the binary again, replacing the file of the
    // previous run.
    m_installed = false;
    const QString exe = m_folder.path() + QStringLiteral("/Orvendal");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Defaults for every run; m_extraEnv is applied after them, so setEnvironment can override any
    // of them, as startOnDisplay does with xcb.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVENDAL_WAIT_SCALE"), QStringLiteral("0.1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString& name : m_extraEnv.keys()) {
        env.insert(name, m_extraEnv.value(name));
    }
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_folder.path());
    // A test killed on its time-out must not leave the server running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // What the server or the launcher start detached stays a descendant of ours.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The folder is registered before the server starts, so it is known to the guard even if this
    // process dies right after the launch.
    guardFolder(m_folder.path());
    m_process.start(exe, {});
    // Only the launch is awaited; readiness of the server's listeners is checked separately, as by
    // waitForSmtp.
    if (!m_process.waitForStarted(60000)) {
        m_error = QStringLiteral("the server does not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

bool E2eServer::startOnDisplay(quint16 smtpPort)
{
    setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return start() && waitForSmtp(smtpPort);
}

bool E2eServer::waitForSmtp(quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QString seen = QStringLiteral("no connection tried");
    while (!deadline.hasExpired()) {
        // A server that has exited fails at once, with its exit code and the last probe result,
        // instead of waiting out the deadline.
        if (!isRunning()) {
            m_error = QStringLiteral("the server ended (exit code %1) before its SMTP server on port %2 greeted; "
                                     "last seen: %3")
                          .arg(m_process.exitCode())
                          .arg(port)
                          .arg(seen);
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        // Each probe connects for up to 2 s and reads until a newline or 5 s without data, then
        // sends QUIT so the server ends the session.
        if (probe.waitForConnected(2000)) {
            QByteArray greeting;
            while (!greeting.contains('\n') && probe.waitForReadyRead(5000)) {
                greeting += probe.readAll();
            }
            probe.write("QUIT\r\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromHost();
            // Only a reply beginning with code 220 counts; anything else is kept in `seen` for the
            // final message.
            if (greeting.startsWith("220")) {
                return true;
            }
            seen = greeting.isEmpty() ? QStringLiteral("a connection without a greeting")
                                      : QStringLiteral("the greeting ") + QString::fromLatin1(greeting.trimmed());
        } else {
            seen = QStringLiteral("connection: ") + probe.errorString();
        }
        // qWait between probes keeps the server's output being drained through readyRead.
        QTest::qWait(100);
    }
    // The time-out is printed in whole seconds: 30000 ms reads "30 s".
    m_error = QStringLiteral("no SMTP greeting on port %1 within %2 s; last seen: %3")
                  .arg(port)
                  .arg(timeoutMs / 1000)
                  .arg(seen);
    return false;
}

bool E2eServer::stopCleanly(int timeoutMs)
{
    if (!stop(timeoutMs)) {
        return false;
    }
    const QByteArray printed = output();
    // A clean stop also needs the merged output to hold neither "runtime error:" nor "Sanitizer".
    return !printed.contains("runtime error:") && !printed.contains("Sanitizer");
}

bool E2eServer::stop(int timeoutMs)
{
    if (!isRunning()) {
        // Already ended: the result reflects how it ended, with no signal sent.
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    // A timeout kills the program and reports failure whatever the exit status would have been.
    if (!m_process.waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("the server did not end on SIGTERM");
        kill();
        return false;
    }
    // Output still in the pipe after the exit is collected before returning.
    m_output += m_process.readAll();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void E2eServer::kill()
{
    // Waits at most 10 s after the kill, then drains the rest of the output either way.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_output += m_process.readAll();
}

bool E2eServer::isRunning() const { return m_process.state() == QProcess::Running; }

QByteArray E2eServer::output()
{
    // Reads what readyRead has not delivered yet, since no event loop may have run since the last
    // print.
    m_output += m_process.readAll();
    return m_output;
}

bool E2eServer::printedLineEndingWith(const QString& text)
{
    const QByteArray wanted = text.toUtf8();
    const QList<QByteArray> lines = output().split('\n');
    for (const QByteArray& line : lines) {
        // Lines are trimmed first, so trailing spaces or a carriage return do not hide a match.
        if (line.trimmed().endsWith(wanted)) {
            return true;
        }
    }
    return false;
}

QString E2eServer::awaitedLine(const QString& text)
{
    const QList<QByteArray> lines = output().split('\n');
    // Keeps at most the last 30 lines: with 100 lines, lines.mid(70).
    const QList<QByteArray> last = lines.mid(std::max<qsizetype>(0, lines.size() - 30));
    return QStringLiteral("awaited a printed line ending with \"%1\"; the last lines printed:\n%2")
        .arg(text, QString::fromUtf8(last.join('\n')));
}

bool E2e::smtpGreets(quint16 port)
{
    // One attempt only, unlike waitForSmtp: 5 s to connect and up to 10 s between reads for the
    // greeting line.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    if (!probe.waitForConnected(5000)) {
        return false;
    }
    QByteArray greeting;
    while (!greeting.contains('\n') && probe.waitForReadyRead(10000)) {
        greeting += probe.readAll();
    }
    probe.write("QUIT\r\n");
    probe.waitForBytesWritten(1000);
    return greeting.startsWith("220");
}

// ---- E2eDatabaseLock ----

bool E2eDatabaseLock::take(const QString& file, Kind kind)
{
    // A lock held from an earlier take is released first, so one object holds at most one lock.
    release();
    // Everything takes an exclusive lock, held under exclusive locking mode, that shuts out
    // readers as well; otherwise BEGIN IMMEDIATE blocks other writers while reads go on.
    const QString begin = kind == Kind::Everything ? QStringLiteral("c.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                                                                    "c.execute('BEGIN EXCLUSIVE')\n")
                                                   : QStringLiteral("c.execute('BEGIN IMMEDIATE')\n");
    // The script prints "locked" once the lock is held, then blocks on a line from standard input
    // before committing; release() sends that line.
    const QString program = QStringLiteral("import sqlite3, sys\n"
                                           "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n")
        + begin
        + QStringLiteral("print('locked', flush=True)\n"
                         "sys.stdin.readline()\n"
                         "c.execute('COMMIT')\n"
                         "c.close()\n");
    m_process.start(E2e::python(), { QStringLiteral("-c"), program, file });
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the locking process does not start: ") + m_process.errorString();
        return false;
    }
    QByteArray said;
    const QDeadlineTimer deadline(20000);
    // Also stops when the child exits, for example when BEGIN fails on a database that is already
    // locked.
    while (!said.contains("locked") && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        said += m_process.readAllStandardOutput();
    }
    // On failure, the child's output and error text become the message and a child still running
    // is ended.
    if (!said.contains("locked")) {
        m_error = QStringLiteral("the lock was not taken: ")
            + QString::fromLocal8Bit(said + m_process.readAllStandardError());
        release();
        return false;
    }
    return true;
}

void E2eDatabaseLock::release()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    // The newline lets the script commit and close; a child not finished within 10 s is killed.
    m_process.write("\n");
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// ---- E2eProbe ----

E2eProbe::E2eProbe(const AppPaths& paths)
    : m_paths(paths)
    , m_connection(uniqueConnection("e2eProbe"))
    , m_dayConnection(uniqueConnection("e2eProbeDay"))
{
}

E2eProbe::~E2eProbe() { closeMain(); }

bool E2eProbe::openMain()
{
    // Each query opens the main database and closes it afterwards, so the probe holds no
    // connection between checks while the program runs.
    return Database::open(m_connection, m_paths.mainDatabaseFile(), Database::OpenMode::OpenExisting).isOpen();
}

void E2eProbe::closeMain() { Database::close(m_connection); }

qint64 E2eProbe::scalar(const QString& sql)
{
    // -1 when the database does not open or the query fails or returns no row; a stored value of
    // -1 cannot be told apart.
    qint64 value = -1;
    if (openMain()) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (q.exec(sql) && q.next()) {
            value = q.value(0).toLongLong();
        }
    }
    closeMain();
    return value;
}

QList<CallRecord> E2eProbe::records()
{
    QList<CallRecord> rows;
    if (openMain()) {
        try {
            const CallRecordTable table(
                m_connection, QString::fromLatin1(RecordStore::RecordsTable), CallRecordTable::Kind::Rolling);
            // A missing table gives an empty list, and so do exceptions from the table, which are
            // swallowed.
            if (table.exists()) {
                rows = table.all();
            }
        } catch (const std::exception&) {
        }
    }
    closeMain();
    return rows;
}

QList<CallRecord> E2eProbe::dayRecords(const QString& date)
{
    QList<CallRecord> rows;
    const RecordStore store(m_paths, m_connection);
    // Day data is read through its own file per date under a second connection name, apart from
    // the main connection.
    DayDatabase day = DayDatabase::open(m_dayConnection, store.dayLogFile(date), RecordStore::dayLogTable(date), false);
    if (day.isOpen() && day.hasTable()) {
        try {
            rows = day.callRecords().all();
        } catch (const std::exception&) {
        }
    }
    day.close();
    return rows;
}

QByteArray E2eProbe::audio(const QString& date, const QString& mailbox, const QString& recordingId)
{
    QByteArray content;
    const RecordStore store(m_paths, m_connection);
    const QString table = RecordStore::dayAudioTable(date);
    DayDatabase day = DayDatabase::open(m_dayConnection, store.dayAudioFile(date, mailbox), table, false);
    if (day.isOpen() && day.hasTable()) {
        QSqlQuery q(day.database());
        // The table name, derived from the date, is quoted into the SQL, while the recording id is
        // bound as a value.
        q.prepare(QStringLiteral("SELECT C1 FROM \"%1\" WHERE C0 = ?").arg(table));
        q.addBindValue(recordingId);
        if (q.exec() && q.next()) {
            content = q.value(0).toByteArray();
        }
    }
    day.close();
    return content;
}

int E2eProbe::audioRows(const QString& date, const QString& mailbox)
{
    // Stays -1 when the day's audio file or table is missing; an existing empty table gives 0.
    int count = -1;
    const RecordStore store(m_paths, m_connection);
    const QString table = RecordStore::dayAudioTable(date);
    DayDatabase day = DayDatabase::open(m_dayConnection, store.dayAudioFile(date, mailbox), table, false);
    if (day.isOpen() && day.hasTable()) {
        QSqlQuery q(day.database());
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)) && q.next()) {
            count = q.value(0).toInt();
        }
    }
    day.close();
    return count;
}

std::optional<Mailbox> E2eProbe::mailbox(const QString& number)
{
    std::optional<Mailbox> result;
    if (openMain()) {
        try {
            // Stays nullopt when the database does not open, the store throws, or the store
            // returns no mailbox.
            result = RecordStore(m_paths, m_connection).mailbox(number);
        } catch (const std::exception&) {
        }
    }
    closeMain();
    return result;
}

QStringList E2eProbe::messageTexts()
{
    QStringList texts;
    if (openMain()) {
        Translator translator(m_connection);
        translator.open();
        translator.fillMessageTexts();
        // The texts are copied out before closeMain drops the connection the translator read from.
        for (const QString& t : translator.MessageTexts) {
            texts << t;
        }
    }
    closeMain();
    return texts;
}
