/*
 * Reads the calls of one TAPI line and turns them into what the CTI code needs: a line summary,
 * the due checks for the recorder, the number, trunk and direction of a followed call, and the
 * accounting record written when it ends. Every scan goes through forEachCall, which names each
 * call's State through StareApel. The value scans overwrite their result on each match, so the
 * last matching call wins. Nothing is kept between calls; each function reads the line afresh.
 */
#include "CtiScan.h"

#include "Conversions.h"
#include "TapiConstants.h"

#include <functional>

namespace CtiScan {

namespace {
    // State names as StareApel returns them; the scans compare states by these names, not by
    // numeric value.
    const QString Connected = QStringLiteral("CONNECTED");
    const QString Conferenced = QStringLiteral("CONFERENCED");
    const QString Disconnected = QStringLiteral("DISCONNECTED");
    const QString OnHold = QStringLiteral("ONHOLD");
    const QString PendingTransfer = QStringLiteral("ONHOLDPENDTRANSFER");
    const QString Dialing = QStringLiteral("DIALING");
    const QString DialTone = QStringLiteral("DIALTONE");

    // Calls `visit` with each call of the line and its state name, in index order.
    void forEachCall(ITAPILine* line, const std::function<void(ITAPICall*, const QString&)>& visit)
    {
        ITAPICalls* calls = line->Calls();
        // Count is read once before the walk, so a call added while visiting is not seen.
        const int count = calls->Count();
        for (int i = 0; i < count; ++i) {
            ITAPICall* call = calls->Item(i);
            visit(call, StareApel(call->State()));
        }
    }

    // Runs a value scan; an error keeps the value reached so far.
    QString valueScan(
        ITAPILine* line, QString initial, const std::function<void(ITAPICall*, const QString&, QString&)>& step)
    {
        QString value = std::move(initial);
        try {
            // The step writes into `value` in place, so when a later call throws, the catch still
            // returns what earlier calls set.
            forEachCall(line, [&](ITAPICall* call, const QString& state) { step(call, state, value); });
        } catch (...) {
        }
        return value;
    }

    // Whitespace-only text counts as blank.
    bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }
} // namespace

QString StareApel(int state) { return Tapi::callStateName(state); }

QString TipApelCTI(int origin) { return Tapi::callOriginName(origin); }

// The width is a minimum: 42 gives "042", while 1234 stays "1234".
QString trunkText(int trunk) { return QStringLiteral("%1").arg(trunk, 3, 10, QLatin1Char('0')); }

QString remoteNumber(ITAPICall* call)
{
    QString number = call->Number();
    if (isBlank(number)) {
        const QString origin = TipApelCTI(call->Origin());
        if (origin == QLatin1String("OUTBOUND")) {
            number = call->AltNumber4();
        } else if (origin == QLatin1String("EXTERNAL")) {
            number = call->AltNumber2();
        }
    }
    if (isBlank(number)) {
        // With a blank Number and blank alternatives on trunk 7, the result is "<007>".
        number = QLatin1Char('<') + trunkText(call->Trunk()) + QLatin1Char('>');
    }
    return number;
}

int StareLinieCTI(ITAPILine* line)
{
    bool held = false;
    bool connected = false;
    bool disconnected = false;
    int conferenced = 0;
    forEachCall(line, [&](ITAPICall*, const QString& state) {
        held = held || state == OnHold;
        connected = connected || state == Connected;
        disconnected = disconnected || state == Disconnected;
        conferenced += state == Conferenced ? 1 : 0;
    });
    // The order of the checks settles ties: CONFERENCED, CONFERENCED and ONHOLD give 0 because a
    // held call wins, and CONFERENCED with CONNECTED gives 2, because one conferenced call is not
    // enough for 1.
    if (held) {
        return 0;
    }
    if (conferenced >= 2) {
        return 1;
    }
    if (connected) {
        return 2;
    }
    return disconnected ? 3 : -1;
}

bool ExistaTransferInAsteptare(ITAPILine* line)
{
    bool pending = false;
    forEachCall(line, [&](ITAPICall*, const QString& state) { pending = pending || state == PendingTransfer; });
    return pending;
}

bool VerificaConferintaActiva(ITAPILine* line)
{
    bool disconnected = false;
    bool conferenced = false;
    bool live = false;
    forEachCall(line, [&](ITAPICall*, const QString& state) {
        disconnected = disconnected || state == Disconnected;
        conferenced = conferenced || state == Conferenced;
        live = live || state == Connected || state == Dialing || state == DialTone;
    });
    // Because && stops at the first false, ExistaTransferInAsteptare walks the calls a second time
    // only when the first three conditions hold.
    return !disconnected && conferenced && live && !ExistaTransferInAsteptare(line);
}

