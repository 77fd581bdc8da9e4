// GMime (through GLib) must come before any Qt header: GLib uses the word
// `signals`, which Qt defines as a macro.
#include <gmime/gmime.h>

#include <fcntl.h>
#include <unistd.h>

#include "EventTexts.h"
#include "ReceivedMail.h"
#include "SafeFile.h"
#include "SystemReason.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// GMime is set up once per process, before the first parse; call_once makes each later load cheap
// and keeps two first calls from setting it up twice.
void initMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Gathers what the parser's warning callback reports during one parse. load checks truncated
// before hostile, so a mail with both is reported as truncated.
struct ParserIssues
{
    bool truncated = false;
    bool hostile = false;
};

// Turns parser warnings into the two flags; every other warning code is ignored and the mail still
// loads. userData is the ParserIssues on load's stack, valid only while the message is being
// constructed.
void onParserWarning(gint64, GMimeParserWarning code, const gchar*, gpointer userData)
{
    auto* issues = static_cast<ParserIssues*>(userData);
    if (code == GMIME_WARN_TRUNCATED_MESSAGE) {
        issues->truncated = true;
    } else if (code == GMIME_CRIT_NESTING_OVERFLOW || code == GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT) {
        issues->hostile = true;
    }
}

// A null from GMime becomes a null QString, so callers test isEmpty() instead of handling a null
// pointer.
QString fromGmime(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// A leaf part counts as an attachment when it carries a file name, even if it is marked inline, or
// when GMime calls it one. Multiparts and embedded messages never count.
bool isAttachment(GMimeObject* object)
{
    if (!GMIME_IS_PART(object)) {
        return false;
    }
    GMimePart* part = GMIME_PART(object);
    return g_mime_part_get_filename(part) != nullptr || g_mime_part_is_attachment(part);
}

// Walks depth-first in the mail's own order, so part indices follow the mail. For example,
// mixed[text, alternative[plain, html], a.wav] gives text, plain, html and a.wav at indices 0 to
// 3.
void collectLeaves(GMimeObject* object, std::vector<GMimeObject*>& out)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            collectLeaves(g_mime_multipart_get_part(multipart, i), out);
        }
    } else if (GMIME_IS_PART(object)) {
        out.push_back(object);
    }
    // Embedded messages (message/rfc822) are neither body nor audio here.
}

// True when the base64 text of `content` ends in the middle of a 4-character
// group, which is what a transfer cut off inside an attachment leaves behind.
bool base64Truncated(GMimeDataWrapper* content)
{
    if (g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_BASE64) {
        return false;
    }
    GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
    // A content stream that is missing or cannot be rewound is not judged truncated.
    if (!stream || g_mime_stream_reset(stream) == -1) {
        return false;
    }
    // Only alphabet characters and '=' are counted, so line breaks and spaces do not matter. For
    // example, 1000 symbols pass (1000 % 4 == 0), while 1002 symbols leave 2 over and count as
    // truncated.
    qint64 symbols = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
                || c == '=') {
                ++symbols;
            }
        }
    }
    // Rewound again so that later decoding by text() or saveAttachment() reads from the start.
    g_mime_stream_reset(stream);
    return symbols % 4 != 0;
}

// Decodes the part's transfer encoding into a memory stream and copies the bytes out before the
// stream is released. Missing content or a failed write gives an empty array.
QByteArray decodedBytes(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) {
        return QByteArray();
    }
    GMimeStream* mem = g_mime_stream_mem_new();
    QByteArray bytes;
    if (g_mime_data_wrapper_write_to_stream(content, mem) >= 0) {
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        if (array) {
            bytes = QByteArray(reinterpret_cast<const char*>(array->data), static_cast<qsizetype>(array->len));
        }
    }
    g_object_unref(mem);
    return bytes;
}

// The first mailbox of the list; groups are opened, so "team: 305@x;" names 305.
QString firstMailbox(InternetAddressList* list)
{
    // A null list counts as empty.
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            return fromGmime(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // A group with no mailbox is skipped, and the search goes on with the next address of
            // the outer list.
            const QString inGroup = firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
            if (!inGroup.isEmpty()) {
                return inGroup;
            }
        }
    }
    return QString();
}

} // namespace

// Owns the one reference to the parsed message. The pointers in parts stay valid only while
// message does.
struct ReceivedMail::Private
{
    GMimeMessage* message = nullptr;
    std::vector<GMimeObject*> parts; // borrowed from `message`
    QString error;

    ~Private()
    {
        if (message) {
            g_object_unref(message);
        }
    }
};

ReceivedMail::ReceivedMail()
    : d(std::make_unique<Private>())
{
}

ReceivedMail::~ReceivedMail() = default;

