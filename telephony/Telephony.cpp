/*
 * Picks and builds the telephony control, either by backend name or enum, or from two environment
 * variables. The environment path fills a simulated exchange with lines and may attach a control
 * server to it.
 */
#include "Telephony.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "SimulatedExchangeServer.h"
#include "SystemReason.h"

TelephonyBackend telephonyBackendFromName(const QString& name)
{
    // The name is trimmed and compared without regard to case, so " Simulated " selects the
    // simulated exchange.
    if (name.trimmed().compare(QLatin1String("simulated"), Qt::CaseInsensitive) == 0) {
        return TelephonyBackend::Simulated;
    }
    return TelephonyBackend::Null;
}

std::unique_ptr<TelephonyControl> createTelephony(TelephonyBackend backend, QObject* parent)
{
    switch (backend) {
    case TelephonyBackend::Simulated:
        return std::make_unique<SimulatedTelephony>(parent);
    case TelephonyBackend::Null:
        break;
    }
    return std::make_unique<NullTelephony>(parent);
}

std::unique_ptr<TelephonyControl> createTelephonyFromEnvironment()
{
    const QString lines = qEnvironmentVariable("ORVENDAL_SIMULATED_LINES");
    const QString port = qEnvironmentVariable("ORVENDAL_SIMULATED_EXCHANGE").trimmed();
    // The port was trimmed when it was read, so blank values for both variables count as unset.
    if (lines.trimmed().isEmpty() && port.isEmpty()) {
        return createTelephony(TelephonyBackend::Null);
    }
    auto exchange = std::make_unique<SimulatedTelephony>();
    // For "a, ,b", line "a" gets index 0 and line "b" gets index 1; the blank name is skipped.
    for (const QString& name : lines.split(QLatin1Char(','))) {
        if (!name.trimmed().isEmpty()) {
            exchange->addLine(name.trimmed(), true);
        }
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        // The server is a child of the exchange and lives as long as it.
        auto* server = new SimulatedExchangeServer(*exchange, exchange.get());
        // For "70000", toInt succeeds, but the range check fails before listen is tried, and the
        // failure is logged.
        if (!ok || number < 1 || number > 65535 || !server->listen(quint16(number))) {
            EventLog::instance().Evenimente(EventTexts::text("ID0799").arg(
                port, SystemReason::ofSocket(server->serverError(), server->errorString())));
        }
    }
    return exchange;
}
