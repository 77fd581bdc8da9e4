#include "CallAccountingLink.h"

#include "Clock.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "RuntimeOptions.h"
#include "SmdrRecord.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>

namespace {

const QString kTag = QStringLiteral("^C_SMDR");
constexpr int kShownChars = 200; // of a dropped line in its log line

QString shown(const QByteArray& raw)
{
    QString text = QString::fromLatin1(raw.left(kShownChars));
    if (raw.size() > kShownChars) {
        text += QStringLiteral("...");
    }
    return text;
}

} // namespace

CallAccountingLink::CallAccountingLink(
    RuntimeOptions& options, RuntimeGlobals& globals, WorkQueues& queues, const Translator& translator, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_globals(globals)
    , m_queues(queues)
    , m_translator(translator)
{
    Timer5.setInterval(m_intervals.firstMs);
    connect(&Timer5, &QTimer::timeout, this, &CallAccountingLink::Timer5Timer);
    NetClient1.setHost(QStringLiteral("127.0.0.1"));
    NetClient1.setPort(QStringLiteral("1379"));
    connect(&NetClient1, &TNetClient::OnConnect, this, &CallAccountingLink::NetClient1Connect);
    connect(&NetClient1, &TNetClient::OnData, this, &CallAccountingLink::NetClient1Data);
    connect(&NetClient1, &TNetClient::OnClose, this, &CallAccountingLink::NetClient1Close);
    connect(&NetClient1, &TCustomWSocket::OnError, this, &CallAccountingLink::NetClient1Error);
    // Bytes stay in the socket until their lines are journalled or kept in the file.
    NetClient1.setHoldInput(true);
    m_journalRetry.setSingleShot(true);
    connect(&m_journalRetry, &QTimer::timeout, this, &CallAccountingLink::resumeReading);
}

CallAccountingLink::~CallAccountingLink()
{
    close();
    flushSuppressed(true);
}

void CallAccountingLink::setIntervals(const Intervals& intervals)
{
    m_intervals = intervals;
    Timer5.setInterval(m_intervals.firstMs);
}

void CallAccountingLink::openLink() { reopen(); }

void CallAccountingLink::startTimer() { Timer5.start(); }

void CallAccountingLink::stop()
{
    Timer5.stop();
    m_journalRetry.stop();
    if (NetClient1.SocketState() == ssConnected) {
        // Every read but the last is on the disk (the journal or the kept file)
        // before its bytes leave the socket and before the next read, so a kill
        // meanwhile loses only what the socket holds, as while the link runs.
        // The last read is the close itself and is kept after it: kept first,
        // it would hold the connection open while a journal try waits for the
        // lock, and the close would then refuse, unread, what the exchange had
        // handed over meanwhile. A kill during that last keep loses what came
        // while the read before it was kept, as a kill while running would.
        const qint64 linesBefore = m_queued;
        qint64 read = 0;
        QString why = m_pauseWhy;
        // A paused link can keep nothing: what the exchange sends later is
        // better left to it than read and lost.
        const bool keeping = !m_readPaused && readAndKeepEachRead(read, &why);
        const QByteArray last = closeTakingLastRead();
        if (!keeping) {
            EventLog::instance().Evenimente(EventTexts::text("ID0970").arg(why, QString::number(last.size())));
        }
        keepLastRead(last);
        if (read + last.size() > 0) {
            EventLog::instance().Evenimente(EventTexts::text("ID0738").arg(m_queued - linesBefore));
        }
    }
    closeConnection();
    dropHeldTail(EventTexts::text("ID0739"));
}

bool CallAccountingLink::readAndKeepEachRead(qint64& read, QString* why)
{
    QElapsedTimer spent;
    spent.start();
    try {
        for (;;) {
            const qint64 left = StopReadBudgetMs - spent.elapsed();
            if (left <= 0) {
                return true;
            }
            const QByteArray part = NetClient1.PeekWaiting(StopReadBytes, int(std::min<qint64>(StopReadQuietMs, left)));
            // Quiet, the stream's end, or the budget spent: the close takes what is left.
            if (part.isEmpty() || spent.elapsed() >= StopReadBudgetMs) {
                return true;
            }
            // During a lock the reads join the kept file without waiting for the
            // journal: the close sequence tries it once the link is closed.
            if (!takeDurably(part, why, false)) {
                return false;
            }
            NetClient1.Skip(part.size());
            read += part.size();
        }
    } catch (const std::exception& e) {
        logLimited(EventTexts::text("ID0737").arg(QString::fromUtf8(e.what())));
    }
    return true;
}

QByteArray CallAccountingLink::closeTakingLastRead()
{
    // No handler runs: an error of the close would drop the held tail before
    // the last read completes it.
    NetClient1.blockSignals(true);
    const QByteArray last = NetClient1.CloseTakingInput(StopReadMaxBytes);
    NetClient1.blockSignals(false);
    return last;
}

void CallAccountingLink::keepLastRead(const QByteArray& bytes)
{
    parse(bytes);
    // The connection has ended: a last record without its line end is whole.
    takeWholeTail();
    keepBatch();
    m_queuedSinceNudge = false;
}

void CallAccountingLink::closeConnection()
{
    Timer5.stop();
    m_journalRetry.stop();
    m_readPaused = false;
    m_journalPauseMs = 0;
    NetClient1.blockSignals(true);
    NetClient1.Close();
    NetClient1.blockSignals(false);
}

void CallAccountingLink::close()
{
    closeConnection();
    dropHeldTail(EventTexts::text("ID0739"));
}

QString CallAccountingLink::statusText(bool connected) const
{
    const auto& texts = m_translator.MessageTexts;
    const QString address = m_options.RavikIpAddress + QLatin1Char(':') + m_options.PortRavik;
    const bool smtpActive = m_smtpActive && m_smtpActive();
    if (smtpActive) {
        return texts[connected ? 2 : 3] + QLatin1Char(' ') + address;
    }
    return texts[4] + QLatin1Char(' ') + QString::number(m_globals.PortVM) + QStringLiteral(", ")
        + texts[connected ? 5 : 6] + QLatin1Char(' ') + address;
}

void CallAccountingLink::publishStatus(bool connected)
{
    m_statusConnected = connected;
    m_status = statusText(connected);
    emit statusChanged(m_status);
}

void CallAccountingLink::republishStatus()
{
    if (!m_status.isEmpty()) {
        publishStatus(m_statusConnected);
    }
}

void CallAccountingLink::reopen()
{
    const QString host = m_options.RavikIpAddress;
    const QString port = m_options.PortRavik;
    if (host.isEmpty() || port.isEmpty()) {
        return;
    }
    NetClient1.setHost(host);
    NetClient1.setPort(port);
    if (port == QLatin1String("0")) {
        return;
    }
    try {
        NetClient1.Open();
    } catch (const std::exception& e) {
        logLimited(EventTexts::text("ID0740").arg(host, port, QString::fromUtf8(e.what())));
    }
}

void CallAccountingLink::Timer5Timer()
{
    try {
        publishStatus(NetClient1.SocketState() == ssConnected);
    } catch (...) {
    }
    Timer5.setInterval(m_intervals.normalMs);
    try {
        if (NetClient1.SocketState() != ssConnected) {
            NetClient1.Close();
            dropHeldTail(EventTexts::text("ID0741"));
            reopen();
        }
    } catch (...) {
    }
    flushSuppressed(false);
}

void CallAccountingLink::NetClient1Connect(qintptr)
{
    m_journalRetry.stop();
    m_readPaused = false;
    publishStatus(true);
}

void CallAccountingLink::NetClient1Close(qintptr)
{
    if (takeWholeTail()) {
        nudge();
    }
    dropHeldTail(EventTexts::text("ID0742"));
    publishStatus(false);
    Timer5.setInterval(m_intervals.retryMs);
}

bool CallAccountingLink::takeWholeTail()
{
    // A last record that the connection's end cut from its line end still
    // counts when it is whole; a cut one is dropped (and logged) afterwards.
    if (!m_tail.isEmpty() && !m_discarding && m_tail.contains("|13@|")) {
        const QByteArray last = m_tail;
        m_tail.clear();
        takeLine(last);
        return true;
    }
    return false;
}

void CallAccountingLink::NetClient1Error(int, const QString&)
{
    // A socket error (a reset among them) cuts whatever line was unfinished.
    dropHeldTail(EventTexts::text("ID0743"));
    Timer5.setInterval(m_intervals.retryMs);
}

void CallAccountingLink::NetClient1Data(qintptr)
{
    if (m_readPaused) {
        return;
    }
    try {
        // Bytes leave the socket only once their lines are on the disk, in the
        // journal or in the kept file.
        for (QByteArray part = NetClient1.PeekBytes(); !part.isEmpty(); part = NetClient1.PeekBytes()) {
            QString why;
            if (!takeDurably(part, &why)) {
                pauseReading(why);
                return;
            }
            if (m_journalPauseMs > 0) {
                m_journalPauseMs = 0;
                EventLog::instance().Evenimente(EventTexts::text("ID0816"));
            }
            NetClient1.Skip(part.size());
        }
    } catch (const std::exception& e) {
        logLimited(EventTexts::text("ID0744").arg(QString::fromUtf8(e.what())));
    }
}

bool CallAccountingLink::takeDurably(const QByteArray& bytes, QString* why, bool journalWhenDue)
{
    const QByteArray tail = m_tail;
    const bool skipLf = m_skipLf;
    const bool discarding = m_discarding;
    const qint64 discardedBytes = m_discardedBytes;
    const qint64 queued = m_queued;
    const qint64 rejected = m_rejected;
    parse(bytes);
    if (m_queues.takeCallRecords(m_batch, why, journalWhenDue)) {
        m_batch.clear();
        nudge();
        return true;
    }
    // Nothing of this read counts: the bytes are read again once the journal
    // or the file can take them.
    m_batch.clear();
    m_tail = tail;
    m_skipLf = skipLf;
    m_discarding = discarding;
    m_discardedBytes = discardedBytes;
    m_queued = queued;
    m_rejected = rejected;
    return false;
}

void CallAccountingLink::pauseReading(const QString& why)
{
    m_readPaused = true;
    m_pauseWhy = why;
    NetClient1.pauseReading(true);
    if (m_journalPauseMs == 0) {
        // Said once; reading again is said when it comes.
        EventLog::instance().Evenimente(EventTexts::text("ID0815").arg(why));
    }
    m_journalPauseMs = m_journalPauseMs == 0 ? FirstJournalPauseMs : std::min(m_journalPauseMs * 2, MaxJournalPauseMs);
    m_journalRetry.start(m_journalPauseMs);
}

void CallAccountingLink::resumeReading()
{
    if (!m_readPaused) {
        return;
    }
    m_readPaused = false;
    NetClient1.pauseReading(false);
    if (NetClient1.SocketState() == ssConnected) {
        NetClient1Data(0);
    }
}

void CallAccountingLink::takeData(const QByteArray& bytes)
{
    parse(bytes);
    nudge();
}

void CallAccountingLink::parse(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (m_skipLf && size > 0 && data[0] == '\n') {
        start = 1;
    }
    m_skipLf = false;
    for (qsizetype i = start; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        QByteArray line = m_tail;
        m_tail.clear();
        line.append(data + start, i - start);
        if (m_discarding) {
            m_discardedBytes += line.size();
            logLimited(EventTexts::text("ID0746").arg(MaxHeldTail).arg(m_discardedBytes));
            m_discarding = false;
            m_discardedBytes = 0;
        } else {
            takeLine(line);
        }
        if (c == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n') {
                    ++i;
                }
            } else {
                m_skipLf = true;
            }
        }
        start = i + 1;
    }
    if (start < size) {
        if (m_discarding) {
            m_discardedBytes += size - start;
        } else {
            m_tail.append(data + start, size - start);
            if (m_tail.size() > MaxHeldTail) {
                // No record is this long: stop holding it and skip to its end.
                m_discarding = true;
                m_discardedBytes = m_tail.size();
                m_tail.clear();
            }
        }
    }
}

