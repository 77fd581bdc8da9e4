#include "CallMatching.h"

#include "Conversions.h"
#include "Globals.h"

namespace CallMatching {

namespace {

    constexpr int DaySeconds = 86400;
    constexpr int LastSecond = DaySeconds - 1; // 23:59:59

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
    s.multipleCalls = g.MultipleCalls;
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
    if (text.trimmed().isEmpty()) {
        return 0;
    }
    return readTime(text);
}

int intoDay(qint64 s) { return s < 0 ? 0 : s >= DaySeconds ? LastSecond : int(s); }

Window searchWindow(const Call& call, const Settings& s)
{
    return { intoDay(qint64(call.start) - s.searchM), intoDay(qint64(call.start) + call.talk + s.searchP) };
}

QList<qsizetype> recordingsForCall(const Call& call, const QList<CallRecord>& candidates, const Settings& s)
{
    const Window w = searchWindow(call, s);
    QList<qsizetype> ties;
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
        const bool lengthFits = Lr - s.maxLengthDiff < call.talk && call.talk < Lr + s.maxLengthDiff;
        const bool inside = R >= w.low && R + Lr <= w.high;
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
        const int Rl = readTime(leg.C2).value_or(nowOfDay) - s.searchMDiv;
        const int Ll = readLength(leg.C7).value_or(0);
        if (Ll > call.talk && call.start >= Rl && call.start + call.talk <= Rl + Ll + s.searchPDiv + s.searchMDiv
            && !leg.C9.isEmpty() && leg.C10 != QLatin1String("0") && !leg.C8.contains(QLatin1Char('*'))) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace CallMatching
