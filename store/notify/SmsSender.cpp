/*
 * Sends the SMS side of one notification row as a small phase machine driven by a single-shot
 * timer and the gateway client's signals. TrimiteSMS keeps a copy of the row and the callback,
 * startAttempt opens the connection in phase Connecting, and onConnected or the timer moves on to
 * writeLines. writeLines builds the text and writes one encoded line per number, then either
 * finishes or waits in Flushing until the socket drains, closes or the flush wait runs out. finish
 * is the one exit: it resets the phase, closes the client and posts the stored callback once, and
 * clearing m_done there is what makes busy() false again.
 */
#include "SmsSender.h"

#include "Helpers.h"
#include "NotificationContent.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace {

// Windows-1250 bytes 0x80..0xFF; 0 marks a byte with no character.
constexpr char16_t Cp1250High[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// A value never breaks the line it stands in.
QString oneLine(const QString& s)
{
    // Each CR and each LF becomes its own blank, so "a\r\nb" turns into "a  b" with two blanks and
    // keeps its length.
    QString t = s;
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

} // namespace

SmsSender::SmsSender(RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator,
                     QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_globals(globals)
    , m_options(options)
    , m_translator(translator)
{
    // These values only last until startAttempt, which sets host and port from the options before
    // every connect.
    SMSClient.setHost(QStringLiteral("127.0.0.1"));
    SMSClient.setPort(QStringLiteral("3000"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmsSender::onTimer);
    connect(&SMSClient, &TNetClient::OnConnect, this, &SmsSender::onConnected);
    // Both signals count only while Flushing; finish sets Idle before it closes the client, so an
    // OnClose raised by that Close is ignored and finish does not run twice.
    connect(&SMSClient, &TNetClient::allDataSent, this, [this]() {
        if (m_phase == Phase::Flushing) {
            finish(true);
        }
    });
    connect(&SMSClient, &TNetClient::OnClose, this, [this]() {
        if (m_phase == Phase::Flushing) {
            finish(true);
        }
    });
}

SmsSender::~SmsSender()
{
    // The timer is stopped and the client's signals are blocked before Close, so no handler runs
    // on an object being destroyed; a send still in progress never calls its callback.
    m_timer.stop();
    SMSClient.blockSignals(true);
    SMSClient.Close();
}

// Splits at whichever of "," or ";" comes first, one item per pass; "0711,;0722" gives "0711", an
// empty item that is dropped, and "0722". Items are not trimmed, so " 0722" keeps its blank.
QStringList SmsSender::ListaNumereSMS(const QString& targets)
{
    QStringList numbers;
    QString text = targets;
    while (!text.isEmpty()) {
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        const qsizetype semi = text.indexOf(QLatin1Char(';'));
        const qsizetype cut = comma < 0 ? semi : (semi < 0 ? comma : std::min(comma, semi));
        QString item;
        if (cut < 0) {
            item = text;
            text.clear();
        } else {
            item = text.left(cut);
            text.remove(0, cut + 1);
        }
        if (!item.isEmpty()) {
            numbers << item;
        }
    }
    return numbers;
}

QByteArray SmsSender::toWindows1250(const QString& s)
{
    QByteArray out;
    out.reserve(s.size());
    for (QChar qc : s) {
        char16_t c = qc.unicode();
        switch (c) {
        case 0x0218: c = 0x015E; break; // Ș -> Ş
        case 0x0219: c = 0x015F; break; // ș -> ş
        case 0x021A: c = 0x0162; break; // Ț -> Ţ
        case 0x021B: c = 0x0163; break; // ț -> ţ
        default: break;
        }
        if (c < 0x80) {
            out.append(static_cast<char>(c));
            continue;
        }
        char byte = '?';
        for (int i = 0; i < 128; ++i) {
            if (Cp1250High[i] == c) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        out.append(byte);
    }
    return out;
}

QByteArray SmsSender::gatewayLine(const QString& number, const QString& text, bool authentification,
                                  const QString& user, const QString& password)
{
    // Every value goes through oneLine before the CR LF is added, so the line ends only there;
    // number "0711" and text "Hi" without authentication give "0711,Hi\r\n".
    QString line = oneLine(number) + QLatin1Char(',');
    if (authentification) {
        line += oneLine(user) + QLatin1Char(',') + oneLine(password) + QLatin1Char(',');
    }
    line += oneLine(text) + QLatin1String("\r\n");
    return toWindows1250(line);
}

void SmsSender::TrimiteSMS(const NotificationRow& row, Done done)
{
    // Checked first so a second call cannot overwrite the row and callback of the send in
    // progress.
    if (busy()) {
        done(false);
        return;
    }
    // Nothing to connect for: the side reports done at once, before any state is touched.
    if (NotificationTimes::isExpired(row, m_globals) || !m_options.SMSNotification) {
        done(true);
        return;
    }
    m_row = row;
    m_done = std::move(done);
    m_attempt = 0;
    startAttempt();
}

void SmsSender::startAttempt()
{
    // Counted before the connect, so onTimer compares the attempt just made against
    // ConnectAttempts.
    ++m_attempt;
    // A connection from an earlier row is never reused: each row starts clean.
    SMSClient.Close();
    SMSClient.setHost(m_options.SMSServer);
    SMSClient.setPort(m_options.SMSPort);
    m_phase = Phase::Connecting;
    try {
        // Open may already have connected and moved the phase on, through onConnected, or ended
        // the send; the timer is armed only while the connect is still pending.
        SMSClient.Open();
    } catch (const std::exception&) {
        finish(false); // a port that is no number: not reachable
        return;
    }
    if (m_phase == Phase::Connecting) {
        m_timer.start(m_connectWaitMs);
    }
}

void SmsSender::onConnected()
{
    // A connect that arrives after the timer gave up, or after writing began, is ignored.
    if (m_phase != Phase::Connecting) {
        return;
    }
    m_timer.stop();
    writeLines();
}

void SmsSender::onTimer()
{
    if (m_phase == Phase::Connecting) {
        // The socket may be connected without OnConnect having arrived, so the state is checked
        // before retrying. With two attempts and the default 5 s wait, the side gives up after
        // about 10 s.
        if (SMSClient.SocketState() == ssConnected) {
            writeLines();
        } else if (m_attempt < ConnectAttempts) {
            startAttempt();
        } else {
            finish(false);
        }
    } else if (m_phase == Phase::Flushing) {
        // What the socket has not taken yet goes out with the closing connection.
        finish(true);
    }
}

void SmsSender::writeLines()
{
    // Connected: the side counts as done whatever follows.
    m_phase = Phase::Writing;
    try {
        const QString extWord = NotificationContent::extensionWord(m_row.P[10]);
        double size = 0;
        // The size is measured only when the row has both a recording id and an audio extension;
        // if the folder or the copy fails, size stays 0.
        if (!m_row.P[8].isEmpty() && !m_row.P[10].isEmpty()) {
            // The copy only measures the file; it goes at once with its folder.
            const QString temp = m_store.paths().TempPath;
            const bool useTemp = !temp.isEmpty() && QDir().mkpath(temp);
            QTemporaryDir folder(useTemp ? temp + QStringLiteral("SmsSize_XXXXXX")
                                         : QDir::tempPath() + QStringLiteral("/orvendal_SmsSize_XXXXXX"));
            const QString base = folder.path() + QStringLiteral("/Message");
            if (folder.isValid()
                && m_store.save_file(m_row.P[8], m_row.P[3], m_row.P[10], base, RecordStore::Copy::Temporary)) {
                size = Dimensiunefisier(base + m_row.P[10]);
            }
        }
        const QString sizeText = NotificationContent::sizeText(size);
        const NotificationTexts texts = NotificationTexts::from(m_translator, m_row.P[9]);
        const QString text = NotificationContent::TextSMS(m_row, extWord, sizeText, texts);
        // No line is written when the text is empty; empty numbers are skipped as well.
        for (const QString& number : ListaNumereSMS(m_row.C2)) {
            if (text.isEmpty() || number.isEmpty()) {
                continue;
            }
            SMSClient.WriteBytes(
                gatewayLine(number, text, m_options.SMSAuthentification, m_options.SMSUser, m_options.SMSPassword));
        }
        SMSClient.Flush();
    } catch (...) {
        // Counted as done all the same: the gateway was reached.
    }
    // Done at once when the socket has dropped or holds nothing unsent; otherwise Flushing ends at
    // the first of allDataSent, OnClose or the flush wait.
    if (SMSClient.SocketState() != ssConnected || SMSClient.BytesToWrite() == 0) {
        finish(true);
        return;
    }
    m_phase = Phase::Flushing;
    m_timer.start(m_flushWaitMs);
}

void SmsSender::finish(bool result)
{
    m_timer.stop();
    m_phase = Phase::Idle;
    SMSClient.Close();
    // A second finish for the same send only repeats the cleanup.
    if (!m_done) {
        return;
    }
    Done done = std::move(m_done);
    // Cleared explicitly because a moved-from std::function is in an unspecified state, and busy()
    // reads it.
    m_done = nullptr;
    // Reported from the event loop, never from inside the client's own event.
    QMetaObject::invokeMethod(this, [done = std::move(done), result]() { done(result); }, Qt::QueuedConnection);
}
