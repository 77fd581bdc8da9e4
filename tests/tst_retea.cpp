/*
 * Tests the TNetClient and TCustomWSocket socket client against real loopback peers: the table of
 * error texts, the mapping of errno and resolver codes to Winsock numbers, the address helpers,
 * and the client's moves between ssClosed, ssOpen and ssConnected with the events each move
 * raises. RefusingPort supplies a port that refuses connects. Peer is a QTcpServer that accepts
 * connections and gathers the bytes it receives, and it can be paused with small buffers so that
 * the client's writes back up. Events arrive through the event loop, so most checks wait with the
 * QTRY macros. Several tests work on the client's descriptor directly with POSIX calls to shape
 * buffers, timing and the stream's end.
 */
#include "EventLog.h"
#include "Retea.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A loopback port on which nothing listens: bound but not listening, so a
// connect is refused and no other process can take the port meanwhile.
class RefusingPort
{
public:
    RefusingPort()
    {
        // The zeroed address has port 0, so bind lets the system choose a port, and getsockname
        // then reads it back.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    // Closing frees the port, so the object must outlive every connect attempt made to it.
    ~RefusingPort() { ::close(m_fd); }
    QString port() const { return QString::number(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A peer that accepts one connection and keeps everything it receives.
class Peer : public QObject
{
public:
    // smallWindow: accepted connections get a small receive buffer, so that a
    // large write cannot vanish into the system's buffers at once.
    explicit Peer(bool smallWindow = false)
    {
        // Port 0 lets the system pick a free port, which port() reports.
        server.listen(QHostAddress::LocalHost, 0);
        if (smallWindow) {
            const int size = 4096;
            ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection. accepted counts them all, while socket keeps only
            // the last one.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++accepted;
                socket = s;
                if (paused) {
                    // A capped read buffer makes Qt stop taking bytes from the system once 4096
                    // are held, so the rest backs up toward the client.
                    s->setReadBufferSize(4096);
                }
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    // While paused the handler takes nothing, and the bytes wait in the socket
                    // until resume().
                    if (!paused) {
                        received += s->readAll();
                    }
                });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    // Takes what is still buffered even while paused, so a close keeps the whole
                    // stream.
                    if (s->isReadable()) {
                        received += s->readAll();
                    }
                    peerSawEnd = true;
                });
            }
        });
    }
    QString port() const { return QString::number(server.serverPort()); }
    // A read buffer size of 0 removes the cap. Needs an accepted connection, since it uses socket.
    void resume()
    {
        paused = false;
        // Further bytes then come through readyRead.
        socket->setReadBufferSize(0);
        received += socket->readAll();
    }

    bool paused = false; // set before the connection: the peer takes nothing until resume()
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QByteArray received;
    int accepted = 0;
    bool peerSawEnd = false;
};

// Bytes received and not yet taken from the client's socket.
int bytesWaiting(TNetClient& client)
{
    // Stays -1 if the ioctl fails. FIONREAD reports the bytes in the system's receive queue, which
    // the client has not read.
    int waiting = -1;
    ::ioctl(int(client.LocalSocket()), FIONREAD, &waiting);
    return waiting;
}

void connectClient(TNetClient& client, Peer& peer)
{
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(peer.port());
    client.Open();
    // Waits for both ends, so peer.socket can be used as soon as this returns.
    QTRY_COMPARE(client.SocketState(), ssConnected);
    QTRY_VERIFY(peer.socket != nullptr);
}

} // namespace

class TestRetea : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }

    void errorTexts_data();
    void errorTexts();
    void systemErrorsMapToWinsockCodes_data();
    void systemErrorsMapToWinsockCodes();
    void addressHelpers_data();
    void addressHelpers();
    void badPortRaisesAndLeavesClosed_data();
    void badPortRaisesAndLeavesClosed();

    void refusedConnectReportsAndCloses();
    void connectDataAndPeerClose();
    void openWhileOpenOrConnectedDoesNothing();
    void hostNameIsResolvedWithoutBlocking();
    void unknownHostReportsAndReturnsToClosed();
    void peerResetReportsAndCloses();
    void writeOnlyWhenConnected();
    void writeOneMegabyteArrivesWhole_data();
    void writeOneMegabyteArrivesWhole();
    void largeInputArrivesWholeThroughSmallReads();
    void handlerMayCloseInsideItsEvent();
    void heldBytesArePeekedUntilTaken();
    void closeTakingInputKeepsWhatArrived_data();
    void closeTakingInputKeepsWhatArrived();
};

