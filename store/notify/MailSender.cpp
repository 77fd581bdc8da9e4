/*
 * Sends notification mail on a worker thread so the owner's thread never blocks on SMTP.
 * TrimiteMail copies everything a send needs into a MailJob: the split recipient lists, a
 * temporary folder of its own, an optional copy of the recording, and the SMTP settings. It then
 * starts a std::thread that runs runMailJob. runMailJob may cut a WAV copy into standalone parts
 * (VerificaAttachment, readLayout, writePart) and calls sendOne once per message. sendOne writes a
 * MIME file and hands it to libcurl in smtpSend, which reads the SMTP dialogue through
 * traceCallback. The worker's jobFinished signal is queued back to the sender's thread, where
 * onJobFinished joins the thread, releases the folder and cancel flag, and calls the stored done
 * callback.
 */
#include "MailSender.h"

#include "Clock.h"
#include "Conversions.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "NotificationContent.h"
#include "NotificationMime.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <curl/curl.h>
#include <mutex>
#include <optional>
#include <system_error>

namespace {

// ---------------------------------------------------------------- WAV parts

constexpr qint64 CopyChunk = 256 * 1024;

// Little-endian 16-bit value at `at`; bytes 0x34 0x12 give 0x1234. The caller must keep at+1
// inside the array.
quint16 le16(const QByteArray& b, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(b.at(at)) | (static_cast<quint8>(b.at(at + 1)) << 8));
}

// Two le16 reads, low half first; bytes 01 00 00 00 give 1.
quint32 le32(const QByteArray& b, qsizetype at)
{
    return static_cast<quint32>(le16(b, at)) | (static_cast<quint32>(le16(b, at + 2)) << 16);
}

