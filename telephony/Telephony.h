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

// The server program's control. This platform has no telephony control: the
// null backend, unless the environment asks for the simulated exchange (a test
// and demonstration aid, never a setting):
//  - ORVENDAL_SIMULATED_LINES: the exchange's lines, names separated by ",",
//    index 0 first (blanks around a name dropped, empty names skipped), all ready;
//  - ORVENDAL_SIMULATED_EXCHANGE: a port; the exchange's control port
//    (SimulatedExchangeServer) listens on 127.0.0.1 there.
// Either variable set and not empty chooses the simulated exchange. A control
// port that cannot listen is written to the event log; the exchange runs all the same.
std::unique_ptr<TelephonyControl> createTelephonyFromEnvironment();
