/*
 * Drives the server core through start-up, the status clock, automatic login and close, with each
 * case in its own throwaway program folder so no case sees another's files. The pure close rule
 * decideClose is checked first with stub callbacks for the login dialog and the user check. The
 * other cases build a ServerCore on a folder, call FormCreate, and then inspect its globals,
 * folders, database tables and emitted signals. Call order matters in several cases: createDialogs
 * and runDeferredStartup add tables that FormCreate alone does not, and FormCloseQuery, FormClose
 * and FormDestroy run in that sequence. The last case starts the built program as a child process
 * and ends it with SIGTERM.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "ServerCore.h"
#include "SettingsStore.h"
#include "Telephony.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>

// Registers std::optional<QString> with Qt's meta-type system so the type can travel through
// QVariant.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    // Echo is switched off once for the whole run so output holds only QtTest's lines; lines are
    // still collected, as the garbage-database case reads them.
    void initTestCase() { EventLog::instance().setEcho(false); }
    // Clearing before each case means every count of logged lines sees only that case's own lines.
    void init() { EventLog::instance().clear(); }

    void closeDecision_data();
    void closeDecision();
    void closeDecisionFailedCheckRefuses();
    void creationOnFreshFolder();
    void creationWithoutTranslateKeepsStartValues();
    void creationReportsGarbageDatabaseAndLeavesIt();
    void languageSettingsRead();
    void statusClock();
    void automaticLogin_data();
    void automaticLogin();
    void closeWithPasswordUsesBoundParameters();
    void closeShutsTelephonyDownInOrder();
    void realProgramStartsAndClosesOnSigterm();
};

// Each row: the switches in force, what the login dialog answers (nullopt: cancelled),
// whether the typed pair is a known user, and the expected decision.
void TestLifecycle::closeDecision_data()
{
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("telephonyReady");
    QTest::addColumn<bool>("closeInTray");
    QTest::addColumn<bool>("exitRequested");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<bool>("dialogConfirmed");
    QTest::addColumn<bool>("knownUser");
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("toTray");
    QTest::addColumn<bool>("shutdown");
    QTest::addColumn<bool>("prompted");

    // With nothing set and telephony not ready, the close is allowed and there is nothing to shut
    // down.
    QTest::newRow("plain close") << false << false << false << false << false << false << false << true << false
                                 << false << false;
    QTest::newRow("plain close, telephony up")
        << false << true << false << false << false << false << false << true << false << true << false;
    // Forced beats both closeInTray and the password: there is no prompt, and telephony, being
    // ready, is shut down.
    QTest::newRow("forced skips tray and password")
        << true << true << true << false << true << false << false << true << false << true << false;
    // Close box with closeInTray and no exit request is refused and becomes minimise-to-tray;
    // prompted is false although a password is set, so the tray choice is made before any prompt.
    QTest::newRow("close box with tray") << false << true << true << false << true << true << true << false << true
                                         << false << false;
    // exitRequested overrides closeInTray, so the close goes through and the ready telephony is
    // shut down.
    QTest::newRow("exit with tray") << false << true << true << true << false << false << false << true << false << true
                                    << false;
    // Exit with a password prompts once, and a known pair lets the close through with shutdown.
    QTest::newRow("exit with tray and password, good")
        << false << true << true << true << true << true << true << true << false << true << true;
    // A cancelled dialog refuses the close even though the pair would have been known, and
    // telephony stays up.
    QTest::newRow("password cancelled") << false << true << false << false << true << false << true << false << false
                                        << false << true;
    QTest::newRow("password wrong") << false << true << false << false << true << true << false << false << false
                                    << false << true;
    // Telephony not ready: the close is allowed but shutdownTelephony stays false, so shutdown
    // needs both an allowed close and ready telephony.
    QTest::newRow("password good, telephony down")
        << false << false << false << false << true << true << true << true << false << false << true;
}

void TestLifecycle::closeDecision()
{
    QFETCH(bool, forced);
    QFETCH(bool, telephonyReady);
    QFETCH(bool, closeInTray);
    QFETCH(bool, exitRequested);
    QFETCH(bool, withPassword);
    QFETCH(bool, dialogConfirmed);
    QFETCH(bool, knownUser);
    QFETCH(bool, allow);
    QFETCH(bool, toTray);
    QFETCH(bool, shutdown);
    QFETCH(bool, prompted);

    // Brace initialisation fills CloseInputs in declaration order, so the five fetched flags must
    // keep this order.
    CloseInputs in{ forced, telephonyReady, closeInTray, exitRequested, withPassword };
    bool wasPrompted = false;
    // The dialog stub returns nullopt when the row says cancelled, otherwise a fixed pair;
    // wasPrompted shows whether decideClose called the dialog at all.
    const CloseDecision d = decideClose(
        in,
        [&]() -> std::optional<std::pair<QString, QString>> {
            wasPrompted = true;
            if (!dialogConfirmed) {
                return std::nullopt;
            }
            return std::make_pair(QStringLiteral("ana"), QStringLiteral("pw"));
        },
        [&](const QString&, const QString&) { return knownUser; });
    QCOMPARE(d.allow, allow);
    QCOMPARE(d.minimiseToTray, toTray);
    QCOMPARE(d.shutdownTelephony, shutdown);
    QCOMPARE(wasPrompted, prompted);
}

void TestLifecycle::closeDecisionFailedCheckRefuses()
{
    CloseInputs in;
    in.closeWithPassword = true;
    in.telephonyReady = true;
    QString error;
    // The user check throws; decideClose must catch it, refuse the close, keep telephony up and
    // copy the exception text into the optional error string.
    const CloseDecision d = decideClose(
        in, [] { return std::make_optional(std::make_pair(QString(), QString())); },
        [](const QString&, const QString&) -> bool { throw std::runtime_error("disk I/O error"); }, &error);
    QVERIFY(!d.allow);
    QVERIFY(!d.shutdownTelephony);
    QCOMPARE(error, QStringLiteral("disk I/O error"));
}

void TestLifecycle::creationOnFreshFolder()
{
    // This folder comes with the shipped main database, unlike the WithoutDatabase folders used
    // below.
    TempProgramFolder folder(TempProgramFolder::WithShippedDatabase);
    ServerCore core(folder.path());
    core.FormCreate();
    // On failure, every creation error FormCreate collected is printed, one per line.
    QVERIFY2(core.creationErrors().isEmpty(), qPrintable(core.creationErrors().join('\n')));
    QVERIFY(core.mainDatabaseOpen());
    // FormCreate makes these three working folders but not Audio Records, as the next check shows.
    for (const char* sub : { "Records", "Messages", "Temp" }) {
        QVERIFY2(QDir(folder.path() + '/' + sub).exists(), sub);
    }
    QVERIFY(!QDir(folder.path() + "/Audio Records").exists());
    QCOMPARE(core.applicationTitle(), QStringLiteral("Orvendal"));
    // DataPath is absolute and ends in a slash, so file names can be appended to it directly.
    QCOMPARE(core.paths.DataPath, QDir(folder.path()).absolutePath() + "/Data/");
    QCOMPARE(core.globals.PortVM, 900);

    // The mailbox table comes with the dialogs, Records with the deferred start-up.
    const QSqlDatabase db = QSqlDatabase::database(Database::MainConnection);
    // The order is part of the contract: FormCreate leaves out both tables, createDialogs adds
    // Mailbox, and only runDeferredStartup adds Records.
    QVERIFY(!Database::tableExists(db, "Mailbox"));
    core.createDialogs();
    QVERIFY(Database::tableExists(db, "Mailbox"));
    QVERIFY(!Database::tableExists(db, "Records"));
    core.runDeferredStartup();
    QVERIFY(Database::tableExists(db, "Records"));
}

void TestLifecycle::creationWithoutTranslateKeepsStartValues()
{
    // No database at all: an empty one is made, texts are empty and the start
    // values are in force all the same.
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    ServerCore core(folder.path());
    // PortVM is zeroed first so the later compare proves FormCreate writes the start value itself.
    core.globals.PortVM = 0;
    core.FormCreate();
    QVERIFY(QFile::exists(folder.mainDatabase()));
    QVERIFY(core.mainDatabaseOpen());
    QCOMPARE(core.globals.PortVM, 900);
    // These start values hold even on a freshly made empty database; the strings are compared
    // exactly as FormCreate sets them.
    QCOMPARE(core.globals.UserRole, QStringLiteral("Fara drepturi"));
    QCOMPARE(core.globals.SearchP, QTime(0, 1, 30));
    QCOMPARE(core.globals.DialLineIndex, -1);
    // The new empty database has no texts, so a lookup yields an empty string instead of failing.
    QVERIFY(core.translator().GetTranslation("ID0024").isEmpty());
    QCOMPARE(core.applicationTitle(), QStringLiteral("Orvendal"));
    QVERIFY(QDir(folder.path() + "/Temp").exists());
}

void TestLifecycle::creationReportsGarbageDatabaseAndLeavesIt()
{
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    // 4096 bytes of 'x' are not a valid database file; the case then checks FormCreate neither
    // opened nor replaced it.
    QByteArray garbage(4096, 'x');
    {
        QFile f(folder.mainDatabase());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    ServerCore core(folder.path());
    core.FormCreate();
    QVERIFY(!core.mainDatabaseOpen());
    QVERIFY(!core.creationErrors().isEmpty());
    QVERIFY(!EventLog::instance().lines().isEmpty());
    QFile f(folder.mainDatabase());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Byte-for-byte equality proves the bad file was left as it was, not overwritten by a new
    // database.
    QCOMPARE(f.readAll(), garbage);
    // Start values and folders are in place even so.
    QCOMPARE(core.globals.PortVM, 900);
    QVERIFY(QDir(folder.path() + "/Records").exists());
}

void TestLifecycle::languageSettingsRead()
{
    // The default folder holds a main database, since it is opened with OpenExisting just below.
    TempProgramFolder folder;
    {
        QString err;
        // A separate named connection writes the two settings and is closed before ServerCore
        // opens the same file under its own connection.
        QVERIFY(Database::open("seed-writer", folder.mainDatabase(), Database::OpenMode::OpenExisting, &err).isOpen());
        SettingsStore store("seed-writer");
        QVERIFY(store.SetParam_Integer("Language", 1));
        QVERIFY(store.SetParam_Boolean("Force right to left", true));
        Database::close("seed-writer");
    }
    ServerCore core(folder.path());
    core.FormCreate();
    QCOMPARE(core.globals.LanguageIndex, 1);
    QVERIFY(core.globals.ForceRightToLeft);
    QVERIFY(!core.globals.RightAlignment);
    // With Language 1 and Force right to left, the title comes back with its characters in reverse
    // order, while RightAlignment stays off.
    QCOMPARE(core.applicationTitle(), QStringLiteral("ladnevrO"));
}

void TestLifecycle::statusClock()
{
    // The fake time is 50 ms before midnight, so the first tick sees the old day and a 100 ms step
    // crosses into the next.
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 950)));
    // For the rest of this case, ServerCore reads the fake time; the date and time checks below
    // depend on it.
    ScopedClock scoped(&clock);
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    core.runDeferredStartup();
    // The spy is attached after start-up so it counts only panel changes from the Timer2Timer
    // calls.
    QSignalSpy spy(&core, &ServerCore::panelChanged);
    core.Timer2Timer();
    // The first tick writes both the date and the time panel, hence two signals.
    QCOMPARE(spy.count(), 2);
    const QString dateWord = core.translator().GetTranslation("ID0129");
    QVERIFY(!dateWord.isEmpty());
    QCOMPARE(core.panelText(ServerCore::PanelDate), dateWord + " 2024-03-05");
    QCOMPARE(core.panelText(ServerCore::PanelTime), core.translator().GetTranslation("ID0130") + " 23:59:59");
    // The next tick comes just after the next second begins.
    QCOMPARE(core.Timer2.interval(), 50 + ServerCore::ClockTickLateMs);
    // Unchanged texts are not written again; midnight changes both panels.
    core.Timer2Timer();
    // A second tick at the same fake time changes no text, so the count stays at 2.
    QCOMPARE(spy.count(), 2);
    clock.advanceMs(100);
    // 100 ms on, the time is 00:00:00.050 of the next day; both panels change and the count goes
    // from 2 to 4.
    core.Timer2Timer();
    QCOMPARE(spy.count(), 4);
    // The time is now 50 ms past the second, so 950 ms remain until the next one, plus the late
    // margin.
    QCOMPARE(core.Timer2.interval(), 950 + ServerCore::ClockTickLateMs);
    QCOMPARE(core.panelText(ServerCore::PanelDate), dateWord + " 2024-03-06");
    QCOMPARE(core.panelText(ServerCore::PanelTime), core.translator().GetTranslation("ID0130") + " 00:00:00");
}

void TestLifecycle::automaticLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("startInTray");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("loginShown");

    // Empty user and password with the Administrator role is the only row that logs in by itself;
    // no login dialog is asked for.
    QTest::newRow("shipped administrator") << ""
                                           << ""
                                           << "Administrator" << false << true << false;
    QTest::newRow("administrator, start in tray") << ""
                                                  << ""
                                                  << "Administrator" << true << true << false;
    // Empty credentials with a different role do not log in, so the login dialog is requested.
    QTest::newRow("empty supervisor is not enough") << ""
                                                    << ""
                                                    << "Supervisor" << false << false << true;
    QTest::newRow("administrator with a password") << "admin"
                                                   << "secret"
                                                   << "Administrator" << false << false << true;
    // With StartInTray and no automatic login, the core only minimises and does not ask for a
    // login.
    QTest::newRow("nobody, start in tray") << "admin"
                                           << "secret"
                                           << "Administrator" << true << false << false;
}

void TestLifecycle::automaticLogin()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, role);
    QFETCH(bool, startInTray);
    QFETCH(bool, loggedIn);
    QFETCH(bool, loginShown);

    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    {
        QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
        // Emptying Users makes the single inserted row the only candidate for automatic login.
        QVERIFY(q.exec("DELETE FROM \"Users\""));
        // The bound values fill C0 to C2 with user, password and role; C3 and C4 give the display
        // name and extension checked below after a login.
        q.prepare("INSERT INTO \"Users\" (C0, C1, C2, C3, C4, C5, CNP) VALUES (?, ?, ?, 'Full Name', '201', 0, '1')");
        q.addBindValue(user);
        q.addBindValue(password);
        q.addBindValue(role);
        QVERIFY(q.exec());
    }
    core.options.StartInTray = startInTray;
    QSignalSpy login(&core, &ServerCore::loginDialogRequested);
    QSignalSpy tray(&core, &ServerCore::minimiseRequested);
    // Timer3 is started so the next check proves Timer3Timer stops it and the login attempt runs
    // only once.
    core.Timer3.start();
    core.Timer3Timer();
    QVERIFY(!core.Timer3.isActive());
    QCOMPARE(core.globals.UserRole == "Administrator", loggedIn);
    if (loggedIn) {
        QCOMPARE(core.globals.UserDisplayName, QStringLiteral("Full Name"));
        QCOMPARE(core.globals.UserExtension, QStringLiteral("201"));
    } else {
        // Without a login, the display name falls back to this fixed text.
        QCOMPARE(core.globals.UserDisplayName, QStringLiteral("Fara utilizator"));
    }
    QCOMPARE(login.count(), loginShown ? 1 : 0);
    // A minimise request comes exactly when StartInTray is set, whether or not the login
    // succeeded.
    QCOMPARE(tray.count(), startInTray ? 1 : 0);
}

void TestLifecycle::closeWithPasswordUsesBoundParameters()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    {
        QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
        // The doubled quote is SQL escaping, so the stored password is o'k with a single quote.
        QVERIFY(q.exec(
            "INSERT INTO \"Users\" (C0, C1, C2, C3, C4, C5, CNP) VALUES ('op', 'o''k', 'User', 'Op', '', 0, '2')"));
    }
    core.options.CloseWithPassword = true;
    struct Row
    {
        QString user, password;
        bool allow;
    };
    // Each row is one FormCloseQuery with the password option on. Only the stored pair and the
    // shipped empty administrator pass, so quotes in either field are matched as plain text and
    // the compare is case-sensitive.
    const Row rows[] = {
        { "op", "o'k", true }, // a quote in a real password works
        { "op", "x') or ('1'='1", false }, // a crafted password is just a wrong password
        { "x' or '1'='1' --", "", false }, { "op", "O'K", false }, { "", "", true }, // the shipped administrator
    };
    for (const Row& r : rows) {
        const CloseDecision d
            = core.FormCloseQuery([&] { return std::make_optional(std::make_pair(r.user, r.password)); });
        QVERIFY2(d.allow == r.allow, qPrintable(r.user + " / " + r.password));
    }
}

void TestLifecycle::closeShutsTelephonyDownInOrder()
{
    TempProgramFolder folder;
    // The core takes ownership of the simulated exchange; the raw pointer is kept to script a
    // failure and to read the journal afterwards.
    auto sim = std::make_unique<SimulatedTelephony>();
    SimulatedTelephony* exchange = sim.get();
    ServerCore core(folder.path(), std::move(sim));
    core.FormCreate();
    core.globals.TelephonyReady = true;
    // CloseAll is made to fail once; the close must still go on to UnInitialize and be allowed.
    exchange->failNext(QStringLiteral("CloseAll"));
    // An empty dialog callback is passed because the password option is off here.
    const CloseDecision d = core.FormCloseQuery({});
    QVERIFY(d.allow);
    const QStringList journal = exchange->journal();
    const qsizetype closeAll = journal.indexOf(QRegularExpression("^CloseAll"));
    const qsizetype uninit = journal.indexOf(QRegularExpression("^UnInitialize"));
    // Both calls must be in the journal, with UnInitialize after CloseAll; the whole journal is
    // printed on failure.
    QVERIFY2(closeAll >= 0 && uninit > closeAll, qPrintable(journal.join(", ")));
    QVERIFY(!core.globals.TelephonyReady);
    // FormClose then FormDestroy finish the sequence, and the main database is closed at the end.
    core.FormClose();
    core.FormDestroy();
    QVERIFY(!core.mainDatabaseOpen());
}

void TestLifecycle::realProgramStartsAndClosesOnSigterm()
{
    TempProgramFolder folder;
    // The binary is copied into the temporary folder; the checks below look for its lock file and
    // working folders there.
    const QString exe = folder.path() + "/Orvendal";
    QVERIFY(QFile::copy(TestSupport::binDir() + "/Orvendal", exe));
    QFile(exe).setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);

    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORVENDAL_WAIT_SCALE", "0.1"); // a 0.6 s wait window
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(exe, {});
    QVERIFY(proc.waitForStarted(10000));
    // The lock file in Data shows start-up got that far; it is polled for up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.path() + "/Data/Orvendal.lock"), 15000);
    QVERIFY(QDir(folder.path() + "/Temp").exists());
    QVERIFY(QDir(folder.path() + "/Records").exists());
    QVERIFY(QDir(folder.path() + "/Messages").exists());
    QVERIFY(!QDir(folder.path() + "/Audio Records").exists());
    // Past the wait window: the main window runs and the close goes through its sequence.
    QTest::qWait(1500);
    // Still running after the wait shows start-up did not end on its own.
    QCOMPARE(proc.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(proc.processId()), SIGTERM);
    QVERIFY(proc.waitForFinished(15000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QVERIFY2(proc.exitCode() == 0, proc.readAll().constData());
    // The orderly close released the single-instance lock.
    QVERIFY(!QFile::exists(folder.path() + "/Data/Orvendal.lock"));
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
