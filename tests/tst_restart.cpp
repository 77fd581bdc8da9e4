/*
 * Exercises the scheduled application restart: the slot check of RestartPlan, the minute check of
 * RestartSchedule under a fake clock, saving and loading the plan through SettingsStore, the
 * RestartDialog editing the live plan, and ServerCore starting the launcher. Each test gets a
 * fresh temporary program folder, and init opens its main database while cleanup closes it. The
 * restart call is replaced through the Restarts hook, which records every requested delay and
 * answers whether the launcher started. Only restartAplicatie runs a real process: a shell script
 * named Start that writes its arguments beside itself.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "RestartDialog.h"
#include "RestartSchedule.h"
#include "ServerCore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {
// Connection name shared by init and cleanup, converted once from the Latin-1 constant.
const QString MainConnection = QString::fromLatin1(Database::MainConnection);

// Monday 2024-03-04; `day` 1..7 counts from there.
QDateTime at(int day, const QString& time)
{
    // Day 0 falls the day before the Monday and serves as an earlier last restart in several rows,
    // and day 8 is the next Monday. A time not in hh:mm:ss form would give an invalid QTime.
    return QDateTime(QDate(2024, 3, 3).addDays(day), QTime::fromString(time, QStringLiteral("hh:mm:ss")));
}

// Hour item index of the slot lists: the hour h is item h + 1.
int hourItem(int hour) { return hour + 1; }

// Records each delay that a restart asks for, and lets a test decide through launcherStarts
// whether the launcher counts as started.
struct Restarts
{
    QList<int> delays;
    bool launcherStarts = true;
    std::function<bool(int)> hook()
    {
        // Captures this, so the Restarts object must outlive every use of the hook by the
        // schedule.
        return [this](int delay) {
            delays << delay;
            return launcherStarts;
        };
    }
};

// The plan: active, Monday at `hour`, in the first slot.
void planMonday(RestartPlan& plan, int hour, int delay = 30)
{
    // days[0] is Monday and hours[0][0] is its first slot. The default delay of 30 is what tests
    // that pass none expect in the recorded delays.
    plan.active = true;
    plan.days[0] = true;
    plan.hours[0][0] = hourItem(hour);
    plan.delay = delay;
}

// Matches by suffix, so whatever stands before the event text in a log line does not matter.
bool lineEndsWith(const QString& text)
{
    for (const QString& line : EventLog::instance().lines()) {
        if (line.endsWith(text)) {
            return true;
        }
    }
    return false;
}
} // namespace

class TestRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();

    void verificaRestart_data();
    void verificaRestart();
    void minuteCheck_data();
    void minuteCheck();
    void onceAnHourAndConsecutiveHours();
    void failedLastRestartWriteDoesNotRestart();
    void failedLauncherTriesNoMoreThisHour();
    void saveAndLoad();
    void dialogEditsLiveAndDiscards();
    void restartAplicatie();
    void optionsButtonOpensTheDialog();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
};

void TestRestart::init()
{
    // Starts each test with an empty log, so line counts such as the single line expected after a
    // failed write start from zero.
    EventLog::instance().clear();
    m_folder = std::make_unique<TempProgramFolder>();
    // The temporary folder supplies the main database file. A failed open fails init, and so the
    // test.
    QVERIFY(Database::open(MainConnection, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
}

void TestRestart::cleanup()
{
    // The connection is closed before the folder goes, because the database file lives inside it.
    Database::close(MainConnection);
    m_folder.reset();
}

void TestRestart::verificaRestart_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QList<int>>("items");
    QTest::addColumn<QString>("hour");
    QTest::addColumn<bool>("expected");
    QTest::newRow("one slot at 03") << true << QList<int>{ hourItem(3), 0, 0, 0 } << "03:00:00" << true;
    QTest::newRow("two slots, second") << true << QList<int>{ hourItem(3), hourItem(15), 0, 0 } << "15:00:00" << true;
    QTest::newRow("other hour") << true << QList<int>{ hourItem(3), 0, 0, 0 } << "04:00:00" << false;
    QTest::newRow("midnight") << true << QList<int>{ 0, 0, 0, hourItem(0) } << "00:00:00" << true;
    QTest::newRow("23h") << true << QList<int>{ hourItem(23), 0, 0, 0 } << "23:00:00" << true;
    QTest::newRow("all slots empty") << true << QList<int>{ 0, 0, 0, 0 } << "03:00:00" << false;
    QTest::newRow("day not checked") << false << QList<int>{ hourItem(3), 0, 0, 0 } << "03:00:00" << false;
    // Item indexes beyond the 25 entries, or below zero, count as empty slots and never match.
    QTest::newRow("index beyond the list is empty") << true << QList<int>{ 30, -2, 0, 0 } << "03:00:00" << false;
}

void TestRestart::verificaRestart()
{
    QFETCH(bool, checked);
    QFETCH(QList<int>, items);
    QFETCH(QString, hour);
    QFETCH(bool, expected);
    RestartPlan plan;
    // The plan's days are 0-based, while VerificaRestart takes days 1 to 7, so Wednesday is day 3
    // in the calls below. Day 2 is unchecked, and days 0 and 8 lie outside the range.
    plan.days[2] = checked; // Wednesday
    for (int s = 0; s < 4; ++s) {
        plan.hours[2][static_cast<size_t>(s)] = items.at(s);
    }
    QCOMPARE(plan.VerificaRestart(3, hour), expected);
    QVERIFY(!plan.VerificaRestart(2, hour));
    QVERIFY(!plan.VerificaRestart(0, hour));
    QVERIFY(!plan.VerificaRestart(8, hour));
}

void TestRestart::minuteCheck_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("lastRestart");
    QTest::addColumn<bool>("restarts");
    // The plan: Monday at 03:00.
    QTest::newRow("Monday 03:00:30") << true << at(1, "03:00:30") << at(0, "12:00:00") << true;
    QTest::newRow("Monday 03:59:59") << true << at(1, "03:59:59") << at(0, "12:00:00") << true;
    QTest::newRow("Monday 04:00:00") << true << at(1, "04:00:00") << at(0, "12:00:00") << false;
    QTest::newRow("Tuesday 03:00") << true << at(2, "03:00:10") << at(0, "12:00:00") << false;
    QTest::newRow("plan not active") << false << at(1, "03:00:30") << at(0, "12:00:00") << false;
    QTest::newRow("restarted this hour") << true << at(1, "03:20:00") << at(1, "03:00:05") << false;
    // A restart in the same hour one week earlier does not block it, so the once-an-hour rule
    // compares date and hour, not the hour alone.
    QTest::newRow("same hour a week ago") << true << at(8, "03:00:30") << at(1, "03:00:05") << true;
}

void TestRestart::minuteCheck()
{
    QFETCH(bool, active);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, lastRestart);
    QFETCH(bool, restarts);
    FakeClock clock(now);
    // Makes the FakeClock the clock the schedule reads until the scope ends.
    ScopedClock scoped(&clock);
    SettingsStore settings;
    RestartSchedule schedule(settings);
    Restarts calls;
    schedule.restartApplication = calls.hook();
    // A delay of 45, unlike the default 30, shows that the delay passed to the hook comes from the
    // plan.
    planMonday(schedule.plan, 3, 45);
    schedule.plan.active = active;
    schedule.LastRestart = lastRestart;
    QCOMPARE(schedule.TMRestartTimer(), restarts);
    QCOMPARE(calls.delays, restarts ? QList<int>{ 45 } : QList<int>{});
    if (restarts) {
        // A restart stores its moment both in the settings and in LastRestart. Without a restart,
        // nothing is written at all.
        QCOMPARE(settings.GetParam_DateTime(QString(SettingKeys::LastRestart), QDateTime()), now);
        QCOMPARE(schedule.LastRestart, now);
    } else {
        QVERIFY(!settings.Param_Exists(QString(SettingKeys::LastRestart)));
    }
}

// Starts at 02:59:30 on Thursday, with the hours in slots 1 and 3 and out of order. The 150
// one-minute steps run to 05:29:30 and cover all of 03 and 04, and each hour must give exactly one
// restart.
void TestRestart::onceAnHourAndConsecutiveHours()
{
    FakeClock clock(at(4, "02:59:30"));
    ScopedClock scoped(&clock);
    SettingsStore settings;
    RestartSchedule schedule(settings);
    Restarts calls;
    schedule.restartApplication = calls.hook();
    schedule.plan.active = true;
    schedule.plan.days[3] = true; // Thursday at 03:00 and 04:00
    schedule.plan.hours[3] = { hourItem(4), 0, hourItem(3), 0 };
    // Never restarted: the moment of the load stands in for the last restart.
    schedule.StartApp();
    // StartApp loaded the plan from empty settings, so the plan is set again here.
    schedule.plan.active = true;
    schedule.plan.days[3] = true;
    schedule.plan.hours[3] = { hourItem(4), 0, hourItem(3), 0 };
    QCOMPARE(schedule.LastRestart, clock.now());
    int restarts = 0;
    for (int minute = 0; minute < 150; ++minute) {
        // The clock moves before each check, so the first check happens at 03:00:30.
        clock.advanceMs(60000);
        restarts += schedule.TMRestartTimer() ? 1 : 0;
    }
    QCOMPARE(restarts, 2);
    QCOMPARE(calls.delays, QList<int>({ 30, 30 }));
}

void TestRestart::failedLastRestartWriteDoesNotRestart()
{
    FakeClock clock(at(1, "03:00:30"));
    ScopedClock scoped(&clock);
    // A store that cannot write: the restart must not go ahead, or the new
    // process would restart again within the hour.
    SettingsStore readOnly(SettingsStore::Flavour::ReadOnly);
    RestartSchedule schedule(readOnly);
    Restarts calls;
    schedule.restartApplication = calls.hook();
    planMonday(schedule.plan, 3);
    schedule.LastRestart = at(0, "03:00:00");
    // The failed write of the last restart keeps the hook from being called and logs ID0581.
    QVERIFY(!schedule.TMRestartTimer());
    QVERIFY(calls.delays.isEmpty());
    QVERIFY(lineEndsWith(EventTexts::text("ID0581")));
    clock.advanceMs(60000);
    QVERIFY(!schedule.TMRestartTimer());
    // A minute later, still within the hour, nothing new is logged: the log holds just the one
    // line.
    QCOMPARE(EventLog::instance().lines().size(), 1);
}

void TestRestart::failedLauncherTriesNoMoreThisHour()
{
    FakeClock clock(at(1, "03:00:30"));
    ScopedClock scoped(&clock);
    SettingsStore settings;
    RestartSchedule schedule(settings);
    Restarts calls;
    calls.launcherStarts = false;
    schedule.restartApplication = calls.hook();
    planMonday(schedule.plan, 3);
    schedule.LastRestart = at(0, "03:00:00");
    // The hook is called once, but the launcher reports failure, so the check returns false.
    QVERIFY(!schedule.TMRestartTimer());
    for (int i = 0; i < 5; ++i) {
        clock.advanceMs(60000);
        QVERIFY(!schedule.TMRestartTimer());
    }
    // The five later checks in the same hour make no new call, so one delay is recorded.
    QCOMPARE(calls.delays, QList<int>{ 30 });
}

void TestRestart::saveAndLoad()
{
    SettingsStore settings;
    RestartSchedule saved(settings);
    saved.plan.active = true;
    saved.plan.days = { true, false, true, false, false, false, true };
    saved.plan.hours[0] = { 1, 2, 0, 24 };
    saved.plan.hours[6] = { 0, 0, 0, 13 };
    saved.plan.delay = 55;
    saved.plan.workstationLock = true;
    QVERIFY(saved.save());
    // Day keys are 1-based, so restartDay(2) holds days[1]. The default of true passed to the read
    // proves that false was stored.
    QVERIFY(settings.Param_Exists(SettingKeys::restartDay(2)));
    QCOMPARE(settings.GetParam_Boolean(SettingKeys::restartDay(2), true), false);
    // restartTime takes the slot first and then the day, both 1-based, so hours[0][3] = 24 is
    // stored under restartTime(4, 1).
    QCOMPARE(settings.GetParam_Integer(SettingKeys::restartTime(4, 1), 0), 24);

    RestartSchedule loaded(settings);
    QSignalSpy spy(&loaded, &RestartSchedule::planLoaded);
    loaded.StartApp();
    // Each StartApp emits planLoaded once.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(loaded.plan.active, true);
    QCOMPARE(loaded.plan.days, saved.plan.days);
    QCOMPARE(loaded.plan.hours, saved.plan.hours);
    QCOMPARE(loaded.plan.delay, 55);
    QCOMPARE(loaded.plan.workstationLock, true);

    // A delay stored outside the spin edit's range is kept within it.
    QVERIFY(settings.SetParam_Integer(QString(SettingKeys::RestartDelay), 500));
    loaded.StartApp();
    // 500 is brought down to 90, the top of the range.
    QCOMPARE(loaded.plan.delay, 90);
}

void TestRestart::dialogEditsLiveAndDiscards()
{
    SettingsStore settings;
    RestartSchedule schedule(settings);
    schedule.plan.days[1] = true;
    schedule.plan.hours[1][2] = hourItem(5);
    QVERIFY(schedule.save());
    schedule.StartApp();

    // The dialog reads the plan that StartApp loaded: day 2 with hour 05 in its third slot.
    RestartDialog dialog(schedule);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Restartare aplicatie"));
    // 28 lists of an empty item and the 24 hours.
    for (int d = 1; d <= 7; ++d) {
        for (int s = 1; s <= 4; ++s) {
            QComboBox* list = dialog.Restart(d, s);
            QVERIFY(list);
            QCOMPARE(list->objectName(), QStringLiteral("Restart%1%2").arg(d).arg(s));
            // Each list holds 25 items: the empty item and then 00:00:00 through 23:00:00.
            QCOMPARE(list->count(), 25);
            QCOMPARE(list->itemText(0), QString());
            QCOMPARE(list->itemText(24), QStringLiteral("23:00:00"));
            QVERIFY(!list->isEnabled()); // plan not active
        }
    }
    QCOMPARE(dialog.Restart(2, 3)->currentText(), QStringLiteral("05:00:00"));
    QVERIFY(dialog.Ziua(2)->isChecked());
    // The workstation lock box stays enabled while the plan is inactive, unlike the hour lists.
    QVERIFY(dialog.calculator_lock()->isEnabled());

    // Edits reach the live plan at once (the minute check acts on what is shown).
    dialog.show();
    dialog.Restart_activ()->click();
    QVERIFY(dialog.Restart(1, 1)->isEnabled());
    QVERIFY(dialog.Restart_time()->isEnabled());
    // Ziua and Restart take 1-based days, so Ziua(5) sets days[4] and Restart(5, 4) sets
    // hours[4][3].
    dialog.Ziua(5)->click();
    dialog.Restart(5, 4)->setCurrentIndex(hourItem(22));
    dialog.Restart_time()->setValue(60);
    QVERIFY(schedule.plan.active);
    QVERIFY(schedule.plan.days[4]);
    QCOMPARE(schedule.plan.hours[4][3], hourItem(22));
    QCOMPARE(schedule.plan.delay, 60);

    // The close box throws the edits away: the stored plan shows again.
    dialog.close();
    // Closing brings back the stored plan, which is inactive and checks day 2 only, and the
    // widgets follow it.
    QVERIFY(!schedule.plan.active);
    QVERIFY(!schedule.plan.days[4]);
    QVERIFY(!dialog.Ziua(5)->isChecked());
    QCOMPARE(dialog.Restart(5, 4)->currentIndex(), 0);
    QVERIFY(!dialog.Restart(1, 1)->isEnabled());

    // Save stores them; closing after it keeps them.
    dialog.show();
    dialog.Restart_activ()->click();
    dialog.Ziua(2)->click(); // unchecked
    dialog.saveButton()->click();
    // Save both stores the plan and hides the dialog.
    QVERIFY(!dialog.isVisible());
    QVERIFY(schedule.plan.active);
    QCOMPARE(settings.GetParam_Boolean(QString(SettingKeys::RestartActive), false), true);
    QCOMPARE(settings.GetParam_Boolean(SettingKeys::restartDay(2), true), false);
    // A fresh schedule reads only from the settings, which proves that the unchecked day was
    // stored.
    RestartSchedule reloaded(settings);
    reloaded.StartApp();
    QVERIFY(!reloaded.plan.days[1]);

    // Cancel after edits: discarded.
    dialog.show();
    dialog.calculator_lock()->click();
    dialog.cancelButton()->click();
    // Cancel discards the lock change in the plan and in the check box alike.
    QVERIFY(!schedule.plan.workstationLock);
    QVERIFY(!dialog.calculator_lock()->isChecked());
}

void TestRestart::restartAplicatie()
{
    ServerCore core(m_folder->path());
    QSignalSpy closeRequested(&core, &ServerCore::forcedCloseRequested);

    // No launcher: the server keeps running, says why, and is not marked for a forced close.
    QVERIFY(!core.RestartAplicatie(30));
    QVERIFY(!core.globals.ForcedClose);
    QCOMPARE(closeRequested.size(), 0);
    const QString missing = EventTexts::text("ID0582");
    QVERIFY(
        lineEndsWith(missing.mid(missing.indexOf(QStringLiteral("%1")) + 2) + TestSupport::eventTextPart("ID0600", 1)));

    // A stand-in launcher notes its arguments and working folder.
    const QString start = QDir(m_folder->path()).filePath(QStringLiteral("Start"));
    {
        QFile f(start);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes its first two arguments and its working folder into args.txt next to
        // itself.
        f.write("#!/bin/sh\necho \"$1 $2 $PWD\" > \"$(dirname \"$0\")/args.txt\"\n");
    }
    QVERIFY(QFile(start).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The launcher now exists, so the restart marks a forced close and emits forcedCloseRequested
    // once.
    QVERIFY(core.RestartAplicatie(30));
    QVERIFY(core.globals.ForcedClose);
    QCOMPARE(closeRequested.size(), 1);
    QFile args(QDir(m_folder->path()).filePath(QStringLiteral("args.txt")));
    // The script runs as a separate process, so its file appears only after some time.
    QTRY_VERIFY(args.exists() && args.size() > 0);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QString line = QString::fromLocal8Bit(args.readAll().trimmed());
    QVERIFY2(line.startsWith(QStringLiteral("RESTART 30 ")), qPrintable(line));
    // canonicalPath resolves symbolic links, so the two folders compare equal even if their
    // spellings differ. The launcher runs in the program folder.
    QCOMPARE(QDir(line.section(QLatin1Char(' '), 2)).canonicalPath(), QDir(m_folder->path()).canonicalPath());

    // The minute check goes through the same road, with the plan's delay.
    FakeClock clock(at(1, "03:00:30"));
    ScopedClock scoped(&clock);
    core.globals.ForcedClose = false;
    RestartSchedule& schedule = core.restartSchedule();
    planMonday(schedule.plan, 3, 15);
    schedule.LastRestart = at(0, "03:00:00");
    // Removing the old file means that a new one proves a second launch.
    QVERIFY(args.remove());
    QVERIFY(schedule.TMRestartTimer());
    // The spy counts both launches: the direct call and this one.
    QCOMPARE(closeRequested.size(), 2);
    QTRY_VERIFY(args.exists() && args.size() > 0);
    QVERIFY(args.open(QIODevice::ReadOnly));
    QVERIFY(args.readAll().startsWith("RESTART 15 "));
}

void TestRestart::optionsButtonOpensTheDialog()
{
    ServerCore core(m_folder->path());
    // The order matters: FormCreate, then the window, then createDialogs. After that the minute
    // timer runs every 60000 ms.
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    QVERIFY(core.restartSchedule().TMRestart.isActive());
    QCOMPARE(core.restartSchedule().TMRestart.interval(), 60000);
    // Button 5 of the options dialog opens the restart dialog.
    QPushButton* button = window.optionsDialog()->button(5);
    QVERIFY(button->isEnabled());
    window.optionsDialog()->show();
    button->click();
    QTRY_VERIFY(window.restartDialog()->isVisible());
    window.restartDialog()->cancelButton()->click();
    window.optionsDialog()->close();
    // A restart's forced close asks the window to close at once.
    window.show();
    emit core.forcedCloseRequested();
    // The signal alone sets ForcedClose and hides the shown window.
    QVERIFY(core.globals.ForcedClose);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestRestart)
#include "tst_restart.moc"
