/*
 * Implements a small Berkeley-socket layer that reports failures as Winsock codes: TCustomWSocket
 * maps errno and resolver results onto those codes and their texts, raises them through OnError,
 * and converts ports, addresses and host names. TNetClient is a non-blocking TCP client driven by
 * QSocketNotifier. Open either connects at once to a dotted address or resolves the name in the
 * background. Each open, drop and close bumps m_generation, so queued results and lookups from an
 * earlier socket are ignored. Input is either buffered in m_in and handed out through OnData, or,
 * with m_holdInput set, left in the socket for the owner to peek and Skip. Output is queued in
 * m_out with a send offset; a close that still holds output passes the handle to LingeringClose.
 */
#include "Retea.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "SystemReason.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One Winsock code with its fixed text; ErrorText scans these in order and returns the first
// match.
struct CodeText
{
    int code;
    const char* text;
};

// Several codes share a text; a code missing here gets the "Not a Winsock error" text from
// ErrorText.
constexpr CodeText kErrorTexts[] = {
    { 10004, "Sistem intrerupt" },
    { 10009, "Numar de fisier eronat" },
    { 10013, "Acces restrictionat" },
    { 10014, "Adresa gresita" },
    { 10022, "Argument invalid" },
    { 10024, "Prea multe fisiere deschise" },
    { 10035, "Operatia poate fi blocata" },
    { 10036, "Operatia este in progres" },
    { 10037, "Operatia deja este in progres" },
    { 10038, "Socket necunoscut" },
    { 10039, "Lipsa adresa destinatie" },
    { 10040, "Mesaj prea lung" },
    { 10041, "Tip protocol gresit pentru Socket" },
    { 10042, "Protocol nedisponibil" },
    { 10043, "Protocol necunoscut" },
    { 10044, "Socket necunoscut" },
    { 10045, "Operatie nepermisa pentru Socket" },
    { 10046, "Protocol necunoscut" },
    { 10047, "Adresa necunoscuta" },
    { 10048, "Adresa utilizata" },
    { 10049, "Adresa nealocabila" },
    { 10050, "Retea cazuta" },
    { 10051, "Retea nedisponibila" },
    { 10052, "Retea cazuta in urma unei resetari" },
    { 10053, "Conectare refuzata datorata software-ului" },
    { 10054, "Conectare resetata" },
    { 10055, "Spatiu de memorie ocupat" },
    { 10056, "Socket-ul este deja conectat" },
    { 10057, "Socket-ul nu este conectat" },
    { 10058, "Nu se pot trimite date dupa inchiderea Socket-ului" },
    { 10059, "Prea multe referinte" },
    { 10060, "Timp expirat pentru conectare" },
    { 10061, "Conectare refuzata" },
    { 10062, "Prea multe nivele de legatura" },
    { 10063, "Nume fisier prea lung" },
    { 10064, "Server deconectat" },
    { 10065, "Nu exista nici o cale catre Server" },
    { 10066, "Directorul nu este gol" },
    { 10067, "Prea multe procese" },
    { 10068, "Prea multi utilizatori" },
    { 10069, "Spatiu Disk insuficient" },
    { 10070, "Identificator fisier NFS vechi" },
    { 10071, "Pre multe nivele" },
    { 10091, "Reteaua nu este utiliza" },
    { 10092, "Winsock DLL nu accepta aceasta aplicatie" },
    { 10093, "Winsock nu este initializat" },
    { 11001, "Server-ul nu este gasit" },
    { 11002, "Server-ul nu este gasit, mai incercati" },
    { 11003, "Eroare necunoscuta" },
    { 11004, "Nu exista date pentru inregistrare respectiva" },
};

// One errno value paired with a Winsock code; the table is read in both directions, errno to code
// in WinsockCodeFromErrno and code to errno in describe.
struct ErrnoCode
{
    int err;
    int code;
};

