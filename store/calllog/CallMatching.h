#pragma once

#include "CallRecord.h"

#include <QList>
#include <QTime>
#include <optional>

struct RuntimeGlobals;

// The decisions of the call log that tie one call-accounting record to rows of
// its day: which of the mailbox's untied recordings and messages the call
// belongs to, and which earlier leg of a transferred call it shares a recording
// with. Pure functions: the caller reads the candidate rows and writes the result.
//
// All times are whole seconds of the call's own day; bounds are clamped into
// that day (00:00:00 .. 23:59:59), so nothing matches across midnight.
namespace CallMatching {

// The matching settings, in seconds.
struct Settings
{
    int searchM = 90; // a recording may start this much before the call
    int searchP = 90; // ... and end this much after it
    int maxLengthDiff = 15; // talk time and recording length differ by less
    int searchMDiv = 15; // narrow window of an earlier leg, before its start
    int searchPDiv = 15; // ... and after its end
    bool multipleCalls = false; // a recording may serve several calls (legs)

    static Settings from(const RuntimeGlobals& g);
};

// The call being logged.
struct Call
{
    int start = 0; // seconds of the day
    int talk = 0; // talk time, seconds
};

// A time-of-day text as seconds of the day; nullopt when it holds no time.
std::optional<int> readTime(const QString& text);
// A duration column: 0 when empty; nullopt when it holds no time.
std::optional<int> readLength(const QString& text);
// `s` brought back into its day.
int intoDay(qint64 s);

// The start range [low, high] (seconds) in which the call's recordings are looked for.
struct Window
{
    int low = 0;
    int high = 0;
};
Window searchWindow(const Call& call, const Settings& s);

// The indexes, in the order given, of the `candidates` (the mailbox's untied
// recording and message rows starting inside searchWindow, in stored order) that
// the call ties to: a recording whose length fits the talk time and that either
// lies inside the window or whose own window (searchM before, searchP after)
// covers the call. An unreadable start or length keeps the value of the
// candidate before. With multipleCalls off the caller ties only the first of
// them it can still find.
QList<qsizetype> recordingsForCall(const Call& call, const QList<CallRecord>& candidates, const Settings& s);

// The index of the leg among `legs` (rows of the same number and trunk, newest
// start first) whose recording the call inherits: a tied call row (recording
// id set, not a recording row, not itself inherited: no "*" in its type) that
// recorded longer than the call talked and whose narrow window (searchMDiv
// before its start, its recording length plus searchPDiv after) holds the call.
// A leg start that cannot be read counts as `nowOfDay`. Nullopt when none does.
std::optional<qsizetype> legToInherit(const Call& call, const QList<CallRecord>& legs, const Settings& s, int nowOfDay);

} // namespace CallMatching
