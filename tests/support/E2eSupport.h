#pragma once

// End-to-end helpers: a temporary program folder seeded with settings and
// mailboxes, the real `Orvendal` binary running in it offscreen, a real SMTP
// client (Python's smtplib) and read-only probes of the databases it writes.

#include "CallRecord.h"
#include "RecordStore.h"
#include "SettingsStore.h"
#include "TestPorts.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace E2e {

// freePort(): TestPorts.h.

// How long a test waits for an event it needs (a greeting, a window, a row, a
// command coming on): long enough for a machine busy with other work. A wait ends
// as soon as the event comes, so a passing test never waits this long.
constexpr int EventWaitMs = 120000;

// Every process whose program file lies in `folder` — a server a test started,
// the launcher it started, a server that launcher started in turn — is killed,
// and waited for until it is gone. Returns how many there were.
int endProcessesIn(const QString& folder);
// True while process `pid` runs (an ended child not yet waited for counts as ended,
// and is waited for).
bool processAlive(qint64 pid);

// The Debian interpreter, which carries the test peers' modules.
QString python();
// A helper script beside this file.
QString script(const QString& name);

// Sends `message` (raw RFC 5322 bytes, CR LF line ends) to 127.0.0.1:`port` with
// Python's smtplib, envelope recipient `to`. Empty on success, else what went wrong.
QString sendMail(quint16 port, const QString& to, const QByteArray& message);

// True when something on 127.0.0.1:`port` greets as an SMTP server (220) within a few seconds.
bool smtpGreets(quint16 port);

// Writes `data` to `path` through a temporary name in the same folder and a rename,
// so a folder scan never sees the file half written.
bool writeFileAtomically(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

// Bytes waiting in the receive queue of the loopback connection from local port
// `local` to `remote` (/proc/net/tcp); -1 when it is not listed.
qint64 receiveQueue(quint16 local, quint16 remote);
// Bytes written on that connection that the other end has not acknowledged yet.
qint64 sendQueue(quint16 local, quint16 remote);

// The next connection `server` accepts (the server program's link to the peer),
// running the event loop meanwhile; null when none comes within `timeoutMs`.
QTcpSocket* acceptConnection(QTcpServer& server, int timeoutMs = EventWaitMs);

} // namespace E2e

// The exchange's call-accounting program sending a steady stream: on a thread
// and a descriptor of its own (so that it goes on while the test waits for the
// server to stop), it writes record(i) every `intervalMs` until it sees the
// connection closed, or `max` records are written. A record counts as written
// (handed over) once its socket took it whole.
class E2eRecordStream
{
public:
    E2eRecordStream(QTcpSocket& link, std::function<QByteArray(int)> record, int intervalMs, int max);
    ~E2eRecordStream();
    E2eRecordStream(const E2eRecordStream&) = delete;
    E2eRecordStream& operator=(const E2eRecordStream&) = delete;

    // False when the socket could not be taken.
    bool isRunning() const { return m_fd >= 0; }
    // Waits until the stream has ended (the connection closed).
    void wait();
    int written() const { return m_written; }

private:
    int m_fd = -1;
    std::atomic<int> m_written{ 0 };
    std::thread m_thread;
};

// Writes into the main database of a program folder before the server starts:
// settings through SettingsStore, mailboxes and call rows through RecordStore,
// all on a connection of its own that close() (or the destructor) removes.
class E2eSeed
{
public:
    explicit E2eSeed(const TempProgramFolder& folder);
    ~E2eSeed();
    E2eSeed(const E2eSeed&) = delete;
    E2eSeed& operator=(const E2eSeed&) = delete;

    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }

    SettingsStore& settings() { return *m_settings; }
    RecordStore& store() { return *m_store; }

    // The mail server's port and the call-accounting peer's port on 127.0.0.1
    // (0: no link).
    bool setPorts(quint16 portVM, quint16 linkPort);
    // Outgoing calls of 5 s or more logged, one call per record, "Monitor CTI"
    // off, neither mail nor SMS notification.
    bool setPlainCallLog();
    // Neither mail nor SMS notification.
    bool setNotificationsOff();
    // A mailbox with room to spare (not full), no notification targets; by default
    // room for 50 messages and 100 MB.
    bool addMailbox(const QString& number, const QString& extensions, int messages = 50, double megabytes = 100);
    // Appends `rec` to `Records` (created when missing) and to its day's call log.
    bool addCallRow(const CallRecord& rec);

    void close();

private:
    QString m_connection;
    bool m_open = false;
    QString m_error;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<RecordStore> m_store;
};

