/*
 * Runs one SMTP conversation on a socket, driven by the socket's signals. process() reads input
 * into m_in and hands it, by state, to consumeCommandInput or consumeDataInput; command lines go
 * through handleCommand to the cmd* handlers, and in DATA the dot-unstuffed message is written to
 * a partial file opened with O_EXCL. At the final dot endOfData gives the file to the server's
 * pool for fsync and close, onFileSynced publishes it and has the folder synced, and
 * onDirectorySynced sends the 250; the state stays Finishing meanwhile, so no input is handled.
 * One single-shot timer, set by armDeadline from the wait's start and last input, cuts off slow
 * clients, and the session deletes itself through finishIfClosed once it is closing and no worker
 * job is pending.
 */
#include "SmtpSession.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "SafeFile.h"
#include "SmtpServer.h"
#include "SystemReason.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 ReadChunk = 64 * 1024; // one read from the socket
constexpr qint64 ReadBuffer = 256 * 1024; // the socket's own buffer; the kernel holds the rest
// The budget counts only bytes read in one process() call; once it is spent while no complete line
// or message is buffered, the rest is read on a queued call.
constexpr qint64 InputPerTurn = 1024 * 1024; // then other connections get their turn
// With OutputLow these form a hysteresis: input stops above 64 KiB of unsent replies and resumes
// only once they are down to 16 KiB.
constexpr qint64 OutputHigh = 64 * 1024; // unread replies that pause the input
constexpr qint64 OutputLow = 16 * 1024; // ... until they drain to this
// emitData flushes m_out to the file once it reaches this size.
constexpr qsizetype FileChunk = 256 * 1024; // message data written to the file at once
constexpr int CloseGraceMs = 30 * 1000; // a closing client that does not read is cut off

const QByteArray ServerName = QByteArrayLiteral("Quandor SMTP Server");

// A client's text made safe and short for the event log.
QString printable(const QString& text)
{
    // Example: a 70-character text gives its first 64 characters, with every non-printable one
    // turned into '?', followed by "...".
    QString out;
    for (const QChar c : text.left(64)) {
        out += c.isPrint() ? c : QLatin1Char('?');
    }
    return text.size() > 64 ? out + QStringLiteral("...") : out;
}

// Splits "<address> params" (the text after "FROM:" or "TO:"). A path without
// angle brackets is taken up to the first blank.
bool parsePath(const QByteArray& text, QByteArray* address, QByteArray* params)
{
    // Examples: "<a@b> SIZE=100" gives "a@b" and "SIZE=100"; "<>" gives an empty address and
    // succeeds; "<a@b" with no '>' fails; an unbracketed path fails only when it is empty.
    const QByteArray t = text.trimmed();
    if (t.startsWith('<')) {
        const qsizetype close = t.indexOf('>');
        if (close < 0) {
            return false;
        }
        *address = t.mid(1, close - 1).trimmed();
        *params = t.mid(close + 1).trimmed();
        return true;
    }
    const qsizetype blank = t.indexOf(' ');
    *address = blank < 0 ? t : t.left(blank);
    *params = blank < 0 ? QByteArray() : t.mid(blank + 1).trimmed();
    return !address->isEmpty();
}

} // namespace

SmtpSession::SmtpSession(QTcpSocket* socket, SmtpServer& server)
    : QObject(&server)
    , m_server(server)
    , m_socket(socket)
{
    // The session owns the socket and the server owns the session, so deleting the session also
    // deletes its socket.
    socket->setParent(this);
    socket->setReadBufferSize(ReadBuffer);
    m_peer = SmtpServer::peerAddress(*socket);
    m_clock.start();
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &SmtpSession::onDeadline);
    connect(socket, &QTcpSocket::readyRead, this, &SmtpSession::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &SmtpSession::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &SmtpSession::onDisconnected);
}

SmtpSession::~SmtpSession()
{
    // Drops this session from the server's counts and removes any partial file that is still left.
    m_server.removeSession(this);
    discardPartial();
}