void TestRetea::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << 10061 << "Conectare refuzata";
    QTest::newRow("reset") << 10054 << "Conectare resetata";
    QTest::newRow("timeout") << 10060 << "Timp expirat pentru conectare";
    QTest::newRow("not found") << 11001 << "Server-ul nu este gasit";
    QTest::newRow("try again") << 11002 << "Server-ul nu este gasit, mai incercati";
    QTest::newRow("no data") << 11004 << "Nu exista date pentru inregistrare respectiva";
    QTest::newRow("would block") << 10035 << "Operatia poate fi blocata";
    QTest::newRow("not connected") << 10057 << "Socket-ul nu este conectat";
    QTest::newRow("two codes, one text a") << 10038 << "Socket necunoscut";
    QTest::newRow("two codes, one text b") << 10044 << "Socket necunoscut";
    QTest::newRow("spelling kept") << 10071 << "Pre multe nivele";
    QTest::newRow("spelling kept 2") << 10091 << "Reteaua nu este utiliza";
    // Codes absent from the table, and 0, give the fallback text.
    QTest::newRow("gap in the table") << 10005 << "Not a Winsock error";
    QTest::newRow("zero") << 0 << "Not a Winsock error";
}

void TestRetea::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(TCustomWSocket::ErrorText(code), text);
}

void TestRetea::systemErrorsMapToWinsockCodes_data()
{
    QTest::addColumn<bool>("resolver");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::newRow("refused") << false << ECONNREFUSED << 10061;
    QTest::newRow("reset") << false << ECONNRESET << 10054;
    QTest::newRow("timed out") << false << ETIMEDOUT << 10060;
    QTest::newRow("host unreachable") << false << EHOSTUNREACH << 10065;
    QTest::newRow("network unreachable") << false << ENETUNREACH << 10051;
    QTest::newRow("network down") << false << ENETDOWN << 10050;
    QTest::newRow("would block") << false << EWOULDBLOCK << 10035;
    QTest::newRow("in progress") << false << EINPROGRESS << 10036;
    QTest::newRow("not connected") << false << ENOTCONN << 10057;
    QTest::newRow("broken pipe") << false << EPIPE << 10058;
    QTest::newRow("address in use") << false << EADDRINUSE << 10048;
    QTest::newRow("no buffers") << false << ENOBUFS << 10055;
    // ENOENT maps to 11003, the same code as a resolver failure.
    QTest::newRow("no counterpart") << false << ENOENT << 11003;
    QTest::newRow("name unknown") << true << EAI_NONAME << 11001;
    QTest::newRow("resolver busy") << true << EAI_AGAIN << 11002;
    QTest::newRow("resolver failed") << true << EAI_FAIL << 11003;
}

void TestRetea::systemErrorsMapToWinsockCodes()
{
    QFETCH(bool, resolver);
    QFETCH(int, err);
    QFETCH(int, code);
    QCOMPARE(resolver ? TCustomWSocket::WinsockCodeFromResolver(err) : TCustomWSocket::WinsockCodeFromErrno(err), code);
}

void TestRetea::addressHelpers_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("portText");
    QTest::newRow("dotted and number") << "127.0.0.1" << "1353" << "127.0.0.1" << "1353";
    // The service name is looked up in the system's service table and gives 80. Blanks around a
    // number are dropped.
    QTest::newRow("service name") << "10.1.2.3" << "http" << "10.1.2.3" << "80";
    QTest::newRow("blanks around the number") << "192.168.0.7" << " 25 " << "192.168.0.7" << "25";
    QTest::newRow("host name") << "localhost" << "0" << "127.0.0.1" << "0";
}