// System errors onto the Winsock codes that name the same condition.
constexpr ErrnoCode kErrnoCodes[] = {
    { EINTR, 10004 },
    { EBADF, 10009 },
    { EACCES, 10013 },
    { EPERM, 10013 },
    { EFAULT, 10014 },
    { EINVAL, 10022 },
    { EMFILE, 10024 },
    { ENFILE, 10024 },
    { EAGAIN, 10035 },
    { EINPROGRESS, 10036 },
    { EALREADY, 10037 },
    { ENOTSOCK, 10038 },
    { EDESTADDRREQ, 10039 },
    { EMSGSIZE, 10040 },
    { EPROTOTYPE, 10041 },
    { ENOPROTOOPT, 10042 },
    { EPROTONOSUPPORT, 10043 },
    { ESOCKTNOSUPPORT, 10044 },
    { EOPNOTSUPP, 10045 },
    { EPFNOSUPPORT, 10046 },
    { EAFNOSUPPORT, 10047 },
    { EADDRINUSE, 10048 },
    { EADDRNOTAVAIL, 10049 },
    { ENETDOWN, 10050 },
    { ENETUNREACH, 10051 },
    { ENETRESET, 10052 },
    { ECONNABORTED, 10053 },
    { ECONNRESET, 10054 },
    { ENOBUFS, 10055 },
    { ENOMEM, 10055 },
    { EISCONN, 10056 },
    { ENOTCONN, 10057 },
    { ESHUTDOWN, 10058 },
    { EPIPE, 10058 },
    { ETOOMANYREFS, 10059 },
    { ETIMEDOUT, 10060 },
    { ECONNREFUSED, 10061 },
    { ELOOP, 10062 },
    { ENAMETOOLONG, 10063 },
    { EHOSTDOWN, 10064 },
    { EHOSTUNREACH, 10065 },
    { ENOTEMPTY, 10066 },
    { EUSERS, 10068 },
    { EDQUOT, 10069 },
    { ESTALE, 10070 },
    { EREMOTE, 10071 },
};

// Errors of a connect that a non-blocking socket reports through its connect
// notification rather than from the call itself.
bool isConnectOutcome(int err)
{
    // startConnect posts these as a connect result, so the owner learns of them through DoConnect
    // with the socket still open. Any other immediate failure drops the socket and is reported at
    // once.
    switch (err) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ENETDOWN:
    case EHOSTDOWN:
    case ECONNRESET:
    case ECONNABORTED:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// A code and its reason for the event log, in the language in force: the
// reason of the system error the code stands for; a code of no system error
// keeps its own text.
QString describe(int code)
{
    // The first entry with the code wins. Where several errnos share a code, the earlier one
    // supplies the reason: 10013 reads as EACCES, 10024 as EMFILE, 10055 as ENOBUFS and 10058 as
    // ESHUTDOWN.
    for (const ErrnoCode& ec : kErrnoCodes) {
        if (ec.code == code) {
            return QString::number(code) + QLatin1Char(' ') + SystemReason::ofErrno(ec.err);
        }
    }
    // Codes with no errno entry, such as the resolver's 11001, 11002 and 11004, fall back to the
    // fixed table text.
    return QString::number(code) + QLatin1Char(' ') + TCustomWSocket::ErrorText(code);
}

// Takes over the handle of a closed client that still held output: sends the
// rest as the socket drains, then shuts the sending side down, drains the
// receiving side and closes. What cannot be delivered (the peer refuses it, or
// the time runs out, or the program ends first) is written to the event log.
class LingeringClose : public QObject
{
public:
    // Takes ownership of the handle and of the unsent bytes; `peer` is used only in the event-log
    // line.
    LingeringClose(int fd, QByteArray data, const QString& peer)
        : m_fd(fd)
        , m_data(std::move(data))
        , m_peer(peer)
    {
        // Qt requires a parent to live in the same thread as its child. On another thread the
        // object stays without a parent, and only finish's deleteLater ends it.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            setParent(app); // so that it is finished at program end at the latest
        }
        // Both notifiers start enabled: the write side sends as the socket drains, and the read
        // side empties incoming data so the peer is not blocked.
        m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_write, &QSocketNotifier::activated, this, &LingeringClose::sendMore);
        connect(m_read, &QSocketNotifier::activated, this, &LingeringClose::discardInput);
        // When LingerMs runs out first, finish gets the ID0753 reason, which reaches the log only
        // while bytes remain unsent.
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(EventTexts::text("ID0753")); });
        m_deadline.start(TNetClient::LingerMs);
    }

    // Reached when the application parent is destroyed before the linger ends; finish does nothing
    // when it has already run, because it sets m_fd to -1.
    ~LingeringClose() override { finish(EventTexts::text("ID0754")); }

