/*
 * Keeps the weekly restart plan, loads it from and stores it into the settings store, and once a
 * minute decides whether to restart. The constructor ties TMRestart's timeout to TMRestartTimer.
 * Until StartApp fills plan and LastRestart, plan.active is false and every check returns at once.
 * A check matches the current weekday and hour against the plan through VerificaRestart, records
 * the hour under "Last restart" and then calls restartApplication with the plan's delay.
 */
#include "RestartSchedule.h"

#include "Clock.h"
#include "Conversions.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

// Item k of 1..24 is the hour k - 1: 1 gives "00:00:00", 8 gives "07:00:00" and 24 gives
// "23:00:00". 0 and any index out of range give an empty string.
QString RestartPlan::slotText(int index)
{
    if (index < 1 || index > 24) {
        return {};
    }
    return QStringLiteral("%1:00:00").arg(index - 1, 2, 10, QLatin1Char('0'));
}

// All four slot texts are joined with '#' and searched. Slots {8, 0, 15, 0} give
// "07:00:00##14:00:00#", so "14:00:00" matches. Since x1 holds no '#', an eight-character
// "hh:00:00" can only match a whole slot text. An empty x1 is refused because it would be
// contained in any text.
bool RestartPlan::VerificaRestart(int ix, const QString& x1) const
{
    if (ix < 1 || ix > Days || !days[static_cast<size_t>(ix - 1)]) {
        return false;
    }
    QStringList texts;
    for (int slot : hours[static_cast<size_t>(ix - 1)]) {
        texts << slotText(slot);
    }
    return !x1.isEmpty() && texts.join(QLatin1Char('#')).contains(x1);
}

RestartSchedule::RestartSchedule(SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    TMRestart.setInterval(60000);
    connect(&TMRestart, &QTimer::timeout, this, [this] { TMRestartTimer(); });
}

void RestartSchedule::StartApp()
{
    // With no stored value LastRestart becomes now, so the hour in which the process starts counts
    // as already restarted.
    LastRestart = m_settings.GetParam_DateTime(SettingKeys::LastRestart, Clock::instance().now());
    for (int day = 1; day <= RestartPlan::Days; ++day) {
        plan.days[static_cast<size_t>(day - 1)] = m_settings.GetParam_Boolean(SettingKeys::restartDay(day), false);
    }
    for (int day = 1; day <= RestartPlan::Days; ++day) {
        for (int slot = 1; slot <= RestartPlan::Slots; ++slot) {
            plan.hours[static_cast<size_t>(day - 1)][static_cast<size_t>(slot - 1)]
                = m_settings.GetParam_Integer(SettingKeys::restartTime(slot, day), 0);
        }
    }
    plan.workstationLock = m_settings.GetParam_Boolean(SettingKeys::WorkstationLock, false);
    plan.active = m_settings.GetParam_Boolean(SettingKeys::RestartActive, false);
    // The delay is clamped to 10..90: a stored 5 becomes 10, 120 becomes 90, and no row gives 30.
    plan.delay = qBound(
        RestartPlan::MinDelay, m_settings.GetParam_Integer(SettingKeys::RestartDelay, 30), RestartPlan::MaxDelay);
    emit planLoaded();
}

bool RestartSchedule::save()
{
    // Writes go in the order days, hours, lock, active, delay, and each is its own write. A
    // failure therefore leaves the keys before it saved.
    for (int day = 1; day <= RestartPlan::Days; ++day) {
        if (!m_settings.SetParam_Boolean(SettingKeys::restartDay(day), plan.days[static_cast<size_t>(day - 1)])) {
            return false;
        }
    }
    for (int day = 1; day <= RestartPlan::Days; ++day) {
        for (int slot = 1; slot <= RestartPlan::Slots; ++slot) {
            if (!m_settings.SetParam_Integer(SettingKeys::restartTime(slot, day),
                    plan.hours[static_cast<size_t>(day - 1)][static_cast<size_t>(slot - 1)])) {
                return false;
            }
        }
    }
    return m_settings.SetParam_Boolean(SettingKeys::WorkstationLock, plan.workstationLock)
        && m_settings.SetParam_Boolean(SettingKeys::RestartActive, plan.active)
        && m_settings.SetParam_Integer(SettingKeys::RestartDelay, plan.delay);
}

bool RestartSchedule::TMRestartTimer()
{
    if (!plan.active) {
        return false;
    }
    const QDateTime now = Clock::instance().now();
    const QString today = formatDate(now.date());
    // Minutes and seconds are dropped by keeping the first two characters and adding ":00:00", the
    // shape slotText produces. Both now and LastRestart are cut the same way.
    const QString hour = formatTime(now.time()).left(2) + QStringLiteral(":00:00");
    const QString lastDay = formatDate(LastRestart.date());
    const QString lastHour = formatTime(LastRestart.time()).left(2) + QStringLiteral(":00:00");
    // Date and hour texts are compared, not a time span. After a restart at 14:05 the checks up to
    // 14:59 stop here, and 15:00 may restart again.
    if (today == lastDay && hour == lastHour) {
        return false; // at most one restart in an hour of a day
    }
    const int dayNumber = now.date().dayOfWeek(); // Monday 1 .. Sunday 7
    if (!plan.VerificaRestart(dayNumber, hour)) {
        return false;
    }
    // The restart goes ahead only once its hour is on record: otherwise the new
    // process would find the old hour and restart again and again within it.
    if (!m_settings.SetParam_DateTime(SettingKeys::LastRestart, now)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0581"));
        LastRestart = now; // and no new attempt in this hour
        return false;
    }
    LastRestart = now;
    // LastRestart is set before the call, so a launcher that fails to start is not tried again in
    // the same hour. An unset restartApplication gives false.
    return restartApplication && restartApplication(plan.delay);
}

bool RestartSchedule::startLauncher(const QString& programFolder, int delay, QString* error)
{
    // The program is "Start" in the absolute folder, and it must be an executable regular file.
    // `error` is written without a null check.
    const QString folder = QDir(programFolder).absolutePath();
    const QString program = QDir(folder).filePath(QStringLiteral("Start"));
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        *error = EventTexts::text("ID0582").arg(program);
        return false;
    }
    QProcess launcher;
    launcher.setProgram(program);
    launcher.setArguments({ QStringLiteral("RESTART"), QString::number(delay) });
    launcher.setWorkingDirectory(folder);
    // The launcher outlives this process: it must not write into pipes that end
    // with it (a write to a closed pipe would end the launcher, and the server it
    // starts, by SIGPIPE).
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    // The detached launcher keeps running after this QProcess object goes out of scope.
    if (!launcher.startDetached()) {
        *error = EventTexts::text("ID0583").arg(program);
        return false;
    }
    return true;
}
