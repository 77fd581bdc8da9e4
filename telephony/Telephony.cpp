#include "Telephony.h"

TelephonyBackend telephonyBackendFromName(const QString& name)
{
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
