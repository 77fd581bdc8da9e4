/*
 * Tests the launcher that counts down before it starts the server. LauncherRules decides the
 * countdown, the end-at-once flag, the opacity and the language from the arguments and a read-only
 * SettingsStore. Launcher drives the countdown with three timers, and StartWindow shows it.
 * Settings are written on a separate connection that is closed before the main connection is
 * opened read-only, so reads can be checked against a file that does not change. Timer slots are
 * called by hand to step the countdown, and the last test runs the built Start program against a
 * folder without a database.
 */
#include "Database.h"
#include "Launcher.h"
#include "SettingsStore.h"
#include "StartWindow.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>

namespace {
// A second connection name lets settings be written while the main connection name stays free for
// the read-only opens the tests make.
const QString WriterConnection = QStringLiteral("LauncherTestWriter");
const QString MainConnection = QString::fromLatin1(Database::MainConnection);

using Settings = QList<QPair<QString, QVariant>>;

// Writes settings into the folder's main database on a connection of its own.
bool writeSettings(const TempProgramFolder& folder, const Settings& values)
{
    // ok turns false on a failed open or write, and short-circuiting then skips the remaining
    // writes. The connection is still closed either way.
    bool ok = Database::open(WriterConnection, folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen();
    {
        // The store lives in an inner block, so it is gone before the connection it uses is
        // closed.
        SettingsStore store(WriterConnection);
        for (const auto& [key, value] : values) {
            // Bool values go through SetParam_Boolean and every other value is stored as an
            // integer, so a setting such as Delay open must be given as an int.
            if (value.typeId() == QMetaType::Bool) {
                ok = ok && store.SetParam_Boolean(key, value.toBool());
            } else {
                ok = ok && store.SetParam_Integer(key, value.toInt());
            }
        }
    }
    Database::close(WriterConnection);
    return ok;
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened hashes to an empty array, which never equals a real SHA-256
    // digest.
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A stand-in server program: a script that notes each start in started.txt.
bool writeFakeServer(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("Orvendal"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The script appends its working folder to started.txt beside itself, one line per start, so
    // both the number of starts and the folder it ran in can be read back.
    f.write("#!/bin/sh\necho \"$PWD\" >> \"$(dirname \"$0\")/started.txt\"\n");
    f.close();
    // The owner's execute bit is added so that the launcher can run the script as its server.
    return f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

int startsNoted(const QString& folder)
{
    QFile f(QDir(folder).filePath(QStringLiteral("started.txt")));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // Each start adds one newline, so counting newlines counts the starts. A missing file means no
    // start.
    return f.readAll().count('\n');
}
} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void startSettings_data();
    void startSettings();
    void opacity_data();
    void opacity();

    void countdownStartsOnceAtFullBar_data();
    void countdownStartsOnceAtFullBar();
    void startNowAtLastSecondStartsOnce();
    void pauseResumesAfterTenSeconds();
    void closeEndsWithoutStarting();

    void readsWithoutWriting();
    void missingTablesGiveDefaults();
    void window();
    void missingDatabaseStillStartsServer();
};

// Each test opens the main connection itself. Closing it after every test keeps the next test from
// finding a connection to a removed folder.
void TestLauncher::cleanup() { Database::close(MainConnection); }

void TestLauncher::startSettings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<bool>("endAtOnce");

    // The log-on settings are stored so that a restart is seen not to consult them.
    const Settings off = { { "Automatic open", false }, { "Delay open", 20 } };
    const Settings on = { { "Automatic open", true }, { "Delay open", 20 } };
    // Per these rows, a restart count below 10 is raised to 10, one above 90 is lowered to 90, and
    // a non-number gives 30. RESTART without a count, or written in lower case, is a normal start.
    QTest::newRow("RESTART 5 counts 10") << QStringList{ "RESTART", "5" } << off << 10 << false;
    QTest::newRow("RESTART 200 counts 90") << QStringList{ "RESTART", "200" } << off << 90 << false;
    QTest::newRow("RESTART x counts 30") << QStringList{ "RESTART", "x" } << off << 30 << false;
    QTest::newRow("RESTART 45 counts 45") << QStringList{ "RESTART", "45" } << off << 45 << false;
    // Here Automatic open is off, so this normal start ends at once even though a countdown of 20
    // is read.
    QTest::newRow("RESTART alone is a normal start") << QStringList{ "RESTART" } << off << 20 << true;
    QTest::newRow("lower case is a normal start") << QStringList{ "restart", "45" } << on << 20 << false;
    QTest::newRow("Automatic open off ends") << QStringList{} << off << 20 << true;
    // Without an Automatic open key the launcher counts down. Without Delay open the countdown is
    // 120, and a stored Delay open above 90 is kept, unlike a restart count.
    QTest::newRow("Automatic open absent counts") << QStringList{} << Settings{ { "Delay open", 20 } } << 20 << false;
    QTest::newRow("Delay open 0") << QStringList{} << Settings{ { "Delay open", 0 } } << 0 << false;
    QTest::newRow("Delay open absent counts 120") << QStringList{} << Settings{} << 120 << false;
    QTest::newRow("Delay open kept beyond 90") << QStringList{} << Settings{ { "Delay open", 300 } } << 300 << false;
}

void TestLauncher::startSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(Settings, settings);
    QFETCH(int, countdown);
    QFETCH(bool, endAtOnce);

    TempProgramFolder folder;
    QVERIFY(writeSettings(folder, settings));
    QVERIFY(Database::open(MainConnection, folder.mainDatabase(), Database::OpenMode::ReadOnly).isOpen());
    const SettingsStore store(SettingsStore::Flavour::ReadOnly);
    const LauncherStart start = LauncherRules::readStart(&store, arguments);
    QCOMPARE(start.countdown, countdown);
    QCOMPARE(start.endAtOnce, endAtOnce);
}

void TestLauncher::opacity_data()
{
    QTest::addColumn<int>("transparent");
    QTest::addColumn<int>("opacity");
    // These are the expected opacities for Transparent levels 0 to 10, from 255 at level 0 down to
    // 150 at level 10; for example, level 2 gives 234.
    const int table[11] = { 255, 244, 234, 224, 213, 202, 192, 182, 171, 160, 150 };
    for (int t = 0; t <= 10; ++t) {
        QTest::addRow("%d", t) << t << table[t];
    }
    // Levels outside 0 to 10 are clamped, so 15 acts as 10 and -3 acts as 0.
    QTest::newRow("15 is used as 10") << 15 << 150;
    QTest::newRow("-3 is used as 0") << -3 << 255;
}

void TestLauncher::opacity()
{
    QFETCH(int, transparent);
    QFETCH(int, opacity);
    QCOMPARE(LauncherRules::opacityFor(transparent), opacity);

    TempProgramFolder folder;
    // Language is written alongside to check that readStart also takes the language index from the
    // same store.
    QVERIFY(writeSettings(folder, { { "Transparent", transparent }, { "Language", 1 } }));
    QVERIFY(Database::open(MainConnection, folder.mainDatabase(), Database::OpenMode::ReadOnly).isOpen());
    const SettingsStore store(SettingsStore::Flavour::ReadOnly);
    const LauncherStart start = LauncherRules::readStart(&store, {});
    QCOMPARE(start.opacity, opacity);
    QCOMPARE(start.LanguageIndex, 1);
    // No database, or no key: the default of 2.
    QCOMPARE(LauncherRules::readStart(nullptr, {}).opacity, 234);
}

void TestLauncher::countdownStartsOnceAtFullBar_data()
{
    QTest::addColumn<int>("countdown");
    QTest::newRow("three seconds") << 3;
    QTest::newRow("Delay open 0 starts at the first tick") << 0;
}

void TestLauncher::countdownStartsOnceAtFullBar()
{
    QFETCH(int, countdown);
    int starts = 0;
    // The start callback counts its calls; the comma expression returns true after the increment,
    // reporting a successful start.
    Launcher launcher(countdown, [&] { return ++starts, true; });
    QSignalSpy finished(&launcher, &Launcher::finished);
    launcher.FormShow();
    QVERIFY(launcher.Timer1.isActive());
    QCOMPARE(launcher.Timer1.interval(), 1000);
    // With a countdown of n, ticks 1 to n-1 start nothing and tick n starts the server. For 3 that
    // is two silent ticks and a start on the third; for 0 the loop is skipped and the first tick
    // starts.
    for (int i = 1; i < countdown; ++i) {
        launcher.Timer1Timer();
        QCOMPARE(starts, 0);
    }
    launcher.Timer1Timer();
    QCOMPARE(starts, 1);
    QVERIFY(!launcher.Timer1.isActive());
    // After the start Timer1 stops and Timer2 runs. finished comes only when Timer2 fires, not at
    // the start itself.
    QVERIFY(launcher.Timer2.isActive());
    QCOMPARE(finished.size(), 0);
    launcher.Timer2Timer();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(starts, 1);
}

void TestLauncher::startNowAtLastSecondStartsOnce()
{
    int starts = 0;
    Launcher launcher(5, [&] { return ++starts, true; });
    QSignalSpy disabled(&launcher, &Launcher::startNowDisabled);
    launcher.FormShow();
    // Four of the five ticks pass, so Start now is pressed during the countdown's last second.
    for (int i = 0; i < 4; ++i) {
        launcher.Timer1Timer();
    }
    // Start now starts the server once, emits startNowDisabled once, and hands over to Timer2 just
    // as a finished countdown would.
    launcher.AdvSmoothButton1Click();
    QCOMPARE(starts, 1);
    QCOMPARE(disabled.size(), 1);
    QVERIFY(!launcher.Timer1.isActive());
    QVERIFY(launcher.Timer2.isActive());
    // The countdown's last tick, already on its way, and a second press start nothing more.
    launcher.Timer1Timer();
    launcher.AdvSmoothButton1Click();
    QCOMPARE(starts, 1);
    // Paused, then started at once: the automatic resume does not restart the countdown.
    Launcher paused(5, [&] { return ++starts, true; });
    paused.FormShow();
    // Pausing arms Timer3. Start now pressed while paused must stop Timer3, so that its resume
    // cannot begin the countdown again.
    paused.AdvSmoothButton2Click();
    paused.AdvSmoothButton1Click();
    QVERIFY(!paused.Timer3.isActive());
    QCOMPARE(starts, 2);
}

void TestLauncher::pauseResumesAfterTenSeconds()
{
    int starts = 0;
    Launcher launcher(3, [&] { return ++starts, true; });
    QSignalSpy toggled(&launcher, &Launcher::pauseToggled);
    launcher.FormShow();
    // One tick moves the bar to 1 before the pause.
    launcher.Timer1Timer();
    launcher.AdvSmoothButton2Click();
    QVERIFY(launcher.paused());
    QVERIFY(!launcher.Timer1.isActive());
    QVERIFY(launcher.Timer3.isActive());
    // A pause stops Timer1 and arms Timer3 for 10000 ms, and pauseToggled carries true.
    QCOMPARE(launcher.Timer3.interval(), 10000);
    QCOMPARE(toggled.takeFirst().at(0).toBool(), true);
    // Firing Timer3 restarts Timer1 and stops Timer3 itself.
    launcher.Timer3Timer();
    QVERIFY(launcher.Timer1.isActive());
    QVERIFY(!launcher.Timer3.isActive());
    QCOMPARE(toggled.size(), 0); // the automatic resume leaves the hint alone
    // Pause and resume by the button.
    launcher.AdvSmoothButton2Click();
    // The two presses emit true and then false; the earlier entry was already taken, so the spy
    // holds exactly these two. The bar stays at 1, since no tick ran and nothing was started.
    launcher.AdvSmoothButton2Click();
    QVERIFY(launcher.Timer1.isActive());
    QVERIFY(!launcher.Timer3.isActive());
    QCOMPARE(toggled.size(), 2);
    QCOMPARE(toggled.at(1).at(0).toBool(), false);
    QCOMPARE(launcher.position(), 1);
    QCOMPARE(starts, 0);
}

void TestLauncher::closeEndsWithoutStarting()
{
    int starts = 0;
    Launcher launcher(3, [&] { return ++starts, true; });
    QSignalSpy finished(&launcher, &Launcher::finished);
    launcher.FormShow();
    // Close emits finished at once and stops the countdown without calling the start callback.
    launcher.AdvSmoothButton3Click();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!launcher.Timer1.isActive());
    QCOMPARE(starts, 0);
}

