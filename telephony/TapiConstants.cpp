/*
 * Converts TAPI call-state and call-origin bit values to their upper-case names and back, and
 * builds a call's state text. The forward functions are plain switches. The reverse functions run
 * each candidate value through the forward ones, so a name maps back exactly as it is printed.
 */
#include "TapiConstants.h"

namespace Tapi {

QString callStateName(int state)
{
    switch (state) {
    case LINECALLSTATE_IDLE:
        return QStringLiteral("IDLE");
    case LINECALLSTATE_OFFERING:
        return QStringLiteral("OFFERING");
    case LINECALLSTATE_ACCEPTED:
        return QStringLiteral("ACCEPTED");
    case LINECALLSTATE_DIALTONE:
        return QStringLiteral("DIALTONE");
    case LINECALLSTATE_DIALING:
        return QStringLiteral("DIALING");
    case LINECALLSTATE_RINGBACK:
        return QStringLiteral("RINGBACK");
    case LINECALLSTATE_BUSY:
        return QStringLiteral("BUSY");
    case LINECALLSTATE_SPECIALINFO:
        return QStringLiteral("SPECIALINFO");
    case LINECALLSTATE_CONNECTED:
        return QStringLiteral("CONNECTED");
    case LINECALLSTATE_PROCEEDING:
        return QStringLiteral("PROCEEDING");
    case LINECALLSTATE_ONHOLD:
        return QStringLiteral("ONHOLD");
    case LINECALLSTATE_CONFERENCED:
        return QStringLiteral("CONFERENCED");
    case LINECALLSTATE_ONHOLDPENDCONF:
        return QStringLiteral("ONHOLDPENDCONF");
    case LINECALLSTATE_ONHOLDPENDTRANSFER:
        return QStringLiteral("ONHOLDPENDTRANSFER");
    case LINECALLSTATE_DISCONNECTED:
        return QStringLiteral("DISCONNECTED");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

QString callOriginName(int origin)
{
    switch (origin) {
    case LINECALLORIGIN_OUTBOUND:
        return QStringLiteral("OUTBOUND");
    case LINECALLORIGIN_INTERNAL:
        return QStringLiteral("INTERNAL");
    case LINECALLORIGIN_EXTERNAL:
        return QStringLiteral("EXTERNAL");
    case LINECALLORIGIN_UNAVAIL:
        return QStringLiteral("UNAVAIL");
    case LINECALLORIGIN_CONFERENCE:
        return QStringLiteral("CONFERENCE");
    case LINECALLORIGIN_INBOUND:
        return QStringLiteral("INBOUND");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

QString callStateText(int state, bool activeHeld)
{
    QString text = callStateName(state);
    if (activeHeld) {
        // The mark is added whatever the state is: callStateText(LINECALLSTATE_CONNECTED, true)
        // gives "CONNECTED (ACTIVEHELD)".
        text += QLatin1Char(' ') + QLatin1String(ActiveHeldMark);
    }
    return text;
}

int callStateFromName(const QString& name)
{
    // This tries the 16 single-bit values 0x1 to 0x8000. For example, "CONNECTED" matches at bit 8
    // (0x100). LINECALLSTATE_UNKNOWN (0x8000) has no case in callStateName, so it reads "UNKNOWN"
    // and is what "UNKNOWN" maps back to.
    for (int bit = 0; bit < 16; ++bit) {
        const int state = 1 << bit;
        if (callStateName(state) == name) {
            return state;
        }
    }
    // The match is exact, so lower case, extra blanks or an empty name all give 0.
    return 0;
}

int callOriginFromName(const QString& name)
{
    // LINECALLORIGIN_UNKNOWN has no case in callOriginName and falls to "UNKNOWN". Listing it here
    // is what lets "UNKNOWN" map back to it.
    for (int origin : { LINECALLORIGIN_OUTBOUND, LINECALLORIGIN_INTERNAL, LINECALLORIGIN_EXTERNAL,
             LINECALLORIGIN_UNKNOWN, LINECALLORIGIN_UNAVAIL, LINECALLORIGIN_CONFERENCE, LINECALLORIGIN_INBOUND }) {
        if (callOriginName(origin) == name) {
            return origin;
        }
    }
    return 0;
}

} // namespace Tapi
