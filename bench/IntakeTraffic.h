#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTcpSocket>

// What the exchange sends the server, for the intake benchmarks: call-accounting
// lines, voice mails with a WAV attachment, and a plain SMTP client that sends them.
namespace IntakeTraffic {

// One call-accounting line of extension 201, call i of the day (08:00:00 plus i
// seconds, from 08:00:00 again after 23:59:59), dialling `number` (by default
// 0700 and 100000 + i).
QByteArray callLine(const QDate& day, int i, const QString& number = QString());

// A voice mail to 305 from `number` carrying `attachment` (attachmentPart()), as
// the exchange sends it, dated now.
QByteArray voiceMail(const QByteArray& attachment, const QString& number = QStringLiteral("0721000111"));

// The base64 WAV part of a voice mail for the file `wavPath`; empty when unreadable.
QByteArray attachmentPart(const QString& wavPath);

// A plain SMTP session on 127.0.0.1.
class SmtpClient
{
public:
    bool open(quint16 port);
    // Sends one mail to 305; true once the server answered its data with 250.
    bool send(const QByteArray& message);

private:
    bool command(const QByteArray& text, const QByteArray& code);
    // The last line of the next reply.
    QByteArray reply();
    QTcpSocket m_socket;
};

} // namespace IntakeTraffic
