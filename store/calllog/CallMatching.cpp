/*
 * Implements the call-log matching rules as pure functions over rows the caller has already read.
 * Settings::from turns the configured QTime limits into seconds, readTime and readLength parse the
 * rows' text columns, and intoDay clamps each derived bound into the day. recordingsForCall and
 * legToInherit go from a call to its recordings or to an earlier leg. callForRecording goes from a
 * recording to its call, and its LegWindow tells the caller which rows to read and pass to
 * furtherLegs.
 */
#include "CallMatching.h"

#include "Conversions.h"
#include "Globals.h"

namespace CallMatching {

namespace {

    constexpr int DaySeconds = 86400;
    constexpr int LastSecond = DaySeconds - 1; // 23:59:59

    // An invalid QTime counts as 0, so an unset setting gives a zero margin; milliseconds are
    // dropped, e.g. 00:01:30.999 gives 90.
    int secondsOf(const QTime& t) { return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : 0; }

} // namespace

Settings Settings::from(const RuntimeGlobals& g)
{
    Settings s;
    s.searchM = secondsOf(g.SearchM);
    s.searchP = secondsOf(g.SearchP);
    s.maxLengthDiff = secondsOf(g.MaximDurationSearch);
    s.searchMDiv = secondsOf(g.SearchMDiv);
    s.searchPDiv = secondsOf(g.SearchPDiv);
    s.searchMDiv2 = secondsOf(g.SearchMDiv2);
    s.searchPDiv2 = secondsOf(g.SearchPDiv2);
    s.multipleCalls = g.MultipleCalls;
    s.multipleRecords = g.MultipleRecords;
    return s;
}

std::optional<int> readTime(const QString& text)
{
    const QTime t = TextToTimeOr(text, QTime());
    if (!t.isValid()) {
        return std::nullopt;
    }
    return secondsOf(t);
}

std::optional<int> readLength(const QString& text)
{
    // Blank or whitespace-only text is a zero length, not a read failure; any other text is parsed
    // exactly like a time of day.
    if (text.trimmed().isEmpty()) {
        return 0;
    }
    return readTime(text);
}

// Example: 86450 gives 86399 and -30 gives 0; taking qint64 lets callers add margins without int
// overflow before clamping.
int intoDay(qint64 s) { return s < 0 ? 0 : s >= DaySeconds ? LastSecond : int(s); }

Window searchWindow(const Call& call, const Settings& s)
{
    // Example with searchM = searchP = 90: a call at 36000 talking 120 s gets [35910, 36210]; a
    // call at 00:00:30 gets low 0.
    return { intoDay(qint64(call.start) - s.searchM), intoDay(qint64(call.start) + call.talk + s.searchP) };
}

QList<qsizetype> recordingsForCall(const Call& call, const QList<CallRecord>& candidates, const Settings& s)
{
    const Window w = searchWindow(call, s);
    QList<qsizetype> ties;
    // Kept outside the loop so an unreadable value carries over; for the first candidate the
    // fallback is 0.
    int R = 0;
    int Lr = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const CallRecord& cand = candidates[i];
        if (const auto r = readTime(cand.C2)) {
            R = *r;
        }
        if (const auto l = readLength(cand.C7)) {
            Lr = *l;
        }
        // Strict on both sides: with Lr 100 and maxLengthDiff 15, talk times 86..114 fit and 85 or
        // 115 do not; a maxLengthDiff of 0 lets nothing fit.
        const bool lengthFits = Lr - s.maxLengthDiff < call.talk && call.talk < Lr + s.maxLengthDiff;
        const bool inside = R >= w.low && R + Lr <= w.high;
        // Uses the unclamped bounds, unlike inside, which compares with the clamped window.
        const bool covers = R - s.searchM <= call.start && call.start + call.talk <= R + Lr + s.searchP;
        if (lengthFits && (inside || covers)) {
            ties << i;
        }
    }
    return ties;
}

std::optional<qsizetype> legToInherit(const Call& call, const QList<CallRecord>& legs, const Settings& s, int nowOfDay)
{
    for (qsizetype i = 0; i < legs.size(); ++i) {
        const CallRecord& leg = legs[i];
        // The margin is subtracted here and added back in the end bound, so the window is start -
        // searchMDiv to start + Ll + searchPDiv.
        const int Rl = readTime(leg.C2).value_or(nowOfDay) - s.searchMDiv;
        const int Ll = readLength(leg.C7).value_or(0);
        // Example with margins 15: a leg at 36000 recorded 300 s spans 35985..36315; a call at
        // 36010 talking 200 passes, while one talking 300 fails because Ll must exceed the talk
        // time.
        if (Ll > call.talk && call.start >= Rl && call.start + call.talk <= Rl + Ll + s.searchPDiv + s.searchMDiv
            && !leg.C9.isEmpty() && leg.C10 != QLatin1String("0") && !leg.C8.contains(QLatin1Char('*'))) {
            return i;
        }
    }
    return std::nullopt;
}

int latestCallStart(const Recording& rec, const Settings& s) { return intoDay(qint64(rec.start) + s.searchP); }

