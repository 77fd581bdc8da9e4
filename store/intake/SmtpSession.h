#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
class SmtpServer;

// One client connection of SmtpServer: the command dialogue, AUTH, and the DATA
// phase streamed into a partial file in the Messages folder. Input is read in
// bounded pieces and parsed without holding more than one command line, so a
// client can neither grow memory nor stall the thread. Output that the client
// does not read pauses the input until it drains.
//
// Line ends: commands end at LF (a CR before it is dropped). In DATA only
// CRLF "." CRLF ends the message; a bare LF or CR is kept as data, and
// dot-unstuffing applies only at the start of a CRLF-delimited line.
class SmtpSession : public QObject
{
    Q_OBJECT
public:
    SmtpSession(QTcpSocket* socket, SmtpServer& server);
    ~SmtpSession() override;

    void begin();
    // The server stops: close now; a message not yet acknowledged is dropped.
    void close();
    QString peer() const { return m_peer; }
    // Sets the timer to the deadline of what the session waits for now (see
    // SmtpServer's limits); called again when the server's stress state flips.
    void armDeadline();

private:
    enum class State { Command, AuthPlain, AuthLoginUser, AuthLoginPassword, Data, Finishing, Closed };
    enum class DataFault { None, LineTooLong, TooBig, WriteError };

    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onDeadline();
    // What the session waits for from now on starts its deadline anew.
    void startWaiting();
    qint64 nowMs() const { return m_clock.elapsed(); }
    void process();
    bool consumeCommandInput();
    bool consumeDataInput();

    void handleCommand(const QByteArray& line);
    void handleAuthResponse(const QByteArray& line);
    void cmdHello(bool extended);
    void cmdMail(const QByteArray& arg);
    void cmdRcpt(const QByteArray& arg);
    void cmdData();
    void cmdAuth(const QByteArray& arg);
    void finishLogin(const QString& user, const QString& password);

    void emitData(const char* data, qsizetype size);
    bool flushData();
    void dataFault(DataFault fault);
    void endOfData();
    void onFileSynced(bool ok, const QString& error);
    void onDirectorySynced(const QString& fileName);
    void discardPartial();
    void resetTransaction();
    void reply(const QByteArray& line);
    void refuse(const QByteArray& line, const QString& logText);
    void closeAfterReply();
    void resumeLater();
    void finishIfClosed();

    SmtpServer& m_server;
    QTcpSocket* m_socket;
    QString m_peer;
    QTimer m_idle; // the deadline of what the session waits for
    QElapsedTimer m_clock;
    qint64 m_waitStartMs = 0; // when the server became ready for the current command, DATA or close
    qint64 m_lastInputMs = 0;
    State m_state = State::Command;

    // Input not yet parsed: m_in from m_inPos on.
    QByteArray m_in;
    qsizetype m_inPos = 0;
    bool m_discardingLine = false; // inside a command line that is already too long
    bool m_waitingForOutput = false;
    bool m_resumeQueued = false;
    bool m_closing = false; // closes once pending work is done
    bool m_jobPending = false; // a worker holds a file of this session

    // Session and transaction.
    bool m_authenticated = false;
    bool m_mailGiven = false;
    int m_recipients = 0;
    QString m_loginUser;

    // DATA phase.
    QString m_id;
    QString m_partialPath;
    int m_fd = -1;
    QByteArray m_out;
    qint64 m_size = 0;
    qint64 m_lineLength = 0; // bytes of the current LF-delimited line so far
    bool m_lineStart = true; // the next byte begins a CRLF-delimited line
    bool m_lastWasCr = false;
    DataFault m_fault = DataFault::None;
    QString m_writeError;
};
