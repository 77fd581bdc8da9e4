#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

class CtiLines;
class TelephonyControl;

// The local UDP dial service on "Port VM": a program on this computer asks for a
// call from a monitored extension with one datagram,
//   ^C_DIAL[1]<extension>[2]<number>[3]VMRavik-CTI[4]
// and the call is placed on the TAPI line bound to that extension (table
// `Lines`, exact comparison). On success the reply
//   ^C_DIALOK[1]<extension>[2]<number>[3]^E
// goes from the service's port to 127.0.0.1 at the port the request came from.
// The datagram starts with "^C_DIAL[1]", and the number is what an exchange can
// dial: digits, "*" and "#", with at most one leading "+". Every failure
// (another sender address, a datagram that does not start so, a wrong service
// name, no bound line, a number that is empty or holds anything else, the
// exchange placing no call, any error) gets no reply and leaves no trace; no
// call is placed. Datagrams are ASCII text.
//
// The socket is bound to 127.0.0.1 only. GUI thread only.
class DialService : public QObject
{
    Q_OBJECT
public:
    static constexpr char ServiceName[] = "VMRavik-CTI";
    static constexpr char RequestMarker[] = "^C_DIAL[1]";

    DialService(TelephonyControl& control, CtiLines& lines, QObject* parent = nullptr);
    ~DialService() override;

    // Binds 127.0.0.1:`port` (closing an earlier binding first); true when bound.
    bool start(int port);
    void stop();
    bool isBound() const { return TapiPort1.state() == QAbstractSocket::BoundState; }

    // One received datagram; true when the call was placed and the reply sent.
    bool TapiPort1DataIn(const QByteArray& Datagram, const QString& SourceAddress, quint16 SourcePort);
    // Places the call the request names; true when the exchange returned a call.
    bool DialNumar(const QString& sxData);

    // Whether `datagram` starts as a request does.
    static bool isRequest(const QString& datagram);
    // Whether `number` may be dialled: one or more of the characters verificanumar
    // keeps (digits, "*", "#"), after at most one leading "+".
    static bool isDialableNumber(const QString& number);
    // The reply to a request for `extension` and `number`.
    static QByteArray reply(const QString& extension, const QString& number);

    QUdpSocket TapiPort1;

private:
    void readPending();

    TelephonyControl& m_control;
    CtiLines& m_lines;
};