void TestLauncher::readsWithoutWriting()
{
    TempProgramFolder folder;
    QVERIFY(writeSettings(folder, { { "Language", 1 }, { "Delay open", 7 } }));
    // The hash and the file list are taken after the writer connection is closed, so the file is
    // at rest before the reads begin.
    const QByteArray before = fileHash(folder.mainDatabase());
    const QStringList filesBefore = QDir(folder.paths().DataPath).entryList(QDir::Files);

    QVERIFY(Database::open(MainConnection, folder.mainDatabase(), Database::OpenMode::ReadOnly).isOpen());
    {
        SettingsStore store(SettingsStore::Flavour::ReadOnly);
        QCOMPARE(LauncherRules::readStart(&store, {}).countdown, 7);
        // A write through the read-only store fails and returns false.
        QVERIFY(!store.SetParam_Integer(QStringLiteral("Delay open"), 9));
        Translator translator;
        QVERIFY(translator.open());
        translator.LanguageIndex = 1;
        QCOMPARE(translator.GetTranslation(QStringLiteral("ID0159")), QStringLiteral("Start now"));
        QSqlQuery q(QSqlDatabase::database(MainConnection, false));
        // Creating a table on the read-only connection must fail as well.
        QVERIFY(!q.exec(QStringLiteral("CREATE TABLE Probe (x)")));
    }
    Database::close(MainConnection);
    // After the read-only connection closes, the database file must be unchanged byte for byte.
    QCOMPARE(fileHash(folder.mainDatabase()), before);
    // Reading a WAL database needs SQLite's shared-memory index beside it; its
    // log stays empty, as nothing was written.
    QStringList filesAfter = QDir(folder.paths().DataPath).entryList(QDir::Files);
    filesAfter.removeAll(QStringLiteral("MainDatabase.dbe-shm"));
    if (filesAfter.removeAll(QStringLiteral("MainDatabase.dbe-wal"))) {
        QCOMPARE(QFileInfo(folder.mainDatabase() + QStringLiteral("-wal")).size(), 0);
    }
    // Apart from those two files, the data folder holds exactly the files it held before.
    QCOMPARE(filesAfter, filesBefore);
}

