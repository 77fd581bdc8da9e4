/*
 * Moves the tuning values between the settings store, the dialog's Values and the run-time
 * globals. load() reads each key for the dialog, falling back to what the globals hold and
 * clamping to the control's range; save() writes the Values and then calls readGlobals(), so the
 * globals follow the store rather than the dialog. readGlobals() turns stored second or minute
 * counts into QTime through secondsAsTime(), which round-trips them through the DurataRec text and
 * TextToTimeOr. The RuntimeGlobals object is the shared state, and within it the search factor
 * must be read before the two search windows that divide by it.
 */
#include "OtherSettingsStore.h"

#include "Conversions.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <algorithm>

namespace OtherSettingsStore {

namespace {

    QString key(QLatin1String k) { return QString(k); }

    // Seconds since midnight, so 00:01:30 gives 90; an invalid time gives 0, which load() then
    // clamps up to the range's minimum.
    int secondsOf(const QTime& t) { return t.isValid() ? QTime(0, 0).secsTo(t) : 0; }

    int clampTo(int value, Range r) { return std::clamp(value, r.min, r.max); }

    // The event log line is the key, " : ", then the reason.
    void logFallback(QLatin1String k, const QString& why)
    {
        EventLog::instance().Evenimente(QString(k) + QStringLiteral(" : ") + why);
    }

    // A duration read only when its key is present; `unitSeconds` turns the stored
    // number into seconds.
    void readDuration(const SettingsStore& s, QLatin1String k, qint64 unitSeconds, int def, QTime& target,
        const QTime& fallback, bool onlyWhenPresent)
    {
        // With onlyWhenPresent false the key is read regardless, so its `def` is what is converted
        // when the key is absent.
        if (onlyWhenPresent && !s.Param_Exists(key(k))) {
            return;
        }
        // The product is taken in qint64 so that a stored count of minutes times 60 cannot
        // overflow int; "Notification time" 30 with unit 60 gives 1800 seconds, 00:30:00.
        const qint64 seconds = qint64(s.GetParam_Integer(key(k), def)) * unitSeconds;
        if (const auto t = secondsAsTime(seconds)) {
            target = *t;
        } else {
            // Only this duration falls back; the other durations and groups are still read.
            logFallback(k, EventTexts::text("ID0579").arg(seconds));
            target = fallback;
        }
    }