void SmtpSession::begin()
{
    // The peer may already have gone before the session starts; then it closes at once without a
    // greeting.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_closing = true;
        finishIfClosed();
        return;
    }
    reply(QByteArrayLiteral("220 Welcome to the Quandor SMTP Server"));
    startWaiting();
}

void SmtpSession::startWaiting()
{
    // Both times are reset, so every new wait gets its full timeouts and no pause carried over.
    m_waitStartMs = nowMs();
    m_lastInputMs = m_waitStartMs;
    armDeadline();
}

void SmtpSession::armDeadline()
{
    const bool stressed = m_server.underStress();
    const SmtpServer::Limits& limits = m_server.limits();
    const qint64 now = nowMs();
    qint64 left = 0;
    switch (m_state) {
    case State::Finishing:
        // The server itself is busy with the message: no deadline for the client.
        m_idle.stop();
        return;
    case State::Closed:
        // A closing client that does not read its last reply.
        left = qint64(stressed ? std::min(CloseGraceMs, limits.stressTimeoutMs) : CloseGraceMs) - (now - m_waitStartMs);
        break;
    case State::Data:
        left = SmtpServer::timeLeftMs(
            SmtpServer::Wait::Data, now - m_waitStartMs, now - m_lastInputMs, stressed, limits);
        break;
    default:
        left = SmtpServer::timeLeftMs(
            SmtpServer::Wait::Command, now - m_waitStartMs, now - m_lastInputMs, stressed, limits);
        break;
    }
    // A deadline already past clamps to 0, so the timer fires on the next event-loop turn; a very
    // long one is cut to INT_MAX.
    m_idle.start(int(std::clamp(left, qint64(0), qint64(INT_MAX))));
}

void SmtpSession::close()
{
    // Only in DATA does the session hold a partial file of the current message.
    if (m_state == State::Data) {
        discardPartial();
    }
    m_state = State::Closed;
    m_closing = true;
    m_idle.stop();
    // abort() drops the connection without sending what is still queued.
    m_socket->abort();
    finishIfClosed();
}

void SmtpSession::finishIfClosed()
{
    // A worker may still hold this session's file; its result deletes us.
    if (m_closing && !m_jobPending) {
        discardPartial();
        m_state = State::Closed;
        deleteLater();
    }
}

void SmtpSession::onReadyRead()
{
    if (m_state == State::Closed) {
        // Input after the close is read and thrown away, so the socket buffer does not fill.
        m_socket->readAll();
        return;
    }
    // Input trickling in does not put off a command's deadline; in DATA it ends a pause.
    if (m_state == State::Data) {
        m_lastInputMs = nowMs();
        armDeadline();
    }
    process();
}

void SmtpSession::onBytesWritten()
{
    // Input that stopped for full output resumes only once the unsent replies are down to
    // OutputLow.
    if (m_waitingForOutput && m_socket->bytesToWrite() <= OutputLow) {
        m_waitingForOutput = false;
        process();
    }
}

void SmtpSession::onDisconnected()
{
    m_idle.stop();
    // In Finishing the file stays with the worker; its result handler sees m_closing and removes
    // the file.
    if (m_state == State::Data) {
        EventLog::instance().Evenimente(EventTexts::text("ID0716").arg(m_peer));
        discardPartial();
    } else if (m_state == State::Finishing) {
        EventLog::instance().Evenimente(EventTexts::text("ID0717").arg(m_peer));
    }
    m_closing = true;
    finishIfClosed();
}