void TestLauncher::missingTablesGiveDefaults()
{
    // A database without Parameters or Translate: defaults, and no table made.
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    {
        // CreateIfMissing makes a new database holding only an unrelated table, so the Parameters
        // and Translate tables are both absent.
        QSqlDatabase db = Database::open(WriterConnection, folder.mainDatabase(), Database::OpenMode::CreateIfMissing);
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE Other (x)")));
    }
    Database::close(WriterConnection);
    QVERIFY(Database::open(MainConnection, folder.mainDatabase(), Database::OpenMode::ReadOnly).isOpen());
    {
        SettingsStore store(SettingsStore::Flavour::ReadOnly);
        const LauncherStart start = LauncherRules::readStart(&store, {});
        // With no Parameters table the defaults apply: a countdown of 120, opacity 234 as for
        // level 2, and no end at once.
        QCOMPARE(start.countdown, 120);
        QCOMPARE(start.opacity, 234);
        QCOMPARE(start.endAtOnce, false);
        Translator translator;
        // open fails without a Translate table, and lookups then give an empty string.
        QVERIFY(!translator.open());
        QCOMPARE(translator.GetTranslation(QStringLiteral("ID0163")), QString());
        const QSqlDatabase db = QSqlDatabase::database(MainConnection, false);
        // Reading with defaults created neither table.
        QVERIFY(!Database::tableExists(db, QStringLiteral("Parameters")));
        QVERIFY(!Database::tableExists(db, QStringLiteral("Translate")));
    }
}