private:
    // Partial sends advance m_offset. A would-block returns and waits for the next write
    // notification. Any other failure, or a send of zero bytes (taken as EPIPE), ends the linger
    // with the mapped reason.
    void sendMore()
    {
        while (m_offset < m_data.size()) {
            const ssize_t n
                = ::send(m_fd, m_data.constData() + m_offset, size_t(m_data.size() - m_offset), MSG_NOSIGNAL);
            if (n > 0) {
                m_offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            finish(describe(TCustomWSocket::WinsockCodeFromErrno(n < 0 ? errno : EPIPE)));
            return;
        }
        // Everything is with the system, which delivers it after the close.
        finish(QString());
    }

    // Reads and drops input until the non-blocking socket would block. A zero read is the peer's
    // end of stream, so only the read notifier is switched off while sending goes on. A read error
    // ends the linger.
    void discardInput()
    {
        char buf[TCustomWSocket::ReadBufferSize];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n < 0) {
                finish(describe(TCustomWSocket::WinsockCodeFromErrno(errno)));
            } else {
                m_read->setEnabled(false); // the peer finished sending; it may still read
            }
            return;
        }
    }

    // Idempotent through m_fd. With bytes left, it logs their count, the peer and `why`, then
    // closes without a shut-down. With everything sent, it shuts the sending side and drains what
    // has already arrived before closing.
    void finish(const QString& why)
    {
        if (m_fd < 0) {
            return;
        }
        m_deadline.stop();
        m_write->setEnabled(false);
        m_read->setEnabled(false);
        // Example: 10 bytes taken over and 4 sent gives 6 in the log line.
        const qint64 unsent = m_data.size() - m_offset;
        if (unsent > 0) {
            EventLog::instance().Evenimente(EventTexts::text("ID0755").arg(QString::number(unsent), m_peer, why));
        } else {
            ::shutdown(m_fd, SHUT_WR);
            char buf[TCustomWSocket::ReadBufferSize];
            // The handle is non-blocking, so this loop stops at the first would-block, end of
            // stream or error rather than waiting for the peer.
            while (::recv(m_fd, buf, sizeof buf, 0) > 0) { }
        }
        ::close(m_fd);
        m_fd = -1;
        // Deferred, because finish can run inside this object's own notifier or timer slot.
        deleteLater();
    }

    int m_fd;
    QByteArray m_data;
    qsizetype m_offset = 0;
    QString m_peer;
    QSocketNotifier* m_write = nullptr;
    QSocketNotifier* m_read = nullptr;
    QTimer m_deadline;
};

// The whole struct is zeroed first so the padding is clear. The address is expected already in
// network order; the port is converted here.
void fillAddress(TSockAddrIn& sa, quint32 addressNetworkOrder, quint16 port)
{
    sa = TSockAddrIn{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetworkOrder;
}

} // namespace

// ---------------------------------------------------------------------------
// TCustomWSocket

TCustomWSocket::TCustomWSocket(QObject* parent)
    : QObject(parent)
{
    // The system's sockets need no start-up, so the component is ready at once.
    m_state = ssClosed;
    // Fixed descriptive values reported by the component rather than queried from the system.
    m_version = QStringLiteral("1.1");
    m_description = QStringLiteral("Berkeley sockets");
    m_systemStatus = QStringLiteral("Running");
    rlimit rl{};
    // Uses the soft RLIMIT_NOFILE limit. INT_MAX is used when getrlimit fails or the limit (for
    // instance unlimited) does not fit an int.
    m_maxSockets = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rlim_t(INT_MAX) ? int(rl.rlim_cur) : INT_MAX;
    // The largest IPv4 UDP payload: 65535 minus a 20-byte IP header and an 8-byte UDP header.
    m_maxUdpSize = 65507;
}

// Closes the handle directly, with no events; TNetClient's destructor has already run Close by
// this point.
TCustomWSocket::~TCustomWSocket()
{
    if (m_localSocket != -1) {
        ::close(int(m_localSocket));
        m_localSocket = -1;
    }
}

// Linear lookup; the first entry with the code gives the text.
QString TCustomWSocket::ErrorText(int code)
{
    for (const CodeText& ct : kErrorTexts) {
        if (ct.code == code) {
            return QString::fromLatin1(ct.text);
        }
    }
    return QStringLiteral("Not a Winsock error");
}

// EWOULDBLOCK is mapped explicitly to 10035, the same as EAGAIN. Any errno not in the table gives
// 11003.
int TCustomWSocket::WinsockCodeFromErrno(int err)
{
    if (err == EWOULDBLOCK) {
        return 10035;
    }
    for (const ErrnoCode& ec : kErrnoCodes) {
        if (ec.err == err) {
            return ec.code;
        }
    }
    return 11003;
}

// EAI_SYSTEM means the cause is in errno, so the errno mapping applies. EAI_NODATA and
// EAI_ADDRFAMILY are mapped only where the platform defines them; every other resolver code gives
// 11003.
int TCustomWSocket::WinsockCodeFromResolver(int eaiCode)
{
    switch (eaiCode) {
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    case EAI_SYSTEM:
        return WinsockCodeFromErrno(errno);
    default:
        return 11003;
    }
}

// The code is stored before the signal, so a handler that reads the last error sees this one.
void TCustomWSocket::SocketError(int code)
{
    m_lastError = code;
    emit OnError(code, ErrorText(code));
}

// A service name is tried first, for the protocol in m_protocol (any protocol when neither TCP nor
// UDP); "http" with TCP yields the services database's port. Otherwise the trimmed text must be a
// decimal from 0 to 65535: " 8080 " gives 8080, while "70000", "abc" or an empty string throw
// invalid_argument.
quint16 TCustomWSocket::portNumber(const QString& port) const
{
    const QByteArray name = port.toLatin1();
    const char* proto = m_protocol == IPPROTO_TCP ? "tcp" : m_protocol == IPPROTO_UDP ? "udp" : nullptr;
    if (!name.isEmpty()) {
        servent entry{};
        servent* found = nullptr;
        char buf[1024];
        if (::getservbyname_r(name.constData(), proto, &entry, buf, sizeof buf, &found) == 0 && found) {
            // s_port is stored in network order.
            return ntohs(quint16(found->s_port));
        }
    }
    bool ok = false;
    const int value = port.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > 65535) {
        throw std::invalid_argument(EventTexts::text("ID0880").arg(port).toStdString());
    }
    return quint16(value);
}

