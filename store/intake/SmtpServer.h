#pragma once

#include "RuntimeOptions.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

class QTcpSocket;
class SmtpSession;
struct WorkQueues;

// The SMTP server that receives the exchange's voice-mail e-mails. Each accepted
// message is written to "<Messages>/MSG<CodRec>.msg" byte for byte (dot-unstuffed,
// CRLF kept), its file name is appended to WorkQueues::PendingMessages and the
// intake is nudged once the sender has its 250. Every recipient is accepted;
// when the login is in force (RuntimeOptions::smtpLogin) MAIL FROM needs a
// successful AUTH first.
//
// All connections run on the thread that owns this object, event driven; that
// must be the intake timer's thread (the GUI thread), so that publishing a file
// and appending its name happen as one step between two intake ticks. Only the
// fsync calls run on a small pool of worker threads.
//
// A message is acknowledged with 250 only once its file is on disk under its
// final name and queued; anything short of that (write error, line or size over
// the limit, client gone) leaves no file and no queue entry and gets an error
// reply: 451 for local failures so that the sender retries.
//
// Besides the overall cap, one peer address holds at most
// maxConnectionsPerAddress connections, so idle sockets of one peer cannot
// lock the others (the exchange among them) out. A partial file that could
// not be removed (the folder turned unwritable mid-message) is tried again
// every partialRetryMs until it goes.
//
// A slow sender cannot hold a session either: each command line must be
// complete within commandTimeoutMs of the server being ready for it, and a
// message's DATA within dataTimeoutMs of the 354 reply, with no pause longer
// than dataBlockTimeoutMs; input that trickles in does not extend them. While
// more than stressPercent of maxConnections sessions are taken, every one of
// these deadlines is cut to stressTimeoutMs (counted from the same start), so
// the sessions that hold the server up go within seconds and a newcomer is
// served.
//
// A port that is taken when the server starts (another program listens on it,
// or an outgoing connection of this machine holds it as its local port) is
// tried again with the growing pause of the start's wait for the main database
// (StartupDatabase::pauseMs: 1 s, doubled after each failed try, at most a
// minute) until the server listens; the event log says so at each try while
// the pause grows and once it listens, and listenStateChanged() lets the
// status bar follow. A fault that does not pass by itself (a port the program
// may not bind) is written once and not tried again. There is one retry timer:
// a new start() or stop() ends the earlier wait.
class SmtpServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxCommandLine = 512; // bytes including CRLF
        int maxTextLine = 1000; // bytes including CRLF, message lines
        qint64 maxMessageSize = 64LL * 1024 * 1024; // bytes after dot-unstuffing
        int maxRecipients = 1000; // per message
        int commandTimeoutMs = 5 * 60 * 1000; // a whole command line (or AUTH answer), once the server awaits it
        int dataBlockTimeoutMs = 3 * 60 * 1000; // in DATA, a pause in the input
        int dataTimeoutMs = 10 * 60 * 1000; // the whole DATA, from the 354 reply to the final dot
        int stressTimeoutMs = 10 * 1000; // each of the three while the server is under stress
        int stressPercent = 80; // under stress while more than this share of maxConnections is taken
        int maxConnections = 100; // concurrent clients
        int maxConnectionsPerAddress = 20; // concurrent clients from one peer address
        int partialRetryMs = 5000; // pause between tries to remove a partial file that would not go
    };

    SmtpServer(const QString& messagesPath, RuntimeOptions& options, WorkQueues& queues, QObject* parent = nullptr);
    ~SmtpServer() override;

    enum class ListenState {
        Stopped,
        Listening,
        Waiting, // the port is taken: the next try is armed
        Failed, // a lasting fault: no further try
    };

    // Stops the server if it listens (and any wait for a port), then listens on
    // every address at `port` (0 picks a free port). Returns false, with an
    // event-log line, when the port cannot be bound now; a port that is taken is
    // tried again (state() Waiting). Leftover partial files of an earlier run are removed.
    bool start(quint16 port);
    // Stops listening, ends a wait for the port and closes every connection;
    // unacknowledged messages are dropped.
    void stop();
    bool isListening() const { return m_tcp.isListening(); }
    ListenState state() const { return m_state; }
    bool waitingForPort() const { return m_state == ListenState::Waiting; }
    // The port listened on, or the one waited for.
    quint16 port() const { return m_tcp.isListening() ? m_tcp.serverPort() : m_wantedPort; }
    // Tries to listen made since the last start().
    int listenTries() const { return m_listenTries; }
    // The pause after `failedTries` failed tries to listen: the start's wait for
    // the main database (StartupDatabase::pauseMs).
    static int listenRetryPauseMs(int failedTries);
    // Whether a listen that failed with `error` may succeed later by itself.
    static bool passingListenFault(QAbstractSocket::SocketError error);
    QString errorString() const { return m_tcp.errorString(); }

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }
    int connectionCount() const { return int(m_sessions.size()); }
    // True while more than stressPercent of maxConnections sessions are taken.
    bool underStress() const { return m_stressed; }

    // What a session waits for.
    enum class Wait {
        Command, // a command line or an AUTH answer
        Data, // the message after the 354 reply
    };
    // Milliseconds left before a session that waits for `wait` is cut off, when
    // the wait began `sinceStartMs` ago and its last input came `sinceInputMs`
    // ago (0 or less: now). Under stress every deadline is stressTimeoutMs at most.
    static qint64 timeLeftMs(Wait wait, qint64 sinceStartMs, qint64 sinceInputMs, bool stressed, const Limits& limits);
    // Partial files waiting to be removed.
    QStringList strandedPartials() const { return m_stranded; }
    QString messagesPath() const { return m_messagesPath; }

    // The login is in force only when it is switched on and both the trimmed
    // user name and the trimmed password are set.
    static bool authenticationInForce(const RuntimeOptions::SmtpLogin& login);
    // The login check: when in force, user and password must equal the settings
    // regardless of letter case and leading or trailing blanks; otherwise any
    // login succeeds.
    static bool loginAccepted(const RuntimeOptions::SmtpLogin& login, const QString& user, const QString& password);

    // The peer's address as one text for both IP versions (an IPv4 peer reached
    // over an IPv6 socket counts as its IPv4 address).
    static QString peerAddress(const QTcpSocket& socket);

    // The three names of a message with record id `id`.
    static QString messageName(const QString& id) { return QStringLiteral("MSG") + id; }
    static QString messageFileName(const QString& id) { return messageName(id) + QStringLiteral(".msg"); }
    static QString partialFileName(const QString& id) { return messageFileName(id) + QStringLiteral(".part"); }

