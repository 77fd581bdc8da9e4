#pragma once

#include "ITelephony.h"

#include <QDateTime>
#include <QString>

// Scans over the calls of one TAPI line, walked from index 0 to Count - 1, each
// call counted by the name of its State. Shared by the CTI lines (call-state
// events), the recording trigger and the check of all lines.
//
// Errors: StareLinieCTI, ExistaTransferInAsteptare and VerificaConferintaActiva
// let a TelephonyError through; the value scans (NumarApelConectat,
// TrunchiApelConectat, TipApelDeconectat, NumarApelDeconectat) stop at their
// first error and return the value reached so far; the due checks give false.
namespace CtiScan {

// The name of a call state / call origin ("CONNECTED", "EXTERNAL"); "UNKNOWN"
// for anything that is not exactly one value.
QString StareApel(int state);
QString TipApelCTI(int origin);

// A trunk number with at least three digits: 5 gives "005".
QString trunkText(int trunk);

// The remote number of an external call: its Number; when that is blank,
// AltNumber4 for an outbound call or AltNumber2 for an incoming (EXTERNAL) one;
// when still blank, "<" + the trunk as three digits + ">". The same derivation
// serves the start and the end of a followed call, so a withheld caller's end
// matches its start.
QString remoteNumber(ITAPICall* call);

// 0 when a call is ONHOLD; else 1 when two or more are CONFERENCED; else 2 when
// one is CONNECTED; else 3 when one is DISCONNECTED; else -1.
int StareLinieCTI(ITAPILine* line);
// A call is ONHOLDPENDTRANSFER.
bool ExistaTransferInAsteptare(ITAPILine* line);
// The recorder's conference is live: nothing DISCONNECTED, a call CONFERENCED,
// a call CONNECTED, DIALING or DIALTONE, and no transfer pending.
bool VerificaConferintaActiva(ITAPILine* line);
// A recording start is due (see the table in the .cpp). `lastConnected`, when
// given, receives the line's last CONNECTED call (nullptr when there is none).
bool VerificaPornireInregistrare(ITAPILine* line, ITAPICall** lastConnected = nullptr);
// The line's name holds "KEYSET" (any case) and a call is ONHOLD; `held`
// receives the last such call. Errors give false.
bool VerificaApelHold(ITAPILine* line, ITAPICall** held);

// remoteNumber of the last CONNECTED or CONFERENCED external call (trunk above
// 0); empty when there is none.
QString NumarApelConectat(ITAPILine* line);
// trunkText of the last CONNECTED or CONFERENCED external call; empty when none.
QString TrunchiApelConectat(ITAPILine* line);
// "1" when the last DISCONNECTED call is outbound, "2" for any other; "1" when none.
QString TipApelDeconectat(ITAPILine* line);
// remoteNumber of the last DISCONNECTED external call; empty when none.
QString NumarApelDeconectat(ITAPILine* line);

// Takes the calls in state UNKNOWN off the line (Remove; its error ignored) and
// returns how many others it has; 0 on any other error.
int VerificaApeluri(ITAPILine* line);

// The call-accounting record of a finished followed call, ended by CR CR LF:
// for type "1" (outgoing) the extension is party A and the number party B,
// otherwise the other way round; the seconds run from `start` to `stop`.
QString ctiCallRecord(const QDateTime& start, const QDateTime& stop, const QString& extension, const QString& number,
    const QString& trunk, const QString& type);

} // namespace CtiScan
