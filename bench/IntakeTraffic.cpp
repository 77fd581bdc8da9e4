/*
 * Builds the byte strings the exchange would send and delivers mail over a blocking SMTP session.
 * voiceMail supplies the headers and the text part and stops exactly where attachmentPart begins
 * with its boundary line; attachmentPart also closes the multipart body. SmtpClient::open must
 * succeed before send, and send may repeat on one session; each step writes a command and checks
 * the code of the reply's last line.
 */
#include "IntakeTraffic.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QLocale>

namespace IntakeTraffic {

QByteArray callLine(const QDate& day, int i, const QString& number)
{
    // From 08:00:00 to 23:59:59, then from 08:00:00 again: a long run stays in its day.
    const int s = i % (16 * 3600);
    // For example, i = 3661 gives 09:01:01, and i = 57600 wraps to 08:00:00.
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(8 + s / 3600, 2, 10, QLatin1Char('0'))
                             .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'));
    const QString dialled = number.isEmpty() ? QStringLiteral("0700") + QString::number(100000 + i) : number;
    return ("^C_SMDR_|1@|" + day.toString(Qt::ISODate) + "|2@|" + time + "|3@|201|4@|" + dialled
        + "|5@|40|6@|0|7@||8@||9@|0|10@||11@|1|12@|1|13@|\r\n")
        .toLatin1();
}

QByteArray voiceMail(const QByteArray& attachment, const QString& number)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    // Hour 0 reads as 12 AM and hour 13 as 1 PM; QLocale::c supplies English month names.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    const QString arrived = QStringLiteral("Voice message arrived on %1 %2, %3 %4:%5 %6")
                                .arg(QLocale::c().monthName(now.date().month()))
                                .arg(now.date().day())
                                .arg(now.date().year())
                                .arg(hour12)
                                .arg(t.minute(), 2, 10, QLatin1Char('0'))
                                .arg(t.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM"));
    return "From: voicemail@pbx.local\r\nTo: 305@pbx.local\r\nSubject: Voice message\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"=_b0undary\"\r\n\r\n"
           "--=_b0undary\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        + arrived.toUtf8() + "\r\nNumber: " + number.toLatin1() + "\r\nDuration: 1m 2s\r\n" + attachment;
}

QByteArray attachmentPart(const QString& wavPath)
{
    QFile f(wavPath);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    const QByteArray b64 = f.readAll().toBase64();
    QByteArray part = "--=_b0undary\r\nContent-Type: audio/x-wav; name=\"message.wav\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"message.wav\"\r\n\r\n";
    // The base64 text is cut into lines of 76 characters, the MIME line limit.
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        part += b64.mid(i, 76) + "\r\n";
    }
    return part + "--=_b0undary--\r\n";
}

bool SmtpClient::open(quint16 port)
{
    // abort drops any earlier connection, so open can begin a fresh session.
    m_socket.abort();
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(10000) && reply().startsWith("220") && command("EHLO bench\r\n", "250");
}

bool SmtpClient::send(const QByteArray& message)
{
    // The message is followed by the lone-dot line that ends DATA; each command needs its expected
    // code before the next is sent.
    return command("MAIL FROM:<vm@pbx.local>\r\n", "250") && command("RCPT TO:<305@pbx.local>\r\n", "250")
        && command("DATA\r\n", "354") && command(message + "\r\n.\r\n", "250");
}

bool SmtpClient::command(const QByteArray& text, const QByteArray& code)
{
    m_socket.write(text);
    return reply().startsWith(code);
}

QByteArray SmtpClient::reply()
{
    for (;;) {
        // Waits up to 30 s for each further chunk; on a timeout the empty reply matches no code.
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(30000)) {
                return QByteArray();
            }
        }
        const QByteArray line = m_socket.readLine();
        // A '-' as the fourth character marks a continuation line of a multi-line reply, such as
        // the EHLO list, so reading goes on until the last line.
        if (line.size() < 4 || line.at(3) != '-') {
            return line;
        }
    }
}

} // namespace IntakeTraffic