    // `factor` is the search factor in force at the call, so readGlobals() must have read "Search
    // factor" before calling this.
    void readSearch(const SettingsStore& s, QLatin1String k, int factor, QTime& window, QTime& div, QTime& div2)
    {
        if (!s.Param_Exists(key(k))) {
            return;
        }
        const int seconds = s.GetParam_Integer(key(k), 90);
        if (const auto w = searchWindow(seconds, factor)) {
            window = w->window;
            div = w->div;
            div2 = w->div2;
        } else {
            logFallback(k, EventTexts::text("ID0580").arg(seconds).arg(factor));
            // The fallback is the 90-second window split by factor 6: 90/6 gives 15 and twice that
            // gives 30.
            window = QTime(0, 1, 30);
            div = QTime(0, 0, 15);
            div2 = QTime(0, 0, 30);
        }
    }

} // namespace

std::optional<QTime> secondsAsTime(qint64 seconds)
{
    // An invalid QTime is passed as the fallback so that any unparsable text shows up as invalid.
    const QTime t = TextToTimeOr(DurataRec(seconds), QTime());
    if (!t.isValid()) {
        return std::nullopt;
    }
    return t;
}

std::optional<SearchWindow> searchWindow(int seconds, int factor)
{
    // A factor of 0 is refused here because the division below would otherwise be by zero.
    if (factor == 0) {
        return std::nullopt;
    }
    const double part = double(seconds) / factor;
    const auto w = secondsAsTime(seconds);
    // div2 is rounded from part*2, not doubled from div, so 90/4 gives 22 and 45 rather than 22
    // and 44; 300/7 gives 42.86, hence 43 and 86. A negative factor makes the parts negative, and
    // secondsAsTime() then refuses them.
    const auto d = secondsAsTime(qint64(roundHalfEven(part)));
    const auto d2 = secondsAsTime(qint64(roundHalfEven(part * 2)));
    if (!w || !d || !d2) {
        return std::nullopt;
    }
    return SearchWindow{ *w, *d, *d2 };
}

void readGlobals(const SettingsStore& s, RuntimeGlobals& g)
{
    using namespace SettingKeys;
    if (s.Param_Exists(key(SearchFactor))) {
        // This is read first because both readSearch() calls below divide by it.
        g.SearchFactor = s.GetParam_Integer(key(SearchFactor), 6);
    }
    readSearch(s, SearchP, g.SearchFactor, g.SearchP, g.SearchPDiv, g.SearchPDiv2);
    readSearch(s, SearchM, g.SearchFactor, g.SearchM, g.SearchMDiv, g.SearchMDiv2);
    readDuration(s, NotificationDelay, 1, 30, g.NotificationDelay, QTime(0, 0, 30), true);
    readDuration(s, NotificationTime, 60, 30, g.NotificationTime, QTime(0, 30, 0), true);
    readDuration(s, MinimConversationTime, 1, 5, g.MinimConversationTime, QTime(0, 0, 5), true);
    readDuration(s, MinimRecordingTime, 1, 5, g.MinimRecordingTime, QTime(0, 0, 5), true);
    // Read whether or not the key exists; its fallback is not its start value.
    readDuration(s, MaximDurationSearch, 1, 15, g.MaximDurationSearch, QTime(0, 0, 5), false);

    // These two are read even when absent, so a missing key puts the reader's default in force.
    g.WAVFileDuration = s.GetParam_Boolean(key(WavFileDuration), true);
    g.MonitorCTI = s.GetParam_Boolean(key(MonitorCTI), false);
    if (s.Param_Exists(key(MultipleRecords))) {
        g.MultipleRecords = s.GetParam_Boolean(key(MultipleRecords), false);
    }
    // A missing key leaves the value in force (off at start), although the
    // reader's default is on.
    if (s.Param_Exists(key(MultipleCalls))) {
        g.MultipleCalls = s.GetParam_Boolean(key(MultipleCalls), true);
    }
    // An absent key leaves the global untouched, so `def` only matters if the store reports the
    // key present.
    auto readInt = [&](QLatin1String k, int def, int& global) {
        if (s.Param_Exists(key(k))) {
            global = s.GetParam_Integer(key(k), def);
        }
    };
    readInt(MonitorRows, 100, g.MonitorRows);
    readInt(MaximAttachmentSize, 3, g.MaximAttachmentSize);
    readInt(MaximAttachmentParts, 3, g.MaximAttachmentParts);
    readInt(NumberOfRetrys, 3, g.NumberOfRetrys);
    // Only an upper cap is applied here; a stored 0 or negative value passes through unchanged.
    g.MaximAttachmentSize = std::min(g.MaximAttachmentSize, 10);
    g.MaximAttachmentParts = std::min(g.MaximAttachmentParts, 10);
    g.NumberOfRetrys = std::min(g.NumberOfRetrys, 10);
}

Values load(const SettingsStore& s, const RuntimeGlobals& g)
{
    using namespace SettingKeys;
    // The in-force value is clamped too, so a global outside the control's range is shown pulled
    // into it.
    auto number = [&](QLatin1String k, int inForce, Range r) {
        return clampTo(s.Param_Exists(key(k)) ? s.GetParam_Integer(key(k), inForce) : inForce, r);
    };
    auto flag = [&](QLatin1String k, bool inForce) {
        return s.Param_Exists(key(k)) ? s.GetParam_Boolean(key(k), inForce) : inForce;
    };
    Values v;
    v.SearchP = number(SearchP, secondsOf(g.SearchP), SearchRange);
    v.SearchM = number(SearchM, secondsOf(g.SearchM), SearchRange);
    v.SearchFactor = number(SearchFactor, g.SearchFactor, FactorRange);
    v.NotificationDelay = number(NotificationDelay, secondsOf(g.NotificationDelay), NotificationDelayRange);
    // The global is a time of day but the control is in minutes: 00:30:00 gives 1800/60 = 30.
    v.NotificationTime = number(NotificationTime, secondsOf(g.NotificationTime) / 60, NotificationTimeRange);
    v.MinimRecordingTime = number(MinimRecordingTime, secondsOf(g.MinimRecordingTime), MinimTimeRange);
    v.MinimConversationTime = number(MinimConversationTime, secondsOf(g.MinimConversationTime), MinimTimeRange);
    v.MaximDurationSearch = number(MaximDurationSearch, secondsOf(g.MaximDurationSearch), MaximDurationRange);
    v.MonitorRows = number(MonitorRows, g.MonitorRows, MonitorRowsRange);
    v.MaximAttachmentSize = number(MaximAttachmentSize, g.MaximAttachmentSize, LimitRange);
    v.MaximAttachmentParts = number(MaximAttachmentParts, g.MaximAttachmentParts, LimitRange);
    v.NumberOfRetrys = number(NumberOfRetrys, g.NumberOfRetrys, LimitRange);
    v.MultipleRecords = flag(MultipleRecords, g.MultipleRecords);
    v.MultipleCalls = flag(MultipleCalls, g.MultipleCalls);
    v.WAVFileDuration = flag(WavFileDuration, g.WAVFileDuration);
    v.MonitorCTI = flag(MonitorCTI, g.MonitorCTI);
    v.StartRecording = s.Param_Exists(key(StartRecording)) ? s.GetParam_String(key(StartRecording), g.StartRecording)
                                                           : g.StartRecording;
    // This is read without a presence check and defaults to empty, which the dialog takes to mean
    // that no device is selected.
    v.SoundCard = s.GetParam_String(key(SoundCard), QString());
    return v;
}

Values resetValues(const Values& current)
{
    // "WAV file duration" resets to off even though its member initialiser is on.
    Values v; // the member initialisers are the reset values
    v.WAVFileDuration = false;
    v.MonitorCTI = current.MonitorCTI;
    v.StartRecording = current.StartRecording;
    v.SoundCard = current.SoundCard;
    return v;
}

// Each lambda records the failing key and returns, so the remaining writes still run.
QStringList save(const Values& v, SettingsStore& s, RuntimeGlobals& g)
{
    using namespace SettingKeys;
    QStringList failed;
    auto integer = [&](QLatin1String k, int value) {
        if (!s.SetParam_Integer(key(k), value)) {
            failed << key(k);
        }
    };
    auto boolean = [&](QLatin1String k, bool value) {
        if (!s.SetParam_Boolean(key(k), value)) {
            failed << key(k);
        }
    };
    auto string = [&](QLatin1String k, const QString& value) {
        if (!s.SetParam_String(key(k), value)) {
            failed << key(k);
        }
    };
    integer(SearchP, v.SearchP);
    integer(SearchM, v.SearchM);
    integer(NotificationDelay, v.NotificationDelay);
    integer(NotificationTime, v.NotificationTime);
    integer(MinimRecordingTime, v.MinimRecordingTime);
    integer(MinimConversationTime, v.MinimConversationTime);
    integer(SearchFactor, v.SearchFactor);
    boolean(MultipleRecords, v.MultipleRecords);
    boolean(MultipleCalls, v.MultipleCalls);
    boolean(WavFileDuration, v.WAVFileDuration);
    boolean(MonitorCTI, v.MonitorCTI);
    integer(MonitorRows, v.MonitorRows);
    integer(MaximAttachmentSize, v.MaximAttachmentSize);
    integer(MaximAttachmentParts, v.MaximAttachmentParts);
    integer(NumberOfRetrys, v.NumberOfRetrys);
    integer(MaximDurationSearch, v.MaximDurationSearch);
    // A device that is not selected (none matched the stored name) must not
    // overwrite the stored choice with an empty one.
    if (!v.SoundCard.isEmpty()) {
        string(SoundCard, v.SoundCard);
    }
    string(StartRecording, v.StartRecording);
    // The globals are reread from the store, so a key whose write failed keeps its previously
    // stored value in force, not the dialog's value.
    readGlobals(s, g);
    return failed;
}

} // namespace OtherSettingsStore
