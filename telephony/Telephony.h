#pragma once

#include "ITelephony.h"
#include "NullTelephony.h"
#include "SimulatedTelephony.h"
#include "TapiConstants.h"

#include <memory>

enum class TelephonyBackend {
    Null, // no exchange: no lines, initialize reports it unusable
    Simulated, // the scriptable exchange
};

// "simulated" (any case) names the simulated exchange; anything else, the empty
// text included, the null backend.
TelephonyBackend telephonyBackendFromName(const QString& name);

// The control for a backend; the null backend unless asked otherwise.
std::unique_ptr<TelephonyControl> createTelephony(TelephonyBackend backend = TelephonyBackend::Null,
                                                  QObject* parent = nullptr);