void TestRetea::addressHelpers()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, portText);
    TNetClient client;
    TSockAddrIn sa{};
    QVERIFY(client.GetSockAddrIn(host, port, sa));
    QCOMPARE(TCustomWSocket::SockAddrInToAddress(sa), address);
    QCOMPARE(TCustomWSocket::SockAddrInToPort(sa), portText);
    // The any and broadcast helpers keep the given port and set the fixed address.
    QVERIFY(client.GetAnySockAddrIn(port, sa));
    QCOMPARE(TCustomWSocket::SockAddrInToAddress(sa), QStringLiteral("0.0.0.0"));
    QVERIFY(client.GetBroadcastSockAddrIn(port, sa));
    QCOMPARE(TCustomWSocket::SockAddrInToAddress(sa), QStringLiteral("255.255.255.255"));
    QCOMPARE(TCustomWSocket::SockAddrInToPort(sa), portText);
    // No socket, no end to describe.
    QCOMPARE(TCustomWSocket::SocketToAddress(-1), QString());
    QCOMPARE(TCustomWSocket::PeerToPort(-1), QString());
}

void TestRetea::badPortRaisesAndLeavesClosed_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("no service, no number") << "abc";
    QTest::newRow("out of range") << "70000";
    QTest::newRow("negative") << "-1";
    QTest::newRow("empty") << "";
}

void TestRetea::badPortRaisesAndLeavesClosed()
{
    QFETCH(QString, port);
    TNetClient client;
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    // The bad port is rejected before any socket exists, so the state stays closed with no
    // descriptor, and no OnError is raised.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, client.Open());
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(client.LocalSocket(), qintptr(-1));
    QCOMPARE(errors.count(), 0);
}

void TestRetea::refusedConnectReportsAndCloses()
{
    RefusingPort refusing;
    TNetClient client;
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    QSignalSpy connects(&client, &TNetClient::OnConnect);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(refusing.port());
    client.Open();
    // Open returns at once in ssOpen. The refusal arrives later, through the event loop, as
    // OnError with its code and text.
    QCOMPARE(client.SocketState(), ssOpen);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 10061);
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Conectare refuzata"));
    QCOMPARE(client.LastError(), 10061);
    QCOMPARE(client.LastErrorDesc(), QStringLiteral("Conectare refuzata"));
    // The failed connect leaves the client open for its owner to close.
    QCOMPARE(client.SocketState(), ssOpen);
    QCOMPARE(connects.count(), 0);

    client.Close();
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(client.LocalSocket(), qintptr(-1));
    // Close releases the descriptor and returns to ssClosed.
    QCOMPARE(errors.count(), 1); // the shut-down of an unconnected socket is no error
}