void SmtpSession::onDeadline()
{
    if (m_state == State::Finishing) {
        return;
    }
    if (m_idle.isActive()) {
        return; // moved meanwhile
    }
    // The stress state may have ended since the timer was set: check again.
    armDeadline();
    // After the new armDeadline a remaining time above zero means the real deadline lies later,
    // for instance because the stress state ended.
    if (m_idle.remainingTime() > 0) {
        return;
    }
    m_idle.stop();
    // A closed session still connected when its grace runs out has not read its last reply; it is
    // cut off without another one.
    if (m_state == State::Closed) {
        m_socket->abort();
        return;
    }
    const SmtpServer::Limits& limits = m_server.limits();
    const auto seconds = [&](int ms) {
        // Example: 180000 ms gives "180", or "10" under stress with the default stressTimeoutMs.
        return QString::number((m_server.underStress() ? std::min(ms, limits.stressTimeoutMs) : ms) / 1000.0);
    };
    QString why;
    if (m_state == State::Data) {
        discardPartial();
        why = EventTexts::text("ID0718").arg(seconds(limits.dataTimeoutMs), seconds(limits.dataBlockTimeoutMs));
    } else {
        why = EventTexts::text("ID0719").arg(seconds(limits.commandTimeoutMs));
    }
    refuse(QByteArrayLiteral("421 4.4.2 ") + ServerName + QByteArrayLiteral(" timeout, closing connection"),
        EventTexts::text(m_server.underStress() ? "ID0721" : "ID0720").arg(why));
    closeAfterReply();
}

void SmtpSession::closeAfterReply()
{
    // The new wait makes armDeadline count the close grace from now; disconnectFromHost sends the
    // queued reply before closing.
    m_state = State::Closed;
    startWaiting();
    m_socket->disconnectFromHost();
}

void SmtpSession::resumeLater()
{
    // At most one queued resume is pending at a time.
    if (m_resumeQueued) {
        return;
    }
    m_resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumeQueued = false;
            process();
        },
        Qt::QueuedConnection);
}

void SmtpSession::process()
{
    try {
        qint64 budget = InputPerTurn;
        // Each pass first consumes what is already buffered and reads from the socket only when
        // nothing more can be consumed.
        while (m_state != State::Closed && m_state != State::Finishing && !m_closing) {
            if (m_socket->bytesToWrite() > OutputHigh) {
                m_waitingForOutput = true;
                break;
            }
            const bool progressed = m_state == State::Data ? consumeDataInput() : consumeCommandInput();
            if (progressed) {
                continue;
            }
            if (budget <= 0) {
                resumeLater();
                break;
            }
            if (m_socket->bytesAvailable() <= 0) {
                break;
            }
            if (m_inPos > 0) {
                // The consumed prefix is dropped only before a new read, so the consume steps can
                // move m_inPos without copying the buffer.
                m_in.remove(0, m_inPos);
                m_inPos = 0;
            }
            const QByteArray chunk = m_socket->read(ReadChunk);
            if (chunk.isEmpty()) {
                break;
            }
            m_in.append(chunk);
            budget -= chunk.size();
        }
        // Whatever the turn collected goes to the file now rather than staying in m_out until the
        // next turn.
        if (m_state == State::Data && m_fault == DataFault::None) {
            flushData();
        }
    } catch (const std::exception& e) {
        EventLog::instance().Evenimente(EventTexts::text("ID0722").arg(m_peer, QString::fromUtf8(e.what())));
        discardPartial();
        resetTransaction();
        reply(QByteArrayLiteral("451 4.3.0 Unknown Internal Error"));
        closeAfterReply();
    }
}

bool SmtpSession::consumeCommandInput()
{
    const int maxLine = m_server.limits().maxCommandLine;
    const qsizetype lf = m_in.indexOf('\n', m_inPos);
    if (lf < 0) {
        // Nothing of an over-long line is kept: it is dropped up to its end.
        if (m_discardingLine || m_in.size() - m_inPos > maxLine) {
            m_discardingLine = true;
            m_in.clear();
            m_inPos = 0;
        }
        return false;
    }
    QByteArray line = m_in.mid(m_inPos, lf - m_inPos);
    m_inPos = lf + 1;
    // Only one trailing CR is removed, so a line ended by a bare LF is accepted as well.
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    // Example: a line of 510 bytes counts as 512 with its CRLF and passes; 511 bytes are refused.
    if (m_discardingLine || line.size() + 2 > maxLine) {
        m_discardingLine = false;
        // An over-long line during an AUTH exchange ends that exchange.
        if (m_state != State::Command) {
            m_state = State::Command;
            m_loginUser.clear();
        }
        refuse(QByteArrayLiteral("500 5.5.2 Line too long"), EventTexts::text("ID0723").arg(maxLine));
        startWaiting();
        return true;
    }
    if (m_state == State::Command) {
        handleCommand(line);
    } else {
        handleAuthResponse(line);
    }
    // The next command (or the message after DATA) has its own deadline; a
    // closing session has started its own wait already.
    if (m_state != State::Closed && m_state != State::Finishing) {
        startWaiting();
    }
    return true;
}