// The port is parsed first, so a bad port throws before any lookup. Dotted IPv4 text is taken as
// is. Any other name goes through a blocking getaddrinfo limited to IPv4. A resolver failure is
// reported through SocketError and returns false, leaving SockAddrIn untouched.
bool TCustomWSocket::GetSockAddrIn(const QString& Host, const QString& Port, TSockAddrIn& SockAddrIn)
{
    const quint16 port = portNumber(Port);
    in_addr a{};
    const QByteArray host = Host.toLatin1();
    if (::inet_aton(host.constData(), &a)) {
        fillAddress(SockAddrIn, a.s_addr, port);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        SocketError(rc != 0 ? WinsockCodeFromResolver(rc) : 11004);
        return false;
    }
    // Only the first address of the list is used.
    const quint32 address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    fillAddress(SockAddrIn, address, port);
    return true;
}

// Returns true whenever it returns; a bad port throws from portNumber instead.
bool TCustomWSocket::GetAnySockAddrIn(const QString& Port, TSockAddrIn& SockAddrIn)
{
    fillAddress(SockAddrIn, htonl(INADDR_ANY), portNumber(Port));
    return true;
}

bool TCustomWSocket::GetBroadcastSockAddrIn(const QString& Port, TSockAddrIn& SockAddrIn)
{
    fillAddress(SockAddrIn, htonl(INADDR_BROADCAST), portNumber(Port));
    return true;
}

// NI_NAMEREQD gives an empty result when the address has no name, rather than its numeric form.
QString TCustomWSocket::SockAddrInToName(const TSockAddrIn& SockAddrIn)
{
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&SockAddrIn), sizeof SockAddrIn, host, sizeof host, nullptr, 0,
            NI_NAMEREQD)
        != 0) {
        return {};
    }
    return QString::fromLatin1(host);
}

QString TCustomWSocket::SockAddrInToAddress(const TSockAddrIn& SockAddrIn)
{
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &SockAddrIn.sin_addr, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

QString TCustomWSocket::SockAddrInToPort(const TSockAddrIn& SockAddrIn)
{
    return QString::number(ntohs(SockAddrIn.sin_port));
}

namespace {
// False when there is no socket, when getsockname/getpeername fails, or when the end is not IPv4;
// the SocketTo* and PeerTo* helpers then return an empty string.
bool localEnd(qintptr socket, TSockAddrIn& sa)
{
    socklen_t len = sizeof sa;
    return socket != -1 && ::getsockname(int(socket), reinterpret_cast<sockaddr*>(&sa), &len) == 0
        && sa.sin_family == AF_INET;
}
bool remoteEnd(qintptr socket, TSockAddrIn& sa)
{
    socklen_t len = sizeof sa;
    return socket != -1 && ::getpeername(int(socket), reinterpret_cast<sockaddr*>(&sa), &len) == 0
        && sa.sin_family == AF_INET;
}
} // namespace

// The three SocketTo* helpers describe this side of the socket and the PeerTo* helpers the remote
// side.
QString TCustomWSocket::SocketToName(qintptr Socket)
{
    TSockAddrIn sa{};
    return localEnd(Socket, sa) ? SockAddrInToName(sa) : QString();
}

QString TCustomWSocket::SocketToAddress(qintptr Socket)
{
    TSockAddrIn sa{};
    return localEnd(Socket, sa) ? SockAddrInToAddress(sa) : QString();
}

QString TCustomWSocket::SocketToPort(qintptr Socket)
{
    TSockAddrIn sa{};
    return localEnd(Socket, sa) ? SockAddrInToPort(sa) : QString();
}

QString TCustomWSocket::PeerToName(qintptr Socket)
{
    TSockAddrIn sa{};
    return remoteEnd(Socket, sa) ? SockAddrInToName(sa) : QString();
}

QString TCustomWSocket::PeerToAddress(qintptr Socket)
{
    TSockAddrIn sa{};
    return remoteEnd(Socket, sa) ? SockAddrInToAddress(sa) : QString();
}

QString TCustomWSocket::PeerToPort(qintptr Socket)
{
    TSockAddrIn sa{};
    return remoteEnd(Socket, sa) ? SockAddrInToPort(sa) : QString();
}

QString TCustomWSocket::LocalHostName()
{
    // One byte is kept back and the buffer is zeroed, so a truncated name still ends in a
    // terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        SocketError(WinsockCodeFromErrno(errno));
        return {};
    }
    return QString::fromLatin1(name);
}

