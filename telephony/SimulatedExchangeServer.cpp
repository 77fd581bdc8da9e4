/*
 * Serves text commands from TCP clients on the loopback address to a SimulatedTelephony. accept
 * hooks each socket to readFrom, which splits the incoming bytes into lines, hands each to command
 * and writes back its one-line answer. Call ids map to the exchange's call pointers in m_calls,
 * and liveCall checks each pointer against the lines before it is used.
 */
#include "SimulatedExchangeServer.h"

#include "SimulatedTelephony.h"
#include "TapiConstants.h"

#include <QTcpSocket>

namespace {
QString error(const QString& reason) { return QStringLiteral("error ") + reason; }

// toInt leaves 0 in value for text that is not a number, so callers must go by the returned flag.
bool toNumber(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}
} // namespace

SimulatedExchangeServer::SimulatedExchangeServer(SimulatedTelephony& exchange, QObject* parent)
    : QObject(parent)
    , m_exchange(exchange)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SimulatedExchangeServer::accept);
}

SimulatedExchangeServer::~SimulatedExchangeServer() = default;

bool SimulatedExchangeServer::listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }

void SimulatedExchangeServer::accept()
{
    // Takes every pending connection. Each socket is a child of the server, so it is destroyed
    // with the server at the latest, and deleteLater frees it as soon as the peer disconnects.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SimulatedExchangeServer::readFrom(QTcpSocket* socket)
{
    while (socket->canReadLine()) {
        // With a limit of MaxLine + 2, readLine returns at most MaxLine + 1 bytes, so a line whose
        // LF is not among them is refused.
        QByteArray line = socket->readLine(MaxLine + 2);
        if (!line.endsWith('\n')) {
            socket->write("error line too long\n");
            socket->disconnectFromHost();
            return;
        }
        line.chop(1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        socket->write((command(QString::fromUtf8(line)) + QLatin1Char('\n')).toUtf8());
    }
    // No whole line remains but more than MaxLine bytes are waiting, e.g. 5000 bytes without an
    // LF: the line is refused before the buffer grows further.
    if (socket->bytesAvailable() > MaxLine) {
        socket->write("error line too long\n");
        socket->disconnectFromHost();
    }
}

// A call stays addressable while it is on its line.
ITAPICall* SimulatedExchangeServer::liveCall(int id) const
{
    // The stored pointer is only compared, never dereferenced, until it is found on some line, so
    // an id whose call has left its line yields null.
    ITAPICall* call = m_calls.value(id, nullptr);
    if (!call) {
        return nullptr;
    }
    for (int l = 0; l < m_exchange.Lines()->Count(); ++l) {
        ITAPICalls* calls = m_exchange.line(l)->Calls();
        for (int i = 0; i < calls->Count(); ++i) {
            if (calls->Item(i) == call) {
                return call;
            }
        }
    }
    return nullptr;
}

QString SimulatedExchangeServer::command(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return error(QStringLiteral("empty command"));
    }
    try {
        const QString& verb = words.constFirst();
        if (verb == QLatin1String("call")) {
            // Example: "call 0 CONNECTED EXTERNAL 2 201" has six words and, as the first call
            // command, answers "ok 1"; without the last word the number is empty.
            if (words.size() < 5 || words.size() > 6) {
                return error(QStringLiteral("usage: call <line index> <STATE> <ORIGIN> <trunk> [<number>]"));
            }
            int index = -1;
            if (!toNumber(words.at(1), index) || index < 0 || index >= m_exchange.Lines()->Count()) {
                return error(QStringLiteral("no line ") + words.at(1));
            }
            const int state = Tapi::callStateFromName(words.at(2));
            if (state == 0) {
                return error(QStringLiteral("unknown state ") + words.at(2));
            }
            const int origin = Tapi::callOriginFromName(words.at(3));
            if (origin == 0) {
                return error(QStringLiteral("unknown origin ") + words.at(3));
            }
            SimulatedTelephony::CallInfo info;
            info.origin = origin;
            if (!toNumber(words.at(4), info.trunk) || info.trunk < 0) {
                return error(QStringLiteral("bad trunk ") + words.at(4));
            }
            info.number = words.value(5);
            // Ids start at 1 and are never reused.
            const int id = m_nextId++;
            m_calls.insert(id, m_exchange.injectCall(index, state, info));
            return QStringLiteral("ok %1").arg(id);
        }
        if (verb == QLatin1String("state")) {
            if (words.size() != 3) {
                return error(QStringLiteral("usage: state <call id> <STATE>"));
            }
            int id = 0;
            ITAPICall* call = toNumber(words.at(1), id) ? liveCall(id) : nullptr;
            if (!call) {
                // Drops the stale entry so m_calls does not keep growing with calls that have
                // gone; an id that did not parse is 0, which no call ever gets.
                m_calls.remove(id);
                return error(QStringLiteral("no call ") + words.at(1));
            }
            const int state = Tapi::callStateFromName(words.at(2));
            if (state == 0) {
                return error(QStringLiteral("unknown state ") + words.at(2));
            }
            m_exchange.setCallState(call, state);
            return QStringLiteral("ok");
        }
        if (verb == QLatin1String("journal")) {
            if (words.size() != 1) {
                return error(QStringLiteral("usage: journal"));
            }
            const QStringList entries = m_exchange.journal();
            QString answer = QStringLiteral("ok %1").arg(entries.size());
            for (QString entry : entries) {
                // Escaping keeps each entry on one line, so n matches the number of lines that
                // follow.
                entry.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
                answer += QLatin1Char('\n') + entry;
            }
            return answer;
        }
        return error(QStringLiteral("unknown command ") + verb);
    } catch (const std::exception& e) {
        return error(QString::fromUtf8(e.what()));
    }
}