// The real server program, copied into the program folder and run there offscreen.
// The destructor kills it when it still runs, and with it every other process
// started from the program folder (the launcher, a server the launcher started):
// whatever the outcome, a test leaves nothing running. Everything it printed (its
// event log is echoed to standard error) is kept for the failure report.
//
// The first start makes the test process the reaper of its orphaned descendants
// (PR_SET_CHILD_SUBREAPER): a program started detached by the server or the
// launcher stays in the test's process tree, where a test runner that ends a test
// on its time-out finds it too. Should the test process end without running its
// destructors (an abort, SIGKILL), a guard started with the first server
// (process_guard.py) kills what still runs from the program folders.
class E2eServer
{
public:
    explicit E2eServer(const TempProgramFolder& folder);
    ~E2eServer();
    E2eServer(const E2eServer&) = delete;
    E2eServer& operator=(const E2eServer&) = delete;

    // Copies the binary into the program folder (the program the environment
    // variable ORVENDAL_E2E_SERVER names, when set, instead of this build's);
    // false (see error()) when it cannot.
    bool install();
    // Starts the binary, copied first unless install() has just done it; false
    // (see error()) when it does not start.
    bool start();
    // Waits until the SMTP server on `port` greets with 220; false (error() says
    // what came instead) when the program ends or the greeting does not come within
    // `timeoutMs`.
    bool waitForSmtp(quint16 port, int timeoutMs = E2e::EventWaitMs);
    // start() with the windows on the accessibility session's display (tests/
    // support/a11y.py), then waitForSmtp(smtpPort).
    bool startOnDisplay(quint16 smtpPort);
    // SIGTERM and a wait for the orderly close; killed when it does not end in
    // `timeoutMs`. True when it ended by itself with exit code 0.
    bool stop(int timeoutMs = 60000);
    // stop(), and no sanitizer report in what the program printed on the way.
    bool stopCleanly(int timeoutMs = 60000);
    void kill();

    // An environment variable for the next start() (test seams of the program).
    void setEnvironment(const QString& name, const QString& value) { m_extraEnv.insert(name, value); }
    void clearEnvironment() { m_extraEnv.clear(); }
    // The exit code of the last run (meaningful once it ended).
    int exitCode() const { return m_process.exitCode(); }
    // The running program's process id (0 when none runs).
    qint64 processId() const { return m_process.processId(); }

    bool isRunning() const;
    QString error() const { return m_error; }
    // Everything the program printed so far.
    QByteArray output();
    // True when a line of the output ends with `text` (event-log lines end with their text).
    bool printedLineEndingWith(const QString& text);
    // For a failure message: the line awaited, and the last lines printed instead.
    QString awaitedLine(const QString& text);

private:
    const TempProgramFolder& m_folder;
    QProcess m_process;
    QProcessEnvironment m_extraEnv;
    QByteArray m_output;
    QString m_error;
    bool m_installed = false;
};

// Another program holding a lock on a database file: a process of Python's sqlite3
// that takes the lock and keeps it until release() (or the object's end).
// Writes: the write lock (others still read). Everything: the file in exclusive
// locking mode, so that nobody else can even read it.
class E2eDatabaseLock
{
public:
    enum class Kind { Writes, Everything };

    E2eDatabaseLock() = default;
    ~E2eDatabaseLock() { release(); }
    E2eDatabaseLock(const E2eDatabaseLock&) = delete;
    E2eDatabaseLock& operator=(const E2eDatabaseLock&) = delete;

    // True once the lock is held; false (see error()) when it could not be taken.
    bool take(const QString& file, Kind kind);
    void release();
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
};

// Reads what the server stored, each call on a fresh connection that it closes
// again, so the server's writes are always seen. Failures give empty results.
class E2eProbe
{
public:
    explicit E2eProbe(const AppPaths& paths);
    ~E2eProbe();

    // Table `Records` and the day table of `date`, in stored order.
    QList<CallRecord> records();
    QList<CallRecord> dayRecords(const QString& date);
    // The stored audio of one recording of mailbox `mailbox` on `date`; null when missing.
    QByteArray audio(const QString& date, const QString& mailbox, const QString& recordingId);
    // Rows of the audio file of `date` and `mailbox`; -1 when there is none.
    int audioRows(const QString& date, const QString& mailbox);
    std::optional<Mailbox> mailbox(const QString& number);
    // The first value of a query on the main database as a number; -1 on failure.
    qint64 scalar(const QString& sql);
    // Entries 0..53 of the message table in the language the server uses (index 0).
    QStringList messageTexts();

private:
    bool openMain();
    void closeMain();

    AppPaths m_paths;
    QString m_connection;
    QString m_dayConnection;
};

// The rows of `rows` that satisfy `pred`.
template <typename Pred>
QList<CallRecord> e2eRowsWhere(const QList<CallRecord>& rows, Pred pred)
{
    QList<CallRecord> out;
    for (const CallRecord& r : rows) {
        if (pred(r)) {
            out << r;
        }
    }
    return out;
}

// A call row in one line, for the failure messages of QCOMPARE.
inline char* toString(const CallRecord& r)
{
    QStringList cells;
    for (const QString& column : CallRecord::columns()) {
        cells << column + QLatin1Char('=') + r.value(column).toString();
    }
    return qstrdup(cells.join(QStringLiteral(" | ")).toUtf8().constData());
}