bool SmtpSession::consumeDataInput()
{
    const qint64 maxLine = m_server.limits().maxTextLine;
    // The scan runs over the raw buffer; a line's length and whether the last scanned byte was a
    // CR are kept across reads in m_lineLength and m_lastWasCr.
    const char* buf = m_in.constData();
    const qsizetype end = m_in.size();
    qsizetype p = m_inPos;
    while (p < end) {
        if (m_lineStart) {
            if (buf[p] == '.') {
                // A line of one dot ends the message; any other leading dot is
                // a stuffed one and is removed. Wait for enough bytes to tell.
                if (end - p < 2 || (buf[p + 1] == '\r' && end - p < 3)) {
                    // Examples: ".." at a line's start drops its first dot and keeps the second;
                    // ".\r\n" ends the message; "." alone or ".\r" waits for more input.
                    break;
                }
                if (buf[p + 1] == '\r' && buf[p + 2] == '\n') {
                    m_inPos = p + 3;
                    endOfData();
                    return true;
                }
                ++p;
            }
            m_lineStart = false;
            continue;
        }
        const void* found = std::memchr(buf + p, '\n', size_t(end - p));
        const qsizetype stop = found ? static_cast<const char*>(found) - buf + 1 : end;
        const qsizetype n = stop - p;
        // n includes the line's CRLF, so this matches maxTextLine counted with CRLF; after a fault
        // the bytes are still scanned to find the final dot.
        if (m_lineLength + n > maxLine) {
            dataFault(DataFault::LineTooLong);
        }
        emitData(buf + p, n);
        if (found) {
            // Only CRLF starts a new line; a bare LF stays inside the line.
            m_lineStart = n >= 2 ? buf[stop - 2] == '\r' : m_lastWasCr;
            m_lineLength = 0;
            m_lastWasCr = false;
        } else {
            m_lineLength += n;
            m_lastWasCr = buf[stop - 1] == '\r';
        }
        p = stop;
    }
    m_inPos = p;
    return false;
}

void SmtpSession::handleCommand(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    // The verb is matched regardless of letter case and the argument is trimmed; anything unknown
    // gets 500.
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray arg = blank < 0 ? QByteArray() : line.mid(blank + 1).trimmed();
    if (verb == "EHLO") {
        cmdHello(true);
    } else if (verb == "HELO") {
        cmdHello(false);
    } else if (verb == "MAIL") {
        cmdMail(arg);
    } else if (verb == "RCPT") {
        cmdRcpt(arg);
    } else if (verb == "DATA") {
        cmdData();
    } else if (verb == "AUTH") {
        cmdAuth(arg);
    } else if (verb == "RSET") {
        resetTransaction();
        reply(QByteArrayLiteral("250 2.0.0 OK"));
    } else if (verb == "NOOP") {
        reply(QByteArrayLiteral("250 2.0.0 OK"));
    } else if (verb == "QUIT") {
        reply(QByteArrayLiteral("221 2.0.0 ") + ServerName + QByteArrayLiteral(" closing connection"));
        closeAfterReply();
    } else if (verb == "VRFY") {
        reply(QByteArrayLiteral("252 2.5.2 Cannot VRFY user, but will accept message and attempt delivery"));
    } else if (verb == "HELP") {
        reply(QByteArrayLiteral("214 2.0.0 Help follows"));
    } else {
        reply(QByteArrayLiteral("500 5.5.2 Syntax Error"));
    }
}