// Appends `v` little-endian: 0x00012345 becomes 45 23 01 00.
void put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i) {
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// One RIFF chunk: 4-byte id, body size (without the pad), body, then a zero pad byte when the size
// is odd; a 5-byte body takes 14 bytes in all.
void putChunk(QByteArray& b, const char* id, const QByteArray& body)
{
    b.append(id, 4);
    put32(b, static_cast<quint32>(body.size()));
    b.append(body);
    if (body.size() % 2) {
        b.append('\0');
    }
}

// What the parts need from a WAV: the fmt chunk to copy, the block and rate values for cutting,
// the fact sample count when present, and where the data chunk lies.
struct WavLayout
{
    QByteArray fmt; // the fmt chunk's body, copied into every part as it stands
    quint16 blockAlign = 0;
    quint32 avgBytesPerSec = 0;
    quint32 samplesPerBlock = 1;
    bool hasFact = false;
    quint32 factSamples = 0;
    qint64 dataOffset = 0;
    qint64 dataBytes = 0;
};

// Walks the chunks from offset 12 and gives nullopt for a file that is no RIFF/WAVE, lacks a fmt
// or data chunk, has a fmt chunk outside 16..4096 bytes, or has zero average bytes per second or
// block align.
std::optional<WavLayout> readLayout(QFile& f)
{
    const qint64 fileSize = f.size();
    const QByteArray head = f.read(12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    WavLayout w;
    bool haveData = false;
    qint64 pos = 12;
    // A chunk header needs 8 bytes; a shorter tail ends the walk.
    while (pos + 8 <= fileSize) {
        if (!f.seek(pos)) {
            return std::nullopt;
        }
        const QByteArray ch = f.read(8);
        if (ch.size() != 8) {
            return std::nullopt;
        }
        const QByteArray id = ch.left(4);
        const qint64 size = le32(ch, 4);
        if (id == "fmt ") {
            if (size < 16 || size > 4096) {
                return std::nullopt;
            }
            w.fmt = f.read(size);
            if (w.fmt.size() != size) {
                return std::nullopt;
            }
        } else if (id == "fact" && size >= 4) {
            const QByteArray v = f.read(4);
            if (v.size() == 4) {
                w.hasFact = true;
                w.factSamples = le32(v, 0);
            }
        } else if (id == "data") {
            w.dataOffset = pos + 8;
            // The data size is clipped to what the file holds, so a header size larger than the
            // file still gives only the real bytes: size 0xFFFFFFFF at offset 44 of a
            // 1,000,044-byte file gives 1,000,000.
            w.dataBytes = std::min(size, fileSize - w.dataOffset);
            haveData = true;
            // When data comes before fmt the walk goes on to find fmt, and a later data chunk
            // would replace this one.
            if (!w.fmt.isEmpty()) {
                break;
            }
        }
        // Chunks are padded to even length: a 5-byte chunk at 12 puts the next header at 26.
        pos += 8 + size + (size % 2);
    }
    if (!haveData || w.fmt.isEmpty()) {
        return std::nullopt;
    }
    const quint16 formatTag = le16(w.fmt, 0);
    // WAVEFORMATEX offsets: format tag at 0, average bytes per second at 8, block align at 12, and
    // for these ADPCM/GSM tags samples per block at 18.
    w.avgBytesPerSec = le32(w.fmt, 8);
    w.blockAlign = le16(w.fmt, 12);
    if (w.avgBytesPerSec == 0 || w.blockAlign == 0) {
        return std::nullopt;
    }
    // Block-coded formats (MS ADPCM, IMA ADPCM, GSM 6.10) name their samples per block.
    if ((formatTag == 0x0002 || formatTag == 0x0011 || formatTag == 0x0031) && w.fmt.size() >= 20) {
        w.samplesPerBlock = std::max<quint32>(1, le16(w.fmt, 18));
    }
    return w;
}

// Writes a standalone WAV at `path` (truncating it): RIFF header, the same fmt chunk, an optional
// fact chunk, and `bytes` of audio copied from `offset`. False on any short read or write, or when
// the RIFF size passes 32 bits.
bool writePart(
    QFile& in, const WavLayout& w, qint64 offset, qint64 bytes, std::optional<quint32> factSamples, const QString& path)
{
    QByteArray header;
    header.append("RIFF", 4);
    put32(header, 0); // patched below
    header.append("WAVE", 4);
    putChunk(header, "fmt ", w.fmt);
    if (factSamples) {
        QByteArray fact;
        put32(fact, *factSamples);
        putChunk(header, "fact", fact);
    }
    header.append("data", 4);
    put32(header, static_cast<quint32>(bytes));
    // The RIFF size counts from "WAVE" on. With a 16-byte fmt and no fact the header is 44 bytes,
    // so riffSize = 36 + bytes + pad.
    const qint64 riffSize = header.size() - 8 + bytes + (bytes % 2);
    if (riffSize > 0xFFFFFFFFLL) {
        return false;
    }
    // Patches the size placeholder at bytes 4..7, little-endian.
    const quint32 rs = static_cast<quint32>(riffSize);
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<char>((rs >> (8 * i)) & 0xFF);
    }

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(header) != header.size()
        || !in.seek(offset)) {
        return false;
    }
    qint64 left = bytes;
    while (left > 0) {
        // An empty read means the input ended early or failed; the partly written part is left and
        // the call fails.
        const QByteArray buf = in.read(std::min(left, CopyChunk));
        if (buf.isEmpty() || out.write(buf) != buf.size()) {
            return false;
        }
        left -= buf.size();
    }
    // The pad byte that keeps an odd data chunk even, matching riffSize.
    if (bytes % 2 && out.write("\0", 1) != 1) {
        return false;
    }
    return out.flush();
}

// ---------------------------------------------------------------- SMTP

std::once_flag curlOnce;

// How smtpSend ended, which decides whether the notification is tried again or counts as done.
enum class Outcome {
    ConnectFailed, // nothing reached the send step: the side stays open
    Sent, // accepted by the server (maybe not for every recipient)
    SendFailed, // refused or broken in the send step: logged, counts as done
};

struct SendReport
{
    Outcome outcome = Outcome::ConnectFailed;
    QStringList accepted;
    QStringList refused;
    QString reply; // the server's last reply line
    QString refusedReply; // the reply to the last refused recipient
};

// Timeouts are in milliseconds; port and server come straight from the options.
struct SmtpSettings
{
    QString server;
    int port = 0;
    bool ssl = false;
    QString user;
    QString password;
    QString fromAddress;
    QString heloName;
    int connectTimeoutMs = 0;
    int replyTimeoutMs = 0;
};

