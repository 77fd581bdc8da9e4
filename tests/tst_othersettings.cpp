/*
 * Drives the other-settings dialog against a real server core whose settings store sits on a
 * temporary main database. The tests check what the dialog shows, what its save writes to the
 * store and to the core's runtime globals, and how cancel, reset and a refused write behave. init
 * builds a fresh folder, core and dialog in that order, and cleanup removes them in reverse, so no
 * stored key carries over from one test to the next. The dialog gets the core's store and globals,
 * plus a device-list callback that reads m_devices, so tests can change the speaker list without
 * any sound hardware. The shown helper flattens every control into one list, so a whole screen
 * compares in a single QCOMPARE.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "NotificationQueue.h"
#include "OptionsDialog.h"
#include "OtherSettingsDialog.h"
#include "OtherSettingsStore.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// Formats a time as two-digit hours, minutes and seconds so times compare as text. For example, 90
// s after midnight gives 00:01:30.
QString hms(const QTime& t) { return t.toString(QStringLiteral("hh:mm:ss")); }

// What the dialog shows, one text per control, for comparing whole screens.
QStringList shown(const OtherSettingsDialog& d)
{
    // The order is fixed: eight track bars, four up-downs, four check boxes as on/off, then the
    // start-recording edit, 17 texts in all. The expected lists in the tests follow this order.
    QStringList out;
    for (int n = 1; n <= 8; ++n) {
        out << QString::number(d.trackBar(n)->value());
    }
    for (int n = 1; n <= 4; ++n) {
        out << QString::number(d.upDown(n)->value());
    }
    for (int n = 1; n <= 4; ++n) {
        out << (d.checkBox(n)->isChecked() ? QStringLiteral("on") : QStringLiteral("off"));
    }
    out << d.edit5()->text();
    return out;
}

} // namespace

// The dialog over the real server core: its settings store on a temporary main
// database and the globals the services read.
class TestOtherSettings : public QObject
{
    Q_OBJECT

private slots:
    // Turns off the event log's echo once for the whole run.
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();

    void emptyStoreShowsValuesInForce();
    void roundingThroughSave_data();
    void roundingThroughSave();
    void saveTakesEffectInTheServices();
    void storedValuesShownWithinRange();
    void soundCardWrittenOnlyWhenSelected_data();
    void soundCardWrittenOnlyWhenSelected();
    void resetThenSave();
    void cancelReloadsStoredValues();
    void failedWriteIsShownAndDialogStaysOpen();
    void trackLabelsAndAccessibleNames();
    void opensFromOptionsDialog();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<ServerCore> m_core;
    std::unique_ptr<OtherSettingsDialog> m_dialog;
    // Device names the dialog's callback returns. init sets them again so every test starts with
    // the same two devices.
    QStringList m_devices;

    SettingsStore& settings() { return m_core->settings(); }
    OtherSettingsDialog& dialog() { return *m_dialog; }
};

void TestOtherSettings::init()
{
    // Clears the log first so entries from an earlier test are not seen by this one.
    EventLog::instance().clear();
    m_folder = std::make_unique<TempProgramFolder>();
    m_core = std::make_unique<ServerCore>(m_folder->path());
    // FormCreate is what opens the main database here. The check stops the test before any dialog
    // work if the database did not open.
    m_core->FormCreate();
    QVERIFY(m_core->mainDatabaseOpen());
    m_devices = QStringList{ QStringLiteral("Built-in Audio"), QStringLiteral("USB Headset") };
    // The lambda captures this, so the dialog sees whatever m_devices holds when it asks, not a
    // list taken now.
    m_dialog = std::make_unique<OtherSettingsDialog>(
        m_core->settings(), m_core->globals, nullptr, [this] { return m_devices; });
}

void TestOtherSettings::cleanup()
{
    // Teardown runs in reverse of init: the dialog was built on the core's store and globals, and
    // the core's database lives in the folder.
    m_dialog.reset();
    m_core.reset();
    m_folder.reset();
}

void TestOtherSettings::emptyStoreShowsValuesInForce()
{
    // The start-up read an empty store: "Multiple calls" is off and the grid keeps
    // 100 rows. The dialog shows exactly that, so saving it untouched changes nothing.
    OtherSettingsStore::readGlobals(settings(), m_core->globals);
    dialog().FormShow();
    QCOMPARE(shown(dialog()),
        QStringList(
            { "90", "90", "30", "30", "5", "5", "6", "15", "100", "3", "3", "3", "off", "off", "on", "off", "130" }));
    // The two names from m_devices are followed by one system-default entry. With no stored sound
    // card nothing is selected, so the index is -1.
    QCOMPARE(dialog().speakers()->count(), 3);
    QCOMPARE(dialog().speakers()->itemText(2), QStringLiteral("Windows default speaker"));
    QCOMPARE(dialog().speakers()->currentIndex(), -1);

    const RuntimeGlobals before = m_core->globals;
    // Saving untouched must write the shown defaults and leave each compared global equal to what
    // readGlobals produced.
    dialog().AdvSmoothButton1Click();
    QVERIFY(dialog().lastSaveFailures().isEmpty());
    QCOMPARE(dialog().result(), int(QDialog::Accepted));
    // With true as the fallback, this passes only if the key was really written, and written as
    // off.
    QVERIFY(!settings().GetParam_Boolean(QStringLiteral("Multiple calls"), true));
    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Monitor rows"), 0), 100);
    // No speaker was selected, so save writes no Sound card key.
    QVERIFY(!settings().Param_Exists(QStringLiteral("Sound card")));
    const RuntimeGlobals& after = m_core->globals;
    QCOMPARE(after.MultipleCalls, before.MultipleCalls);
    QCOMPARE(after.MonitorRows, before.MonitorRows);
    QCOMPARE(after.SearchPDiv, before.SearchPDiv);
    QCOMPARE(after.WAVFileDuration, before.WAVFileDuration);
    QCOMPARE(after.MaximDurationSearch, before.MaximDurationSearch);
}

void TestOtherSettings::roundingThroughSave_data()
{
    // Each row gives the window in seconds, the search factor, and the expected first and second
    // divisions as hh:mm:ss.
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QString>("div");
    QTest::addColumn<QString>("div2");

    QTest::newRow("90/6") << 90 << 6 << "00:00:15"
                          << "00:00:30";
    // Every half in these rows ends on the lower whole second (22.5 to 22, 12.5 to 12, 2.5 to 2),
    // while 12.86 goes up to 13. The second division is twice the window over the factor, e.g.
    // 180/7 = 25.71, shown as 26.
    QTest::newRow("90/4: 22.5 to 22, 45") << 90 << 4 << "00:00:22"
                                          << "00:00:45";
    QTest::newRow("90/7: 12.86 to 13, 25.71 to 26") << 90 << 7 << "00:00:13"
                                                    << "00:00:26";
    QTest::newRow("75/6: 12.5 to 12, 25") << 75 << 6 << "00:00:12"
                                          << "00:00:25";
    QTest::newRow("15/6: 2.5 to 2, 5") << 15 << 6 << "00:00:02"
                                       << "00:00:05";
    QTest::newRow("21/2: 10.5 to 10, 21") << 21 << 2 << "00:00:10"
                                          << "00:00:21";
}

void TestOtherSettings::roundingThroughSave()
{
    QFETCH(int, seconds);
    QFETCH(int, factor);
    QFETCH(QString, div);
    QFETCH(QString, div2);

    dialog().FormShow();
    // Track bars 1 and 2 hold the P and M windows and bar 7 the factor, as the keys compared below
    // show.
    dialog().trackBar(1)->setValue(seconds);
    dialog().trackBar(2)->setValue(seconds);
    dialog().trackBar(7)->setValue(factor);
    // Button 1 is the save button: after the click, the store holds the values set above.
    QTest::mouseClick(dialog().button(1), Qt::LeftButton);

    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Search P"), 0), seconds);
    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Search M"), 0), seconds);
    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Search factor"), 0), factor);
    const RuntimeGlobals& g = m_core->globals;
    QCOMPARE(g.SearchFactor, factor);
    // Both windows get the same seconds, so P and M must each give the same triple of window,
    // division and second division.
    const QString window = hms(QTime(0, 0).addSecs(seconds));
    QCOMPARE(
        QStringList({ hms(g.SearchP), hms(g.SearchPDiv), hms(g.SearchPDiv2) }), QStringList({ window, div, div2 }));
    QCOMPARE(
        QStringList({ hms(g.SearchM), hms(g.SearchMDiv), hms(g.SearchMDiv2) }), QStringList({ window, div, div2 }));
}

void TestOtherSettings::saveTakesEffectInTheServices()
{
    // A fake clock installed for this scope makes the queue's time-based values exact. Each one
    // comes back as now minus the setting.
    FakeClock clock;
    ScopedClock scoped(&clock);
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
    clock.setNow(now);
    NotificationQueue& queue = m_core->notificationQueue();
    // Before the save: 3 retries and a 30 s delay.
    QCOMPARE(queue.numberOfRetrys(), 3);
    QCOMPARE(queue.DelayNotificare(), now.addSecs(-30));

    dialog().FormShow();
    // The trailing notes name what each bar controls; the checks after the save tie each one to
    // its global.
    dialog().trackBar(3)->setValue(45); // notification delay, s
    dialog().trackBar(4)->setValue(60); // notification lifetime, min
    dialog().trackBar(5)->setValue(9); // shortest recording kept
    dialog().trackBar(8)->setValue(40); // longest search
    dialog().upDown(1)->setValue(250);
    dialog().upDown(4)->setValue(7);
    // Check boxes 1 to 4 drive MultipleRecords, MultipleCalls, WAVFileDuration and MonitorCTI, in
    // that order.
    dialog().checkBox(1)->setChecked(true);
    dialog().checkBox(2)->setChecked(true);
    dialog().checkBox(3)->setChecked(false);
    dialog().checkBox(4)->setChecked(true);
    dialog().AdvSmoothButton1Click();
    QVERIFY(dialog().lastSaveFailures().isEmpty());

    // The services hold the same globals and see the new values at their next use.
    QCOMPARE(queue.numberOfRetrys(), 7);
    QCOMPARE(queue.DelayNotificare(), now.addSecs(-45));
    // Track bar 4 counts minutes, so 60 gives now minus 3600 s.
    QCOMPARE(queue.DurataNotificare(), now.addSecs(-3600));
    const RuntimeGlobals& g = m_core->globals;
    QCOMPARE(hms(g.MinimRecordingTime), QStringLiteral("00:00:09"));
    QCOMPARE(hms(g.MaximDurationSearch), QStringLiteral("00:00:40"));
    QCOMPARE(g.MonitorRows, 250);
    QVERIFY(g.MultipleRecords);
    QVERIFY(g.MultipleCalls);
    QVERIFY(!g.WAVFileDuration);
    QVERIFY(g.MonitorCTI);
}

void TestOtherSettings::storedValuesShownWithinRange()
{
    // Values stored out of a control's range (by hand, or by an older version)
    // show at the nearest end; the globals keep the start-up's own caps.
    QVERIFY(settings().SetParam_Integer(QStringLiteral("Maxim attachment size"), 25));
    QVERIFY(settings().SetParam_Integer(QStringLiteral("Search factor"), 0));
    QVERIFY(settings().SetParam_Integer(QStringLiteral("Monitor rows"), 300));
    QVERIFY(settings().SetParam_Boolean(QStringLiteral("Multiple calls"), true));
    QVERIFY(settings().SetParam_String(QStringLiteral("Start recording"), QStringLiteral("777")));
    OtherSettingsStore::readGlobals(settings(), m_core->globals);
    // readGlobals already caps the stored 25 at 10 on its own, before the dialog reads anything.
    QCOMPARE(m_core->globals.MaximAttachmentSize, 10);

    dialog().FormShow();
    // The up-down shows the capped 10.
    QCOMPARE(dialog().upDown(2)->value(), 10);
    // A stored factor of 0 shows as 1, the lowest the bar allows. The 300 rows fit the up-down and
    // show unchanged.
    QCOMPARE(dialog().trackBar(7)->value(), 1);
    QCOMPARE(dialog().upDown(1)->value(), 300);
    QVERIFY(dialog().checkBox(2)->isChecked());
    QCOMPARE(dialog().edit5()->text(), QStringLiteral("777"));
}

void TestOtherSettings::soundCardWrittenOnlyWhenSelected_data()
{
    QTest::addColumn<QString>("stored"); // empty: no key
    QTest::addColumn<int>("shownIndex");
    QTest::addColumn<int>("pick"); // -1: leave the list as shown
    QTest::addColumn<QString>("afterSave"); // empty: no key

    QTest::newRow("no key, nothing picked") << "" << -1 << -1 << "";
    QTest::newRow("present device selected") << "USB Headset" << 1 << -1 << "USB Headset";
    // A stored name missing from the device list selects nothing. The save then leaves the key
    // holding the old name.
    QTest::newRow("device gone: no selection, stored name kept") << "Old Card" << -1 << -1 << "Old Card";
    QTest::newRow("device gone, another picked") << "Old Card" << -1 << 0 << "Built-in Audio";
    // Index 2 is the appended system-default entry, so its text is what gets written.
    QTest::newRow("system default picked") << "" << -1 << 2 << "Windows default speaker";
}

void TestOtherSettings::soundCardWrittenOnlyWhenSelected()
{
    QFETCH(QString, stored);
    QFETCH(int, shownIndex);
    QFETCH(int, pick);
    QFETCH(QString, afterSave);

    // An empty row value means no key at all, not a key that holds an empty string.
    if (!stored.isEmpty()) {
        QVERIFY(settings().SetParam_String(QStringLiteral("Sound card"), stored));
    }
    dialog().FormShow();
    QCOMPARE(dialog().speakers()->currentIndex(), shownIndex);
    if (pick >= 0) {
        dialog().speakers()->setCurrentIndex(pick);
    }
    dialog().AdvSmoothButton1Click();
    // Existence and value are both checked, since an empty fallback cannot tell an absent key from
    // an empty one.
    QCOMPARE(settings().Param_Exists(QStringLiteral("Sound card")), !afterSave.isEmpty());
    QCOMPARE(settings().GetParam_String(QStringLiteral("Sound card"), QString()), afterSave);
}

void TestOtherSettings::resetThenSave()
{
    QVERIFY(settings().SetParam_String(QStringLiteral("Sound card"), QStringLiteral("USB Headset")));
    dialog().FormShow();
    // Every bar and up-down goes to its maximum and the boxes to on, off, on, on, so reset has to
    // change each of them.
    for (int n = 1; n <= 8; ++n) {
        dialog().trackBar(n)->setValue(dialog().trackBar(n)->maximum());
    }
    for (int n = 1; n <= 4; ++n) {
        dialog().upDown(n)->setValue(dialog().upDown(n)->maximum());
        dialog().checkBox(n)->setChecked(n != 2);
    }
    dialog().edit5()->setText(QStringLiteral("555"));

    // Button 3 is reset: it puts defaults on screen but writes nothing to the store.
    QTest::mouseClick(dialog().button(3), Qt::LeftButton);
    QVERIFY(!settings().Param_Exists(QStringLiteral("Search P"))); // nothing stored by the reset
    // The reset defaults are not the empty-store values. Monitor rows becomes 200 rather than 100,
    // Multiple calls turns on and WAV file duration turns off, and the typed 555 in the edit is
    // left as it was.
    QCOMPARE(shown(dialog()),
        QStringList(
            { "90", "90", "30", "30", "5", "5", "6", "15", "200", "3", "3", "3", "off", "on", "off", "on", "555" }));
    // Reset keeps the speaker selection loaded from the store.
    QCOMPARE(dialog().speakers()->currentText(), QStringLiteral("USB Headset"));

    dialog().AdvSmoothButton1Click();
    // Stored off, although an absent key reads as on.
    QVERIFY(settings().Param_Exists(QStringLiteral("WAV file duration")));
    // The fallback is true, so this passes only because the off value was really stored.
    QVERIFY(!settings().GetParam_Boolean(QStringLiteral("WAV file duration"), true));
    QVERIFY(!m_core->globals.WAVFileDuration);
    QCOMPARE(m_core->globals.MonitorRows, 200);
    QVERIFY(m_core->globals.MultipleCalls);
    QCOMPARE(settings().GetParam_String(QStringLiteral("Start recording"), QString()), QStringLiteral("555"));
}

void TestOtherSettings::cancelReloadsStoredValues()
{
    QVERIFY(settings().SetParam_Integer(QStringLiteral("Notification delay"), 60));
    OtherSettingsStore::readGlobals(settings(), m_core->globals);
    dialog().FormShow();
    // The stored 60 s delay is what the dialog shows.
    QCOMPARE(dialog().trackBar(3)->value(), 60);
    dialog().trackBar(3)->setValue(10);
    dialog().upDown(4)->setValue(9);
    dialog().checkBox(3)->setChecked(false);
    // Button 2 is cancel: it rejects the dialog and reloads the controls from the store, so the
    // edits made above are dropped.
    QTest::mouseClick(dialog().button(2), Qt::LeftButton);

    QCOMPARE(dialog().result(), int(QDialog::Rejected));
    QCOMPARE(dialog().trackBar(3)->value(), 60);
    QCOMPARE(dialog().upDown(4)->value(), 3);
    QVERIFY(dialog().checkBox(3)->isChecked());
    QVERIFY(m_core->globals.WAVFileDuration);
    QCOMPARE(hms(m_core->globals.NotificationDelay), QStringLiteral("00:01:00"));
    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Notification delay"), 0), 60);
    // Nothing was stored: the edited retry count never reached the store as a key.
    QVERIFY(!settings().Param_Exists(QStringLiteral("Number of retrys")));
}

void TestOtherSettings::failedWriteIsShownAndDialogStaysOpen()
{
    // One key refuses every write; the others are stored and in force.
    QVERIFY(settings().SetParam_Integer(QStringLiteral("Number of retrys"), 3));
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Database::MainConnection)));
    // The trigger matches only this one key in the cxn column, so every other row still updates.
    QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"Parameters\" "
                                  "WHEN NEW.cxn = 'Number of retrys' BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    // Shown as a real window so that the isVisible check after the failed save means something.
    dialog().show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog()));
    dialog().upDown(4)->setValue(8);
    dialog().trackBar(3)->setValue(50);
    dialog().AdvSmoothButton1Click();

    // Only the refused key is reported. The retries stay at 3 while the delay takes 50 s, so each
    // key is written and applied on its own.
    QCOMPARE(dialog().lastSaveFailures(), QStringList{ QStringLiteral("Number of retrys") });
    QVERIFY(dialog().isVisible());
    auto* box = dialog().findChild<QMessageBox*>();
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("Number of retrys")));
    QCOMPARE(m_core->globals.NumberOfRetrys, 3);
    QCOMPARE(hms(m_core->globals.NotificationDelay), QStringLiteral("00:00:50"));
    // Closes the box and the dialog so neither stays open after the test.
    box->accept();
    dialog().reject();
}

void TestOtherSettings::trackLabelsAndAccessibleNames()
{
    dialog().FormShow();
    dialog().trackBar(4)->setValue(45);
    dialog().trackBar(7)->setValue(3);
    dialog().trackBar(1)->setValue(120);
    // Each value label carries its own unit: minutes on bar 4, none on factor bar 7, seconds on
    // bar 1.
    QCOMPARE(dialog().trackLabel(4)->text(), QStringLiteral("45 min."));
    QCOMPARE(dialog().trackLabel(7)->text(), QStringLiteral("3"));
    QCOMPARE(dialog().trackLabel(1)->text(), QStringLiteral("120 sec."));
    // Page steps differ: 30 on the minutes bar and 1 on the seconds bar.
    QCOMPARE(dialog().trackBar(4)->pageStep(), 30);
    QCOMPARE(dialog().trackBar(1)->pageStep(), 1);
    // Every control but the recording-start code has a label that names it.
    for (QLabel* label : dialog().findChildren<QLabel*>()) {
        // Labels named LabelValue are value readouts and need no buddy. Any other label without
        // one fails and reports its object name.
        if (!label->objectName().startsWith(QStringLiteral("LabelValue"))) {
            QVERIFY2(label->buddy(), qPrintable(label->objectName()));
        }
    }
    dialog().edit5()->clear();
    // Typed non-digits are dropped, so typing 1a3# leaves 13.
    QTest::keyClicks(dialog().edit5(), QStringLiteral("1a3#"));
    QCOMPARE(dialog().edit5()->text(), QStringLiteral("13"));
}

void TestOtherSettings::opensFromOptionsDialog()
{
    OptionsDialog options(m_core->options, m_core->globals, m_core->settings(), m_core->paths, nullptr,
        m_folder->path() + QStringLiteral("/autostart"));
    // The options dialog is the parent, so it deletes this dialog when it goes. The device
    // callback is the same one init uses.
    auto* other = new OtherSettingsDialog(m_core->settings(), m_core->globals, &options, [this] { return m_devices; });
    options.setOtherSettingsDialog(other);
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    // The Diverse page is made current before clicking button 4, which opens the other-settings
    // dialog, as the visibility check shows.
    options.pager()->setCurrentWidget(options.page(OptionsStore::Page::Diverse));
    QTest::mouseClick(options.button(4), Qt::LeftButton);
    QVERIFY(other->isVisible());
    // It opens showing the empty-store window of 90 s.
    QCOMPARE(other->trackBar(1)->value(), 90);
    other->upDown(1)->setValue(321);
    QTest::mouseClick(other->button(1), Qt::LeftButton);
    // Saving closes the dialog, and the new row count is both stored and in force in the globals.
    QVERIFY(!other->isVisible());
    QCOMPARE(settings().GetParam_Integer(QStringLiteral("Monitor rows"), 0), 321);
    QCOMPARE(m_core->globals.MonitorRows, 321);
}

QTEST_MAIN(TestOtherSettings)
#include "tst_othersettings.moc"
