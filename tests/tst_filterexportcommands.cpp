/*
 * Tests for the filter dialog, the filter command and the export commands, run over real day
 * databases in a temporary program folder with no main window. init builds a fresh folder, store,
 * output folder and parent widget and makes the translator active, and cleanup takes them down, so
 * no test sees another's records. The commands' hooks (currentRow, chooseSaveFile, chooseFolder,
 * viewRows, keysHeld, userExtension) are replaced with lambdas so that no real dialog opens.
 * Dialogs that do open are driven by zero-delay timers, which fire once the modal loop is running.
 * Results are read from signal spies, from the temp table's row count and from the files in the
 * output folder.
 */
#include "Clock.h"
#include "EventLog.h"
#include "ExportCommands.h"
#include "FilterCommand.h"
#include "FilterDialog.h"
#include "RecordStore.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

// The filter dialog and the window's filter, save and export commands, driven
// without the main window over real day databases.
class TestFilterExportCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogDefaultsAndReset();
    void restrictedUserIsLocked();
    void closeChangesNothing();
    void filterCommandFillsTemp();
    void unreadableDayIsShown();

    void saveCapturesTheRowFirst_data();
    void saveCapturesTheRowFirst();
    void saveStartsWhereTheWindowCannotHang_data();
    void saveStartsWhereTheWindowCannotHang();
    void exportRunsAndStopsByFlag();
    void exportStopsOnRightsChange();

private:
    // Writes content to a scratch source file, then stores it as the audio for id and appends the
    // day record. Every record is dated 2024-01-15 with extension 201, so date ranges and
    // extension filters in the tests are chosen around those values.
    CallRecord stored(const QString& id, const QString& time, const QByteArray& content);

    // Recreated in init for each test and reset in cleanup, so each test starts with empty day
    // databases and an empty output folder.
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<QTemporaryDir> m_out;
    Translator m_translator{ QStringLiteral("none") };
    QWidget* m_window = nullptr;
};

// Event log echo is switched off once for the whole run.
void TestFilterExportCommands::initTestCase() { EventLog::instance().setEcho(false); }

void TestFilterExportCommands::init()
{
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_out = std::make_unique<QTemporaryDir>();
    m_window = new QWidget;
    m_translator.MessageTexts[10] = "Export";
    // No table here: the messages come from the shipped English texts.
    m_translator.LanguageIndex = 1;
    Translator::setActive(&m_translator);
}

void TestFilterExportCommands::cleanup()
{
    // The active translator is cleared first, then the window is deleted. The store, built from
    // the folder's paths, is reset before the folder.
    Translator::setActive(nullptr);
    delete m_window;
    m_window = nullptr;
    m_store.reset();
    m_folder.reset();
    m_out.reset();
}

CallRecord TestFilterExportCommands::stored(const QString& id, const QString& time, const QByteArray& content)
{
    CallRecord r;
    r.C1 = "2024-01-15";
    r.C2 = time;
    r.C3 = "201";
    r.C4 = "0722123456";
    r.C5 = "005";
    r.C9 = id;
    r.C10 = "1";
    r.C11 = true;
    r.C12 = ".wav";
    r.CNP = id + "000";
    const QString source = m_folder->path() + "/src";
    QFile f(source);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
        f.close();
    }
    m_store->appendAudio(r.C1, r.C3, id, source);
    m_store->appendDayRecord(r);
    return r;
}

