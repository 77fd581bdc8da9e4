#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <netinet/in.h>

class QHostInfo;
class QSocketNotifier;

// The system's own TCP client: a non-blocking IPv4 socket driven by the Qt event
// loop of the thread that created it. Every event runs on that thread; nothing
// here starts a thread, blocks on the network (but the general-surface name
// helpers, which say so) or runs a nested event loop.
//
// Failures are reported with Winsock error codes and their Romanian texts (see
// ErrorText); the platform's errors are mapped onto those codes (refused 10061,
// reset 10054, timed out 10060, host not found 11001, ...).

enum TSocketState { ssNotStarted, ssClosed, ssConnected, ssListening, ssOpen };

using TSockAddrIn = sockaddr_in;

// Owns one socket handle and reports its errors. `OnError` carries the code and
// its text; the last code stays in LastError whether or not anything listens.
class TCustomWSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr int ReadBufferSize = 4096;

    explicit TCustomWSocket(QObject* parent = nullptr);
    ~TCustomWSocket() override;

    QString Version() const { return m_version; }
    QString Description() const { return m_description; }
    QString SystemStatus() const { return m_systemStatus; }
    int MaxSockets() const { return m_maxSockets; }
    int MaxUDPSize() const { return m_maxUdpSize; }
    qintptr LocalSocket() const { return m_localSocket; }
    TSocketState SocketState() const { return m_state; }
    int LastError() const { return m_lastError; }
    QString LastErrorDesc() const { return ErrorText(m_lastError); }

    // The Romanian text of a Winsock code; "Not a Winsock error" for any other.
    static QString ErrorText(int code);
    // The Winsock code of a system errno value (11003 for one without a counterpart).
    static int WinsockCodeFromErrno(int err);
    // The Winsock code of a getaddrinfo() failure (EAI_*).
    static int WinsockCodeFromResolver(int eaiCode);

    // Host and port to an IPv4 address. The port is a service name or a decimal
    // number 0..65535; anything else throws std::invalid_argument. A host that is
    // no dotted address is resolved by name, which blocks: Open() does not use
    // this for names. False (and OnError) when the host cannot be resolved.
    bool GetSockAddrIn(const QString& Host, const QString& Port, TSockAddrIn& SockAddrIn);
    bool GetAnySockAddrIn(const QString& Port, TSockAddrIn& SockAddrIn);
    bool GetBroadcastSockAddrIn(const QString& Port, TSockAddrIn& SockAddrIn);

    // Reverse lookup (blocks), dotted address and decimal port of an address.
    static QString SockAddrInToName(const TSockAddrIn& SockAddrIn);
    static QString SockAddrInToAddress(const TSockAddrIn& SockAddrIn);
    static QString SockAddrInToPort(const TSockAddrIn& SockAddrIn);
    // The same for the local and the remote end of a socket; empty for -1 or on failure.
    static QString SocketToName(qintptr Socket);
    static QString SocketToAddress(qintptr Socket);
    static QString SocketToPort(qintptr Socket);
    static QString PeerToName(qintptr Socket);
    static QString PeerToAddress(qintptr Socket);
    static QString PeerToPort(qintptr Socket);

    // The local host's first IPv4 address and its name (both block on the resolver);
    // a failing query fires OnError and gives empty text.
    QString LocalHostAddress();
    QString LocalHostName();

signals:
    void OnError(int Error, const QString& Msg);

protected:
    // Records `code` as LastError and fires OnError.
    void SocketError(int code);
    // The port number in host order; throws std::invalid_argument.
    quint16 portNumber(const QString& port) const;

    int m_protocol = 0; // 6 for TCP: the protocol whose service names are looked up
    int m_type = 3; // socket type passed when the socket is made
    qintptr m_localSocket = -1;
    TSocketState m_state = ssNotStarted;
    int m_lastError = 0;

private:
    QString m_version;
    QString m_description;
    QString m_systemStatus;
    int m_maxSockets = 0;
    int m_maxUdpSize = 0;
};

// An asynchronous TCP client.
//
//   TNetClient client;
//   connect(&client, &TNetClient::OnConnect, ...);  // optional, like the other events
//   client.setHost("127.0.0.1");
//   client.setPort("3000");
//   client.Open();                 // starts the connect; only from ssClosed
//   ... once SocketState() == ssConnected (or OnConnect fired):
//   client.Write("line 1\r\n");    // queued and sent as the socket accepts it
//   client.Write("line 2\r\n");
//   client.Flush();                // optional: push what the socket takes now
//   client.Close();                // unsent bytes still go out (see Close)
//
// States: ssClosed --Open--> ssOpen --connected--> ssConnected; Close from ssOpen
// or ssConnected, and a peer's close, end in ssClosed. A refused or failed
// connect fires OnError and stays in ssOpen until the owner calls Close.
//
// Events, always on the owning thread; OnConnect, OnData and OnClose never fire
// from inside a call of the client's own methods (OnError may, for failures that
// a call meets at once):
// OnConnect (state already ssConnected), OnData (call Read until it gives
// nothing; OnData fires again while unread data remains and the handler keeps
// reading), OnClose (the peer closed; fired after the last OnData, and followed
// by Close), OnError (code, text). A reset connection fires OnError(10054) and
// then OnClose. Do not delete the client from inside its own event: use deleteLater().
//
// Text is sent and received as 8-bit Latin-1, byte for byte; WriteBytes and
// ReadBytes take raw bytes.
class TNetClient : public TCustomWSocket
{
    Q_OBJECT
public:
    // Unsent output held at most; a Write beyond it is refused with 10055.
    static constexpr qint64 MaxPendingOutput = 64 * 1024 * 1024;
    // Received but unread input held at most before reading pauses.
    static constexpr qint64 MaxPendingInput = 1024 * 1024;
    // How long a Close keeps sending held output in the background.
    static constexpr int LingerMs = 30000;