signals:
    // A message file was published and its name queued (on this object's thread).
    void messageQueued(const QString& fileName);
    // state() changed: the server listens, waits for its port, or gave up.
    void listenStateChanged();

private:
    friend class SmtpSession;

    // One try to listen on m_wantedPort; a taken port arms the next one.
    void tryListen();
    void setState(ListenState state);
    void onNewConnection();
    void removeSession(SmtpSession* session);
    // Re-checks the stress state after the session count changed; every session
    // moves its deadline when it flips.
    void updateStress();
    void removePartialFiles();
    // Removes the partial file `path`; when that fails it is kept for later tries.
    void discardPartialFile(const QString& path);
    void retryStrandedPartials();
    // Publishes a received file (renamed from its partial name) and queues it;
    // returns the file name or an empty text with `error` set.
    QString publish(const QString& partialPath, const QString& id, QString* error);
    // Starts the intake on what was queued (after the sender's 250).
    void nudgeIntake();

    QString m_messagesPath; // ends with "/"
    RuntimeOptions& m_options;
    WorkQueues& m_queues;
    Limits m_limits;
    QTcpServer m_tcp;
    QThreadPool m_syncPool;
    QHash<SmtpSession*, QString> m_sessions; // each with its peer address
    QHash<QString, int> m_perAddress;
    bool m_stressed = false;
    QStringList m_stranded;
    QTimer m_strandedRetry;
    QTimer m_listenRetry; // single shot, armed while the port is taken
    quint16 m_wantedPort = 0;
    int m_listenTries = 0;
    ListenState m_state = ListenState::Stopped;
};