void TestFilterExportCommands::dialogDefaultsAndReset()
{
    FilterDialog d;
    // Today comes from the same Clock the dialog reads for its defaults.
    const QDate today = Clock::instance().now().date();
    FilterCriteria c = d.criteria();
    QCOMPARE(c.from, today);
    QCOMPARE(c.to, today);
    QCOMPARE(c.startTime, QTime(0, 0, 0));
    QCOMPARE(c.endTime, QTime(23, 59, 59));
    QVERIFY(c.incoming && c.outgoing && c.internal && c.messages && c.voice && c.data);
    QCOMPARE(d.fromDate()->calendarWidget()->firstDayOfWeek(), Qt::Monday);
    QCOMPARE(d.toDate()->calendarWidget()->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
    QVERIFY(d.fromDate()->calendarPopup());

    // Changes three fields away from their defaults, so the reset below can be seen to restore
    // each one.
    c.from = today.addDays(-3);
    c.number = "0722";
    c.voice = false;
    d.setCriteria(c);
    QCOMPARE(d.criteria().number, QString("0722"));
    QVERIFY(!d.criteria().voice);
    // The reset button is found by its object name, so renaming it breaks this test.
    d.findChild<QPushButton*>("AdvSmoothButton3")->click();
    QCOMPARE(d.criteria().from, today);
    QVERIFY(d.criteria().number.isEmpty());
    QVERIFY(d.criteria().voice);
    QVERIFY(d.filterButton()->focusPolicy() == Qt::NoFocus);
}

void TestFilterExportCommands::restrictedUserIsLocked()
{
    FilterDialog d;
    // Text typed before the lock is overwritten by the user's extension. The locked value and the
    // disabled state both survive a reset.
    d.extensionEdit()->setText("999");
    d.setUserExtension("202");
    QCOMPARE(d.extensionEdit()->text(), QString("202"));
    QVERIFY(!d.extensionEdit()->isEnabled());
    d.reset();
    QCOMPARE(d.extensionEdit()->text(), QString("202"));
    QVERIFY(!d.extensionEdit()->isEnabled());
    d.extensionEdit()->setText("201"); // whatever the edit says, the user's extension counts
    QCOMPARE(d.criteria().extension, QString("202"));
    d.setUserExtension(QString());
    QVERIFY(d.extensionEdit()->isEnabled());
    QCOMPARE(d.extensionEdit()->text(), QString("201")); // kept when unlocked
}

void TestFilterExportCommands::closeChangesNothing()
{
    FilterCommand command(*m_store, m_window);
    QSignalSpy started(&command, &FilterCommand::started);
    // Runs inside the dialog's modal loop once Action16Execute shows it. Closing returns false and
    // emits no started signal.
    QTimer::singleShot(0, command.dialog(), [&] { command.dialog()->closeButton()->click(); });
    QVERIFY(!command.Action16Execute());
    QCOMPARE(started.size(), 0);
    QVERIFY(!command.isRunning());
}

void TestFilterExportCommands::filterCommandFillsTemp()
{
    stored("2024011510000000000001", "10:00:00", "a");
    stored("2024011511000000000002", "11:00:00", "b");
    FilterCommand command(*m_store, m_window);
    // Both stored rows have extension 201, so this restriction keeps both and the temp table ends
    // with 2 rows.
    command.userExtension = [] { return QString("201"); };
    QSignalSpy finished(&command, &FilterCommand::finished);
    QTimer::singleShot(0, command.dialog(), [&] {
        // The range from 10 to 20 January covers the 15th, the day both records were stored on.
        command.dialog()->fromDate()->setDate(QDate(2024, 1, 10));
        command.dialog()->toDate()->setDate(QDate(2024, 1, 20));
        command.dialog()->filterButton()->click();
    });
    QVERIFY(command.Action16Execute());
    QVERIFY(finished.wait(5000));
    // The first argument of finished tells whether the run succeeded. The second is the message,
    // empty when every day could be read.
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(RecordStore::tempTable().count(), qint64(2));
}

void TestFilterExportCommands::unreadableDayIsShown()
{
    stored("2024011510000000000001", "10:00:00", "a");
    // The range 14 to 17 January takes in the good day (15th, one record) and this damaged file
    // (16th). Days with no file are not counted as unreadable, so the message reports 1.
    const QString damaged = m_store->dayLogFile("2024-01-16");
    QVERIFY(QDir().mkpath(QFileInfo(damaged).path()));
    QFile f(damaged);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a database");
    f.close();
    FilterCommand command(*m_store, m_window);
    QSignalSpy finished(&command, &FilterCommand::finished);
    FilterCriteria c;
    c.from = QDate(2024, 1, 14);
    c.to = QDate(2024, 1, 17);
    // run is called directly, with no dialog in between.
    command.run(c);
    QVERIFY(finished.wait(5000));
    // The readable days are in the result, and the operator is told of the other.
    QCOMPARE(RecordStore::tempTable().count(), qint64(1));
    const QString message = finished.first().at(1).toString();
    QVERIFY2(message.startsWith("Days that could not be read: 1\nRec_20240116: "), qPrintable(message));
}

void TestFilterExportCommands::saveCapturesTheRowFirst_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // .wav is added unless the name already ends with it, so "x.mp3" becomes "x.mp3.wav".
    QTest::newRow("plain name") << "x"
                                << "x.wav";
    QTest::newRow("name with the extension") << "x.wav"
                                             << "x.wav";
    QTest::newRow("another extension") << "x.mp3"
                                       << "x.mp3.wav";
}