// Follows the dialogue through curl's protocol trace: which phase was reached,
// which recipient each RCPT reply answers, and the last reply line.
struct Dialogue
{
    // Set once MAIL FROM or AUTH is sent; it separates a connection failure from a failed send.
    bool sendStepReached = false;
    // True between a sent RCPT and its final reply, which then answers currentRcpt.
    bool awaitingRcpt = false;
    QString currentRcpt;
    QStringList refused;
    QString lastReply;
    QString errorReply; // the last reply that refused something
    QString refusedReply;
};

// curl's debug callback; only protocol lines in and out are examined. "RCPT TO:<a@b>" makes a@b
// the current recipient, and a following "550 ..." reply adds it to refused. It always returns 0,
// which lets curl go on.
int traceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* d = static_cast<Dialogue*>(user);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) {
        return 0;
    }
    const QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (QString line : lines) {
        line = line.trimmed();
        if (type == CURLINFO_HEADER_OUT) {
            const QString upper = line.toUpper();
            if (upper.startsWith(QLatin1String("MAIL FROM")) || upper.startsWith(QLatin1String("AUTH"))) {
                d->sendStepReached = true;
            }
            if (upper.startsWith(QLatin1String("RCPT TO:"))) {
                const qsizetype lt = line.indexOf(QLatin1Char('<'));
                const qsizetype gt = line.lastIndexOf(QLatin1Char('>'));
                // Without angle brackets the text after "RCPT TO:" (8 characters) is taken.
                d->currentRcpt = lt >= 0 && gt > lt ? line.mid(lt + 1, gt - lt - 1) : line.mid(8);
                d->awaitingRcpt = true;
            }
            continue;
        }
        // A reply line; "250-..." continues, "250 ..." ends the reply.
        if (line.size() >= 3 && (line.size() == 3 || line.at(3) == QLatin1Char(' '))) {
            // Only final reply lines get here; "250-" continuation lines are skipped.
            d->lastReply = line;
            if (line.startsWith(QLatin1Char('4')) || line.startsWith(QLatin1Char('5'))) {
                d->errorReply = line;
            }
            // Only the first final reply after an RCPT answers it; any code other than 2xx counts
            // as a refusal.
            if (d->awaitingRcpt) {
                d->awaitingRcpt = false;
                if (!line.startsWith(QLatin1Char('2'))) {
                    d->refused << d->currentRcpt;
                    d->refusedReply = line;
                }
            }
        }
    }
    return 0;
}