void TestLauncher::window()
{
    TempProgramFolder folder;
    QVERIFY(Database::open(MainConnection, folder.mainDatabase(), Database::OpenMode::ReadOnly).isOpen());
    Translator translator;
    QVERIFY(translator.open());
    translator.LanguageIndex = 1;
    int starts = 0;
    Launcher launcher(4, [&] { return ++starts, true; });
    StartWindow w(launcher, translator);
    // The start window has a fixed size of 400 by 66, no frame, and stays above other windows.
    QCOMPARE(w.size(), QSize(400, 66));
    QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(launcher.Timer1.isActive());
    QCOMPARE(w.caption()->text(), QStringLiteral("Starting Orvendal ..."));
    const QStringList hints = { "Start now", "Pause", "Close", "Hide" };
    // Buttons 1 to 4 carry these hints in this order and never take keyboard focus.
    for (int i = 1; i <= 4; ++i) {
        QCOMPARE(w.button(i)->toolTip(), hints.at(i - 1));
        QCOMPARE(w.button(i)->focusPolicy(), Qt::NoFocus);
    }
    // The progress bar's maximum equals the countdown, and one tick moves it to 1.
    QCOMPARE(w.progres()->maximum(), 4);
    launcher.Timer1Timer();
    QCOMPARE(w.progres()->value(), 1);

    // The pause button's hint switches to Resume, and a second click brings Pause back.
    w.button(2)->click();
    QCOMPARE(w.button(2)->toolTip(), QStringLiteral("Resume"));
    w.button(2)->click();
    QCOMPARE(w.button(2)->toolTip(), QStringLiteral("Pause"));

    // Dragging by the progress bar moves the window with the cursor.
    const QPoint start = w.pos();
    // A press at (10,10) and a move to (60,30) on the bar should shift the window by (50,20).
    // QTRY_COMPARE waits until the window system has applied the move.
    QTest::mousePress(w.progres(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(w.progres(), QPoint(60, 30));
    QTest::mouseRelease(w.progres(), Qt::LeftButton, {}, QPoint(60, 30));
    QTRY_COMPARE(w.pos(), start + QPoint(50, 20));

    // Hiding leaves the countdown running.
    w.button(4)->click();
    QVERIFY(!w.isVisible());
    QVERIFY(launcher.Timer1.isActive());
    // Start now still works while the window is hidden: it starts the server once and disables its
    // button.
    w.button(1)->click();
    QCOMPARE(starts, 1);
    QVERIFY(!w.button(1)->isEnabled());
}

void TestLauncher::missingDatabaseStillStartsServer()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    // The built Start program is copied into a folder without a database, so it runs from that
    // folder.
    const QString start = QDir(folder.path()).filePath(QStringLiteral("Start"));
    QVERIFY(QFile::copy(QDir(TestSupport::binDir()).filePath(QStringLiteral("Start")), start));
    QVERIFY(writeFakeServer(folder.path()));

    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.setWorkingDirectory(QDir::tempPath()); // the server starts from the program folder all the same
    // RESTART 10 gives a ten-second countdown, which the 30000 ms wait below leaves room for.
    launcher.start(start, { QStringLiteral("RESTART"), QStringLiteral("10") });
    QVERIFY(launcher.waitForStarted());
    QVERIFY2(launcher.waitForFinished(30000), launcher.readAll().constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    // The script may write after the launcher has exited, so the count is retried until it shows
    // one start.
    QTRY_COMPARE(startsNoted(folder.path()), 1);
    QFile noted(QDir(folder.path()).filePath(QStringLiteral("started.txt")));
    QVERIFY(noted.open(QIODevice::ReadOnly));
    // Canonical paths are compared so that symbolic links in the temporary folder cannot cause a
    // mismatch. The folder the script noted must be the program folder.
    QCOMPARE(
        QDir(QString::fromLocal8Bit(noted.readAll().trimmed())).canonicalPath(), QDir(folder.path()).canonicalPath());
    // Nothing was created in the data folder.
    QCOMPARE(QDir(folder.paths().DataPath).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
