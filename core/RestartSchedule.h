#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>

class SettingsStore;

// The weekly restart plan: the values the restart dialog shows and edits. Day 1
// is Monday, day 7 Sunday; each day has four hours holding the item index of the
// slot's hour list (0 no hour, k = 1..24 the hour k - 1; anything else counts as
// no hour).
struct RestartPlan
{
    static constexpr int Days = 7;
    static constexpr int Slots = 4;
    static constexpr int MinDelay = 10;
    static constexpr int MaxDelay = 90;

    bool active = false; // "Restart active"
    std::array<bool, Days> days{}; // "Restart Day1".."Restart Day7"
    std::array<std::array<int, Slots>, Days> hours{}; // "Restart Time<slot>Day<day>", item indexes
    int delay = 30; // "Restart delay", seconds the launcher waits
    bool workstationLock = false; // "Workstation lock"

    // The hour list's item text: "" for item 0 (and any index outside 1..24),
    // else the hour k - 1 as "hh:00:00".
    static QString slotText(int index);
    // VerificaRestart: true when day `ix` is checked and `x1` (an hour as
    // "hh:00:00") is one of its hours' texts.
    bool VerificaRestart(int ix, const QString& x1) const;
};

// The minute check of the restart plan and its loading and saving. The plan is
// the live one: the dialog writes its edits into `plan` as they are made, and
// the check acts on what it holds. The check restarts through `restartApplication`
// (start the launcher, then close), which answers whether the launcher started.
//
// GUI thread only. TMRestart only calls TMRestartTimer(), which tests call directly.
class RestartSchedule : public QObject
{
    Q_OBJECT
public:
    explicit RestartSchedule(SettingsStore& settings, QObject* parent = nullptr);

    RestartPlan plan;
    QDateTime LastRestart; // "Last restart" as last loaded or written
    QTimer TMRestart; // 60000 ms, from the dialog's creation on

    // Starts the launcher with the delay and closes the server; false when the
    // launcher could not be started (the server then keeps running).
    std::function<bool(int delay)> restartApplication;

    // StartApp: loads the plan from the settings. A failing read ends the load
    // there; what was read so far stays. Emits planLoaded().
    void StartApp();
    // Stores the plan; false at the first failing write (the keys before it keep
    // their new values).
    bool save();

    // One minute check. Returns true when a restart was started.
    bool TMRestartTimer();

    // Starts the launcher `Start` of `programFolder` from that folder, detached,
    // with the arguments "RESTART" and `delay`. False (and why in `error`) when
    // the launcher is missing or does not start.
    static bool startLauncher(const QString& programFolder, int delay, QString* error);

signals:
    void planLoaded();

private:
    SettingsStore& m_settings;
};
