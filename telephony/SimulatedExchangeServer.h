#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

class ITAPICall;
class QTcpSocket;
class SimulatedTelephony;

// The control port of the simulated exchange, so that a test or a demonstration
// can play calls into the running server program. It listens on 127.0.0.1 only.
// One command per line (LF or CR LF), each answered with one line, "ok" (plus a
// value) or "error <reason>":
//   call <line index> <STATE> <ORIGIN> <trunk> [<number>]  -> ok <call id>
//       puts a call on the line in that state and raises its event
//   state <call id> <STATE>                                  -> ok
//       changes the call's state (IDLE also raises the idle event)
//   journal                                                  -> ok <n>, then n lines
//       the exchange's journal ("Open:<line>:<mode>", "MakeCall:<line>:<text>", ...);
//       a CR or LF inside an entry is written as "\r" or "\n"
// States and origins are spelt as the TAPI names ("CONNECTED", "EXTERNAL").
// GUI thread only, like the exchange.
class SimulatedExchangeServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLine = 4096;

    explicit SimulatedExchangeServer(SimulatedTelephony& exchange, QObject* parent = nullptr);
    ~SimulatedExchangeServer() override;

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    QAbstractSocket::SocketError serverError() const { return m_server.serverError(); }

    // The answer to one command line (without its line end).
    QString command(const QString& line);

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    ITAPICall* liveCall(int id) const;

    SimulatedTelephony& m_exchange;
    QTcpServer m_server;
    QHash<int, ITAPICall*> m_calls;
    int m_nextId = 1;
};