// Resolves the machine's own name with a blocking IPv4 lookup and returns the first address. Empty
// means the name or the lookup failed; a lookup failure is also reported through SocketError.
QString TCustomWSocket::LocalHostAddress()
{
    const QString name = LocalHostName();
    if (name.isEmpty()) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        SocketError(rc != 0 ? WinsockCodeFromResolver(rc) : 11004);
        return {};
    }
    const QString address = SockAddrInToAddress(*reinterpret_cast<const sockaddr_in*>(list->ai_addr));
    ::freeaddrinfo(list);
    return address;
}

// ---------------------------------------------------------------------------
// TNetClient

TNetClient::TNetClient(QObject* parent)
    : TCustomWSocket(parent)
{
    // The client is always a TCP stream; portNumber uses the protocol to choose "tcp" for service
    // names.
    m_protocol = IPPROTO_TCP;
    m_type = SOCK_STREAM;
}

TNetClient::~TNetClient()
{
    // The owner's handlers may already be gone.
    blockSignals(true);
    // Close may still hand pending output to a LingeringClose, which outlives this client.
    Close();
}

void TNetClient::Open()
{
    // Opening is only allowed from ssClosed; a client that is opening, open or connected ignores
    // it.
    if (m_state != ssClosed) {
        return;
    }
    const quint16 port = portNumber(m_port); // throws before anything changes
    const int fd = ::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SocketError(WinsockCodeFromErrno(errno));
        return;
    }
    int on = 1;
    // SO_OOBINLINE places urgent bytes in the ordinary stream, so they are read with the rest.
    if (::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0) {
        const int err = errno;
        ::close(fd);
        SocketError(WinsockCodeFromErrno(err));
        return;
    }
    m_localSocket = fd;
    // The new generation makes queued connect results and lookups from any earlier socket stale.
    ++m_generation;
    m_in.clear();
    m_out.clear();
    m_outOffset = 0;
    m_eof = false;
    m_readError = 0;
    m_state = ssOpen;

    in_addr a{};
    const QByteArray host = m_host.toLatin1();
    // A dotted address connects synchronously from here. Anything else goes to the background
    // lookup.
    if (!m_host.isEmpty() && ::inet_aton(host.constData(), &a)) {
        startConnect(a.s_addr, port);
        return;
    }
    // A name is resolved in the background so that a slow resolver never holds
    // the thread; the connect follows when the address is known.
    const quint64 generation = m_generation;
    // The lookup id is kept so that dropSocket can abort a lookup that is still running.
    m_lookupId = QHostInfo::lookupHost(
        m_host, this, [this, generation, port](const QHostInfo& info) { lookupDone(generation, port, info); });
}

// Stale results are ignored. A failed lookup or one with no IPv4 address drops the socket back to
// ssClosed before reporting, so an error handler may open again. HostNotFound gives 11001, any
// other lookup error 11002, and no IPv4 address 11004.
void TNetClient::lookupDone(quint64 generation, quint16 port, const QHostInfo& info)
{
    if (generation != m_generation || m_state != ssOpen) {
        return;
    }
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError) {
        dropSocket();
        SocketError(info.error() == QHostInfo::HostNotFound ? 11001 : 11002);
        return;
    }
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            startConnect(htonl(address.toIPv4Address()), port);
            return;
        }
    }
    dropSocket();
    SocketError(11004);
}

void TNetClient::startConnect(quint32 addressNetworkOrder, quint16 port)
{
    TSockAddrIn sa{};
    fillAddress(sa, addressNetworkOrder, port);
    const int fd = int(m_localSocket);
    // Created disabled; it is armed only while a connect is pending or output waits.
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TNetClient::onWritable);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        // Even an immediate success is queued, so OnConnect never fires inside the caller of Open.
        postConnectResult(0);
        return;
    }
    const int err = errno;
    // The result of a pending connect arrives as the socket becoming writable; onWritable reads it
    // from SO_ERROR.
    if (err == EINPROGRESS || err == EINTR) {
        m_connecting = true;
        m_writeNotifier->setEnabled(true);
        return;
    }
    if (isConnectOutcome(err)) {
        postConnectResult(WinsockCodeFromErrno(err));
        return;
    }
    dropSocket();
    SocketError(WinsockCodeFromErrno(err));
}

// The queued call runs only when no close or reopen happened in between.
void TNetClient::postConnectResult(int code)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, code] {
            if (generation == m_generation && m_state == ssOpen) {
                DoConnect(code);
            }
        },
        Qt::QueuedConnection);
}

