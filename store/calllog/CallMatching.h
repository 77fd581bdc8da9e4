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
    int searchMDiv2 = 30; // window of a recording's further legs, before its call's start
    int searchPDiv2 = 30; // ... and after the recording's length from there
    bool multipleCalls = false; // a recording may serve several calls (legs)
    bool multipleRecords = false; // a call that holds a recording may take another one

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

// ---- From a recording to its call

// A recording whose call is looked for.
struct Recording
{
    int start = 0; // seconds of the day
    int length = 0; // seconds
};

// The latest start (seconds, within the day) of the calls read as candidates
// for the recording: searchP after its start.
int latestCallStart(const Recording& rec, const Settings& s);

// Where the further legs of a transferred call are read: the rows of this
// number and trunk starting in [from, to] (seconds, within the day).
struct LegWindow
{
    int from = 0;
    int to = 0;
    QString number;
    QString trunk;
};

// The call a recording belongs to, among `calls`.
struct CallForRecording
{
    std::optional<qsizetype> row; // index into the calls given; none when no call fits
    bool recorded = false; // the row already holds a recording (the third pass)
    bool unreadable = false; // the search ended early at a talk time that is no time
    std::optional<LegWindow> legs; // set when further legs are to be read
};

// The call of `calls` (the mailbox's call rows starting up to latestCallStart,
// newest start first) that the recording belongs to, in three passes; each
// looks at the rows in the order given:
//  1. among the rows without a recording whose talk time fits the recording's
//     length (differing by less than maxLengthDiff), the one nearest in start:
//     starting at most searchP before the recording or searchM after it; of
//     equal distances the first (the later call). A start that cannot be read
//     leaves the row out. With multipleCalls, when the recording is longer than
//     that call talked and the call has a number and a trunk, its further legs
//     are read from searchMDiv2 before its start to the recording's length plus
//     searchPDiv2 after it.
//  2. else the first row without a recording, of fitting talk time, whose narrow
//     window (searchMDiv before its start to its talk time plus searchPDiv after
//     it; to the day's end when that window is empty) holds the whole recording.
//  3. else, with multipleRecords, the first row that holds a recording, is not
//     itself inherited (no "*" in its type) and talked longer than the recording,
//     from its start to its end holding the whole recording.
// The recording's end is held at 23:59:59. A start that cannot be read counts as
// `nowOfDay` in passes 2 and 3. A row without a record id chosen by pass 1 or 2
// counts as no call found by that pass. The search ends at the first row it
// looks at whose talk time cannot be read, with what it has chosen so far
// (without legs).
CallForRecording callForRecording(
    const Recording& rec, const QList<CallRecord>& calls, const Settings& s, int nowOfDay);

// The indexes, in the order given, of the rows of `legs` (read for a LegWindow)
// that are further legs of the call `chosenId`: other call rows without a
// recording (not recording rows, not inherited) that talked less than the
// recording lasts. An empty or unreadable talk time counts as 0.
QList<qsizetype> furtherLegs(const Recording& rec, const QString& chosenId, const QList<CallRecord>& legs);

} // namespace CallMatching
