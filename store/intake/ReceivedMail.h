#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

// One received-mail file read with the MIME parser. The parser's types stay in
// the .cpp, so this header is safe to include beside Qt's (GLib and Qt disagree
// on the word `signals`).
//
// The parts are the leaves of the message's top multipart, in order; a message
// that is no multipart has no parts, unless its single body is itself a named
// attachment. A part is an attachment when it carries a file name or the
// "attachment" disposition; any other part is body text.
//
// load() refuses a file that is no message, one whose multipart ends before its
// closing boundary (a cut-off transfer) and one whose base64 attachment stops in
// the middle of a quantum, so a truncated voice file is never taken for a whole one.
//
// Not thread-safe; one object per file.
class ReceivedMail
{
public:
    struct Part
    {
        bool attachment = false;
        QString fileName; // as written in the message, decoded; may be empty
    };

    ReceivedMail();
    ~ReceivedMail();
    ReceivedMail(const ReceivedMail&) = delete;
    ReceivedMail& operator=(const ReceivedMail&) = delete;

    // Parses `path`. False, with error(), when the file cannot be read, is a
    // link or anything but a regular file of one name (SafeFile), or is no
    // usable message; nothing else is valid then.
    bool load(const QString& path);
    QString error() const;

    // The address of the first "To" mailbox as written ("305@pbx.local", or "305"
    // when it has no domain); empty when the message names none.
    QString firstRecipient() const;
    // The Date header in local time; invalid when missing or unreadable.
    QDateTime date() const;

    int partCount() const;
    Part part(int index) const;
    // The decoded text of a body part (charset converted); empty for an attachment.
    QString text(int index) const;
    // Writes the decoded content of an attachment to a new file `path`; whatever
    // had that name is removed first (a link itself, not its target). False, with
    // `error`, when it cannot be written completely.
    bool saveAttachment(int index, const QString& path, QString* error) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