void TNetClient::onWritable()
{
    // The first writable notice while connecting marks the end of the connect; SO_ERROR holds its
    // outcome, and a failing getsockopt uses its own errno.
    if (m_connecting) {
        m_connecting = false;
        m_writeNotifier->setEnabled(false);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(int(m_localSocket), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
        }
        DoConnect(err == 0 ? 0 : WinsockCodeFromErrno(err));
        return;
    }
    flushOutput();
}

// On failure, nothing is armed and the state stays ssOpen until the owner closes.
void TNetClient::DoConnect(int error)
{
    if (error != 0) {
        // Stays ssOpen with nothing armed; the owner closes and tries again.
        SocketError(error);
        return;
    }
    m_readNotifier = new QSocketNotifier(int(m_localSocket), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TNetClient::onReadable);
    // Connected before the event, so that a handler that writes or closes finds
    // the state it acts on.
    m_state = ssConnected;
    emit OnConnect(m_localSocket);
}

// The flag is remembered even when the notifier is left alone, so readSome does not re-enable
// reading behind the owner's back. After an end of stream or a read error the notifier stays as it
// is.
void TNetClient::pauseReading(bool paused)
{
    m_readingPaused = paused;
    if (m_readNotifier && !m_eof && m_readError == 0) {
        m_readNotifier->setEnabled(!paused);
    }
}

// Takes from m_in first, then discards up to the rest directly from the socket without waiting.
// Example: count 100 with 30 buffered removes those 30 and then receives at most 70. The return
// value is less than count when the socket held less, ended or failed.
qint64 TNetClient::Skip(qint64 count)
{
    qint64 taken = std::min<qint64>(count, m_in.size());
    m_in.remove(0, taken);
    while (taken < count && m_localSocket != -1) {
        char buf[ReadBufferSize];
        const ssize_t n
            = ::recv(int(m_localSocket), buf, size_t(std::min<qint64>(count - taken, sizeof buf)), MSG_DONTWAIT);
        if (n > 0) {
            taken += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return taken;
}

// True when the socket was drained: a short read or a would-block. False when end of stream or a
// read error was recorded, or when maxBytes was reached. Example: maxBytes 100 KiB with 74 KiB
// waiting reads 64 KiB in full, then asks for 36 KiB, gets 10 KiB and returns true.
bool TNetClient::receiveAvailable(QByteArray& into, qint64 maxBytes)
{
    char buf[64 * 1024];
    const int fd = int(m_localSocket);
    while (into.size() < maxBytes) {
        const size_t wanted = size_t(std::min<qint64>(maxBytes - into.size(), sizeof buf));
        const ssize_t n = ::recv(fd, buf, wanted, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buf, n);
            if (size_t(n) < wanted) {
                return true; // what the socket held is read
            }
            continue;
        }
        if (n == 0) {
            m_eof = true;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_readError = WinsockCodeFromErrno(errno);
            return false;
        }
        return true;
    }
    // The cap was reached with no end or error flagged; callers tell these cases apart by m_eof
    // and m_readError.
    return false;
}

// Returns without consuming anything: the head of m_in, then a single peek at the socket for the
// room left. It waits up to waitMs only when m_in is empty. An end or failure seen by the peek is
// left for the read notification to report.
QByteArray TNetClient::PeekWaiting(qint64 maxBytes, int waitMs)
{
    if (m_state != ssConnected || m_localSocket == -1 || maxBytes <= 0) {
        return {};
    }
    QByteArray out = m_in.left(maxBytes);
    if (out.size() == maxBytes || m_eof || m_readError != 0) {
        return out;
    }
    const int fd = int(m_localSocket);
    if (out.isEmpty() && waitMs > 0) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const qint64 left = waitMs - waited.elapsed();
            pollfd p{ fd, POLLIN, 0 };
            const int ready = ::poll(&p, 1, int(std::max<qint64>(left, 0)));
            // The wait ends on readiness, on timeout, on any error other than an interrupt, or
            // when the time is used up.
            if (ready >= 0 || errno != EINTR || left <= 0) {
                break;
            }
        }
    }
    // Sized to the room left under maxBytes, so the result never exceeds it.
    QByteArray waiting(qsizetype(maxBytes - out.size()), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd, waiting.data(), size_t(waiting.size()), MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            out.append(waiting.constData(), n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        }
        // Nothing there, the stream's end or a failure: the read notification reports the last two.
        break;
    }
    return out;
}

// Returns up to maxBytes in all: the head of m_in, plus what closeSocket reads while draining the
// socket. It returns nothing for a client that is not open.
QByteArray TNetClient::CloseTakingInput(qint64 maxBytes)
{
    if (m_state == ssNotStarted || m_state == ssClosed) {
        return {};
    }
    QByteArray out = m_in.left(maxBytes);
    // Buffered bytes beyond maxBytes are dropped with the rest of m_in.
    m_in.clear();
    closeSocket(&out, maxBytes);
    return out;
}

