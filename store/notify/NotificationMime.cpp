// GLib's headers use the word `signals`, which Qt defines as a macro: GMime comes
// before every Qt header of this file.
#include <gmime/gmime.h>

#include <fcntl.h>

#include "EventTexts.h"
#include "NotificationMime.h"

#include <QFile>
#include <mutex>

namespace NotificationMime {

namespace {

    // Drops a GObject reference when the scope ends.
    template <typename T>
    struct Ref
    {
        // Holds one GObject reference; copying is deleted so two wrappers never drop the same
        // reference.
        T* p = nullptr;
        explicit Ref(T* ptr = nullptr)
            : p(ptr)
        {
        }
        ~Ref()
        {
            // A failed constructor call, such as a file that would not open, leaves null here and
            // there is nothing to drop.
            if (p) {
                g_object_unref(p);
            }
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        T* get() const { return p; }
    };

    // The domain the Message-ID is made under: the sender's, else a fixed one.
    QByteArray idDomain(const QString& fromAddress)
    {
        // The text after the last '@' is used, trimmed.
        const qsizetype at = fromAddress.lastIndexOf(QLatin1Char('@'));
        QByteArray domain = at >= 0 ? fromAddress.mid(at + 1).trimmed().toUtf8() : QByteArray();
        // Any character outside ASCII letters, digits, '.' and '-' discards the whole domain. That
        // includes a space, an underscore or any byte of a non-ASCII letter.
        for (char c : domain) {
            const bool ok
                = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!ok) {
                domain.clear();
                break;
            }
        }
        // No '@', nothing after it, or one rejected character all give the fixed domain.
        return domain.isEmpty() ? QByteArrayLiteral("orvendal.localdomain") : domain;
    }

    // Header values never carry line breaks of their own.
    QByteArray headerText(const QString& s)
    {
        // CR and LF each become one space, so "a\r\nb" gives "a  b" and a value can never begin a
        // new header line.
        QString t = s;
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return t.toUtf8();
    }

} // namespace

void initialise()
{
    // call_once makes g_mime_init run once per process, however many threads reach write.
    static std::once_flag once;
    std::call_once(once, []() { g_mime_init(); });
}

bool write(const NotificationMimeMessage& m, const QString& outputPath, QString* error)
{
    initialise();
    // The error text is stored only when a pointer was given; the lambda always returns false so
    // each failure path can return it directly.
    auto failed = [&](const QString& what) {
        if (error) {
            *error = what;
        }
        return false;
    };

    Ref<GMimeMessage> message(g_mime_message_new(TRUE));
    const QByteArray fromName = headerText(m.fromName);
    const QByteArray fromAddress = headerText(m.fromAddress).trimmed();
    // An empty name passes null, so the From header holds the address alone.
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM,
        fromName.isEmpty() ? nullptr : fromName.constData(), fromAddress.constData());

    const QByteArray recipients = headerText(m.recipients);
    // A recipient text that does not parse adds no To addresses, and the message is still written.
    if (InternetAddressList* list = internet_address_list_parse(nullptr, recipients.constData())) {
        internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), list);
        // Only this function's reference to the parsed list is dropped once its addresses are
        // appended.
        g_object_unref(list);
    }

    // The UTF-8 charset is named so GMime can encode the subject when it is not plain ASCII.
    g_mime_message_set_subject(message.get(), headerText(m.subject).constData(), "utf-8");

    // An invalid date sets no date here; a valid one is taken in the machine's local time zone.
    if (m.date.isValid()) {
        GDateTime* date = g_date_time_new_from_unix_local(m.date.toSecsSinceEpoch());
        if (date) {
            g_mime_message_set_date(message.get(), date);
            g_date_time_unref(date);
        }
    }
    char* id = g_mime_utils_generate_message_id(idDomain(m.fromAddress).constData());
    g_mime_message_set_message_id(message.get(), id);
    // The generated id is set first and only then freed.
    g_free(id);

    // The text part: UTF-8 bytes as given, base64 so every byte (CR LF included)
    // arrives unchanged.
    Ref<GMimeTextPart> text(g_mime_text_part_new_with_subtype(m.html ? "html" : "plain"));
    {
        const QByteArray bytes = m.body.toUtf8();
        Ref<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
        Ref<GMimeDataWrapper> content(
            g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(GMIME_PART(text.get()), content.get());
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset", "utf-8");
        // Base64 is set explicitly after the content, so the encoding is not left to depend on the
        // text.
        g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_BASE64);
    }

    // Without an attachment path, the text part alone is the message body and no multipart is
    // built.
    if (m.attachmentPath.isEmpty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
    } else {
        GError* err = nullptr;
        Ref<GMimeStream> file(
            g_mime_stream_fs_open(QFile::encodeName(m.attachmentPath).constData(), O_RDONLY, 0, &err));
        if (!file.get()) {
            // A missing GError falls back to the ID0795 text; in both cases the reason is
            // formatted into ID0796.
            const QString why = err ? QString::fromUtf8(err->message) : EventTexts::text("ID0795");
            if (err) {
                g_error_free(err);
            }
            return failed(EventTexts::text("ID0796").arg(why));
        }
        // The type follows the name the recipient sees, not the path: "msg.WAV" gives audio/wav,
        // and anything else gives application/octet-stream.
        const bool wav = m.attachmentName.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
        Ref<GMimePart> attachment(
            wav ? g_mime_part_new_with_type("audio", "wav") : g_mime_part_new_with_type("application", "octet-stream"));
        Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(file.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(attachment.get(), content.get());
        g_mime_object_set_disposition(GMIME_OBJECT(attachment.get()), "attachment");
        g_mime_part_set_filename(attachment.get(), headerText(m.attachmentName).constData());
        g_mime_part_set_content_encoding(attachment.get(), GMIME_CONTENT_ENCODING_BASE64);

        Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        // The attachment is added before the text part, so it comes first in the multipart/mixed
        // body.
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachment.get()));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GError* err = nullptr;
    Ref<GMimeStream> out(
        g_mime_stream_fs_open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600, &err));
    if (!out.get()) {
        const QString why = err ? QString::fromUtf8(err->message) : EventTexts::text("ID0797");
        if (err) {
            g_error_free(err);
        }
        return failed(EventTexts::text("ID0798").arg(why));
    }
    GMimeFormatOptions* options = g_mime_format_options_new();
    // DOS newline format writes every line end as CR LF.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, out.get());
    g_mime_format_options_free(options);
    // The flush is checked separately, so bytes left unwritten in the stream's buffer also fail
    // the write with ID0798.
    const bool flushed = g_mime_stream_flush(out.get()) == 0;
    if (written < 0 || !flushed) {
        return failed(EventTexts::text("ID0798").arg(EventTexts::text("ID0708")));
    }
    return true;
}

} // namespace NotificationMime
