#pragma once

#include <QString>

// Call states and call origins as the telephony layer reports them: the public
// TAPI LINECALLSTATE_ and LINECALLORIGIN_ bit values.

constexpr int LINECALLSTATE_IDLE = 0x00000001;
constexpr int LINECALLSTATE_OFFERING = 0x00000002;
constexpr int LINECALLSTATE_ACCEPTED = 0x00000004;
constexpr int LINECALLSTATE_DIALTONE = 0x00000008;
constexpr int LINECALLSTATE_DIALING = 0x00000010;
constexpr int LINECALLSTATE_RINGBACK = 0x00000020;
constexpr int LINECALLSTATE_BUSY = 0x00000040;
constexpr int LINECALLSTATE_SPECIALINFO = 0x00000080;
constexpr int LINECALLSTATE_CONNECTED = 0x00000100;
constexpr int LINECALLSTATE_PROCEEDING = 0x00000200;
constexpr int LINECALLSTATE_ONHOLD = 0x00000400;
constexpr int LINECALLSTATE_CONFERENCED = 0x00000800;
constexpr int LINECALLSTATE_ONHOLDPENDCONF = 0x00001000;
constexpr int LINECALLSTATE_ONHOLDPENDTRANSFER = 0x00002000;
constexpr int LINECALLSTATE_DISCONNECTED = 0x00004000;
constexpr int LINECALLSTATE_UNKNOWN = 0x00008000;

constexpr int LINECALLORIGIN_OUTBOUND = 0x00000001;
constexpr int LINECALLORIGIN_INTERNAL = 0x00000002;
constexpr int LINECALLORIGIN_EXTERNAL = 0x00000004;
constexpr int LINECALLORIGIN_UNKNOWN = 0x00000010;
constexpr int LINECALLORIGIN_UNAVAIL = 0x00000020;
constexpr int LINECALLORIGIN_CONFERENCE = 0x00000040;
constexpr int LINECALLORIGIN_INBOUND = 0x00000080;

namespace Tapi {

// Mark that a call's state text carries while the call is connected but held
// on a key-set ("CONNECTED (ACTIVEHELD)").
inline constexpr char ActiveHeldMark[] = "(ACTIVEHELD)";

// The name of a call state: the constant's suffix ("IDLE", "CONNECTED", ...);
// "UNKNOWN" for any value that is not exactly one of the states (0, several bits).
QString callStateName(int state);

// The name of a call origin ("OUTBOUND", "EXTERNAL", ...); "UNKNOWN" for any
// value that is not exactly one of the origins.
QString callOriginName(int origin);

// A call's state text as a call's StateText returns it: the state name, followed
// by " (ACTIVEHELD)" for a connected call held on a key-set.
QString callStateText(int state, bool activeHeld = false);

// The state or origin a name stands for (exact, upper case: "CONNECTED",
// "EXTERNAL"); 0 for any other text. "UNKNOWN" names the constants of that name.
int callStateFromName(const QString& name);
int callOriginFromName(const QString& name);

} // namespace Tapi