void TNetClient::onReadable()
{
    // Peeking one byte tells waiting data from end or error without taking anything. Data raises
    // OnData for the owner to read. A would-block or an interrupt is ignored. An end of stream
    // (code 0) or an error disables reading and closes through DoClose.
    if (m_holdInput) {
        // The bytes stay in the socket; the owner takes what it has made safe.
        const quint64 generation = m_generation;
        char first = 0;
        const ssize_t n = ::recv(int(m_localSocket), &first, 1, MSG_PEEK | MSG_DONTWAIT);
        const int err = errno;
        if (n > 0) {
            emit OnData(m_localSocket);
            return;
        }
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            return;
        }
        if (generation == m_generation && m_readNotifier) {
            m_readNotifier->setEnabled(false);
        }
        DoClose(n == 0 ? 0 : WinsockCodeFromErrno(err));
        return;
    }
    // Reads at most MaxPendingInput in all; reading stops at an end, an error or a full buffer
    // until readSome has taken input.
    receiveAvailable(m_in, MaxPendingInput);
    if (m_eof || m_readError != 0 || m_in.size() >= MaxPendingInput) {
        // Reading resumes in readSome() once the owner has taken input.
        m_readNotifier->setEnabled(false);
    }
    deliverInput();
}

void TNetClient::deliverInput()
{
    // The guard stops nested delivery when an OnData handler makes the read notifier fire again.
    if (m_delivering) {
        return;
    }
    const quint64 generation = m_generation;
    const qintptr socket = m_localSocket;
    m_delivering = true;
    // OnData repeats while each handler call takes something. Delivery stops at once when a
    // handler closes or reopens the client, which changes the generation or state.
    while (!m_in.isEmpty()) {
        const qsizetype before = m_in.size();
        emit OnData(socket);
        if (generation != m_generation || m_state != ssConnected) {
            m_delivering = false;
            return;
        }
        if (m_in.size() >= before) {
            break; // the handler took nothing: wait for more data or a Read
        }
    }
    m_delivering = false;
    // Once delivery stops, a recorded read error or end of stream closes the client, even when a
    // handler left bytes in m_in.
    if (m_readError != 0) {
        DoClose(m_readError);
    } else if (m_eof) {
        DoClose(0);
    }
}

void TNetClient::DoClose(int error)
{
    const quint64 generation = m_generation;
    const qintptr socket = m_localSocket;
    // Cleared first, so a close that runs again from a handler does not report the same error
    // twice.
    m_readError = 0;
    if (error != 0) {
        SocketError(error);
        // When the error handler has already closed or reopened the client, OnClose is not raised
        // for this socket.
        if (generation != m_generation || m_state == ssClosed) {
            return;
        }
    }
    emit OnClose(socket);
    // After OnClose the client is closed, unless the handler already closed or reopened it.
    if (generation == m_generation && m_state != ssClosed) {
        Close();
    }
}