    explicit TNetClient(QObject* parent = nullptr);
    ~TNetClient() override;

    QString Host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    QString Port() const { return m_port; }
    void setPort(const QString& port) { m_port = port; }

    QString PeerAddress() const { return PeerToAddress(m_localSocket); }
    QString PeerPort() const { return PeerToPort(m_localSocket); }

    // Starts a non-blocking connect to Host:Port; does nothing unless ssClosed.
    // A port that is neither a service name nor a number throws
    // std::invalid_argument before anything changes. A dotted host connects at
    // once; a name is resolved in the background (state ssOpen meanwhile) and a
    // failed lookup fires OnError(11001..11004) and returns to ssClosed.
    void Open();

    // Closes the socket; does nothing in ssClosed. Ends in ssClosed. Output still
    // held from Write is not dropped: the connection is handed to a background
    // closer that sends it, then closes; bytes it cannot deliver within LingerMs
    // (or that the peer refuses) are written to the event log.
    void Close();

    // Queues the text (Latin-1) for sending and sends what the socket takes now;
    // the rest follows as the socket drains. Only in ssConnected; otherwise
    // nothing happens and the result is false. False as well when the held output
    // would pass MaxPendingOutput (OnError 10055, nothing queued) or when the
    // connection failed while sending (OnError with its code).
    bool Write(const QString& Data);
    bool WriteBytes(const QByteArray& data);
    // Sends what the socket accepts now, without waiting.
    void Flush();
    // Bytes queued by Write and not yet taken by the socket.
    qint64 BytesToWrite() const { return m_out.size() - m_outOffset; }

    // At most 4096 received bytes as Latin-1 text; empty when nothing is there.
    QString Read();
    QByteArray ReadBytes();
    // As Read, but the bytes stay queued.
    QString Peek();
    QByteArray PeekBytes();
    // Takes (drops) the first `count` received bytes, as read by PeekBytes.
    // Returns how many were taken.
    qint64 Skip(qint64 count);

    // With `hold`, received bytes stay in the socket until the owner takes them
    // (PeekBytes, then Skip once they are safe): OnData fires while bytes wait,
    // and the stream's end is seen once everything before it was taken. A
    // process that ends abruptly leaves the untaken bytes unread. Set before Open.
    void setHoldInput(bool hold) { m_holdInput = hold; }
    // Stops (true) or resumes watching the socket for input; the peer's bytes
    // wait in the socket meanwhile and its sending stalls once that is full.
    void pauseReading(bool paused);

    // For an owner that reads without the event loop (a stop): the bytes that
    // wait now (those read already first), at most `maxBytes`, left in place
    // as PeekBytes leaves them; when none wait, it waits up to `waitMs` for
    // some. Empty when none came, at the stream's end, on a failure and unless
    // connected.
    QByteArray PeekWaiting(qint64 maxBytes, int waitMs);
    // Closes as Close does, but what reached the socket before the close (the
    // bytes read already first, at most `maxBytes` in all) is returned, not
    // dropped: the peer is told the stream ends, then every byte that arrived
    // until the handle goes is read. The peer's later bytes are refused, as at
    // any close.
    QByteArray CloseTakingInput(qint64 maxBytes);

signals:
    void OnConnect(qintptr Socket);
    void OnData(qintptr Socket);
    void OnClose(qintptr Socket);
    // The held output has been taken by the socket in full (may fire inside Write).
    void allDataSent();

private:
    QByteArray readSome(bool peek);
    // Appends what the socket holds now to `into`, up to `maxBytes` in all.
    // True when it has read all there was; false at `maxBytes`, at the
    // stream's end (m_eof) or on a failure (m_readError).
    bool receiveAvailable(QByteArray& into, qint64 maxBytes);
    void startConnect(quint32 addressNetworkOrder, quint16 port);
    void lookupDone(quint64 generation, quint16 port, const QHostInfo& info);
    void postConnectResult(int code);
    void onWritable();
    void onReadable();
    void deliverInput();
    void DoConnect(int error);
    void DoClose(int error);
    // Close(); with `input`, the bytes that arrive until the handle goes are
    // appended to it (up to `maxBytes` in all) instead of being dropped.
    void closeSocket(QByteArray* input, qint64 maxBytes);
    bool flushOutput();
    void dropSocket(); // closes the handle at once and returns to ssClosed
    void deleteNotifiers();

    QString m_host = QStringLiteral("127.0.0.1");
    QString m_port;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    bool m_connecting = false; // the write notifier waits for the connect's end
    int m_lookupId = -1;
    quint64 m_generation = 0; // changes at every Open and Close; stale callbacks compare it
    QByteArray m_in; // received, not yet read
    QByteArray m_out; // queued by Write; bytes before m_outOffset are sent
    qsizetype m_outOffset = 0;
    bool m_eof = false;
    int m_readError = 0;
    bool m_delivering = false;
    bool m_holdInput = false;
    bool m_readingPaused = false;
};