void TestRetea::connectDataAndPeerClose()
{
    Peer peer;
    TNetClient client;
    QStringList events;
    TSocketState stateAtConnect = ssNotStarted;
    // OnConnect carries the client's own descriptor and comes after the state has reached
    // ssConnected.
    connect(&client, &TNetClient::OnConnect, this, [&](qintptr s) {
        QCOMPARE(s, client.LocalSocket());
        stateAtConnect = client.SocketState();
        events << QStringLiteral("connect");
    });
    connect(&client, &TNetClient::OnData, this, [&](qintptr) {
        // Peek takes nothing, and the Read loop then drains until an empty part, so the full text
        // starts with what was peeked.
        const QString peeked = client.Peek();
        QString text;
        for (QString part = client.Read(); !part.isEmpty(); part = client.Read()) {
            text += part;
        }
        QVERIFY(text.startsWith(peeked));
        events << QStringLiteral("data:") + text;
    });
    connect(&client, &TNetClient::OnClose, this, [&](qintptr) { events << QStringLiteral("close"); });
    connect(&client, &TCustomWSocket::OnError, this,
            [&](int code, const QString&) { events << QStringLiteral("error:%1").arg(code); });

    connectClient(client, peer);
    QCOMPARE(stateAtConnect, ssConnected);
    QCOMPARE(client.PeerAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(client.PeerPort(), peer.port());
    QCOMPARE(TCustomWSocket::SocketToAddress(client.LocalSocket()), QStringLiteral("127.0.0.1"));

    peer.socket->write("Ab\xe9\r\n");
    // Two events: the connect and one data event.
    QTRY_COMPARE(events.size(), 2);
    // Bytes come through as 8-bit text, one character per byte.
    QCOMPARE(events.at(1), QStringLiteral("data:Ab\u00e9\r\n"));

    peer.socket->write("last words");
    peer.socket->disconnectFromHost();
    // Bytes written just before the peer closes still arrive as a data event ahead of the close
    // event.
    QTRY_COMPARE(client.SocketState(), ssClosed);
    QCOMPARE(events,
             QStringList({QStringLiteral("connect"), QStringLiteral("data:Ab\u00e9\r\n"),
                          QStringLiteral("data:last words"), QStringLiteral("close")}));
    QCOMPARE(client.LocalSocket(), qintptr(-1));
}

void TestRetea::openWhileOpenOrConnectedDoesNothing()
{
    Peer peer;
    TNetClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(peer.port());
    client.Open();
    QCOMPARE(client.SocketState(), ssOpen);
    const qintptr first = client.LocalSocket();
    client.Open();
    // A second Open while the connect is pending keeps the same descriptor, and so does an Open
    // once connected.
    QCOMPARE(client.LocalSocket(), first);
    QTRY_COMPARE(client.SocketState(), ssConnected);
    client.Open();
    QCOMPARE(client.SocketState(), ssConnected);
    QCOMPARE(client.LocalSocket(), first);
    QTRY_COMPARE(peer.accepted, 1);
    // Let any stray second connection surface before counting again.
    QTest::qWait(50);
    QCOMPARE(peer.accepted, 1);

    client.Close();
    QCOMPARE(client.SocketState(), ssClosed);
    client.Close(); // nothing to do
    QCOMPARE(client.SocketState(), ssClosed);
    // The client's Close reaches the peer as the stream's end.
    QTRY_VERIFY(peer.peerSawEnd);
}

void TestRetea::hostNameIsResolvedWithoutBlocking()
{
    Peer peer;
    TNetClient client;
    client.setHost(QStringLiteral("localhost"));
    client.setPort(peer.port());
    client.Open();
    QCOMPARE(client.SocketState(), ssOpen); // the lookup runs in the background
    QTRY_COMPARE(client.SocketState(), ssConnected);
    QCOMPARE(client.PeerAddress(), QStringLiteral("127.0.0.1"));

    // A close during the lookup ends it; its result is ignored.
    client.Close();
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    QSignalSpy connects(&client, &TNetClient::OnConnect);
    client.Open();
    client.Close();
    QCOMPARE(client.SocketState(), ssClosed);
    QTest::qWait(100);
    // After the wait, the abandoned lookup has left no connect, no error and no state change
    // behind.
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(connects.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void TestRetea::unknownHostReportsAndReturnsToClosed()
{
    TNetClient client;
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    client.setHost(QStringLiteral("no-such-host.invalid"));
    client.setPort(QStringLiteral("1353"));
    client.Open();
    // The resolver may be slow, hence the long timeout. Either code may come back, depending on
    // the resolver's answer.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    const int code = errors.at(0).at(0).toInt();
    QVERIFY2(code == 11001 || code == 11002, qPrintable(QString::number(code)));
    QCOMPARE(errors.at(0).at(1).toString(), TCustomWSocket::ErrorText(code));
    // Unlike a refused connect, which stays in ssOpen, a failed lookup returns the client to
    // ssClosed by itself.
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(client.LocalSocket(), qintptr(-1));
}

void TestRetea::peerResetReportsAndCloses()
{
    Peer peer;
    TNetClient client;
    QStringList events;
    connect(&client, &TNetClient::OnClose, this, [&](qintptr) { events << QStringLiteral("close"); });
    connect(&client, &TCustomWSocket::OnError, this,
            [&](int code, const QString& text) { events << QStringLiteral("error:%1 %2").arg(code).arg(text); });
    connectClient(client, peer);

    // A close with a zero linger time resets the connection.
    linger l{1, 0};
    QCOMPARE(::setsockopt(int(peer.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    peer.socket->abort();
    QTRY_COMPARE(client.SocketState(), ssClosed);
    // The reset shows first as error 10054 and then as OnClose.
    QCOMPARE(events, QStringList({QStringLiteral("error:10054 Conectare resetata"), QStringLiteral("close")}));
}

void TestRetea::writeOnlyWhenConnected()
{
    TNetClient client;
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    // Without a socket, Write refuses and queues nothing.
    QVERIFY(!client.Write(QStringLiteral("nobody listens")));
    QCOMPARE(client.BytesToWrite(), 0);

    RefusingPort refusing;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(refusing.port());
    client.Open();
    // Writes are refused while the connect is pending, and again after the refusal.
    QVERIFY(!client.Write(QStringLiteral("still connecting")));
    QCOMPARE(client.BytesToWrite(), 0);
    QTRY_COMPARE(errors.count(), 1); // only the refusal
    QVERIFY(!client.Write(QStringLiteral("refused")));
    client.Close();
    QCOMPARE(errors.count(), 1);

    Peer peer;
    connectClient(client, peer);
    // An empty string counts as a failed write.
    QVERIFY(!client.Write(QString())); // nothing to send
    QVERIFY(client.Write(QStringLiteral("one line\r\n")));
    QTRY_COMPARE(peer.received, QByteArray("one line\r\n"));
    QCOMPARE(errors.count(), 1);
}

void TestRetea::writeOneMegabyteArrivesWhole_data()
{
    QTest::addColumn<bool>("closeAtOnce");
    QTest::newRow("stays connected") << false;
    QTest::newRow("closed right after the write") << true;
}

void TestRetea::writeOneMegabyteArrivesWhole()
{
    QFETCH(bool, closeAtOnce);
    Peer peer(true);
    // Paused before connecting, so the peer takes nothing from the start.
    peer.paused = true;
    TNetClient client;
    QSignalSpy sent(&client, &TNetClient::allDataSent);
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    connectClient(client, peer);

    QByteArray data(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        // The value depends on the block number as well as the position, so swapped or repeated
        // 4096-byte blocks would not compare equal.
        data[i] = char('A' + (i * 7 + i / 4096) % 26);
    }
    // Small system buffers on both ends, so that a megabyte cannot vanish into them.
    const int small = 4096;
    // Together with the peer's small receive buffer, this keeps most of the megabyte queued inside
    // the client.
    QCOMPARE(::setsockopt(int(client.LocalSocket()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    QVERIFY(client.WriteBytes(data));
    // The peer takes nothing yet, so most of the megabyte waits in the client.
    QVERIFY2(client.BytesToWrite() > 0, "the write was not held back");
    QCOMPARE(sent.count(), 0);
    if (closeAtOnce) {
        // Closing with bytes still queued must not lose them: the peer still gets the whole
        // megabyte and then the stream's end.
        client.Close();
        QCOMPARE(client.SocketState(), ssClosed);
        peer.resume();
        QTRY_VERIFY_WITH_TIMEOUT(peer.peerSawEnd, 20000);
    } else {
        peer.resume();
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), data.size(), 20000);
        // allDataSent comes once, after the queue has drained, and the client stays connected.
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(client.BytesToWrite(), 0);
        QCOMPARE(client.SocketState(), ssConnected);
    }
    QCOMPARE(peer.received.size(), data.size());
    QVERIFY(peer.received == data);
    QCOMPARE(errors.count(), 0);
}

void TestRetea::largeInputArrivesWholeThroughSmallReads()
{
    Peer peer;
    TNetClient client;
    QByteArray got;
    int largestRead = 0;
    connect(&client, &TNetClient::OnData, this, [&](qintptr) {
        const QByteArray part = client.ReadBytes(); // one read per event: the client asks again
        largestRead = std::max(largestRead, int(part.size()));
        got += part;
    });
    connectClient(client, peer);
    // 300 KiB, with a digit every 1000 bytes so that lost or misplaced parts show in the
    // comparison.
    QByteArray data(300 * 1024, 'x');
    for (int i = 0; i < data.size(); i += 1000) {
        data[i] = char('0' + (i / 1000) % 10);
    }
    peer.socket->write(data);
    peer.socket->disconnectFromHost();
    QTRY_COMPARE(client.SocketState(), ssClosed);
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // The largest read equals ReadBufferSize, so reads are capped at that size and OnData keeps
    // coming until the input is drained.
    QCOMPARE(largestRead, TCustomWSocket::ReadBufferSize);
}

void TestRetea::handlerMayCloseInsideItsEvent()
{
    Peer peer;
    TNetClient client;
    int closes = 0;
    connect(&client, &TNetClient::OnConnect, this, [&](qintptr) { client.Close(); });
    connect(&client, &TNetClient::OnClose, this, [&](qintptr) { ++closes; });
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(peer.port());
    client.Open();
    QTRY_VERIFY(peer.peerSawEnd);
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(client.LocalSocket(), qintptr(-1));
    // OnClose is raised only when the peer ends the connection.
    QCOMPARE(closes, 0); // our own close is no peer close

    // Reopen from inside a data event, after closing the first connection.
    disconnect(&client, &TNetClient::OnConnect, nullptr, nullptr);
    Peer second;
    connect(&client, &TNetClient::OnData, this, [&](qintptr) {
        client.Close();
        client.setPort(second.port());
        client.Open();
    });
    // Cleared so that connectClient waits for the peer to accept the new connection.
    peer.socket = nullptr;
    connectClient(client, peer);
    peer.socket->write("go");
    // The handler's Close and Open run inside the data event and reach the second peer, and no
    // OnClose follows.
    QTRY_COMPARE(second.accepted, 1);
    QTRY_COMPARE(client.SocketState(), ssConnected);
    QCOMPARE(client.PeerPort(), second.port());
    QCOMPARE(closes, 0);
}

void TestRetea::heldBytesArePeekedUntilTaken()
{
    Peer peer;
    TNetClient client;
    // Held input and paused reading leave the bytes in the system's queue, where PeekWaiting can
    // look at them without taking them.
    client.setHoldInput(true);
    connectClient(client, peer);
    client.pauseReading(true); // nothing here takes the bytes as they come
    // The peer's end on a descriptor of its own, written from another thread
    // while the client waits.
    const int fd = ::dup(int(peer.socket->socketDescriptor()));
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });

    // Nothing has arrived, so the 50 ms wait returns empty.
    QCOMPARE(client.PeekWaiting(1024, 50), QByteArray());
    std::thread later([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::send(fd, "first\r\n", 7, MSG_NOSIGNAL);
    });
    // Blocks until the thread's bytes arrive, about 100 ms later, well within the 60 s limit.
    const QByteArray waitedFor = client.PeekWaiting(1024, 60000);
    later.join();
    QCOMPARE(waitedFor, QByteArray("first\r\n"));
    // The bytes stay until taken; at most the bytes asked for.
    QCOMPARE(client.PeekWaiting(3, 0), QByteArray("fir"));
    // Skip discards the bytes and returns how many it took.
    QCOMPARE(client.Skip(7), qint64(7));
    QCOMPARE(client.PeekWaiting(1024, 0), QByteArray());

    // At the stream's end it waits no longer.
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    QElapsedTimer spent;
    spent.start();
    // After the peer's SHUT_WR, PeekWaiting returns empty at once instead of waiting out its
    // timeout.
    QCOMPARE(client.PeekWaiting(1024, 60000), QByteArray());
    QVERIFY2(spent.elapsed() < 30000, "waited at the stream's end");
}

void TestRetea::closeTakingInputKeepsWhatArrived_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("maxBytes");
    QTest::newRow("everything that arrived") << 60 * 1024 << 1024 * 1024;
    // maxBytes of 1000 takes only the first 1000 bytes.
    QTest::newRow("at most what is asked for") << 60 * 1024 << 1000;
    QTest::newRow("nothing waits") << 0 << 1024;
}

void TestRetea::closeTakingInputKeepsWhatArrived()
{
    QFETCH(int, sent);
    QFETCH(int, maxBytes);
    Peer peer;
    TNetClient client;
    client.setHoldInput(true);
    connectClient(client, peer);
    client.pauseReading(true);
    QByteArray data(sent, 'x');
    for (int i = 0; i < sent; i += 1000) {
        data[i] = char('0' + (i / 1000) % 10);
    }
    if (sent > 0) {
        peer.socket->write(data);
        QTRY_COMPARE(peer.socket->bytesToWrite(), qint64(0));
        // Waits until every byte has left the peer and is queued at the client, so that the close
        // finds all of it.
        QTRY_COMPARE(bytesWaiting(client), sent);
    }
    QSignalSpy errors(&client, &TCustomWSocket::OnError);
    // Returns at most maxBytes of the queued input, in order, and closes. With nothing sent it
    // returns empty.
    const QByteArray taken = client.CloseTakingInput(maxBytes);
    QCOMPARE(client.SocketState(), ssClosed);
    QCOMPARE(taken, data.left(maxBytes));
    // A close as any other: the peer sees the stream's end, no reset.
    QTRY_VERIFY(peer.peerSawEnd);
    // Even in the 1000-byte row, where most of the input stays unread, the peer sees an orderly
    // end rather than a reset.
    QCOMPARE(peer.socket->error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(errors.count(), 0);
}

QTEST_GUILESS_MAIN(TestRetea)
#include "tst_retea.moc"