void CallAccountingLink::takeLine(const QByteArray& raw)
{
    if (raw.isEmpty()) {
        return; // a blank between records carries nothing
    }
    const QString line = QString::fromLatin1(raw);
    if (!line.contains(kTag)) {
        reject(raw, EventTexts::text("ID0747").arg(kTag));
        return;
    }
    if (!VerificaCTIMode(substr(11, line), substr(3, line), substr(4, line))) {
        reject(raw, EventTexts::text("ID0748"));
        return;
    }
    if (!SMDRValid(substr(1, line) + QLatin1Char(' ') + substr(2, line), substr(5, line))) {
        reject(raw, EventTexts::text("ID0749"));
        return;
    }
    m_batch.append(line);
    ++m_queued;
    m_queuedSinceNudge = true;
}

void CallAccountingLink::keepBatch()
{
    // Journalled or kept in the file now, else held in memory for the close sequence to keep.
    m_queues.keepCallRecords(m_batch);
    m_batch.clear();
}

void CallAccountingLink::nudge()
{
    keepBatch();
    if (m_queuedSinceNudge) {
        m_queuedSinceNudge = false;
        if (m_queues.nudgeIntake) {
            m_queues.nudgeIntake();
        }
    }
}

bool CallAccountingLink::VerificaCTIMode(const QString& sxTip, const QString& sxExt1, const QString& sxExt2) const
{
    if (!m_globals.MonitorCTI) {
        return true;
    }
    const QString extension = sxTip == QLatin1String("2") ? sxExt2 : sxExt1;
    try {
        return !(m_ctiLookup && m_ctiLookup(extension));
    } catch (...) {
        return true;
    }
}