void SmtpSession::cmdHello(bool extended)
{
    // A greeting ends any transaction, like RSET.
    resetTransaction();
    if (!extended) {
        reply(QByteArrayLiteral("250 ") + ServerName);
        return;
    }
    // The EHLO answer is one write whose lines announce AUTH, SIZE with maxMessageSize, 8BITMIME
    // and ENHANCEDSTATUSCODES.
    reply(QByteArrayLiteral("250-") + ServerName + QByteArrayLiteral("\r\n250-AUTH LOGIN PLAIN\r\n250-SIZE ")
        + QByteArray::number(m_server.limits().maxMessageSize)
        + QByteArrayLiteral("\r\n250-8BITMIME\r\n250 ENHANCEDSTATUSCODES"));
}

void SmtpSession::cmdMail(const QByteArray& arg)
{
    // Checks run in this order: syntax, nested MAIL, path, SIZE and then authentication, so a SIZE
    // that is too large is refused before a missing login.
    if (!arg.toUpper().startsWith("FROM:")) {
        reply(QByteArrayLiteral("501 5.5.4 Syntax: MAIL FROM:<address>"));
        return;
    }
    if (m_mailGiven) {
        reply(QByteArrayLiteral("503 5.5.1 Error: nested MAIL command"));
        return;
    }
    QByteArray address;
    QByteArray params;
    if (!parsePath(arg.mid(5), &address, &params)) {
        reply(QByteArrayLiteral("501 5.1.7 Bad sender address syntax"));
        return;
    }
    // The sender address itself is not examined; of the parameters only SIZE matters.
    for (const QByteArray& param : params.split(' ')) {
        const qsizetype eq = param.indexOf('=');
        // A parameter without '=' has eq = -1, and it is skipped by the eq < 0 test.
        if (param.left(eq).toUpper() != "SIZE" || eq < 0) {
            continue;
        }
        bool ok = false;
        // Example: "SIZE=abc" or "SIZE=-1" gets 501, and "SIZE=70000000" exceeds the default 64
        // MiB and gets 552.
        const qint64 size = param.mid(eq + 1).toLongLong(&ok);
        if (!ok || size < 0) {
            reply(QByteArrayLiteral("501 5.5.4 Syntax error in parameters"));
            return;
        }
        if (size > m_server.limits().maxMessageSize) {
            refuse(QByteArrayLiteral("552 5.3.4 Message size exceeds fixed maximum message size"),
                EventTexts::text("ID0724").arg(size).arg(m_server.limits().maxMessageSize));
            return;
        }
    }
    if (SmtpServer::authenticationInForce(m_server.m_options.smtpLogin()) && !m_authenticated) {
        refuse(QByteArrayLiteral("530 5.7.0 Authentication required"), EventTexts::text("ID0725"));
        return;
    }
    m_mailGiven = true;
    m_recipients = 0;
    reply(QByteArrayLiteral("250 2.1.0 OK"));
}

void SmtpSession::cmdRcpt(const QByteArray& arg)
{
    if (!arg.toUpper().startsWith("TO:")) {
        reply(QByteArrayLiteral("501 5.5.4 Syntax: RCPT TO:<address>"));
        return;
    }
    if (!m_mailGiven) {
        reply(QByteArrayLiteral("503 5.5.1 Error: need MAIL command"));
        return;
    }
    QByteArray address;
    QByteArray params;
    if (!parsePath(arg.mid(3), &address, &params) || address.isEmpty()) {
        refuse(QByteArrayLiteral("501 5.1.3 Bad recipient address syntax"),
            EventTexts::text("ID0726").arg(printable(QString::fromUtf8(arg))));
        return;
    }
    // Example: with maxRecipients 1000 the 1001st RCPT gets 452 and the transaction keeps its 1000
    // recipients.
    if (m_recipients >= m_server.limits().maxRecipients) {
        refuse(QByteArrayLiteral("452 4.5.3 Too many recipients"),
            EventTexts::text("ID0727").arg(m_server.limits().maxRecipients));
        return;
    }
    // Every recipient is accepted, also a bare local part: the mailbox is read
    // from the message itself later.
    ++m_recipients;
    reply(QByteArrayLiteral("250 2.1.5 OK"));
}

