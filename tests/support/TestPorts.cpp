#include "TestPorts.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Where the ports below 20000 start to be used by common services; the pool
// starts above them unless the ephemeral range leaves nothing there.
constexpr int PreferredFirst = 20000;

bool bindable(int domain, int type, quint16 port)
{
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // As the servers under test bind: address reuse on (a connection of an earlier
    // run lingering in TIME_WAIT does not count), and on IPv6 both families.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = -1;
    if (domain == AF_INET6) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (rc == 0 && type == SOCK_STREAM) {
        rc = ::listen(fd, 1);
    }
    ::close(fd);
    return rc == 0;
}

bool bindableEverywhere(quint16 port)
{
    for (const int type : { SOCK_STREAM, SOCK_DGRAM }) {
        // A machine without IPv6 has only the IPv4 wildcard to try.
        const int probe = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        const bool hasV6 = probe >= 0;
        if (hasV6) {
            ::close(probe);
        }
        if (!bindable(hasV6 ? AF_INET6 : AF_INET, type, port) || !bindable(AF_INET, type, port)) {
            return false;
        }
    }
    return true;
}

// The lock of `port`, taken without waiting: its descriptor, or -1 when another
// process (or an earlier call of this one) holds it.
int lockPort(const QString& folder, int port)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/%1.lock").arg(port));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    // Whoever made the file first, every user of the machine may lock it.
    ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

namespace TestPorts {

QString lockFolder()
{
    const QString folder = QStringLiteral("/tmp/orvendal-test-ports");
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 01777) == 0) {
        ::chmod(path.constData(), 01777); // past the umask
    }
    return folder;
}

Pool pool()
{
    Pool p;
    p.ephemeralFirst = 32768;
    p.ephemeralLast = 60999;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = range.readAll().simplified().split(' ');
        if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() >= parts[0].toInt()) {
            p.ephemeralFirst = parts[0].toInt();
            p.ephemeralLast = parts[1].toInt();
        }
    }
    p.last = 65535;
    int outside = 0;
    for (int port = PreferredFirst; port <= p.last; ++port) {
        outside += port < p.ephemeralFirst || port > p.ephemeralLast ? 1 : 0;
    }
    p.first = outside >= 1000 ? PreferredFirst : 1024;
    return p;
}

} // namespace TestPorts

namespace E2e {

quint16 freePort()
{
    const TestPorts::Pool p = TestPorts::pool();
    std::vector<int> candidates;
    for (int port = p.first; port <= p.last; ++port) {
        if (port < p.ephemeralFirst || port > p.ephemeralLast) {
            candidates.push_back(port);
        }
    }
    if (candidates.empty()) {
        return 0;
    }
    const QString folder = TestPorts::lockFolder();
    // Test processes started together begin their search at different places.
    const size_t start = QRandomGenerator::system()->bounded(quint32(candidates.size()));
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int port = candidates[(start + i) % candidates.size()];
        const int fd = lockPort(folder, port);
        if (fd < 0) {
            continue;
        }
        if (bindableEverywhere(quint16(port))) {
            // The descriptor stays open, and the port reserved, until the process ends.
            return quint16(port);
        }
        ::close(fd);
    }
    return 0;
}

} // namespace E2e