void TestFilterExportCommands::saveCapturesTheRowFirst()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    CallRecord first = stored("2024011510000000000001", "10:00:00", "first");
    CallRecord second = stored("2024011511000000000002", "11:00:00", "second");
    ExportCommands commands(*m_store, m_translator, m_window);
    CallRecord current = first;
    // The lambda reads current by reference. Changing it inside chooseSaveFile imitates the grid
    // moving while the dialog is open, and a written file holding "first" shows the row was taken
    // before the dialog.
    commands.currentRow = [&] { return std::optional<CallRecord>(current); };
    int filter = -1;
    commands.chooseSaveFile = [&](int index, const QString&) {
        filter = index;
        current = second; // the grid moves while the dialog is open
        return m_out->path() + "/" + typed;
    };
    QSignalSpy message(&commands, &ExportCommands::message);
    commands.Action15Execute();
    QCOMPARE(filter, 0);
    QCOMPARE(QDir(m_out->path()).entryList(QDir::Files), QStringList{ written });
    QFile f(m_out->path() + "/" + written);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("first"));
    QCOMPARE(message.size(), 1);

    // A row without a recording opens no dialog.
    current.C9.clear();
    filter = -1;
    commands.Action15Execute();
    QCOMPARE(filter, -1);
}

void TestFilterExportCommands::saveStartsWhereTheWindowCannotHang_data()
{
    // The placeholders are replaced at run time, because the data rows cannot know the temporary
    // paths.
    QTest::addColumn<QString>("first"); // the name chosen at the first save ("<out>" for the output folder)
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("next"); // where the next dialog starts ("<home>" for the home folder)
    QTest::newRow("a folder on disk") << "<out>/x" << true << "<out>";
    QTest::newRow("a failed save into proc") << "/proc/nope/x.wav" << false << "<home>";
    QTest::newRow("a failed save into a proc folder") << "/proc/self/x" << false << "<home>";
    QTest::newRow("a failed save into sysfs") << "/sys/x.wav" << false << "<home>";
    QTest::newRow("a folder that went away") << "<out>/gone/x" << false << "<home>";
}

// A save whose folder is a pseudo file system, or gone, does not make the next
// dialog start there: the window's thread would read such a folder's files.
void TestFilterExportCommands::saveStartsWhereTheWindowCannotHang()
{
    QFETCH(QString, first);
    QFETCH(bool, written);
    QFETCH(QString, next);
    first.replace(QStringLiteral("<out>"), m_out->path());
    next.replace(QStringLiteral("<out>"), m_out->path()).replace(QStringLiteral("<home>"), QDir::homePath());
    const CallRecord row = stored("2024011510000000000001", "10:00:00", "first");
    ExportCommands commands(*m_store, m_translator, m_window);
    commands.currentRow = [&] { return std::optional<CallRecord>(row); };
    QStringList startedIn;
    QString answer = first;
    commands.chooseSaveFile = [&](int, const QString& folder) {
        startedIn << folder;
        return answer;
    };
    QSignalSpy message(&commands, &ExportCommands::message);
    commands.Action15Execute();
    // For "<out>/x" the file is "<out>/x.wav". For the failed rows no file exists either way.
    QCOMPARE(QFileInfo::exists(first + ".wav"), written);
    QCOMPARE(message.size(), 1); // said, either way
    // The second save is cancelled; only the folder its dialog starts in matters.
    answer.clear(); // cancelled
    commands.Action15Execute();
    QCOMPARE(startedIn.size(), 2);
    // The first dialog starts at home, since nothing has been saved yet.
    QCOMPARE(startedIn.at(0), QDir::homePath());
    // The second dialog starts in the first save's folder only when that folder is on disk. After
    // a failed save into proc, sysfs or a vanished folder it starts at home.
    QCOMPARE(startedIn.at(1), QDir::cleanPath(next));
}