void SmtpSession::cmdData()
{
    if (!m_mailGiven) {
        reply(QByteArrayLiteral("503 5.5.1 Error: need MAIL command"));
        return;
    }
    if (m_recipients == 0) {
        reply(QByteArrayLiteral("503 5.5.1 Error: need RCPT command"));
        return;
    }
    const QString folder = m_server.messagesPath();
    if (!QDir(folder).exists()) {
        const bool made = QDir().mkpath(folder);
        EventLog::instance().Evenimente(made ? EventTexts::text("ID0728") : EventTexts::text("ID0729"));
    }
    int fd = -1;
    int error = 0;
    // Up to five ids are tried: one whose final file exists or whose partial file O_EXCL finds
    // already there is skipped, and any other open error ends the loop.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        m_id = CodRec();
        if (QFile::exists(folder + SmtpServer::messageFileName(m_id))) {
            error = EEXIST;
            continue;
        }
        m_partialPath = folder + SmtpServer::partialFileName(m_id);
        fd = ::open(QFile::encodeName(m_partialPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
        if (fd < 0 && error != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        m_partialPath.clear();
        // After a failure the client must begin again with MAIL.
        resetTransaction();
        refuse(QByteArrayLiteral("451 4.3.0 Unknown Internal Error"),
            EventTexts::text("ID0730").arg(folder, SystemReason::ofErrno(error)));
        return;
    }
    m_fd = fd;
    m_size = 0;
    // The folder takes files again: partial files it kept can go now.
    if (!m_server.m_stranded.isEmpty()) {
        // Also reaches the server's private list and retry through the friend declaration.
        m_server.retryStrandedPartials();
    }
    m_lineLength = 0;
    m_lineStart = true;
    m_lastWasCr = false;
    m_fault = DataFault::None;
    m_writeError.clear();
    m_out.resize(0);
    // The reserve holds a nearly full file chunk plus one socket read, the most that m_out gathers
    // before emitData flushes it.
    m_out.reserve(FileChunk + ReadChunk);
    m_state = State::Data;
    reply(QByteArrayLiteral("354 End data with <CR><LF>.<CR><LF>"));
}

void SmtpSession::cmdAuth(const QByteArray& arg)
{
    if (m_authenticated) {
        reply(QByteArrayLiteral("503 5.5.1 Already authenticated"));
        return;
    }
    if (m_mailGiven) {
        reply(QByteArrayLiteral("503 5.5.1 AUTH not permitted during a mail transaction"));
        return;
    }
    // The state is set before an initial response is handled, so handleAuthResponse knows which
    // step it answers.
    const QList<QByteArray> words = arg.simplified().split(' ');
    const QByteArray mechanism = words.value(0).toUpper();
    const QByteArray initial = words.value(1);
    if (mechanism == "PLAIN") {
        m_state = State::AuthPlain;
        if (initial.isEmpty()) {
            reply(QByteArrayLiteral("334 "));
        } else {
            handleAuthResponse(initial);
        }
    } else if (mechanism == "LOGIN") {
        m_state = State::AuthLoginUser;
        if (initial.isEmpty()) {
            reply(QByteArrayLiteral("334 VXNlcm5hbWU6"));
        } else {
            handleAuthResponse(initial);
        }
    } else if (mechanism.isEmpty()) {
        reply(QByteArrayLiteral("501 5.5.4 Syntax: AUTH mechanism"));
    } else {
        reply(QByteArrayLiteral("504 5.5.4 Unrecognized authentication type"));
    }
}

void SmtpSession::handleAuthResponse(const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    // "*" cancels the exchange; "=" stands for an empty response, so decoded stays empty.
    if (text == "*") {
        m_state = State::Command;
        m_loginUser.clear();
        reply(QByteArrayLiteral("501 5.7.0 Authentication cancelled"));
        return;
    }
    QByteArray decoded;
    if (text != "=") {
        const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!result) {
            m_state = State::Command;
            m_loginUser.clear();
            reply(QByteArrayLiteral("501 5.5.2 Cannot decode response"));
            return;
        }
        decoded = result.decoded;
    }
    switch (m_state) {
    case State::AuthPlain: {
        // authorisation identity NUL user NUL password
        const QList<QByteArray> parts = decoded.split('\0');
        // PLAIN needs exactly three NUL-separated fields; the first one, the authorisation
        // identity, is not used.
        if (parts.size() != 3) {
            m_state = State::Command;
            reply(QByteArrayLiteral("501 5.5.2 Invalid PLAIN response"));
            return;
        }
        finishLogin(QString::fromUtf8(parts.at(1)), QString::fromUtf8(parts.at(2)));
        break;
    }
    case State::AuthLoginUser:
        m_loginUser = QString::fromUtf8(decoded);
        m_state = State::AuthLoginPassword;
        reply(QByteArrayLiteral("334 UGFzc3dvcmQ6"));
        break;
    case State::AuthLoginPassword:
        finishLogin(m_loginUser, QString::fromUtf8(decoded));
        break;
    default:
        break;
    }
}

void SmtpSession::finishLogin(const QString& user, const QString& password)
{
    // Success or not, the session is back in command state and the user name is forgotten; only
    // the user name is logged on failure.
    m_state = State::Command;
    if (SmtpServer::loginAccepted(m_server.m_options.smtpLogin(), user, password)) {
        m_authenticated = true;
        reply(QByteArrayLiteral("235 2.7.0 Authentication successful"));
    } else {
        refuse(QByteArrayLiteral("535 5.7.8 Authentication credentials invalid"),
            EventTexts::text("ID0731").arg(printable(user)));
    }
    m_loginUser.clear();
}

void SmtpSession::emitData(const char* data, qsizetype size)
{
    if (m_fault != DataFault::None) {
        return;
    }
    // The size counts the dot-unstuffed bytes; the first byte past maxMessageSize faults the
    // message.
    if (m_size + size > m_server.limits().maxMessageSize) {
        dataFault(DataFault::TooBig);
        return;
    }
    m_size += size;
    m_out.append(data, size);
    if (m_out.size() >= FileChunk) {
        flushData();
    }
}

bool SmtpSession::flushData()
{
    qsizetype done = 0;
    // A short write is continued from where it stopped and an EINTR is retried; any other error
    // faults the message, which also removes its file.
    while (done < m_out.size()) {
        const ssize_t written = ::write(m_fd, m_out.constData() + done, size_t(m_out.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_writeError = SystemReason::ofErrno(errno);
            dataFault(DataFault::WriteError);
            return false;
        }
        done += written;
    }
    m_out.resize(0);
    return true;
}

void SmtpSession::dataFault(DataFault fault)
{
    // The first fault wins, so the reply at the end names the earliest problem.
    if (m_fault != DataFault::None) {
        return;
    }
    // The rest of the message is read and thrown away; the reply follows its end.
    m_fault = fault;
    // The file is closed and removed at once, but the state stays Data so the rest of the message
    // is read up to its final dot.
    discardPartial();
}

void SmtpSession::discardPartial()
{
    // Both steps test first, so calling this again does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_partialPath.isEmpty()) {
        m_server.discardPartialFile(m_partialPath);
        m_partialPath.clear();
    }
    m_out.resize(0);
}

void SmtpSession::resetTransaction()
{
    m_mailGiven = false;
    m_recipients = 0;
}

void SmtpSession::endOfData()
{
    // A last flush can itself fault the message, hence the fault is checked only after it.
    if (m_fault == DataFault::None) {
        flushData();
    }
    if (m_fault != DataFault::None) {
        const DataFault fault = m_fault;
        discardPartial();
        resetTransaction();
        m_state = State::Command;
        const qint64 maxLine = m_server.limits().maxTextLine;
        switch (fault) {
        case DataFault::LineTooLong:
            refuse(QByteArrayLiteral("500 5.5.2 Line too long"), EventTexts::text("ID0732").arg(maxLine));
            break;
        case DataFault::TooBig:
            refuse(QByteArrayLiteral("552 5.3.4 Message size exceeds fixed maximum message size"),
                EventTexts::text("ID0733").arg(m_server.limits().maxMessageSize));
            break;
        default:
            refuse(QByteArrayLiteral("451 4.3.0 Unknown Internal Error"), EventTexts::text("ID0734").arg(m_writeError));
            break;
        }
        startWaiting();
        return;
    }
    // The file goes to disk on a worker; input waits until the reply is sent.
    m_state = State::Finishing;
    m_idle.stop();
    m_jobPending = true;
    // m_fd is given up so discardPartial cannot close the descriptor the worker holds;
    // m_partialPath stays, so a session closed meanwhile still removes the file.
    const int fd = m_fd;
    m_fd = -1;
    // The worker captures this; the session stays alive while m_jobPending is set, and the
    // server's destructor waits for the pool.
    m_server.m_syncPool.start([this, fd] {
        bool ok = ::fsync(fd) == 0;
        QString error = ok ? QString() : SystemReason::ofErrno(errno);
        // A failing close is reported too, even after a successful fsync.
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = SystemReason::ofErrno(errno);
        }
        QMetaObject::invokeMethod(
            this, [this, ok, error] { onFileSynced(ok, error); }, Qt::QueuedConnection);
    });
}

