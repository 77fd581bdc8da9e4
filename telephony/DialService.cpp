/*
 * Receives local UDP dial requests and places the call on the TAPI line bound to the requested
 * extension, replying only on success. readyRead drives readPending, which hands each datagram to
 * TapiPort1DataIn for the sender, service-name and marker checks; DialNumar then looks the
 * extension up in the shared table and calls MakeCall. start must bind the socket before any
 * request can arrive.
 */
#include "DialService.h"

#include "CtiLines.h"
#include "Helpers.h"
#include "ITelephony.h"

#include <QHostAddress>
#include <QNetworkDatagram>

DialService::DialService(TelephonyControl& control, CtiLines& lines, QObject* parent)
    : QObject(parent)
    , m_control(control)
    , m_lines(lines)
{
    // Connected once here, so rebinding through start keeps the same handler.
    connect(&TapiPort1, &QUdpSocket::readyRead, this, &DialService::readPending);
}

DialService::~DialService() { stop(); }

bool DialService::start(int port)
{
    // Closing first lets start be called again with another port; an out-of-range port leaves the
    // socket closed.
    stop();
    if (port < 1 || port > 65535) {
        return false;
    }
    return TapiPort1.bind(QHostAddress(QHostAddress::LocalHost), quint16(port));
}

void DialService::stop()
{
    if (TapiPort1.state() != QAbstractSocket::UnconnectedState) {
        TapiPort1.close();
    }
}

void DialService::readPending()
{
    while (TapiPort1.hasPendingDatagrams()) {
        const QNetworkDatagram d = TapiPort1.receiveDatagram();
        // A sender port of 0 could not be answered, so the datagram is dropped.
        if (!d.isValid() || d.senderPort() < 1) {
            continue;
        }
        TapiPort1DataIn(d.data(), d.senderAddress().toString(), quint16(d.senderPort()));
    }
}

bool DialService::isRequest(const QString& datagram) { return datagram.startsWith(QLatin1String(RequestMarker)); }

bool DialService::isDialableNumber(const QString& number)
{
    const QString digits = number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
    // Example: "+0721" is checked as "0721", while "++1" is checked as "+1", which verificanumar
    // changes, so it is refused.
    return !digits.isEmpty() && verificanumar(digits) == digits;
}

QByteArray DialService::reply(const QString& extension, const QString& number)
{
    return (QStringLiteral("^C_DIALOK[1]") + extension + QStringLiteral("[2]") + number + QStringLiteral("[3]^E"))
        .toLatin1();
}

bool DialService::TapiPort1DataIn(const QByteArray& Datagram, const QString& SourceAddress, quint16 SourcePort)
{
    try {
        const QString text = QString::fromLatin1(Datagram);
        // The cheap checks run before DialNumar, so a rejected datagram never reaches the
        // exchange.
        if (SourceAddress != QLatin1String("127.0.0.1")) {
            return false;
        }
        if (Substr2(3, text) != QLatin1String(ServiceName)) {
            return false;
        }
        if (!isRequest(text)) {
            return false;
        }
        if (!DialNumar(text)) {
            return false;
        }
        const QByteArray answer = reply(Substr2(1, text), Substr2(2, text));
        // A short or failed write returns false even though the call was already placed.
        return TapiPort1.writeDatagram(answer, QHostAddress(QHostAddress::LocalHost), SourcePort) == answer.size();
    } catch (...) {
        return false;
    }
}

// The extension is compared exactly with the rows' numbers: no text of the
// request ever becomes part of a query.
bool DialService::DialNumar(const QString& sxData)
{
    try {
        const CtiLineRow* row = m_lines.byExtension(Substr2(1, sxData));
        const QString number = Substr2(2, sxData);
        if (!row || row->C1 < 0 || !isDialableNumber(number)) {
            return false;
        }
        return m_control.Lines()->Item(row->C1)->MakeCall(number) != nullptr;
    } catch (...) {
        return false;
    }
}