void TNetClient::deleteNotifiers()
{
    // Deferred: the notifier may be the sender of the slot that is running now.
    for (QSocketNotifier** n : { &m_readNotifier, &m_writeNotifier }) {
        // Disconnected as well, so an activation already queued never reaches the client.
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->disconnect(this);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

// Aborts a lookup, invalidates queued results, closes the handle without a shut-down and discards
// all buffered input and output. m_holdInput is left as the owner set it.
void TNetClient::dropSocket()
{
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    ++m_generation;
    deleteNotifiers();
    if (m_localSocket != -1) {
        ::close(int(m_localSocket));
        m_localSocket = -1;
    }
    m_connecting = false;
    m_in.clear();
    m_out.clear();
    m_outOffset = 0;
    m_eof = false;
    m_readError = 0;
    m_readingPaused = false;
    m_state = ssClosed;
}

void TNetClient::Close() { closeSocket(nullptr, 0); }

void TNetClient::closeSocket(QByteArray* input, qint64 maxBytes)
{
    if (m_state == ssNotStarted || m_state == ssClosed) {
        return;
    }
    const int fd = int(m_localSocket);
    // Two routes. With output waiting, the handle goes to a LingeringClose that delivers it.
    // Without, the sending side is shut, the input is read to the end and the handle is released.
    if (fd != -1 && BytesToWrite() > 0) {
        if (input && m_state == ssConnected) {
            // The last input is read before the handle is given away, because the client cannot
            // read it afterwards.
            receiveAvailable(*input, maxBytes);
        }
        // Held output is never dropped silently: a lingering closer delivers it.
        deleteNotifiers();
        new LingeringClose(fd, m_out.mid(m_outOffset), m_host + QLatin1Char(':') + m_port);
        // Cleared first, so dropSocket does not close the handle that LingeringClose now owns.
        m_localSocket = -1;
        dropSocket();
        return;
    }
    int shutdownError = 0;
    if (fd != -1) {
        // ENOTCONN, from a socket that never connected, is not an error here.
        if (::shutdown(fd, SHUT_WR) != 0 && errno != ENOTCONN) {
            shutdownError = errno;
        }
        // Read to the end, so that unread bytes do not make the close a reset;
        // the owner that asked for them gets them.
        char buf[64 * 1024];
        // The handle is non-blocking, so this drains only what has already arrived and stops at
        // the first would-block.
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            // Bytes past maxBytes are still read, so the close is not a reset, but they are
            // dropped.
            if (input && input->size() < maxBytes) {
                input->append(buf, qsizetype(std::min<qint64>(n, maxBytes - input->size())));
            }
        }
    }
    // The handle is released whatever the shut-down said, so that a failed step
    // can never leave a client that neither closes nor opens again.
    dropSocket();
    if (shutdownError != 0) {
        SocketError(WinsockCodeFromErrno(shutdownError));
    }
}

// Each character becomes one Latin-1 byte.
bool TNetClient::Write(const QString& Data) { return WriteBytes(Data.toLatin1()); }

bool TNetClient::WriteBytes(const QByteArray& data)
{
    if (m_state != ssConnected || data.isEmpty()) {
        return false;
    }
    // A write that would take pending output past MaxPendingOutput is refused whole, logged and
    // reported as 10055; the output already queued stays.
    if (BytesToWrite() + data.size() > MaxPendingOutput) {
        EventLog::instance().Evenimente(
            EventTexts::text("ID0756").arg(QString::number(data.size()), m_host, m_port, describe(10055)));
        SocketError(10055);
        return false;
    }
    // Compacts once at least half the buffer is sent. Example: 1000 queued with 600 sent removes
    // the 600 before appending.
    if (m_outOffset > 0 && m_outOffset >= m_out.size() / 2) {
        m_out.remove(0, m_outOffset);
        m_outOffset = 0;
    }
    m_out.append(data);
    return flushOutput();
}

void TNetClient::Flush()
{
    if (m_state == ssConnected) {
        flushOutput();
    }
}

// Sends until the data is gone or the socket would block; in the second case the write notifier
// resumes the send later. A send failure, or a send of zero bytes (taken as EPIPE), drops all
// pending output, logs its size and reports the code.
bool TNetClient::flushOutput()
{
    if (BytesToWrite() == 0) {
        return true;
    }
    const int fd = int(m_localSocket);
    while (m_outOffset < m_out.size()) {
        const ssize_t n = ::send(fd, m_out.constData() + m_outOffset, size_t(m_out.size() - m_outOffset), MSG_NOSIGNAL);
        if (n > 0) {
            m_outOffset += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            return true;
        }
        const int code = WinsockCodeFromErrno(n < 0 ? errno : EPIPE);
        const qint64 lost = BytesToWrite();
        m_out.clear();
        m_outOffset = 0;
        m_writeNotifier->setEnabled(false);
        EventLog::instance().Evenimente(
            EventTexts::text("ID0755").arg(QString::number(lost), m_host + QLatin1Char(':') + m_port, describe(code)));
        SocketError(code);
        return false;
    }
    m_out.clear();
    m_outOffset = 0;
    m_writeNotifier->setEnabled(false);
    // Raised only once the whole queue has gone to the system.
    emit allDataSent();
    return true;
}

QByteArray TNetClient::readSome(bool peek)
{
    if (m_localSocket == -1) {
        // 10038 stands for a call with no socket.
        SocketError(10038);
        return {};
    }
    // With nothing buffered, this reads straight from the socket, at most ReadBufferSize; a peek
    // leaves the bytes in the socket.
    if (m_in.isEmpty()) {
        char buf[ReadBufferSize];
        const ssize_t n = ::recv(int(m_localSocket), buf, sizeof buf, peek ? MSG_PEEK : 0);
        if (n > 0) {
            return QByteArray(buf, n);
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SocketError(WinsockCodeFromErrno(errno));
        }
        // An end of stream seen here is seen again by the read notification.
        return {};
    }
    // Up to ReadBufferSize from the buffer. A real read re-enables a notifier that was stopped by
    // a full buffer, unless an end, an error or the owner's pause holds it.
    QByteArray out = m_in.left(ReadBufferSize);
    if (!peek) {
        m_in.remove(0, out.size());
        if (m_readNotifier && !m_readNotifier->isEnabled() && !m_eof && m_readError == 0 && !m_readingPaused
            && m_in.size() < MaxPendingInput) {
            m_readNotifier->setEnabled(true);
        }
    }
    return out;
}

QByteArray TNetClient::ReadBytes() { return readSome(false); }

QByteArray TNetClient::PeekBytes() { return readSome(true); }

// The text forms map each byte to one Latin-1 character, so no byte is lost in conversion.
QString TNetClient::Read() { return QString::fromLatin1(readSome(false)); }

QString TNetClient::Peek() { return QString::fromLatin1(readSome(true)); }