bool ReceivedMail::load(const QString& path)
{
    initMime();
    // Each load starts from a fresh state, so an earlier mail's parts and error never carry over.
    // The old message is released by Private's destructor.
    d = std::make_unique<Private>();

    QString why;
    // On failure, why holds SafeFile's reason, for example a link or a file that is not regular.
    const int fd = SafeFile::openForReading(path, &why);
    if (fd < 0) {
        d->error = why;
        return false;
    }
    // From here on, the fd stream closes the descriptor, so load must not close fd itself.
    GMimeStream* stream = g_mime_stream_fs_new(fd); // owns the descriptor
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser keeps its own reference to the stream, so only load's reference is dropped here.
    g_object_unref(stream);
    GMimeParserOptions* options = g_mime_parser_options_new();
    ParserIssues issues;
    g_mime_parser_options_set_warning_callback(options, onParserWarning, &issues);
    GMimeMessage* message = g_mime_parser_construct_message(parser, options);
    g_mime_parser_options_free(options);
    g_object_unref(parser);

    if (!message) {
        d->error = EventTexts::text("ID0703");
        return false;
    }
    // The message is kept even when load then fails, so firstRecipient() and date() still answer.
    // partCount() stays 0 in that case.
    d->message = message;
    if (issues.truncated) {
        d->error = EventTexts::text("ID0704");
        return false;
    }
    if (issues.hostile) {
        d->error = EventTexts::text("ID0705");
        return false;
    }

    // A single-part mail contributes a part only when that part is an attachment, so a plain
    // text-only mail has no parts.
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body && GMIME_IS_MULTIPART(body)) {
        collectLeaves(body, d->parts);
    } else if (body && isAttachment(body)) {
        d->parts.push_back(body);
    }
    // Only base64 attachments can fail this check. The first cut-off attachment fails the whole
    // load with ID0706.
    for (GMimeObject* object : d->parts) {
        if (!isAttachment(object)) {
            continue;
        }
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content && base64Truncated(content)) {
            d->error = EventTexts::text("ID0706");
            return false;
        }
    }
    return true;
}

QString ReceivedMail::error() const { return d->error; }

QString ReceivedMail::firstRecipient() const
{
    if (!d->message) {
        return QString();
    }
    return firstMailbox(g_mime_message_get_addresses(d->message, GMIME_ADDRESS_TYPE_TO));
}

QDateTime ReceivedMail::date() const
{
    if (!d->message) {
        return QDateTime();
    }
    GDateTime* date = g_mime_message_get_date(d->message);
    if (!date) {
        return QDateTime();
    }
    // The date passes through whole Unix seconds, so any sub-second part is dropped; the QDateTime
    // is in local time.
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
}

int ReceivedMail::partCount() const { return static_cast<int>(d->parts.size()); }

// An index out of range gives a default Part.
ReceivedMail::Part ReceivedMail::part(int index) const
{
    Part result;
    if (index < 0 || index >= partCount()) {
        return result;
    }
    GMimeObject* object = d->parts[static_cast<size_t>(index)];
    result.attachment = isAttachment(object);
    result.fileName = fromGmime(g_mime_part_get_filename(GMIME_PART(object)));
    return result;
}

// Attachments give an empty string. Text parts are converted by GMime according to their charset;
// any other part's decoded bytes are read as UTF-8.
QString ReceivedMail::text(int index) const
{
    if (index < 0 || index >= partCount()) {
        return QString();
    }
    GMimeObject* object = d->parts[static_cast<size_t>(index)];
    if (isAttachment(object)) {
        return QString();
    }
    if (GMIME_IS_TEXT_PART(object)) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
        if (text) {
            const QString result = QString::fromUtf8(text);
            g_free(text);
            return result;
        }
    }
    return QString::fromUtf8(decodedBytes(GMIME_PART(object)));
}

// error is optional; it is set only on failure.
bool ReceivedMail::saveAttachment(int index, const QString& path, QString* error) const
{
    auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (index < 0 || index >= partCount() || !isAttachment(d->parts[static_cast<size_t>(index)])) {
        return fail(EventTexts::text("ID0707"));
    }
    GMimePart* part = GMIME_PART(d->parts[static_cast<size_t>(index)]);
    // Whatever has the name goes first (a link itself, never what it points to)
    // and the file is made anew: the attachment is never written through a link
    // or into a file that has another name as well.
    const QByteArray name = QFile::encodeName(path);
    // unlink removes a link itself rather than its target; a name that is not there yet (ENOENT)
    // is fine.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        return fail(SystemReason::ofErrno(errno));
    }
    // O_EXCL with O_NOFOLLOW makes the open fail, instead of writing through, when a file or link
    // appears under the name after the unlink.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(SystemReason::ofErrno(errno));
    }
    GMimeStream* out = g_mime_stream_fs_new(fd); // owns the descriptor
    bool ok = true;
    if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
        ok = g_mime_data_wrapper_write_to_stream(content, out) >= 0;
    }
    // Flush and close are checked even after a failed write, and "&& ok" keeps any earlier
    // failure; a failure in any of the three gives ID0708. A part without content yields an empty
    // file.
    ok = g_mime_stream_flush(out) == 0 && ok;
    ok = g_mime_stream_close(out) == 0 && ok;
    g_object_unref(out);
    return ok ? true : fail(EventTexts::text("ID0708"));
}