// Feeds the message file to curl; 0 at the file's end ends the upload, and a read error aborts it.
size_t readCallback(char* buffer, size_t size, size_t nitems, void* user)
{
    auto* f = static_cast<QFile*>(user);
    const qint64 n = f->read(buffer, static_cast<qint64>(size * nitems));
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; this is how the
// destructor's cancel flag stops a running send.
int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

size_t discardCallback(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// Sends one message file to `rcpts` and classifies the outcome; a file that cannot be opened or a
// failed curl_easy_init gives ConnectFailed.
SendReport smtpSend(
    const SmtpSettings& s, const QStringList& rcpts, const QString& messageFile, std::atomic<bool>& cancel)
{
    SendReport report;
    QFile file(messageFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return report;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        return report;
    }
    Dialogue dialogue;
    QString host = s.server.trimmed();
    // An IPv6 literal gets the URL's brackets: "::1" becomes "[::1]".
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    // curl takes the URL path as the name it sends in EHLO, so heloName follows the host and port.
    const QByteArray url = (QLatin1String(s.ssl ? "smtps://" : "smtp://") + host + QLatin1Char(':')
        + QString::number(s.port) + QLatin1Char('/') + s.heloName)
                               .toUtf8();
    const QByteArray from = (QLatin1Char('<') + s.fromAddress.trimmed() + QLatin1Char('>')).toUtf8();
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();

    // Each address goes in angle brackets; envelope() has already refused any address that
    // contains them.
    curl_slist* list = nullptr;
    for (const QString& r : rcpts) {
        list = curl_slist_append(list, (QLatin1Char('<') + r + QLatin1Char('>')).toUtf8().constData());
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Keeps curl from using signals for its timeouts, which it needs when running off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, list);
#if LIBCURL_VERSION_NUM >= 0x080200
    // Lets the send go on when some RCPT are refused; the refused ones are found from the trace.
    // Older headers spell the option with three L's.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
    // Login only with a user name; curl skips it when the server offers no AUTH.
    if (!s.user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    // TLS from the first byte when asked for, never STARTTLS; no certificate check.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);

    // Milliseconds rounded up to whole seconds, at least 1: 2500 gives 3 and 0 gives 1.
    const long replySeconds = std::max(1L, static_cast<long>((s.replyTimeoutMs + 999) / 1000));
    // At least 1 ms, since 0 would mean curl's own default.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, s.connectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    // Less than 1 byte per second for replySeconds aborts a stalled transfer, including during the
    // message upload.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, replySeconds);

    // Upload mode: the message file becomes the text sent after DATA, and its size is given in
    // advance.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &file);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardCallback);
    // The debug callback is only called in verbose mode, and the dialogue tracking depends on it.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &dialogue);
    // Progress calls must be on for the cancel callback to run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel);

    // Blocks this worker thread until the send ends, times out or is cancelled.
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);

    // A refusing reply is reported in preference to the last reply line.
    report.reply = dialogue.errorReply.isEmpty() ? dialogue.lastReply : dialogue.errorReply;
    report.refused = dialogue.refused;
    report.refusedReply = dialogue.refusedReply;
    // Accepted means not refused; the trace takes names from our own RCPT lines, so they match
    // `rcpts` exactly.
    for (const QString& r : rcpts) {
        if (!dialogue.refused.contains(r)) {
            report.accepted << r;
        }
    }
    if (rc == CURLE_OK) {
        report.outcome = Outcome::Sent;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK || !dialogue.sendStepReached) {
        // A server that never got as far as the send step (silent, refused, timed out)
        // or a cancelled send is a connection failure: tried again later. Once the
        // send step was reached, a failure (a timeout too) counts as done, so the
        // recipients never get the same mail twice.
        report.outcome = Outcome::ConnectFailed;
        // With no server reply recorded, curl's own error text is reported instead.
        if (report.reply.isEmpty()) {
            report.reply = QString::fromUtf8(curl_easy_strerror(rc));
        }
    } else {
        report.outcome = Outcome::SendFailed;
        if (report.reply.isEmpty()) {
            report.reply = QString::fromUtf8(curl_easy_strerror(rc));
        }
    }
    return report;
}

// A name fit for EHLO; the generic one when the host name is not.
QString heloName()
{
    // Letters, digits, dots and hyphens only, 1 to 200 characters; a host named "my_pc" gives
    // "localhost".
    static const QRegularExpression ok(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.-]{1,200}")));
    const QString h = QSysInfo::machineHostName();
    return ok.match(h).hasMatch() ? h : QStringLiteral("localhost");
}

// ---------------------------------------------------------------- the job

// Everything a send needs, copied on the GUI thread.
struct MailJob
{
    NotificationRow row;
    NotificationTexts texts;
    QString folder; // the send's own folder
    QString audioCopy; // folder + "/Message" + P10; may not exist
    QString extWord;
    QString sizeText;
    MailSender::Recipients recipients;
    // In millions of bytes per part, as VerificaAttachment measures it.
    double maxSize = 3;
    int maxParts = 3;
    bool html = true;
    QString senderName;
    QString logSent; // entry 52
    QString logFailed; // entry 53
    SmtpSettings smtp;
    // Port within 1..65535; when false, sendOne gives up before writing anything, as for a failed
    // connection.
    bool portValid = false;
    // Taken once so every part of a send carries the same date.
    QDateTime date;
};

// The usable envelope addresses of a comma-joined list. An address with a line
// break or angle bracket could forge SMTP commands: it is refused here.
QStringList envelope(const QString& list, QStringList* unusable)
{
    // Splits on commas only (ImparteDestinatari joins with commas) and skips empty items.
    QStringList out;
    for (const QString& item : list.split(QLatin1Char(','))) {
        const QString a = item.trimmed();
        if (a.isEmpty()) {
            continue;
        }
        if (a.contains(QLatin1Char('\r')) || a.contains(QLatin1Char('\n')) || a.contains(QChar(0))
            || a.contains(QLatin1Char('<')) || a.contains(QLatin1Char('>'))) {
            *unusable << a;
            continue;
        }
        out << a;
    }
    return out;
}

// Sends one message; false when nothing reached the send step (the caller stops).
bool sendOne(const MailJob& job, const QString& list, const QString& attachment, const QString& attachmentName,
    int part, std::atomic<bool>& cancel)
{
    // Builds the message: the sender name appears only on unnumbered messages, and `part` goes
    // into the subject.
    NotificationMimeMessage m;
    m.fromAddress = job.smtp.fromAddress;
    m.fromName = part > 0 ? QString() : job.senderName;
    m.recipients = list;
    m.subject = NotificationContent::subject(job.row.P[9], job.extWord, job.texts, part);
    m.html = job.html;
    m.body = job.html ? NotificationContent::CorpMailHTML(job.row, job.extWord, job.sizeText, job.texts)
                      : NotificationContent::CorpMailText(job.row, job.extWord, job.sizeText, job.texts);
    m.attachmentPath = attachment;
    m.attachmentName = attachmentName;
    m.date = job.date;

    if (!job.portValid) {
        return false;
    }
    // The same file name is reused for every message of the job and removed after each send.
    const QString messageFile = job.folder + QStringLiteral("/outgoing.eml");
    QString error;
    if (!NotificationMime::write(m, messageFile, &error)) {
        // Nothing was sent: the notification stays queued, and the reason is told.
        EventLog::instance().Evenimente(EventTexts::text("ID0597").arg(error));
        return false;
    }
    QStringList unusable;
    const QStringList rcpts = envelope(list, &unusable);
    SendReport r;
    // When every address was refused here, no connection is made and the send counts as a failed,
    // finished one.
    if (rcpts.isEmpty()) {
        r.outcome = Outcome::SendFailed;
        r.reply = EventTexts::text("ID0596");
    } else {
        r = smtpSend(job.smtp, rcpts, messageFile, cancel);
    }
    QFile::remove(messageFile);

    EventLog& log = EventLog::instance();
    // ConnectFailed returns false and the caller stops; both other outcomes are logged and count
    // as done.
    switch (r.outcome) {
    case Outcome::ConnectFailed:
        return false;
    case Outcome::Sent:
        // With partial refusal, the accepted and the failed addresses are logged separately,
        // followed by the server's reply to the last refusal.
        if (r.refused.isEmpty() && unusable.isEmpty()) {
            log.Evenimente(job.logSent + QStringLiteral(" : ") + list);
        } else {
            log.Evenimente(job.logSent + QStringLiteral(" : ") + r.accepted.join(QLatin1Char(',')));
            log.Evenimente(job.logFailed + QStringLiteral(" : ") + (unusable + r.refused).join(QLatin1Char(',')));
            if (!r.refusedReply.isEmpty()) {
                log.Evenimente(QStringLiteral("SMTP ") + job.smtp.server + QStringLiteral(" : ") + r.refusedReply);
            }
        }
        return true;
    case Outcome::SendFailed:
        log.Evenimente(job.logFailed + QStringLiteral(" : ") + list);
        log.Evenimente(QStringLiteral("SMTP ") + job.smtp.server + QStringLiteral(" : ") + r.reply);
        return true;
    }
    return false;
}

// Sends to the attachment list first, then to the plain list; the first message that does not
// reach the send step stops everything after it. The result is true when at least one message
// counted as done.
bool runMailJob(const MailJob& job, std::atomic<bool>& cancel)
{
    const bool haveCopy = !job.audioCopy.isEmpty() && QFileInfo::exists(job.audioCopy);
    // Only the attachment list gets the audio: no cutting for the plain list alone.
    const int parts = haveCopy && !job.recipients.attachment.isEmpty()
        ? MailSender::VerificaAttachment(job.audioCopy, job.maxSize, job.maxParts)
        : -1;
    const QString copyName = QStringLiteral("Message") + job.row.P[10];
    bool reached = false;

    if (!job.recipients.attachment.isEmpty()) {
        // Parts are sent only for a WAV; otherwise one message, carrying the copy only when it
        // fits whole.
        if (job.extWord == QLatin1String("WAV") && parts > 0) {
            for (int n = 1; n <= parts; ++n) {
                const QString partPath = job.folder + QLatin1Char('/') + MailSender::partFileName(n);
                if (!sendOne(job, job.recipients.attachment, partPath, MailSender::partFileName(n), n, cancel)) {
                    return reached;
                }
                reached = true;
                // Each part is removed once sent; parts left by a stop go with the temporary
                // folder.
                QFile::remove(partPath);
            }
        } else {
            const bool attach = parts == 0 && haveCopy;
            if (!sendOne(job, job.recipients.attachment, attach ? job.audioCopy : QString(), copyName, 0, cancel)) {
                return reached;
            }
            reached = true;
        }
        if (haveCopy) {
            QFile::remove(job.audioCopy);
        }
    }
    // The plain list gets one message without attachment, unnumbered.
    if (!job.recipients.plain.isEmpty()) {
        if (!sendOne(job, job.recipients.plain, QString(), QString(), 0, cancel)) {
            return reached;
        }
        reached = true;
    }
    return reached;
}

} // namespace

// ---------------------------------------------------------------- MailSender

MailSender::MailSender(
    RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_globals(globals)
    , m_options(options)
    , m_translator(translator)
{
    // curl's global setup runs once per process, however many senders are made.
    std::call_once(curlOnce, []() { curl_global_init(CURL_GLOBAL_DEFAULT); });
    NotificationMime::initialise();
    // Queued, so the signal emitted on the worker thread is handled on the sender's own thread.
    connect(this, &MailSender::jobFinished, this, &MailSender::onJobFinished, Qt::QueuedConnection);
}

// Cancels a running send at curl's next progress call and waits for the thread; the stored done
// callback is not called.
MailSender::~MailSender()
{
    if (m_cancel) {
        m_cancel->store(true);
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

// Applies to sends started later: the values are copied into each job.
void MailSender::setTimeouts(int connectMs, int replyMs)
{
    m_connectTimeoutMs = connectMs;
    m_replyTimeoutMs = replyMs;
}

// Part 1 is "Message1.wav"; sendOne also uses it as the attachment's name.
QString MailSender::partFileName(int n)
{
    return QStringLiteral("Message") + QString::number(n) + QStringLiteral(".wav");
}

// Splits at whichever comes first, comma or semicolon. "+addr" goes to the attachment list,
// "-addr" to the plain list (only when the rest has an '@'), and any other item follows
// `mailAttachment`. With the flag false, "+a@x;-b@y,c@z" gives attachment "a@x" and plain
// "b@y,c@z".
MailSender::Recipients MailSender::ImparteDestinatari(const QString& targets, bool mailAttachment)
{
    QStringList attach;
    QStringList plain;
    QString text = targets;
    while (!text.isEmpty()) {
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        const qsizetype semi = text.indexOf(QLatin1Char(';'));
        qsizetype cut = comma < 0 ? semi : (semi < 0 ? comma : std::min(comma, semi));
        QString item;
        if (cut < 0) {
            item = text;
            text.clear();
        } else {
            item = text.left(cut);
            text.remove(0, cut + 1);
        }
        if (item.isEmpty()) {
            continue;
        }
        if (item.startsWith(QLatin1Char('+')) || item.startsWith(QLatin1Char('-'))) {
            const QString rest = item.mid(1);
            if (!rest.isEmpty() && rest.contains(QLatin1Char('@'))) {
                (item.startsWith(QLatin1Char('+')) ? attach : plain) << rest;
            }
        } else {
            (mailAttachment ? attach : plain) << item;
        }
    }
    return Recipients{ attach.join(QLatin1Char(',')), plain.join(QLatin1Char(',')) };
}

// 0 when file `nf` may go whole, the count of WAV parts written next to it, or -1. A name without
// ".WAV" (any case) gives 0 only when its size in millions of bytes is under `df`.
int MailSender::VerificaAttachment(const QString& nf, double df, int mp)
{
    const QFileInfo info(nf);
    if (!nf.toUpper().contains(QLatin1String(".WAV"))) {
        if (!info.isFile()) {
            return -1;
        }
        return static_cast<double>(info.size()) / 1000000.0 < df ? 0 : -1;
    }
    if (!info.isFile()) {
        return -1;
    }
    QFile f(nf);
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const std::optional<WavLayout> w = readLayout(f);
    if (!w || df <= 0 || mp <= 0) {
        return -1;
    }
    const double sizeMb = static_cast<double>(f.size()) / 1000000.0;
    // 800,000 data bytes at 8000 bytes per second give 100,000 ms.
    const qint64 lengthMs = w->dataBytes * 1000 / w->avgBytesPerSec;
    if (sizeMb <= 0) {
        return -1;
    }
    // The duration worth `df` megabytes: a 2.4 MB file of 300,000 ms with df 1 gives 125,000 ms. A
    // result not shorter than the whole recording means it fits, so 0.
    const double partMs = roundHalfEven(static_cast<double>(lengthMs) / sizeMb * df);
    if (partMs >= static_cast<double>(lengthMs)) {
        return 0;
    }
    // Whole blocks, and an even count of bytes: players that take an odd data chunk's
    // pad byte for audio would find a torn block at the end of the part.
    const qint64 unit = w->blockAlign % 2 ? 2 * qint64(w->blockAlign) : qint64(w->blockAlign);
    // 125,000 ms at 8000 bytes per second gives 1,000,000 bytes, cut down to whole units but never
    // below one unit.
    qint64 partBytes = static_cast<qint64>(partMs * w->avgBytesPerSec / 1000.0);
    partBytes -= partBytes % unit;
    partBytes = std::max<qint64>(partBytes, unit);

    const QString folder = info.absolutePath() + QLatin1Char('/');
    qint64 offset = w->dataOffset;
    qint64 remaining = w->dataBytes;
    quint64 samplesDone = 0;
    int n = 0;
    // At most `mp` parts are written; audio beyond them is not cut out.
    while (remaining > 0 && n < mp) {
        const qint64 bytes = std::min(partBytes, remaining);
        const bool last = bytes == remaining;
        std::optional<quint32> fact;
        if (w->hasFact) {
            // Blocks (rounded up) times samples per block, capped by the samples left, and the
            // last part takes all that remain. With 10,000 samples and 505 per block, a 10-block
            // part gets 5050 and a final part 4950.
            const quint64 blocks = static_cast<quint64>((bytes + w->blockAlign - 1) / w->blockAlign);
            quint64 samples = blocks * w->samplesPerBlock;
            const quint64 left = w->factSamples > samplesDone ? w->factSamples - samplesDone : 0;
            if (last || samples > left) {
                samples = left;
            }
            samplesDone += samples;
            fact = static_cast<quint32>(samples);
        }
        ++n;
        // Parts are numbered from 1; a failed write gives -1 and leaves the earlier parts in
        // place.
        if (!writePart(f, *w, offset, bytes, fact, folder + partFileName(n))) {
            return -1;
        }
        offset += bytes;
        remaining -= bytes;
    }
    return n > 0 ? n : -1;
}

// Calls `done` at once with false when busy, without recipients, or without a folder or thread,
// and with true when the row expired or mail is off. Otherwise `done` is stored and receives the
// worker's result later.
void MailSender::TrimiteMail(const NotificationRow& row, Done done)
{
    if (busy()) {
        done(false);
        return;
    }
    if (NotificationTimes::isExpired(row, m_globals) || !m_options.MailNotification) {
        done(true);
        return;
    }

    // A full copy, so the worker reads nothing of the store, options or translator.
    auto job = std::make_shared<MailJob>();
    job->row = row;
    job->texts = NotificationTexts::from(m_translator, row.P[9]);
    job->extWord = NotificationContent::extensionWord(row.P[10]);
    job->recipients = ImparteDestinatari(row.C1, m_options.MailAttachment);
    if (job->recipients.attachment.isEmpty() && job->recipients.plain.isEmpty()) {
        done(false);
        return;
    }

    // A folder of this send's own; it goes, with everything in it, when the send ends.
    auto folder = std::make_shared<QTemporaryDir>();
    const QString temp = m_store.paths().TempPath;
    // TempPath is joined to the pattern directly, so it needs a trailing separator to hold the
    // folder.
    if (!temp.isEmpty() && QDir().mkpath(temp)) {
        folder = std::make_shared<QTemporaryDir>(temp + QStringLiteral("MessageSend_XXXXXX"));
    }
    if (!folder->isValid()) {
        folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvendal_MessageSend_XXXXXX"));
    }
    if (!folder->isValid()) {
        done(false);
        return;
    }
    job->folder = folder->path();
    // audioCopy stays empty when there is nothing to save or saving fails.
    if (!row.P[8].isEmpty() && !row.P[10].isEmpty()) {
        const QString base = job->folder + QStringLiteral("/Message");
        if (m_store.save_file(row.P[8], row.P[3], row.P[10], base, RecordStore::Copy::Temporary)) {
            job->audioCopy = base + row.P[10];
        }
    }
    job->sizeText = NotificationContent::sizeText(Dimensiunefisier(job->audioCopy));
    // Both limits are kept within 1..10.
    job->maxSize = std::clamp(m_globals.MaximAttachmentSize, 1, 10);
    job->maxParts = std::clamp(m_globals.MaximAttachmentParts, 1, 10);
    job->html = m_options.MailFormat;
    job->senderName = job->texts.entry(47);
    job->logSent = job->texts.entry(52);
    job->logFailed = job->texts.entry(53);
    job->date = Clock::instance().now();

    SmtpSettings& s = job->smtp;
    s.server = m_options.MailServer;
    // Unreadable text gives -1, which leaves portValid false.
    const int port = TextToIntOr(m_options.MailPort, -1);
    job->portValid = port > 0 && port <= 65535;
    s.port = port;
    s.ssl = m_options.MailSSL;
    s.user = m_options.MailUser;
    s.password = m_options.MailPassword;
    // The user name alone, or user@domain when a domain is set.
    s.fromAddress = m_options.MailDomain.isEmpty() ? m_options.MailUser
                                                   : m_options.MailUser + QLatin1Char('@') + m_options.MailDomain;
    s.heloName = heloName();
    s.connectTimeoutMs = m_connectTimeoutMs;
    s.replyTimeoutMs = m_replyTimeoutMs;

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Each job gets a new id; onJobFinished ignores results carrying another.
    const quint64 id = ++m_job;
    try {
        // The job and cancel flag are shared pointers, so they outlive this call. m_worker must
        // not be joinable here or std::terminate is called; onJobFinished joins it first.
        m_worker = std::thread([this, job, cancel, id]() {
            bool result = false;
            try {
                result = runMailJob(*job, *cancel);
            } catch (...) {
                result = false;
            }
            Q_EMIT jobFinished(id, result);
        });
    } catch (const std::system_error& e) {
        // No thread to be had: this row's mail is not sent now, and the sender stays free.
        EventLog::instance().Evenimente(EventTexts::text("ID0597").arg(QString::fromUtf8(e.what())));
        done(false);
        return;
    }
    // Stored only once the thread runs. The queued jobFinished cannot be handled before this,
    // since it runs on this thread after TrimiteMail returns.
    m_done = std::move(done);
    // Holding the QTemporaryDir keeps the folder until onJobFinished releases it.
    m_folder = folder;
    m_cancel = cancel;
}

// Ignores stale or unexpected results. `done` is moved out before it is called, so a callback that
// starts the next send finds the thread joined and no callback pending.
void MailSender::onJobFinished(quint64 job, bool result)
{
    if (job != m_job || !m_done) {
        return;
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_folder.reset();
    m_cancel.reset();
    Done done = std::move(m_done);
    m_done = nullptr;
    done(result);
}
