#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Builds one notification e-mail as a MIME message file (CR LF line ends, ready
// for the SMTP DATA phase). UTF-8 throughout: the subject and the sender's name
// are header-encoded when they need it, the text part is base64 so its bytes
// arrive exactly as given, and an attachment is base64 as well. Safe on any
// thread once initialise() has run (the sender calls it on the GUI thread).
struct NotificationMimeMessage
{
    QString fromAddress;
    QString fromName;   // empty: the address alone
    QString recipients; // comma-separated, the To header
    QString subject;
    QString body;       // the text part, CR LF line ends already in place
    bool html = false;  // text/html, else text/plain
    QString attachmentPath; // empty: no attachment (it goes before the text part)
    QString attachmentName; // the file name the recipient sees
    QDateTime date;
};

namespace NotificationMime {

void initialise();

// Writes the message to `outputPath`. False with `error` set when it cannot.
bool write(const NotificationMimeMessage& message, const QString& outputPath, QString* error);

} // namespace NotificationMime