// Due only while a call is CONNECTED:
//   external call   conferenced   transfer pending   due
//   yes             0             no                 yes
//   yes             0             yes                no
//   yes             1             either             yes
//   yes             2 or more     yes                yes
//   yes             2 or more     no                 no   (the recorder has joined)
//   no              exactly 1     either             yes
//   no              otherwise     either             no
bool VerificaPornireInregistrare(ITAPILine* line, ITAPICall** lastConnected)
{
    if (lastConnected) {
        *lastConnected = nullptr;
    }
    try {
        int conferenced = 0;
        bool connected = false;
        bool pending = false;
        bool external = false;
        ITAPICall* last = nullptr;
        forEachCall(line, [&](ITAPICall* call, const QString& state) {
            conferenced += state == Conferenced ? 1 : 0;
            if (state == Connected) {
                connected = true;
                // Each CONNECTED call overwrites `last`, so the highest-index one is handed back.
                last = call;
            }
            pending = pending || state == PendingTransfer;
            // A call counts as external only in these three states with a trunk above 0; a
            // DISCONNECTED or held external call does not count.
            if ((state == Conferenced || state == Connected || state == PendingTransfer) && call->Trunk() > 0) {
                external = true;
            }
        });
        if (!connected) {
            return false;
        }
        bool due = false;
        if (external) {
            // Example: one CONNECTED call on trunk 5 alone is due (conferenced 0, no transfer);
            // adding two CONFERENCED calls makes it not due.
            due = conferenced == 1 || (conferenced == 0 && !pending) || (conferenced >= 2 && pending);
        } else {
            due = conferenced == 1;
        }
        // `lastConnected` stays nullptr whenever the start is not due, even with a CONNECTED call.
        if (due && lastConnected) {
            *lastConnected = last;
        }
        return due;
    } catch (...) {
        return false;
    }
}

bool VerificaApelHold(ITAPILine* line, ITAPICall** held)
{
    *held = nullptr;
    try {
        // Only key-set lines are checked; any other line gives false without its calls being
        // walked.
        if (!line->Name().toUpper().contains(QLatin1String("KEYSET"))) {
            return false;
        }
        ITAPICall* last = nullptr;
        forEachCall(line, [&](ITAPICall* call, const QString& state) {
            if (state == OnHold) {
                last = call;
            }
        });
        *held = last;
        return last != nullptr;
    } catch (...) {
        *held = nullptr;
        return false;
    }
}

QString NumarApelConectat(ITAPILine* line)
{
    return valueScan(line, QString(), [](ITAPICall* call, const QString& state, QString& value) {
        // Internal calls (trunk 0 or below) are passed over, so a line whose only connected call
        // is internal gives an empty number.
        if ((state == Connected || state == Conferenced) && call->Trunk() > 0) {
            value = remoteNumber(call);
        }
    });
}

QString TrunchiApelConectat(ITAPILine* line)
{
    return valueScan(line, QString(), [](ITAPICall* call, const QString& state, QString& value) {
        if (state == Connected || state == Conferenced) {
            const int trunk = call->Trunk();
            if (trunk > 0) {
                value = trunkText(trunk);
            }
        }
    });
}

QString TipApelDeconectat(ITAPILine* line)
{
    return valueScan(line, QStringLiteral("1"), [](ITAPICall* call, const QString& state, QString& value) {
        if (state == Disconnected) {
            // An outbound call at index 0 followed by an incoming one at index 1 gives "2",
            // because the later DISCONNECTED call overwrites.
            value = TipApelCTI(call->Origin()) == QLatin1String("OUTBOUND") ? QStringLiteral("1") : QStringLiteral("2");
        }
    });
}

QString NumarApelDeconectat(ITAPILine* line)
{
    return valueScan(line, QString(), [](ITAPICall* call, const QString& state, QString& value) {
        if (state == Disconnected && call->Trunk() > 0) {
            value = remoteNumber(call);
        }
    });
}

int VerificaApeluri(ITAPILine* line)
{
    try {
        ITAPICalls* calls = line->Calls();
        const int initial = calls->Count();
        int count = 0;
        int index = 0;
        // Remove takes the call off Calls, so the next call moves into the same index, and only a
        // kept call advances `index`. `step` caps the passes at one more than the starting count,
        // so a call still UNKNOWN after Remove cannot hold the loop.
        for (int step = 0; step <= initial && index < calls->Count(); ++step) {
            ITAPICall* call = calls->Item(index);
            // Example: calls UNKNOWN then CONNECTED; step 0 removes the first, step 1 counts the
            // other at index 0, and 1 is returned.
            if (StareApel(call->State()) == QLatin1String("UNKNOWN")) {
                try {
                    call->Remove();
                } catch (...) {
                }
            } else {
                ++count;
                ++index;
            }
        }
        return count;
    } catch (...) {
        return 0;
    }
}

QString ctiCallRecord(const QDateTime& start, const QDateTime& stop, const QString& extension, const QString& number,
    const QString& trunk, const QString& type)
{
    const bool outgoing = type == QLatin1String("1");
    // Any type but "1" counts as incoming, so the remote number becomes party A.
    const QString& a = outgoing ? extension : number;
    const QString& b = outgoing ? number : extension;
    // Each field is "|n@|" then its value: 1 date, 2 start time, 3 and 4 the parties, 5 seconds,
    // 11 type, 12 trunk; 6 and 9 are fixed "0", and 7, 8, 10 and 13 are empty. Example: type "2",
    // extension 201 and number 555 put 555 in field 3 and 201 in field 4.
    return QStringLiteral("^C_SMDR_|1@|") + DatePartOf(start).toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral("|2@|") + TimePartOf(start).toString(QStringLiteral("hh:mm:ss")) + QStringLiteral("|3@|") + a
        + QStringLiteral("|4@|") + b + QStringLiteral("|5@|") + QString::number(DateTimeToSeconds(start, stop))
        + QStringLiteral("|6@|0|7@||8@||9@|0|10@||11@|") + type + QStringLiteral("|12@|") + trunk
        + QStringLiteral("|13@|\r\r\n");
}

} // namespace CtiScan
