#pragma once

#include "RuntimeOptions.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QThreadPool>

class SmtpSession;
struct WorkQueues;

// The SMTP server that receives the exchange's voice-mail e-mails. Each accepted
// message is written to "<Messages>/MSG<CodRec>.msg" byte for byte (dot-unstuffed,
// CRLF kept), its file name is appended to WorkQueues::PendingMessages and the
// intake is nudged. Every recipient is accepted; when the login is in force
// (RuntimeOptions::smtpLogin) MAIL FROM needs a successful AUTH first.
//
// All connections run on the thread that owns this object, event driven; that
// must be the intake timer's thread (the GUI thread), so that publishing a file,
// appending its name and nudging the intake timer happen as one step between two
// intake ticks. Only the fsync calls run on a small pool of worker threads.
//
// A message is acknowledged with 250 only once its file is on disk under its
// final name and queued; anything short of that (write error, line or size over
// the limit, client gone) leaves no file and no queue entry and gets an error
// reply: 451 for local failures so that the sender retries.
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
        int idleTimeoutMs = 5 * 60 * 1000; // no input for this long closes the connection
        int maxConnections = 100; // concurrent clients
    };

    SmtpServer(const QString& messagesPath, RuntimeOptions& options, WorkQueues& queues, QObject* parent = nullptr);
    ~SmtpServer() override;

    // Stops the server if it listens, then listens on every address at `port`
    // (0 picks a free port). Returns false, with an event-log line, when the port
    // cannot be bound. Leftover partial files of an earlier run are removed.
    bool start(quint16 port);
    // Stops listening and closes every connection; unacknowledged messages are dropped.
    void stop();
    bool isListening() const { return m_tcp.isListening(); }
    quint16 port() const { return m_tcp.serverPort(); }
    QString errorString() const { return m_tcp.errorString(); }

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }
    int connectionCount() const { return int(m_sessions.size()); }
    QString messagesPath() const { return m_messagesPath; }

    // The login is in force only when it is switched on and both the trimmed
    // user name and the trimmed password are set.
    static bool authenticationInForce(const RuntimeOptions::SmtpLogin& login);
    // The login check: when in force, user and password must equal the settings
    // regardless of letter case and leading or trailing blanks; otherwise any
    // login succeeds.
    static bool loginAccepted(const RuntimeOptions::SmtpLogin& login, const QString& user, const QString& password);

    // The three names of a message with record id `id`.
    static QString messageName(const QString& id) { return QStringLiteral("MSG") + id; }
    static QString messageFileName(const QString& id) { return messageName(id) + QStringLiteral(".msg"); }
    static QString partialFileName(const QString& id) { return messageFileName(id) + QStringLiteral(".part"); }

signals:
    // A message file was published and its name queued (on this object's thread).
    void messageQueued(const QString& fileName);

private:
    friend class SmtpSession;

    void onNewConnection();
    void removeSession(SmtpSession* session) { m_sessions.remove(session); }
    void removePartialFiles();
    // Publishes a received file (renamed from its partial name) and queues it;
    // returns the file name or an empty text with `error` set.
    QString publish(const QString& partialPath, const QString& id, QString* error);

    QString m_messagesPath; // ends with "/"
    RuntimeOptions& m_options;
    WorkQueues& m_queues;
    Limits m_limits;
    QTcpServer m_tcp;
    QThreadPool m_syncPool;
    QHash<SmtpSession*, bool> m_sessions;
};
