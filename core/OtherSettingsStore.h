#pragma once

#include "Globals.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class SettingsStore;

// The tuning values of matching, notification and recording ("Alte setări"),
// without widgets: loading them for the dialog, resetting, storing them, and
// reading the stored values into the run-time globals.
//
// readGlobals() is the one place that turns the stored values into globals; the
// deferred start-up and the dialog's save both call it. The services read the
// globals at the moment of use, so a save takes effect at once for the intake,
// the call log and the notification queue. GUI thread only.
namespace OtherSettingsStore {

// What the dialog's controls show, in their units.
struct Values
{
    int SearchP = 90; // "Search P", s
    int SearchM = 90; // "Search M", s
    int SearchFactor = 6; // "Search factor"
    int NotificationDelay = 30; // "Notification delay", s
    int NotificationTime = 30; // "Notification time", min
    int MinimRecordingTime = 5; // "Minim recording time", s
    int MinimConversationTime = 5; // "Minim conversation time", s
    int MaximDurationSearch = 15; // "Maxim duration search", s
    int MonitorRows = 200; // "Monitor rows"
    int MaximAttachmentSize = 3; // "Maxim attachment size", MB
    int MaximAttachmentParts = 3; // "Maxim attachment parts"
    int NumberOfRetrys = 3; // "Number of retrys"
    bool MultipleRecords = false; // "Multiple records"
    bool MultipleCalls = true; // "Multiple calls"
    bool WAVFileDuration = true; // "WAV file duration"
    bool MonitorCTI = false; // "Monitor CTI"
    QString StartRecording = QStringLiteral("130"); // "Start recording", digits
    // "Sound card": the selected device entry; empty when none is selected, and
    // then nothing is stored for it.
    QString SoundCard;

    bool operator==(const Values&) const = default;
};

// The range of each numeric control.
struct Range
{
    int min;
    int max;
};
inline constexpr Range SearchRange{ 1, 300 };
inline constexpr Range FactorRange{ 1, 10 };
inline constexpr Range NotificationDelayRange{ 1, 180 };
inline constexpr Range NotificationTimeRange{ 1, 180 };
inline constexpr Range MinimTimeRange{ 0, 60 };
inline constexpr Range MaximDurationRange{ 0, 300 };
inline constexpr Range MonitorRowsRange{ 1, 1000 };
inline constexpr Range LimitRange{ 1, 10 };

// The entry of the sound-card list that stands for the system's default output.
inline constexpr const char* DefaultSpeaker = "Windows default speaker";

// The values to show: a stored key gives its value, kept within the control's
// range; a key that is not stored shows the value the program runs with
// (`inForce`), so saving an untouched dialog changes nothing that is in force
// ("Multiple calls" off and 100 monitor rows on a store without those keys).
Values load(const SettingsStore& settings, const RuntimeGlobals& inForce);

// The reset values; the CTI switch, the recording-start code and the sound card
// stay as in `current`.
Values resetValues(const Values& current);

// Stores every value in its fixed order ("Sound card" only when one is
// selected), then reads the stored values into `globals` (readGlobals). Every
// write is attempted even after one fails; returns the keys that could not be
// stored (already on the event log), empty when all were.
QStringList save(const Values& values, SettingsStore& settings, RuntimeGlobals& globals);

// Reads the stored values into the globals. Each group on its own: a value that
// gives no time of day (negative, or a day or more) or a search factor of 0
// puts that group's fallback in force and is logged; the next group goes on.
// Keys read only when present leave their global as it is when absent;
// "Maxim duration search", "WAV file duration" and "Monitor CTI" are read
// always. The attachment limits and the retry count are capped at 10.
void readGlobals(const SettingsStore& settings, RuntimeGlobals& globals);

// Whole seconds as a time of day through their "hh:mm:ss" text; nullopt for a
// count that is none (negative, or a day or more).
std::optional<QTime> secondsAsTime(qint64 seconds);

// The window and its two parts for `seconds` and `factor`, halves rounded to the
// even second (90/4 gives 22 and 45); nullopt when any of them is no time of day
// or the factor is 0.
struct SearchWindow
{
    QTime window;
    QTime div;
    QTime div2;
};
std::optional<SearchWindow> searchWindow(int seconds, int factor);

} // namespace OtherSettingsStore