void TestFilterExportCommands::exportRunsAndStopsByFlag()
{
    QList<CallRecord> rows;
    for (int i = 1; i <= 4; ++i) {
        // Each id is "2024011510" followed by i padded to 12 digits, for example
        // 2024011510000000000001 for i=1. The times run from 11:00:00 to 14:00:00.
        rows << stored(QString("2024011510%1").arg(i, 12, 10, QChar('0')), QString("1%1:00:00").arg(i), "z");
    }
    ExportCommands commands(*m_store, m_translator, m_window);
    commands.viewRows = [&] { return rows; };
    commands.chooseFolder = [&](const QString&) { return m_out->path(); };
    // Held keys are pinned to none, so the run does not depend on the real keyboard.
    commands.keysHeld = [] { return Qt::KeyboardModifiers(Qt::NoModifier); };
    QSignalSpy captions(&commands, &ExportCommands::exportCaptionChanged);
    QSignalSpy progress(&commands, &ExportCommands::progressText);
    QSignalSpy message(&commands, &ExportCommands::message);
    // No translations: the caption still tells the states apart.
    QCOMPARE(commands.exportCaption(), QString("Exportă"));
    // The first call starts the run and turns the caption into "Stop".
    commands.Action24Execute();
    QVERIFY(commands.exportRunning());
    QCOMPARE(commands.exportCaption(), QString("Stop"));
    // Connected after the start. The second call, at "Export 2/4", stops the run: 2 files are
    // written, the final message ends in "stopped", the progress text is cleared and the caption
    // goes back.
    connect(&commands, &ExportCommands::progressText, &commands, [&](const QString& text) {
        if (text == "Export 2/4") {
            commands.Action24Execute(); // the second click
        }
    });
    // Waits for the run's final message.
    QVERIFY(message.wait(5000));
    QVERIFY(!commands.exportRunning());
    QCOMPARE(message.last().first().toString(), QString("Export: 2 written, 0 failed, stopped"));
    QCOMPARE(progress.last().first().toString(), QString()); // cleared at the end
    QCOMPARE(captions.last().first().toString(), QString("Exportă"));
    QCOMPARE(QDir(m_out->path()).entryList(QDir::Files).size(), 2);
}

void TestFilterExportCommands::exportStopsOnRightsChange()
{
    QList<CallRecord> rows;
    for (int i = 1; i <= 3; ++i) {
        rows << stored(QString("2024011510%1").arg(i, 12, 10, QChar('0')), QString("1%1:00:00").arg(i), "z");
    }
    ExportCommands commands(*m_store, m_translator, m_window);
    commands.viewRows = [&] { return rows; };
    commands.chooseFolder = [&](const QString&) { return m_out->path(); };
    QSignalSpy message(&commands, &ExportCommands::message);
    commands.Action24Execute();
    // The run keeps the rows it took at the start, so progress still counts out of 3.
    rows.clear(); // the view refreshes: the run goes on over what it took
    connect(&commands, &ExportCommands::progressText, &commands, [&](const QString& text) {
        if (text == "Export 1/3") {
            // rightsChanged at the first progress step stops the run after one file.
            commands.rightsChanged(); // a log-out
        }
    });
    QVERIFY(message.wait(5000));
    QCOMPARE(message.last().first().toString(), QString("Export: 1 written, 0 failed, stopped"));

    // A cancelled folder dialog starts nothing.
    commands.chooseFolder = [](const QString&) { return QString(); };
    // The chooseFolder lambda returns an empty path, so no run starts.
    commands.Action24Execute();
    QVERIFY(!commands.exportRunning());
}

QTEST_MAIN(TestFilterExportCommands)
#include "tst_filterexportcommands.moc"