CallForRecording callForRecording(const Recording& rec, const QList<CallRecord>& calls, const Settings& s, int nowOfDay)
{
    CallForRecording out;
    const int T = rec.start;
    const int Lr = rec.length;
    const int end = intoDay(qint64(T) + Lr);
    auto lengthFits = [&](int Lc) { return Lr - s.maxLengthDiff < Lc && Lc < Lr + s.maxLengthDiff; };
    // A pass's pick counts only when its row has a non-empty CNP; otherwise out.row is reset and
    // the next pass runs.
    auto named = [&]() { return out.row && !calls[*out.row].CNP.isEmpty(); };
    // The talk time of a row without a recording whose talk time fits the recording.
    auto fittingTalk = [&](const CallRecord& row) -> std::optional<int> {
        if (!row.C9.isEmpty()) {
            return std::nullopt;
        }
        const auto Lc = readLength(row.C6);
        if (!Lc || !lengthFits(*Lc)) {
            return std::nullopt;
        }
        return Lc;
    };
    // Passes 1 and 2 read the talk time of every row without a recording; the
    // first that cannot be read ends the search there.
    qsizetype readable = 0;
    // Rows holding a recording are skipped without reading C6, so only an unrecorded row's talk
    // time can stop the scan.
    while (readable < calls.size() && (!calls[readable].C9.isEmpty() || readLength(calls[readable].C6))) {
        ++readable;
    }

    // Pass 1: the call of fitting length nearest in start time.
    int best = LastSecond;
    int chosenStart = 0;
    int chosenTalk = 0;
    for (qsizetype i = 0; i < readable; ++i) {
        const CallRecord& row = calls[i];
        const auto Lc = fittingTalk(row);
        if (!Lc) {
            continue;
        }
        const auto ct = readTime(row.C2);
        if (!ct) {
            continue;
        }
        int distance;
        if (T >= *ct) {
            // An out-of-range start gets LastSecond, which never beats the initial best. Example:
            // T 36000 with a call at 35950 gives 50; a call at 36100 with searchM 90 gives
            // LastSecond.
            distance = T - *ct > s.searchP ? LastSecond : T - *ct;
        } else {
            distance = *ct - T > s.searchM ? LastSecond : *ct - T;
        }
        if (distance < best) {
            best = distance;
            out.row = i;
            chosenStart = *ct;
            chosenTalk = *Lc;
        }
    }
    if (readable < calls.size()) {
        out.unreadable = true;
        return out;
    }
    if (named()) {
        const CallRecord& call = calls[*out.row];
        if (s.multipleCalls && Lr > chosenTalk && !call.C4.isEmpty() && !call.C5.isEmpty()) {
            // Example with margins 30: a call at 36000 and a 400 s recording give [35970, 36430];
            // the end uses the recording length, not the talk time.
            out.legs = LegWindow{ intoDay(qint64(chosenStart) - s.searchMDiv2),
                intoDay(qint64(chosenStart) + Lr + s.searchPDiv2), call.C4, call.C5 };
        }
        return out;
    }
    out.row.reset();

    // Pass 2: a call whose narrow window holds the recording.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const CallRecord& row = calls[i];
        const auto Lc = fittingTalk(row);
        if (!Lc) {
            continue;
        }
        const int start = readTime(row.C2).value_or(nowOfDay) - s.searchMDiv;
        int stop = start + *Lc + s.searchPDiv + s.searchMDiv;
        // Happens only when talk time plus both margins is not positive.
        if (stop <= start) {
            stop = LastSecond;
        }
        if (T >= start && end <= stop) {
            out.row = i;
            break;
        }
    }
    if (named()) {
        return out;
    }
    out.row.reset();
    if (!s.multipleRecords) {
        return out;
    }

    // Pass 3: a recorded call that wholly contains the recording.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const CallRecord& row = calls[i];
        if (row.C9.isEmpty()) {
            continue;
        }
        const int ct = readTime(row.C2).value_or(nowOfDay);
        const auto Lc = readLength(row.C6);
        // out.row was reset after pass 2, so this ends with no row.
        if (!Lc) {
            out.unreadable = true;
            return out;
        }
        int stop = ct + *Lc;
        if (stop <= ct) {
            stop = LastSecond;
        }
        // A row whose C8 holds '*' is skipped, so a call that only inherited its recording never
        // takes another.
        if (*Lc > Lr && T >= ct && end <= stop && !row.C8.contains(QLatin1Char('*'))) {
            out.row = i;
            out.recorded = true;
            return out;
        }
    }
    return out;
}

QList<qsizetype> furtherLegs(const Recording& rec, const QString& chosenId, const QList<CallRecord>& legs)
{
    QList<qsizetype> out;
    for (qsizetype i = 0; i < legs.size(); ++i) {
        const CallRecord& r = legs[i];
        // A zero talk time passes the length test for any recording longer than 0 s.
        const int Ll = readLength(r.C6).value_or(0);
        if (rec.length > Ll && r.CNP != chosenId && r.C9.isEmpty() && r.C10 != QLatin1String("0")
            && !r.C8.contains(QLatin1Char('*'))) {
            out << i;
        }
    }
    return out;
}

} // namespace CallMatching
