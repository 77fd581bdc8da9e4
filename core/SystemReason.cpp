/*
 * Maps errno values, socket errors and system error texts onto event-text ids through one table,
 * Reasons. Each row names an id, up to three errno values and at most one socket error. ofErrno()
 * and ofSocket() scan the table in row order and take the first match. Anything unmatched gets a
 * generic text that carries the raw number and the system's words. ofText() first turns a system
 * text back into its errno through a hash built on first use, then goes through ofErrno().
 */
#include "SystemReason.h"

#include "EventTexts.h"

#include <QHash>

#include <cerrno>
#include <cstring>

namespace {

using S = QAbstractSocket;

struct Reason
{
    const char* id;
    // Unused slots are zero-filled by aggregate initialisation, so a row with one value, such as
    // EADDRINUSE, scans as that value and then two zeros.
    int errnos[3]; // 0 ends the list
    S::SocketError socket; // UnknownSocketError for none
};

// clang-format off
const Reason Reasons[] = {
    { "ID0893", { EADDRINUSE }, S::AddressInUseError },
    { "ID0894", { EACCES, EPERM }, S::SocketAccessError },
    { "ID0895", { EADDRNOTAVAIL }, S::SocketAddressNotAvailableError },
    { "ID0896", { ENOENT }, S::UnknownSocketError },
    { "ID0897", { EROFS }, S::UnknownSocketError },
    { "ID0898", { ENOSPC, EDQUOT }, S::UnknownSocketError },
    { "ID0899", { EIO }, S::UnknownSocketError },
    { "ID0900", { EISDIR }, S::UnknownSocketError },
    { "ID0901", { ENOTDIR }, S::UnknownSocketError },
    { "ID0902", { EEXIST }, S::UnknownSocketError },
    { "ID0903", { EMFILE, ENFILE }, S::UnknownSocketError },
    { "ID0904", { ENOMEM, ENOBUFS }, S::SocketResourceError },
    { "ID0905", { ECONNREFUSED }, S::ConnectionRefusedError },
    { "ID0906", { ECONNRESET, ECONNABORTED }, S::UnknownSocketError },
    { "ID0907", { EPIPE }, S::RemoteHostClosedError },
    { "ID0908", { ETIMEDOUT }, S::SocketTimeoutError },
    { "ID0909", {}, S::HostNotFoundError },
    { "ID0910", { ENETUNREACH, EHOSTUNREACH, ENETDOWN }, S::NetworkError },
    { "ID0911", { EOPNOTSUPP, EAFNOSUPPORT, EPROTONOSUPPORT }, S::UnsupportedSocketOperationError },
    { "ID0912", { ENAMETOOLONG }, S::UnknownSocketError },
    { "ID0913", { ELOOP }, S::UnknownSocketError },
    { "ID0914", { ENOTEMPTY }, S::UnknownSocketError },
    { "ID0915", { EBUSY, ETXTBSY }, S::UnknownSocketError },
    { "ID0916", { EINVAL }, S::UnknownSocketError },
    { "ID0917", { EFBIG }, S::UnknownSocketError },
    { "ID0918", { EAGAIN }, S::TemporaryError },
    { "ID0919", { EINTR }, S::UnknownSocketError },
    { "ID0920", { EBADF }, S::UnknownSocketError },
    { "ID0922", { EXDEV }, S::UnknownSocketError },
    { "ID0924", { EMSGSIZE }, S::DatagramTooLargeError },
    { "ID0925", { ENOTCONN }, S::UnknownSocketError },
};
// clang-format on

const char* const UnknownErrno = "ID0921"; // "system error %1 (%2)"
const char* const UnknownSocket = "ID0923"; // "network error %1 (%2)"

const char* idOfErrno(int err)
{
    for (const Reason& r : Reasons) {
        for (int e : r.errnos) {
            // Zero is skipped, so errno 0 and the row with no errno values never match here.
            if (e != 0 && e == err) {
                return r.id;
            }
        }
    }
    return nullptr;
}

QString systemWords(int err)
{
    char buffer[256];
    // GNU strerror_r: the text may be the buffer or a static string.
    return QString::fromLocal8Bit(strerror_r(err, buffer, sizeof buffer));
}

// The errno value of each text the system gives for one, in its language and in English.
const QHash<QString, int>& errnoOfText()
{
    // Built once, on first use, with C++ guaranteeing a single build even across threads; later
    // calls share it.
    static const QHash<QString, int> table = [] {
        QHash<QString, int> h;
        for (int err = 1; err < 134; ++err) {
            // A value with no English description is left out of the English side only.
            if (const char* english = strerrordesc_np(err)) {
                h.insert(QString::fromLatin1(english), err);
            }
            // The local words go in after the English ones, and a text shared by two values keeps
            // the later value, since insert replaces.
            h.insert(systemWords(err), err);
        }
        return h;
    }();
    return table;
}

} // namespace

namespace SystemReason {

QString ofErrno(int err)
{
    if (const char* id = idOfErrno(err)) {
        return EventTexts::text(id);
    }
    return EventTexts::text(UnknownErrno).arg(QString::number(err), systemWords(err));
}

QString ofSocket(QAbstractSocket::SocketError error, const QString& systemText)
{
    // An unknown error with no text counts as no failure and gives an empty string.
    if (error == S::UnknownSocketError && systemText.isEmpty()) {
        return {}; // nothing failed on the socket itself
    }
    for (const Reason& r : Reasons) {
        // Rows marked UnknownSocketError carry no socket error and never match; the first row with
        // the error wins.
        if (r.socket != S::UnknownSocketError && r.socket == error) {
            return EventTexts::text(r.id);
        }
    }
    return EventTexts::text(UnknownSocket).arg(QString::number(int(error)), systemText);
}

QString ofText(const QString& systemText)
{
    const auto found = errnoOfText().constFind(systemText);
    // Only an exact match counts, so differently worded or padded text comes back as it came.
    return found == errnoOfText().constEnd() ? systemText : ofErrno(found.value());
}

QStringList ids()
{
    QStringList all;
    for (const Reason& r : Reasons) {
        all << QString::fromLatin1(r.id);
    }
    return all << QString::fromLatin1(UnknownErrno) << QString::fromLatin1(UnknownSocket);
}

} // namespace SystemReason
