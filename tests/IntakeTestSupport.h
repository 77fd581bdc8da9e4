#pragma once

// Shared by the intake tests: a recording double of the recording store and of
// the call log, and voice-mail e-mails written as real MIME text.

#include "IntakeInterfaces.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <sndfile.h>

// Records what the intake hands to the store; `accept` is what the store answers.
class RecordingStoreDouble : public RecordingSink
{
public:
    struct Stored
    {
        QStringList args; // p1..p10
        QString key;
        bool audioPresent = false;
        QByteArray audio; // content of p7 at the moment of the call
    };
    struct Counted
    {
        QString mailbox;
        double sizeMb = 0;
    };

    bool accept = true;
    QList<Stored> stored;
    QList<Counted> counted;

    bool SalvareInregistrare(const QString& p1, const QString& p2, const QString& p3, const QString& p4,
        const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9,
        const QString& p10, const QString& key = QString()) override
    {
        Stored s;
        s.args = QStringList{ p1, p2, p3, p4, p5, p6, p7, p8, p9, p10 };
        s.key = key;
        QFile f(p7);
        s.audioPresent = f.open(QIODevice::ReadOnly);
        if (s.audioPresent) {
            s.audio = f.readAll();
        }
        stored.append(s);
        return accept;
    }
    void adaugalamailbox(const QString& mailbox, double sizeMb) override { counted.append({ mailbox, sizeMb }); }
    void intakeFinished(const QString& key) override { finished << key; }
    QStringList finished;
};

class CallLogDouble : public CallRecordSink
{
public:
    QStringList lines; // every try
    int failures = 0; // so many tries fail as a write would
    int costMs = 0; // each try takes so long, as a write to disk would
    bool adaugaapel(const QString& line) override
    {
        lines << line;
        if (costMs > 0) {
            QThread::msleep(costMs);
        }
        if (failures > 0) {
            --failures;
            return false;
        }
        return true;
    }
};

namespace IntakeTest {

inline QByteArray wavBytes(double seconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.wav"));
    if (!TestSupport::writeWav(path, seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
        return QByteArray();
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76) + "\r\n";
    }
    return out;
}

// A voice-mail e-mail as the exchange sends it: a multipart with the text body
// and one attachment. An empty attachment name leaves the attachment out; an
// empty body list leaves the body out.
struct Mail
{
    QString to = QStringLiteral("305@pbx.local");
    QString date = QStringLiteral("Sun, 05 Mar 2017 15:46:00 +0000");
    QStringList body;
    bool html = false;
    QString attachmentName = QStringLiteral("message.wav");
    QByteArray attachment;

    QByteArray bodyText() const { return body.join(QStringLiteral("\r\n")).toUtf8() + "\r\n"; }

    QByteArray build() const
    {
        QByteArray m;
        m += "From: voicemail@pbx.local\r\n";
        m += "To: " + to.toUtf8() + "\r\n";
        if (!date.isEmpty()) {
            m += "Date: " + date.toUtf8() + "\r\n";
        }
        m += "Subject: Voice message\r\nMIME-Version: 1.0\r\n";
        m += "Content-Type: multipart/mixed; boundary=\"=_b0undary\"\r\n\r\n";
        m += "This is a multi-part message in MIME format.\r\n";
        if (!body.isEmpty()) {
            m += "--=_b0undary\r\n";
            m += html ? "Content-Type: text/html; charset=utf-8\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
            m += "Content-Transfer-Encoding: 8bit\r\n\r\n";
            m += bodyText();
        }
        if (!attachmentName.isEmpty()) {
            m += "--=_b0undary\r\n";
            m += "Content-Type: application/octet-stream; name=\"" + attachmentName.toUtf8() + "\"\r\n";
            m += "Content-Transfer-Encoding: base64\r\n";
            m += "Content-Disposition: attachment; filename=\"" + attachmentName.toUtf8() + "\"\r\n\r\n";
            m += base64Lines(attachment);
        }
        m += "--=_b0undary--\r\n";
        return m;
    }
};

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A mail to mailbox 305 with a WAV of `seconds` and the matching duration line.
inline QByteArray simpleVoiceMail(int seconds, const QString& to = QStringLiteral("305@pbx.local"))
{
    Mail mail;
    mail.to = to;
    mail.body = QStringList{ QStringLiteral("Voice message arrived on March 5, 2017 3:45 PM"),
        QStringLiteral("Number: 07441"), QStringLiteral("Duration: %1m %2s").arg(seconds / 60).arg(seconds % 60) };
    mail.attachment = wavBytes(seconds);
    return mail.build();
}

} // namespace IntakeTest