void SmtpSession::onFileSynced(bool ok, const QString& error)
{
    m_jobPending = false;
    // m_partialPath is still set, so finishIfClosed removes the file.
    if (m_closing) {
        // Not acknowledged, so the sender still holds the message and sends it again.
        finishIfClosed();
        return;
    }
    QString fileName;
    QString failure = error;
    if (ok) {
        fileName = m_server.publish(m_partialPath, m_id, &failure);
    }
    if (fileName.isEmpty()) {
        discardPartial();
        resetTransaction();
        m_state = State::Command;
        refuse(QByteArrayLiteral("451 4.3.0 Unknown Internal Error"), EventTexts::text("ID0735").arg(failure));
        startWaiting();
        // Input that arrived while Finishing is handled now.
        process();
        return;
    }
    // The file now has its final name; clearing the path keeps discardPartial from removing a
    // published message.
    m_partialPath.clear();
    // The new name must reach the disk too before the sender is told.
    m_jobPending = true;
    const QString dir = m_server.messagesPath();
    m_server.m_syncPool.start([this, dir, fileName] {
        SafeFile::syncFolder(dir);
        QMetaObject::invokeMethod(
            this, [this, fileName] { onDirectorySynced(fileName); }, Qt::QueuedConnection);
    });
}

void SmtpSession::onDirectorySynced(const QString& fileName)
{
    m_jobPending = false;
    if (m_closing) {
        // The message is already queued, so the intake is still nudged though the sender never got
        // its 250.
        m_server.nudgeIntake();
        finishIfClosed();
        return;
    }
    resetTransaction();
    m_state = State::Command;
    reply(QByteArrayLiteral("250 2.0.0 OK queued as ") + fileName.toLatin1());
    // The sender has its answer before the intake starts on the message.
    m_socket->flush();
    m_server.nudgeIntake();
    startWaiting();
    process();
}

void SmtpSession::reply(const QByteArray& line) { m_socket->write(line + QByteArrayLiteral("\r\n")); }

void SmtpSession::refuse(const QByteArray& line, const QString& logText)
{
    // Every refusal is logged with the peer's address before the reply is sent.
    EventLog::instance().Evenimente(EventTexts::text("ID0736").arg(logText, m_peer));
    reply(line);
}