void CallAccountingLink::reject(const QByteArray& raw, const QString& why)
{
    ++m_rejected;
    logLimited(EventTexts::text("ID0750").arg(why, shown(raw)));
}

void CallAccountingLink::dropHeldTail(const QString& why)
{
    if (!m_tail.isEmpty() || m_discarding) {
        const qint64 bytes = m_tail.size() + m_discardedBytes;
        logLimited(EventTexts::text("ID0751").arg(why, QString::number(bytes), shown(m_tail)));
    }
    m_tail.clear();
    m_skipLf = false;
    m_discarding = false;
    m_discardedBytes = 0;
}

void CallAccountingLink::logLimited(const QString& text)
{
    const qint64 now = Clock::instance().tickMs();
    if (m_logWindowStart < 0 || now - m_logWindowStart >= RejectLogWindowMs) {
        flushSuppressed(true);
        m_logWindowStart = now;
        m_loggedInWindow = 0;
    }
    if (m_loggedInWindow < RejectLogLimit) {
        ++m_loggedInWindow;
        EventLog::instance().Evenimente(text);
    } else {
        ++m_suppressed;
    }
}

void CallAccountingLink::flushSuppressed(bool force)
{
    if (m_suppressed == 0) {
        return;
    }
    if (!force && Clock::instance().tickMs() - m_logWindowStart < RejectLogWindowMs) {
        return;
    }
    EventLog::instance().Evenimente(EventTexts::text("ID0752").arg(m_suppressed));
    m_suppressed = 0;
    if (!force) {
        m_logWindowStart = -1;
    }
}
