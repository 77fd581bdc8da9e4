/*
 * Qt Test cases for the deferred start-up of ServerCore, each run against a fresh
 * TempProgramFolder. A case builds a ServerCore and calls FormCreate, then seeds settings,
 * options, queues or hooks. It then either calls runDeferredStartup directly or goes through the
 * gate (FormShow, ApplicationIdle, TMStartTimer), and checks globals, options, queues, emitted
 * signals, panel text and the shared event log. The helpers write settings by value type, read the
 * start-up's results into a map keyed by global name, and test whether all five work timers run.
 * The last group covers the main database: how SQLite codes are classed, how the retry pause
 * grows, and how the body waits for a passing fault, runs once when it clears, and stops at a
 * lasting one.
 */
#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "NotificationQueue.h"
#include "OptionsStore.h"
#include "RecordStore.h"
#include "ServerCore.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "SmtpServer.h"
#include "StartupDatabase.h"
#include "SystemReason.h"
#include "Telephony.h"
#include "TestPorts.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

// Registering the enum lets QTest use Database::Fault as a data column type and as a QFETCH target
// in faultKind_data and writeFaultKind_data.
Q_DECLARE_METATYPE(Database::Fault)

namespace {

// Whole seconds only, so durations compare as text with startValues; an invalid QTime formats as
// an empty string.
QString hms(const QTime& t) { return t.toString(QStringLiteral("hh:mm:ss")); }

// Stores each setting with the writer of its value's type.
void writeSettings(SettingsStore& store, const QVariantMap& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        bool ok = false;
        // The QVariant's type picks the setter: bool and int use their typed writers, and anything
        // else is stored as its toString text. So {"Port VM", "abc"} and {"Port VM", " 2525 "}
        // reach the store as strings, spaces included.
        switch (it.value().typeId()) {
        case QMetaType::Bool:
            ok = store.SetParam_Boolean(it.key(), it.value().toBool());
            break;
        case QMetaType::Int:
            ok = store.SetParam_Integer(it.key(), it.value().toInt());
            break;
        default:
            ok = store.SetParam_String(it.key(), it.value().toString());
            break;
        }
        // A failing QVERIFY2 here returns from writeSettings only, but QTest still marks the
        // running case failed and prints the offending key.
        QVERIFY2(ok, qPrintable(it.key()));
    }
}

// Every value the start-up reads from the settings, by name.
QVariantMap readBack(ServerCore& core)
{
    const RuntimeGlobals& g = core.globals;
    // The three mail server login values come from RuntimeOptions rather than RuntimeGlobals, so
    // they test the options side of the start-up.
    const RuntimeOptions::SmtpLogin login = core.options.smtpLogin();
    // Durations pass through hms so they match the "hh:mm:ss" texts of startValues; the other
    // values keep their type, and settingsToGlobals compares them through toString.
    return {
        { "PortVM", g.PortVM },
        { "SearchFactor", g.SearchFactor },
        { "SearchP", hms(g.SearchP) },
        { "SearchPDiv", hms(g.SearchPDiv) },
        { "SearchPDiv2", hms(g.SearchPDiv2) },
        { "SearchM", hms(g.SearchM) },
        { "SearchMDiv", hms(g.SearchMDiv) },
        { "SearchMDiv2", hms(g.SearchMDiv2) },
        { "NotificationDelay", hms(g.NotificationDelay) },
        { "NotificationTime", hms(g.NotificationTime) },
        { "MinimConversationTime", hms(g.MinimConversationTime) },
        { "MinimRecordingTime", hms(g.MinimRecordingTime) },
        { "MaximDurationSearch", hms(g.MaximDurationSearch) },
        { "MultipleRecords", g.MultipleRecords },
        { "MultipleCalls", g.MultipleCalls },
        { "MonitorCTI", g.MonitorCTI },
        { "WAVFileDuration", g.WAVFileDuration },
        { "MonitorRows", g.MonitorRows },
        { "MaximAttachmentSize", g.MaximAttachmentSize },
        { "MaximAttachmentParts", g.MaximAttachmentParts },
        { "NumberOfRetrys", g.NumberOfRetrys },
        { "StartRecording", g.StartRecording },
        { "AuthentificationVM", login.AuthentificationVM },
        { "UserVM", login.UserVM },
        { "PasswordVM", login.PasswordVM },
    };
}

// What readBack gives when the settings table holds none of the keys.
QVariantMap startValues()
{
    // The keys must match readBack's one for one: settingsToGlobals rejects a changed key not
    // listed here and compares every key listed here. The searches are consistent: 90 s with
    // factor 6 gives 15 s for the first division and 30 s for the second.
    return {
        { "PortVM", 900 },
        { "SearchFactor", 6 },
        { "SearchP", "00:01:30" },
        { "SearchPDiv", "00:00:15" },
        { "SearchPDiv2", "00:00:30" },
        { "SearchM", "00:01:30" },
        { "SearchMDiv", "00:00:15" },
        { "SearchMDiv2", "00:00:30" },
        { "NotificationDelay", "00:00:30" },
        { "NotificationTime", "00:30:00" },
        { "MinimConversationTime", "00:00:05" },
        { "MinimRecordingTime", "00:00:05" },
        { "MaximDurationSearch", "00:00:15" },
        { "MultipleRecords", false },
        { "MultipleCalls", false },
        { "MonitorCTI", false },
        { "WAVFileDuration", true },
        { "MonitorRows", 100 },
        { "MaximAttachmentSize", 3 },
        { "MaximAttachmentParts", 3 },
        { "NumberOfRetrys", 3 },
        { "StartRecording", "130" },
        { "AuthentificationVM", false },
        { "UserVM", "" },
        { "PasswordVM", "" },
    };
}

// Used as the sign that the body reached its end, and, when false, that the body stopped early or
// has not run yet. Timer5 and TMNotificare are reached through accessors, the other three as
// members.
bool workTimersOn(ServerCore& core)
{
    return core.Timer3.isActive() && core.Timer5().isActive() && core.TMVerificaMesaje.isActive()
        && core.TMNotificare().isActive() && core.TMCheckRecord.isActive();
}

QStringList columnsOf(const QString& table)
{
    QStringList names;
    QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
    q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    while (q.next()) {
        names << q.value(1).toString();
    }
    return names;
}

// Puts the number into both C1 and CNP, gives C0 a label built from it, and stores the four
// figures in C2 to C5 in argument order.
Mailbox box(const QString& number, int limit, double capacity, int messages, double used)
{
    Mailbox m;
    m.C0 = QStringLiteral("Owner ") + number;
    m.C1 = number;
    m.C2 = limit;
    m.C3 = capacity;
    m.C4 = messages;
    m.C5 = used;
    m.CNP = number;
    return m;
}

} // namespace

// Each private slot is a QtTest case, and a slot ending in _data supplies the rows of the slot
// with the same name without it. initTestCase runs once; init runs before every case and every
// data row.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Turning the echo off keeps test output quiet, while the lines stay in EventLog for
    // TestSupport::eventLogContains to search.
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init()
    {
        // Without clearing, a line logged by an earlier case or row could satisfy a positive
        // check, or break a negative one such as !eventLogContains.
        EventLog::instance().clear();
        // Each test's lines speak the language its own program applies.
        EventTexts::reset();
    }

    void settingsToGlobals_data();
    void settingsToGlobals();
    void gateRunsBodyOnce();
    void leftoversTablesAndMessages();
    void unreadableNotificationTableIsReplaced();
    void mailboxesSurviveAFailingRow();
    void failedMailboxQueryAdmitsNone();
    void rowStylesAndWidths();
    void telephony_data();
    void telephony();
    void mailServer_data();
    void mailServer();
    void mailServerWaitsForItsPort();
    void servicesAndLastSteps_data();
    void servicesAndLastSteps();
    void clearWindowFromText_data();
    void clearWindowFromText();
    void clearWindowBounds_data();
    void clearWindowBounds();
    void brokenDatabaseEndsTheBody();
    void retryPause_data();
    void retryPause();
    void faultKind_data();
    void faultKind();
    void writeFaultKind_data();
    void writeFaultKind();
    void startWaitsForThePassingFault_data();
    void startWaitsForThePassingFault();
    void lastingFaultIsNotTriedAgain_data();
    void lastingFaultIsNotTriedAgain();
    void lastingFaultAtALaterTryEndsTheStart();
    void writeLockTakenBeforeTheBodyIsWaitedOut();
};

// Each row: the stored settings and the values that differ from the start values.
void TestStartup::settingsToGlobals_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QVariantMap>("changed");

    QTest::newRow("no keys") << QVariantMap{} << QVariantMap{};
    // The rows fit rounding to the nearest second with halves going to the even neighbour (22.5
    // gives 22). The second division is computed as 2 × P / factor, not as twice the rounded first
    // one: 180 / 4 = 45, not 44.
    QTest::newRow("Search P 90, factor 4: 22.5 rounds to 22")
        << QVariantMap{ { "Search P", 90 }, { "Search factor", 4 } }
        << QVariantMap{ { "SearchFactor", 4 }, { "SearchPDiv", "00:00:22" }, { "SearchPDiv2", "00:00:45" } };
    // 15 / 6 = 2.5 rounds to the even 2, while 30 / 6 = 5 exactly gives the second division.
    QTest::newRow("Search M 15, factor 6: 2.5 rounds to 2")
        << QVariantMap{ { "Search M", 15 }, { "Search factor", 6 } }
        << QVariantMap{ { "SearchM", "00:00:15" }, { "SearchMDiv", "00:00:02" }, { "SearchMDiv2", "00:00:05" } };
    // With no factor stored the start factor 6 applies: 75 / 6 = 12.5 gives 12, and 150 / 6 = 25.
    QTest::newRow("Search P 75 with the start factor: 12.5 rounds to 12")
        << QVariantMap{ { "Search P", 75 } }
        << QVariantMap{ { "SearchP", "00:01:15" }, { "SearchPDiv", "00:00:12" }, { "SearchPDiv2", "00:00:25" } };
    // Factor 0 divides nothing. Every duration, SearchP and SearchM included, keeps its start
    // value, and only SearchFactor reads 0.
    QTest::newRow("factor 0 gives the fallbacks") << QVariantMap{ { "Search P", 60 }, { "Search M", 120 },
        { "Search factor", 0 } } << QVariantMap{ { "SearchFactor", 0 } };
    // Values of 86400 s or more, or below zero, are refused and keep their start value; 86399 is
    // still taken. Its divisions 86399 / 6 ≈ 14399.8 and 28799.7 round up to 04:00:00 and
    // 08:00:00. Notification time counts minutes, so 1440 is a whole day and is refused.
    QTest::newRow("a day or more gives the fallbacks")
        << QVariantMap{ { "Search P", 86400 }, { "Search M", 86399 }, { "Notification delay", 86400 },
               { "Notification time", 1440 }, { "Minim conversation time", -1 }, { "Minim recording time", 90000 } }
        << QVariantMap{ { "SearchM", "23:59:59" }, { "SearchMDiv", "04:00:00" }, { "SearchMDiv2", "08:00:00" } };
    // Notification time is read in minutes (90 gives 01:30:00) and the others in seconds. Zero is
    // accepted for Minim recording time.
    QTest::newRow("durations in range") << QVariantMap{ { "Notification delay", 45 }, { "Notification time", 90 },
        { "Minim conversation time", 12 }, { "Minim recording time", 0 }, { "Maxim duration search", 20 } }
                                        << QVariantMap{ { "NotificationDelay", "00:00:45" },
                                               { "NotificationTime", "01:30:00" },
                                               { "MinimConversationTime", "00:00:12" },
                                               { "MinimRecordingTime", "00:00:00" },
                                               { "MaximDurationSearch", "00:00:20" } };
    // An out-of-range Maxim duration search falls back to 5 s, not to its 15 s start value.
    QTest::newRow("unreadable Maxim duration search takes 5 s")
        << QVariantMap{ { "Maxim duration search", 86400 } } << QVariantMap{ { "MaximDurationSearch", "00:00:05" } };
    // A port is taken only when its trimmed text parses as 1 to 65535. "abc", 0, 70000 and -25 all
    // leave the start value 900, while " 2525 " and 65535 are accepted.
    QTest::newRow("Port VM abc") << QVariantMap{ { "Port VM", "abc" } } << QVariantMap{};
    QTest::newRow("Port VM 0") << QVariantMap{ { "Port VM", "0" } } << QVariantMap{};
    QTest::newRow("Port VM 70000") << QVariantMap{ { "Port VM", "70000" } } << QVariantMap{};
    QTest::newRow("Port VM -25") << QVariantMap{ { "Port VM", "-25" } } << QVariantMap{};
    QTest::newRow("Port VM 2525") << QVariantMap{ { "Port VM", " 2525 " } } << QVariantMap{ { "PortVM", 2525 } };
    QTest::newRow("Port VM 65535") << QVariantMap{ { "Port VM", "65535" } } << QVariantMap{ { "PortVM", 65535 } };
    // Switches and row counts pass through unchanged, and Start recording is kept as text.
    QTest::newRow("switches and rows") << QVariantMap{ { "Multiple records", true }, { "Multiple calls", true },
        { "WAV file duration", false }, { "Monitor CTI", true }, { "Start recording", "777" }, { "Monitor rows", 300 } }
                                       << QVariantMap{ { "MultipleRecords", true }, { "MultipleCalls", true },
                                              { "WAVFileDuration", false }, { "MonitorCTI", true },
                                              { "StartRecording", "777" }, { "MonitorRows", 300 } };
    // Each limit is capped at 10: 25 and 11 become 10, and 10 itself stays.
    QTest::newRow("limits capped at 10") << QVariantMap{
        { "Maxim attachment size", 25 }, { "Maxim attachment parts", 11 }, { "Number of retrys", 10 }
    } << QVariantMap{ { "MaximAttachmentSize", 10 }, { "MaximAttachmentParts", 10 }, { "NumberOfRetrys", 10 } };
    // The login texts are trimmed at both ends only: " p w\t" keeps its inner space and gives "p
    // w".
    QTest::newRow("mail server login trimmed")
        << QVariantMap{ { "Authentification", true }, { "User VM", "  bob " }, { "Password VM", " p w\t" } }
        << QVariantMap{ { "AuthentificationVM", true }, { "UserVM", "bob" }, { "PasswordVM", "p w" } };
}

void TestStartup::settingsToGlobals()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QVariantMap, changed);

    TempProgramFolder folder;
    ServerCore core(folder.path());
    // Settings are written between FormCreate and runDeferredStartup, so the body reads them as if
    // they had been stored before the program started.
    core.FormCreate();
    writeSettings(core.settings(), settings);
    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    // Start from the defaults and overlay the row's differences. A changed key missing from
    // startValues fails the row, so a misspelled key in the data cannot pass unnoticed.
    QVariantMap expected = startValues();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
        expected[it.key()] = it.value();
    }
    const QVariantMap actual = readBack(core);
    // Comparing as text lets an int, a bool or a string with the same text match whatever QVariant
    // type each side holds.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.value(it.key()).toString() == it.value().toString(),
            qPrintable(QStringLiteral("%1: %2, expected %3")
                           .arg(it.key(), actual.value(it.key()).toString(), it.value().toString())));
    }
    // Any of these setting values must still let the body run to its last step.
    QVERIFY(workTimersOn(core));
}

void TestStartup::gateRunsBodyOnce()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    QSignalSpy maximised(&core, &ServerCore::maximiseRequested);

    // Not idle yet: the gate keeps waiting.
    core.FormShow();
    QVERIFY(core.TMStart.isActive());
    core.TMStartTimer();
    QVERIFY(core.TMStart.isActive());
    QCOMPARE(maximised.count(), 0);
    QCOMPARE(finished.count(), 0);

    // After idle, a single tick stops TMStart, marks StartupDone, requests the maximise once and
    // runs the body to startupFinished.
    core.ApplicationIdle();
    core.TMStartTimer();
    QVERIFY(!core.TMStart.isActive());
    QVERIFY(core.globals.StartupDone);
    QCOMPARE(maximised.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(workTimersOn(core));

    // Work queued after the start survives every later activation.
    core.queues.PendingCallRecords << QStringLiteral("line");
    // Each FormActivate rearms TMStart, and its tick maximises again (count i + 2). StartupDone
    // keeps the body from running again, so startupFinished stays at 1 and the queued call record
    // is untouched.
    for (int i = 0; i < 3; ++i) {
        core.FormActivate();
        QVERIFY(core.TMStart.isActive());
        core.TMStartTimer();
        QVERIFY(!core.TMStart.isActive());
        QCOMPARE(maximised.count(), i + 2);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(core.queues.PendingCallRecords, QStringList{ QStringLiteral("line") });
}

void TestStartup::leftoversTablesAndMessages()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    // Files starting with Temp_ or Message, in any letter case, are removed. The match is a prefix
    // only, so OldMessage.msg and keep.txt survive and the sorted listing equals kept.
    const QStringList leftovers = { "Temp_1.wav", "Temp_x", "Message12.msg", "MESSAGE3.txt" };
    const QStringList kept = { "OldMessage.msg", "keep.txt" };
    for (const QString& name : leftovers + kept) {
        QFile f(core.paths.TempPath + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The check below starts at LastFilledEntry + 1, so this setup passes only while that constant
    // is at least 49; entries above it must still read "keep" after the start.
    for (int i = 50; i < Translator::MessageCount; ++i) {
        core.translator().MessageTexts[i] = QStringLiteral("keep");
    }
    {
        // PendingMessages is filled under queues.mutex, the same lock the mail server hook in
        // mailServer takes before reading it.
        QMutexLocker lock(&core.queues.mutex);
        core.queues.PendingMessages << QStringLiteral("stale.msg");
    }
    core.queues.MailboxesToClear << QStringLiteral("999");
    QSignalSpy rights(&core, &ServerCore::rightsChanged);
    QSignalSpy view(&core, &ServerCore::recordViewRequested);

    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    QStringList left = QDir(core.paths.TempPath).entryList(QDir::Files, QDir::Name);
    QCOMPARE(left, kept);
    // rightsChanged fires once, with three false arguments.
    QCOMPARE(rights.count(), 1);
    QCOMPARE(rights.at(0), (QVariantList{ false, false, false }));
    QCOMPARE(view.count(), 1);
    // The view statement is fixed text, with a newline before "Order by".
    QCOMPARE(view.at(0).at(0).toString(), QStringLiteral("Select * from \"Records\"\nOrder by CNP ASC"));

    QVERIFY(core.queues.PendingMessages.isEmpty());
    QVERIFY(core.queues.MailboxesToClear.isEmpty());
    // The non-empty check stops this comparison from passing merely because both sides are empty.
    QCOMPARE(core.translator().MessageTexts[3], core.translator().GetTranslation("ID0132"));
    QVERIFY(!core.translator().MessageTexts[3].isEmpty());
    QCOMPARE(core.translator().MessageTexts[47], core.translator().GetTranslation("ID0024"));
    for (int i = Translator::LastFilledEntry + 1; i < Translator::MessageCount; ++i) {
        QCOMPARE(core.translator().MessageTexts[i], QStringLiteral("keep"));
    }

    // The Notification table must carry exactly the queue's columns; Records must have CNP,
    // because the view sorts on it.
    QCOMPARE(columnsOf("Notification"), NotificationQueue::columns());
    QVERIFY(columnsOf("Records").contains("CNP"));
    // The record view's statement runs on the created table.
    QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
    QVERIFY(q.exec(ServerCore::recordViewStatement()));
}

void TestStartup::unreadableNotificationTableIsReplaced()
{
    TempProgramFolder folder;
    {
        ServerCore core(folder.path());
        core.FormCreate();
        QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
        // A Notification table with foreign columns and one row. The start replaces it with
        // NotificationQueue's columns, so the row is gone, as the count of 0 shows.
        QVERIFY(q.exec("CREATE TABLE \"Notification\" (C0 VARCHAR(25), X INTEGER)"));
        QVERIFY(q.exec("INSERT INTO \"Notification\" (C0, X) VALUES ('1', 2)"));
        core.runDeferredStartup();
        QCOMPARE(columnsOf("Notification"), NotificationQueue::columns());
        QVERIFY(q.exec("SELECT count(*) FROM \"Notification\"") && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(workTimersOn(core));
        // A readable table keeps its queued rows at the next start.
        QVERIFY(q.exec("INSERT INTO \"Notification\" (C0, C4) VALUES ('20240101000000000', 1)"));
    }
    // The first core is destroyed at the closing brace. This second one, on the same folder, must
    // keep the row, because its table already has the expected columns.
    ServerCore core(folder.path());
    core.FormCreate();
    core.runDeferredStartup();
    QSqlQuery q(QSqlDatabase::database(Database::MainConnection));
    QVERIFY(q.exec("SELECT C0 FROM \"Notification\"") && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("20240101000000000"));
}

void TestStartup::mailboxesSurviveAFailingRow()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    core.createDialogs();
    RecordStore& store = core.recordStore();
    // Rows are appended out of number order; the admitted list and the monitor calls still come
    // out ascending.
    store.appendMailbox(box("103", 10, 5.0, 2, 1.0)); // room left
    store.appendMailbox(box("101", 10, 5.0, 10, 0.0)); // message limit reached
    store.appendMailbox(box("105", 10, 5.0, 20, 0.0)); // its CTI step fails, and it is full
    store.appendMailbox(box("102", 10, 5.0, 0, 5.0)); // capacity reached
    store.appendMailbox(box("104", 0, 0.0, 0, 0.0)); // limit 0: queued at every start
    store.appendMailbox(box("305|306", 10, 5.0, 0, 0.0)); // would admit 305 and 306: left out
    store.appendMailbox(box("", 10, 5.0, 0, 0.0)); // no number: left out
    // "Line CTI <number>" gives the line passed to monitorMailbox, and a number with no such key
    // gets an empty line ("102=").
    writeSettings(
        core.settings(), { { "Line CTI 101", "Ext 101" }, { "Line CTI 105", "Line 5" }, { "Monitor CTI", true } });

    QStringList monitored;
    // The throw for 105 is caught for that row alone: the row is logged with ID0630, stays
    // admitted and queued for clearing, and later rows still run.
    core.hooks.monitorMailbox = [&](const QString& mailbox, const QString& line) {
        monitored << mailbox + "=" + line;
        if (mailbox == "105") {
            throw std::runtime_error("no such line");
        }
    };
    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    // Separators at both ends let isMailboxActive match whole numbers only.
    QCOMPARE(core.globals.ActiveMailboxes, QStringLiteral("|101|102|103|104|105|"));
    QVERIFY(core.globals.isMailboxActive("105"));
    // "10" is a prefix of 101 but never appears between two separators.
    QVERIFY(!core.globals.isMailboxActive("10"));
    // A number holding the separator never matches two admitted neighbours.
    QVERIFY(!core.globals.isMailboxActive("104|105"));
    QVERIFY(!core.globals.isMailboxActive(""));
    QCOMPARE(monitored, (QStringList{ "101=Ext 101", "102=", "103=", "104=", "105=Line 5" }));
    // Full mailboxes are queued for clearing (101 at its message limit, 102 at capacity, 105
    // over), and so is 104 with limit 0. 103 still has room and is not.
    QCOMPARE(core.queues.MailboxesToClear, (QStringList{ "101", "102", "104", "105" }));
    QCOMPARE(core.globals.MonitoredLineNames, QStringLiteral("|"));
    QVERIFY(core.globals.MonitorCTI);
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0630").arg("105")));
    // A number containing the separator is logged with ID0629 and admitted neither whole nor
    // split, so 305 stays inactive.
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0629").arg("305|306")));
    QVERIFY(!core.globals.isMailboxActive("305"));
    QVERIFY(workTimersOn(core));
}

void TestStartup::failedMailboxQueryAdmitsNone()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    // No table Mailbox: the query fails.
    core.globals.ActiveMailboxes = QStringLiteral("|old|");
    core.runDeferredStartup();
    QCOMPARE(core.globals.ActiveMailboxes, QStringLiteral("|"));
    QVERIFY(core.startupError().isEmpty());
    QVERIFY(TestSupport::eventLogContains("Mailbox"));
    QVERIFY(workTimersOn(core));
}

void TestStartup::rowStylesAndWidths()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    // A style left over from before the start is replaced by the fixed styles first.
    core.globals.RowStyles[0].bold = true;
    core.globals.RowStyles[0].fontName = QStringLiteral("Stale");
    // Settings keys numbered N set RowStyles[N - 1] and FieldWidths[N - 1]. Row 0 gets no setting
    // here and must show only its fixed style, with the stale bold and font name gone. Colours not
    // set (s[2], s[3] font) keep their fixed values.
    writeSettings(core.settings(),
        { { "Font name2", "Arial" }, { "Font size2", 14 }, { "Font color2", 0x123456 }, { "Font bold3", true },
            { "Font italic3", false }, { "Font italic4", true }, { "Background color4", 0xABCDEF }, { "Field3", 40 },
            { "Field8", 5 } });
    QSignalSpy grid(&core, &ServerCore::gridStyleChanged);
    core.runDeferredStartup();

    const auto& s = core.globals.RowStyles;
    QCOMPARE(s[0].fontName, QStringLiteral("Tahoma"));
    QCOMPARE(s[0].fontSize, 11);
    QCOMPARE(s[0].fontColor, 0x000000);
    QCOMPARE(s[0].backgroundColor, 0xE2E2E2);
    QVERIFY(!s[0].bold);
    QCOMPARE(s[1].fontName, QStringLiteral("Arial"));
    QCOMPARE(s[1].fontSize, 14);
    QCOMPARE(s[1].fontColor, 0x123456);
    QCOMPARE(s[1].backgroundColor, 0xAEFFAE);
    QVERIFY(s[2].bold);
    QVERIFY(!s[2].italic);
    QCOMPARE(s[2].fontColor, 0x0000FF);
    QVERIFY(s[3].italic);
    QCOMPARE(s[3].backgroundColor, 0xABCDEF);
    QCOMPARE(s[3].fontColor, 0xFF0000);
    // Only entries 2 and 7 come from Field3 = 40 and Field8 = 5; the other widths are the fixed
    // ones.
    const int widths[8] = { 15, 12, 40, 30, 10, 25, 25, 5 };
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(core.globals.FieldWidths[i], widths[i]);
    }
    // gridStyleChanged fires once, after all styles and widths are in place.
    QCOMPARE(grid.count(), 1);
}

// Each row: the exchange's lines (a "!" prefix: not ready), the stored "CTI Line"
// (null: no key), a failing operation, and what the start-up makes of it.
void TestStartup::telephony_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("ctiLine");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("dialLine");
    QTest::addColumn<QStringList>("lineList");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("dialReady");
    QTest::addColumn<QString>("dialState");
    QTest::addColumn<bool>("released");

    // noLine is listed after the exchange's lines. When CTI Line names it, DialLineIndex points at
    // it (2 with two lines) while CtiLineIndex is -1.
    const QString noLine = QStringLiteral("No CTI Line");
    const QStringList two = { "L1", "L2" };
    const QStringList listed = { "L1", "L2", noLine };

    // With no lines the list holds only noLine and no dial line is chosen, yet TelephonyReady is
    // still true.
    QTest::newRow("no lines, no key") << QStringList{} << QString() << "" << true << true << -1 << QStringList{ noLine }
                                      << -1 << false << "" << false;
    QTest::newRow("dial line chosen") << two << "L2"
                                      << "" << true << true << 1 << listed << 1 << true << "IDLE" << false;
    // The stored name matches a line without regard to case: "l1" selects L1 at index 0.
    QTest::newRow("dial line, other case") << two << "l1"
                                           << "" << true << true << 0 << listed << 0 << true << "IDLE" << false;
    // A line added as not ready is still chosen, but DialLineReady is false.
    QTest::newRow("dial line not ready") << QStringList{ "L1", "!L2" } << "L2"
                                         << "" << true << true << 1 << listed << 1 << false << "IDLE" << false;
    QTest::newRow("No CTI Line names no line")
        << two << noLine << "" << true << true << 2 << listed << -1 << false << "" << false;
    QTest::newRow("unknown line") << two << "L9"
                                  << "" << true << true << -1 << listed << -1 << false << "" << false;
    // When initialise returns false, TelephonyReady is false, yet the lines are listed, the dial
    // line is found and its state reads IDLE.
    QTest::newRow("control unusable still lists its lines")
        << two << "L1"
        << "" << false << false << 0 << listed << 0 << true << "IDLE" << false;
    // A throw from initialize leaves only noLine and no UnInitialize in the journal. A throw from
    // Count or Item, after initialisation, is followed by UnInitialize.
    QTest::newRow("initialise throws") << two << "L1"
                                       << "initialize" << true << false << -1 << QStringList{ noLine } << -1 << false
                                       << "" << false;
    QTest::newRow("line count throws") << two << "L1"
                                       << "Count" << true << false << -1 << QStringList{ noLine } << -1 << false << ""
                                       << true;
    QTest::newRow("line item throws") << two << "L2"
                                      << "Item" << true << false << -1 << QStringList{ noLine } << -1 << false << ""
                                      << true;
}

void TestStartup::telephony()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, ctiLine);
    QFETCH(QString, failing);
    QFETCH(bool, usable);
    QFETCH(bool, ready);
    QFETCH(int, dialLine);
    QFETCH(QStringList, lineList);
    QFETCH(int, selected);
    QFETCH(bool, dialReady);
    QFETCH(QString, dialState);
    QFETCH(bool, released);

    TempProgramFolder folder;
    auto sim = std::make_unique<SimulatedTelephony>();
    SimulatedTelephony* exchange = sim.get();
    QStringList names;
    // A "!" prefix marks a line as not ready. names keeps the plain names in exchange order for
    // the expected bindCtiLine calls.
    for (QString name : lines) {
        const bool lineReady = !name.startsWith('!');
        name.remove('!');
        exchange->addLine(name, lineReady);
        names << name;
    }
    exchange->setInitializeResult(usable);
    if (!failing.isEmpty()) {
        exchange->failNext(failing);
    }
    ServerCore core(folder.path(), std::move(sim));
    core.FormCreate();
    // A null ctiLine means no key is written at all, which differs from storing an empty string.
    if (!ctiLine.isNull()) {
        writeSettings(core.settings(), { { "CTI Line", ctiLine } });
    }
    // A stale list and index set before the start show that every row replaces both.
    core.options.CtiLines = { "stale" };
    core.options.CtiLineIndex = 0;
    QStringList bound;
    core.hooks.bindCtiLine
        = [&](int index, const QString& name) { bound << QStringLiteral("%1:%2").arg(index).arg(name); };

    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    QCOMPARE(core.globals.TelephonyReady, ready);
    QCOMPARE(core.globals.DialLineIndex, dialLine);
    QCOMPARE(core.options.CtiLines, lineList);
    QCOMPARE(core.options.CtiLineIndex, selected);
    QCOMPARE(core.globals.DialLineReady, dialReady);
    QCOMPARE(core.globals.DialLineState, dialState);
    QCOMPARE(exchange->journal().contains("UnInitialize"), released);
    // With no failure, each line is bound in exchange order as "index:name"; with one, ID0631 is
    // logged instead.
    if (failing.isEmpty()) {
        QStringList expectedBound;
        for (int i = 0; i < names.size(); ++i) {
            expectedBound << QStringLiteral("%1:%2").arg(i).arg(names.at(i));
        }
        QCOMPARE(bound, expectedBound);
    } else {
        QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0631")));
    }
    // Whatever the control does, the rest of the start-up runs.
    QVERIFY(workTimersOn(core));
    QVERIFY(!core.panelText(ServerCore::PanelState).isEmpty());
}

// mode: 0 no SMTP server in the program, 1 it listens, 2 it cannot listen, 3 it throws.
void TestStartup::mailServer_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("listening");

    QTest::newRow("no server") << 0 << false;
    QTest::newRow("listens") << 1 << true;
    QTest::newRow("port taken") << 2 << false;
    QTest::newRow("start throws") << 3 << false;
}

void TestStartup::mailServer()
{
    QFETCH(int, mode);
    QFETCH(bool, listening);

    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    writeSettings(core.settings(), { { "Port VM", "2600" } });
    core.options.RavikIpAddress = QStringLiteral("10.1.2.3");
    core.options.PortRavik = QStringLiteral("1400");
    int portAsked = -1;
    bool listsReady = false;
    if (mode == 0) {
        // A null hook stands for a program with no SMTP server at all.
        core.hooks.startSmtpServer = nullptr;
    } else {
        // The hook records the port it is asked for and whether PendingMessages is already empty,
        // which shows the message queue was cleared before the server starts. In mode 3 the throw
        // counts as not listening.
        core.hooks.startSmtpServer = [&](int port) -> bool {
            portAsked = port;
            QMutexLocker lock(&core.queues.mutex);
            listsReady = core.queues.PendingMessages.isEmpty();
            if (mode == 3) {
                throw std::runtime_error("bind failed");
            }
            return mode == 1;
        };
    }
    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    const auto& texts = core.translator().MessageTexts;
    // MessageTexts 3 and 4 give the panel's listening and not-listening words, so both must be
    // filled.
    QVERIFY(!texts[3].isEmpty() && !texts[4].isEmpty());
    if (mode != 0) {
        QCOMPARE(portAsked, 2600);
        QVERIFY(listsReady);
    }
    // The intake runs either way: call records and recorder drops do not need the mail server.
    QVERIFY(core.TMVerifica().isActive());
    QCOMPARE(core.TMVerifica().interval(), 10000);
    QCOMPARE(core.panelText(ServerCore::PanelState), listening ? texts[3] + " 10.1.2.3:1400" : texts[4] + " 2600");
    QVERIFY(workTimersOn(core));
}

void TestStartup::mailServerWaitsForItsPort()
{
    // Another program listens on the mail port when the server starts.
    auto holder = std::make_unique<QTcpServer>();
    // Port 0 lets the system choose a free port, which holder then keeps busy for the start.
    QVERIFY(holder->listen(QHostAddress::Any, 0));
    const quint16 port = holder->serverPort();

    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    writeSettings(core.settings(), { { "Port VM", QString::number(port) } });
    core.options.RavikIpAddress = QStringLiteral("127.0.0.1");
    core.options.PortRavik = QStringLiteral("0"); // no link: the panel is the mail server's alone
    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    // It waits for the port, says so, and the rest of the start goes on.
    QVERIFY(core.smtpServer().waitingForPort());
    QCOMPARE(core.panelText(ServerCore::PanelState), EventTexts::text("ID0838").arg(port));
    QVERIFY(TestSupport::eventLogContains(SystemReason::ofSocket(QAbstractSocket::AddressInUseError, QString())));
    QVERIFY(core.TMVerifica().isActive());
    QVERIFY(workTimersOn(core));

    // Once the port is free it listens, and the panel and the event log follow.
    holder.reset();
    // QTRY keeps the event loop running for up to 30 s, so the server's own later attempts can
    // bind once holder is gone.
    QTRY_VERIFY_WITH_TIMEOUT(core.smtpServer().isListening(), 30000);
    QCOMPARE(core.smtpServer().port(), port);
    const auto& texts = core.translator().MessageTexts;
    QCOMPARE(core.panelText(ServerCore::PanelState), texts[3] + " 127.0.0.1:0");
    // ID0837 is logged with the port and the number of listen tries it took.
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0837").arg(QString::number(port), QString::number(core.smtpServer().listenTries()))));
    core.FormClose();
}

// Each row: the link's address and port as typed, and whether the link is opened.
void TestStartup::servicesAndLastSteps_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("linkOpened");
    QTest::addColumn<bool>("lock");

    QTest::newRow("link opened") << "127.0.0.1"
                                 << "1353" << true << false;
    // Port "0", an empty port or an empty address leaves the link closed. The lock column
    // separately toggles "Workstation lock".
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << false << true;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << false << false;
    QTest::newRow("no address") << ""
                                << "1353" << false << true;
}

void TestStartup::servicesAndLastSteps()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, linkOpened);
    QFETCH(bool, lock);

    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    writeSettings(core.settings(), { { "Port VM", "2700" }, { "Workstation lock", lock } });
    core.options.RavikIpAddress = host;
    core.options.PortRavik = port;

    QStringList calls;
    core.hooks.resetSearchResults = [&] { calls << "reset search"; };
    core.hooks.createLinesTable = [&] { calls << "lines table"; };
    core.hooks.startUdpPort = [&](int p) {
        calls << QStringLiteral("udp %1").arg(p);
        // The exception is swallowed by the start, and the steps after it still run; the return
        // below is never reached.
        throw std::runtime_error("address in use"); // ignored
        return false;
    };
    core.hooks.openLink = [&](const QString& h, const QString& p) { calls << "link " + h + ":" + p; };
    // Records whether TMNotificare and TMCheckRecord already run when the plan loads, which pins
    // its place in the order of steps.
    core.hooks.loadRestartPlan = [&] {
        // Loaded after the other work timers and before the recording trigger's.
        calls << QStringLiteral("restart plan %1%2")
                     .arg(core.TMNotificare().isActive() ? "after" : "before")
                     .arg(core.TMCheckRecord.isActive() ? " late" : "");
    };
    QSignalSpy locked(&core, &ServerCore::workstationLockRequested);

    core.runDeferredStartup();
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));

    QStringList expected = { "reset search", "lines table", "udp 2700" };
    if (linkOpened) {
        expected << "link " + host + ":" + port;
    }
    expected << "restart plan after";
    QCOMPARE(calls, expected);
    // workstationLockRequested fires once when the setting is true, and never otherwise.
    QCOMPARE(locked.count(), lock ? 1 : 0);
    QVERIFY(workTimersOn(core));
    // Work timer intervals in milliseconds: 10 s, 60 s, 30 s and 800 ms.
    QCOMPARE(core.Timer5().interval(), 10000);
    QCOMPARE(core.TMVerificaMesaje.interval(), 60000);
    QCOMPARE(core.TMNotificare().interval(), 30000);
    QCOMPARE(core.TMCheckRecord.interval(), 800);
}

// Each row: the "Start clear" text and the window it gives.
void TestStartup::clearWindowFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");

    QTest::newRow("03:00:00") << "03:00:00" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("noon") << "12:00:00" << QTime(12, 0) << QTime(12, 5);
    QTest::newRow("23:54:59") << "23:54:59" << QTime(23, 54, 59) << QTime(23, 59, 59);
    // Stop is start plus five minutes, wrapping past midnight: 23:55:00 gives 00:00:00 and
    // 23:58:30 gives 00:03:30.
    QTest::newRow("23:55:00 stops at midnight") << "23:55:00" << QTime(23, 55) << QTime(0, 0);
    QTest::newRow("23:58:30 crosses midnight") << "23:58:30" << QTime(23, 58, 30) << QTime(0, 3, 30);
    QTest::newRow("23:59:59") << "23:59:59" << QTime(23, 59, 59) << QTime(0, 4, 59);
    // Text that is not a valid time, empty or 24:00:00 falls back to the window 03:00 to 03:05.
    QTest::newRow("not a time") << "soon" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("empty") << "" << QTime(3, 0) << QTime(3, 5);
    QTest::newRow("24:00:00") << "24:00:00" << QTime(3, 0) << QTime(3, 5);
}

void TestStartup::clearWindowFromText()
{
    QFETCH(QString, text);
    QFETCH(QTime, start);
    QFETCH(QTime, stop);

    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    core.options.StartClear = text;
    core.runDeferredStartup();
    QCOMPARE(core.globals.StartClear, start);
    QCOMPARE(core.globals.StopClear, stop);

    // Walking one day second by second, the clock enters the window exactly once
    // and stays in it for the five minutes less the two bounds.
    int entries = 0;
    int inside = 0;
    // Starting from the state at 23:59:59 keeps a window that spans midnight from counting as a
    // fresh entry at second 0.
    bool was = OptionsStore::clearWindowContains(QTime(23, 59, 59), start, stop);
    for (int s = 0; s < 86400; ++s) {
        const bool now = OptionsStore::clearWindowContains(QTime(0, 0).addSecs(s), start, stop);
        entries += now && !was ? 1 : 0;
        inside += now ? 1 : 0;
        was = now;
    }
    QCOMPARE(entries, 1);
    // Both bounds are outside the window: for 03:00 to 03:05 the clock is inside from 03:00:01 to
    // 03:04:59, which is 299 seconds.
    QCOMPARE(inside, 5 * 60 - 1);
}

void TestStartup::clearWindowBounds_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");
    QTest::addColumn<bool>("inside");

    // c to d wraps midnight (stop before start), so inside means after c or before d. Both bounds
    // stay outside in either shape, and an invalid time is never inside.
    const QTime a(3, 0), b(3, 5), c(23, 58), d(0, 3);
    QTest::newRow("inside") << QTime(3, 2) << a << b << true;
    QTest::newRow("at the start") << a << a << b << false;
    QTest::newRow("at the stop") << b << a << b << false;
    QTest::newRow("before") << QTime(2, 59, 59) << a << b << false;
    QTest::newRow("late evening, plain window") << QTime(23, 0) << a << b << false;
    QTest::newRow("wrap: before midnight") << QTime(23, 59, 59) << c << d << true;
    QTest::newRow("wrap: midnight") << QTime(0, 0) << c << d << true;
    QTest::newRow("wrap: just before the stop") << QTime(0, 2, 59) << c << d << true;
    QTest::newRow("wrap: at the stop") << d << c << d << false;
    QTest::newRow("wrap: at the start") << c << c << d << false;
    QTest::newRow("wrap: noon") << QTime(12, 0) << c << d << false;
    QTest::newRow("invalid now") << QTime() << a << b << false;
}

void TestStartup::clearWindowBounds()
{
    QFETCH(QTime, now);
    QFETCH(QTime, start);
    QFETCH(QTime, stop);
    QFETCH(bool, inside);
    QCOMPARE(OptionsStore::clearWindowContains(now, start, stop), inside);
}

void TestStartup::brokenDatabaseEndsTheBody()
{
    // Without the main database the tables cannot be made: the body stops there,
    // says so, and leaves the work timers off.
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    Database::close(Database::MainConnection);
    QSignalSpy rights(&core, &ServerCore::rightsChanged);
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    core.runDeferredStartup();
    QVERIFY(!core.startupError().isEmpty());
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0623", 0)));
    QCOMPARE(rights.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!core.Timer3.isActive());
    QVERIFY(!core.TMNotificare().isActive());
    QVERIFY(!core.TMCheckRecord.isActive());
}

void TestStartup::retryPause_data()
{
    // The pause is 1000 × 2^(failedTries − 1) ms, capped at 60000: 6 gives 32000, 7 would give
    // 64000 and is capped. 1000 checks that large counts stay at the cap.
    QTest::addColumn<int>("failedTries");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("after the first") << 1 << 1000;
    QTest::newRow("doubled") << 2 << 2000;
    QTest::newRow("doubled again") << 3 << 4000;
    QTest::newRow("the last below the cap") << 6 << 32000;
    QTest::newRow("capped") << 7 << 60000;
    QTest::newRow("stays capped") << 1000 << 60000;
}

void TestStartup::retryPause()
{
    QFETCH(int, failedTries);
    QFETCH(int, pauseMs);
    QCOMPARE(StartupDatabase::pauseMs(failedTries), pauseMs);
}

void TestStartup::faultKind_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<Database::Fault>("kind");
    using F = Database::Fault;
    // Passing codes can clear with time (busy, locked, full, I/O, read-only, cannot open, no
    // memory). Lasting ones mean the file itself cannot be used. Extended codes such as
    // SQLITE_BUSY_SNAPSHOT class with their primary code.
    QTest::newRow("ok") << SQLITE_OK << F::None;
    QTest::newRow("busy") << SQLITE_BUSY << F::Passing;
    QTest::newRow("busy, extended") << SQLITE_BUSY_SNAPSHOT << F::Passing;
    QTest::newRow("locked") << SQLITE_LOCKED << F::Passing;
    QTest::newRow("disk full") << SQLITE_FULL << F::Passing;
    QTest::newRow("I/O error") << SQLITE_IOERR << F::Passing;
    QTest::newRow("I/O error growing the shared memory") << SQLITE_IOERR_SHMSIZE << F::Passing;
    QTest::newRow("read-only file system") << SQLITE_READONLY << F::Passing;
    QTest::newRow("cannot open for now") << SQLITE_CANTOPEN << F::Passing;
    QTest::newRow("no memory") << SQLITE_NOMEM << F::Passing;
    QTest::newRow("damaged file") << SQLITE_CORRUPT << F::Lasting;
    QTest::newRow("no database") << SQLITE_NOTADB << F::Lasting;
    QTest::newRow("plain error") << SQLITE_ERROR << F::Lasting;
}

void TestStartup::faultKind()
{
    QFETCH(int, code);
    QFETCH(Database::Fault, kind);
    QCOMPARE(Database::faultOf(code), kind);
}

// A database that opens may still refuse the writes the start-up makes at once.
void TestStartup::writeFaultKind_data()
{
    QTest::addColumn<QString>("other"); // what another connection holds
    QTest::addColumn<bool>("readOnly"); // the connection probed opens read-only
    QTest::addColumn<Database::Fault>("kind");
    QTest::addColumn<QString>("said");
    using F = Database::Fault;
    QTest::newRow("nothing held") << "" << false << F::None << "";
    // A read left half done holds a snapshot, yet another connection can still begin a write, so
    // the probe finds no fault.
    QTest::newRow("a reader does not keep writers out") << "read" << false << F::None << "";
    QTest::newRow("another connection's write lock")
        << "BEGIN IMMEDIATE" << false << F::Passing << "database is locked";
    QTest::newRow("opened read-only") << "" << true << F::Passing << "readonly database";
}

void TestStartup::writeFaultKind()
{
    QFETCH(QString, other);
    QFETCH(bool, readOnly);
    QFETCH(Database::Fault, kind);
    QFETCH(QString, said);

    TempProgramFolder folder;
    const QString holderName = QStringLiteral("write-fault-holder");
    const QString probeName = QStringLiteral("write-fault-probe");
    // The guard closes both connections on any exit, including the early return of a failed
    // QVERIFY.
    auto closeBoth = qScopeGuard([&] {
        Database::close(probeName);
        Database::close(holderName);
    });
    QSqlDatabase holder = Database::open(holderName, folder.mainDatabase(), Database::OpenMode::OpenExisting);
    QVERIFY(holder.isOpen());
    QSqlQuery held(holder);
    if (other == QLatin1String("read")) {
        // A read left half done keeps its snapshot.
        QVERIFY(held.exec(QStringLiteral("SELECT name FROM sqlite_master")));
        QVERIFY(held.next());
    } else if (!other.isEmpty()) {
        QVERIFY(held.exec(other));
    }

    QSqlDatabase probe = Database::open(
        probeName, folder.mainDatabase(), readOnly ? Database::OpenMode::ReadOnly : Database::OpenMode::OpenExisting);
    QVERIFY(probe.isOpen());
    QString error;
    // The probe uses the short busy timeout, and the error it reports must contain the engine's
    // own message for the fault.
    QCOMPARE(Database::writeFault(probe, Database::ShortBusyTimeoutMs, &error), kind);
    QVERIFY2(error.contains(said), qPrintable(error));
    // Whatever it found, the probe leaves no transaction open, and its own lock wait as it was.
    QVERIFY(sqlite3_get_autocommit(Database::engineHandle(probe)) != 0);
    QSqlQuery wait(probe);
    QVERIFY(wait.exec(QStringLiteral("PRAGMA busy_timeout")) && wait.next());
    // The connection's busy timeout must be back at BusyTimeoutMs after the probe used
    // ShortBusyTimeoutMs.
    QCOMPARE(wait.value(0).toInt(), Database::BusyTimeoutMs);
    // Statements are finished first so that the ROLLBACK can end the holder's transaction.
    wait.finish();
    held.finish();
    if (other.startsWith(QLatin1String("BEGIN"))) {
        QVERIFY(held.exec(QStringLiteral("ROLLBACK")));
    }
}

// Each row keeps the main database shut for a cause that passes, then lets it pass.
void TestStartup::startWaitsForThePassingFault_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said"); // the engine's words for it
    QTest::newRow("locked by another connection") << "locked"
                                                  << "database is locked";
    // The database opens for reading here, so the fault is found by the write check. That is why
    // the expected text is prefixed with part 1 of ID0803.
    QTest::newRow("write lock held by another connection (it opens for reading)")
        << "write locked" << TestSupport::eventTextPart("ID0803", 1) + "database is locked";
    QTest::newRow("full disk") << "full"
                               << "disk I/O error";
    QTest::newRow("data folder missing (a disk not mounted yet)") << "missing"
                                                                  << "unable to open database file";
}

void TestStartup::startWaitsForThePassingFault()
{
    QFETCH(QString, cause);
    QFETCH(QString, said);

    TempProgramFolder folder;
    // A free port for Port VM keeps the mail server started by the body from clashing with
    // anything else.
    const quint16 port = E2e::freePort();
    QVERIFY(port != 0);
    {
        const QString seed = QStringLiteral("seed-writer");
        QVERIFY(Database::open(seed, folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        SettingsStore store(seed);
        using namespace SettingKeys;
        QVERIFY(store.SetParam_String(QString(PortVM), QString::number(port)));
        QVERIFY(store.SetParam_Integer(QString(Language), 1));
        QVERIFY(store.SetParam_Boolean(QString(ForceRightToLeft), true));
        QVERIFY(store.SetParam_String(QString(PortRavik), QStringLiteral("1234")));
        Database::close(seed);
    }
    const QString data = folder.paths().DataPath;
    // The copy restores the database in the full-disk and missing-folder cases.
    const QString kept = folder.path() + QStringLiteral("/kept.dbe");
    QVERIFY(QFile::copy(folder.mainDatabase(), kept));

    // The cause, and how it passes.
    std::unique_ptr<SmallDisk> disk;
    std::function<void()> pass;
    if (cause.endsWith(QLatin1String("locked"))) {
        QSqlDatabase holder
            = Database::open(QStringLiteral("holder"), folder.mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(holder.isOpen());
        QSqlQuery q(holder);
        // EXCLUSIVE locking mode with BEGIN EXCLUSIVE keeps even reads out, while BEGIN IMMEDIATE
        // only refuses writes. pass commits and closes the holder either way.
        if (cause == QLatin1String("locked")) {
            QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")));
            QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        } else {
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        q.finish();
        pass = [] {
            QSqlQuery(QSqlDatabase::database(QStringLiteral("holder"))).exec(QStringLiteral("COMMIT"));
            Database::close(QStringLiteral("holder"));
        };
    } else if (cause == QLatin1String("full")) {
        // A 4 << 20 = 4194304 byte disk mounted at the data folder; the case is skipped where it
        // cannot be mounted. The database is copied in before the disk is filled.
        disk = std::make_unique<SmallDisk>(data, 4 << 20);
        if (!disk->isMounted()) {
            QSKIP(qPrintable(disk->error()));
        }
        QVERIFY(QFile::copy(kept, folder.mainDatabase()));
        QVERIFY(disk->fill());
        pass = [&] { QVERIFY(disk->giveBack()); };
    } else {
        // With the data folder gone, opening fails as "unable to open database file". pass
        // recreates the folder and restores the copy.
        QVERIFY(QDir(data).removeRecursively());
        pass = [&] {
            QVERIFY(QDir().mkpath(data));
            QVERIFY(QFile::copy(kept, folder.mainDatabase()));
        };
    }

    // Whatever the outcome, the holder lets go.
    auto release = qScopeGuard([] { Database::close(QStringLiteral("holder")); });
    ServerCore core(folder.path());
    core.FormCreate();
    StartupDatabase& db = core.mainDatabase();
    // FormCreate tried once, found a passing fault and left the database Waiting, with the next
    // try due in 1000 ms.
    QVERIFY(!core.mainDatabaseOpen());
    QCOMPARE(db.state(), StartupDatabase::State::Waiting);
    // A cause that passes is no creation error: the window shows no error box for it.
    QVERIFY2(core.creationErrors().isEmpty(), qPrintable(core.creationErrors().join('\n')));
    QVERIFY(db.retryTimer.isActive());
    QCOMPARE(db.retryTimer.interval(), 1000);
    QVERIFY2(TestSupport::eventLogContains(said), qPrintable(EventLog::instance().lines().join('\n')));
    // The lines of the wait are in the language in force before the database's own is read.
    const auto tryText = [](int n) {
        return TestSupport::eventTextPart("ID0654", 0) + QString::number(n) + TestSupport::eventTextPart("ID0654", 1);
    };
    const auto pauseText = [](int s) {
        return TestSupport::eventTextPart("ID0654", 2) + QString::number(s) + TestSupport::eventTextPart("ID0654", 3);
    };
    // The third try is the one expected to open the database, after two failures.
    const QString opened = EventTexts::text("ID0613").arg(3);
    QVERIFY(TestSupport::eventLogContains(tryText(1)));
    QVERIFY(TestSupport::eventLogContains(pauseText(1)));
    core.createDialogs();

    QSignalSpy began(&core, &ServerCore::startupBegan);
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    QSignalSpy rights(&core, &ServerCore::rightsChanged);
    core.FormShow();
    core.ApplicationIdle();
    core.TMStartTimer();
    // The gate has passed: the body waits, the commands are locked and it says so.
    QVERIFY(core.globals.StartupDone);
    QCOMPARE(began.count(), 0);
    QCOMPARE(rights.count(), 1);
    QCOMPARE(rights.at(0), (QVariantList{ false, false, false }));
    QVERIFY(!workTimersOn(core));
    QVERIFY(!core.TMVerifica().isActive());
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0611")));
    QCOMPARE(core.panelText(ServerCore::PanelState), EventTexts::text("ID0612"));

    // Another try while the cause holds: a longer pause.
    db.retryTimerTimer();
    QCOMPARE(db.state(), StartupDatabase::State::Waiting);
    QCOMPARE(db.tries(), 2);
    QCOMPARE(db.retryTimer.interval(), 2000);
    QVERIFY(TestSupport::eventLogContains(pauseText(2)));
    QCOMPARE(began.count(), 0);

    // The cause passes: the next try opens it and the whole body runs, once.
    pass();
    db.retryTimerTimer();
    QVERIFY(core.mainDatabaseOpen());
    QCOMPARE(db.state(), StartupDatabase::State::Open);
    QVERIFY(!db.retryTimer.isActive());
    QCOMPARE(began.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));
    QVERIFY(TestSupport::eventLogContains(opened));
    QVERIFY(workTimersOn(core));
    QVERIFY(core.TMVerifica().isActive());
    // What the creation and the dialogs read from the database was read now.
    QCOMPARE(core.globals.LanguageIndex, 1);
    QVERIFY(core.globals.ForceRightToLeft);
    QCOMPARE(core.applicationTitle(), QStringLiteral("ladnevrO"));
    QCOMPARE(core.options.PortRavik, QStringLiteral("1234"));
    QCOMPARE(core.globals.PortVM, int(port));
    // Said now in the database's language, right to left: the words without the marker.
    QVERIFY(!TestSupport::eventLogContains(EventTexts::text("ID0623").remove(QStringLiteral("%1")).trimmed()));

    // Nothing runs a second time: neither a stray try nor a later activation.
    db.retryTimerTimer();
    core.FormActivate();
    core.TMStartTimer();
    QCOMPARE(began.count(), 1);
    QCOMPARE(finished.count(), 1);
    core.FormClose();
}

void TestStartup::lastingFaultIsNotTriedAgain_data()
{
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::newRow("no database") << false;
    QTest::newRow("a folder in its place") << true;
}

void TestStartup::lastingFaultIsNotTriedAgain()
{
    QFETCH(bool, folderInItsPlace);
    // The database file is left out so the test can place 8192 bytes of 'x' or a folder at its
    // path; either one is a lasting fault.
    TempProgramFolder folder(TempProgramFolder::WithoutDatabase);
    const QByteArray garbage(8192, 'x');
    if (folderInItsPlace) {
        QVERIFY(QDir().mkpath(folder.mainDatabase()));
    } else {
        QFile f(folder.mainDatabase());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(garbage), garbage.size());
    }

    ServerCore core(folder.path());
    core.FormCreate();
    // A lasting fault ends the waiting at once: state Failed, no retry timer, and exactly one
    // creation error.
    QCOMPARE(core.mainDatabase().state(), StartupDatabase::State::Failed);
    QVERIFY(!core.mainDatabase().retryTimer.isActive());
    QCOMPARE(core.creationErrors().size(), 1);
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0655", 1)));
    core.createDialogs();

    // The body runs at once and stops where it needs the database, saying why.
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    core.FormShow();
    core.ApplicationIdle();
    core.TMStartTimer();
    // The body does not wait in this case: it stops where it needs the database, with the ID0626
    // text in startupError, and tries stays at 1.
    QCOMPARE(finished.count(), 1);
    QVERIFY2(core.startupError().contains(TestSupport::eventTextPart("ID0626", 0)), qPrintable(core.startupError()));
    QVERIFY(!workTimersOn(core));
    QCOMPARE(core.mainDatabase().tries(), 1);

    // Left as it was.
    if (folderInItsPlace) {
        QVERIFY(QFileInfo(folder.mainDatabase()).isDir());
    } else {
        QFile f(folder.mainDatabase());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }
    core.FormClose();
}

void TestStartup::writeLockTakenBeforeTheBodyIsWaitedOut()
{
    // The database opened and was writable, but another program takes its write
    // lock before the body writes anything: the body waits for it instead of
    // stopping at its first table, and then runs once, whole.
    TempProgramFolder folder;
    const quint16 port = E2e::freePort();
    QVERIFY(port != 0);
    {
        const QString seed = QStringLiteral("seed-writer");
        QVERIFY(Database::open(seed, folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
        QVERIFY(SettingsStore(seed).SetParam_String(QString(SettingKeys::PortVM), QString::number(port)));
        Database::close(seed);
    }
    const QString holderName = QStringLiteral("holder");
    auto release = qScopeGuard([&] { Database::close(holderName); });

    ServerCore core(folder.path());
    core.FormCreate();
    StartupDatabase& db = core.mainDatabase();
    // At creation the database opened and accepted writes.
    QCOMPARE(db.state(), StartupDatabase::State::Open);
    core.createDialogs();

    QVERIFY(Database::open(holderName, folder.mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
    // The write lock is taken after creation but before the gate, so only the body's own write
    // check can meet it.
    QVERIFY(QSqlQuery(QSqlDatabase::database(holderName)).exec(QStringLiteral("BEGIN IMMEDIATE")));

    QSignalSpy began(&core, &ServerCore::startupBegan);
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    core.FormShow();
    core.ApplicationIdle();
    // The body's check finds the lock and goes back to waiting: try 2 is logged (try 1 was at
    // creation) with the engine's "database is locked" after part 1 of ID0803.
    core.TMStartTimer();
    QCOMPARE(began.count(), 0);
    QCOMPARE(db.state(), StartupDatabase::State::Waiting);
    QVERIFY(!core.mainDatabaseOpen());
    QVERIFY(db.retryTimer.isActive());
    QVERIFY(TestSupport::eventLogContains(
        TestSupport::eventTextPart("ID0654", 0) + "2" + TestSupport::eventTextPart("ID0654", 1)));
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0803", 1) + "database is locked"));
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0611")));
    QVERIFY(!workTimersOn(core));

    QVERIFY(QSqlQuery(QSqlDatabase::database(holderName)).exec(QStringLiteral("ROLLBACK")));
    Database::close(holderName);
    // With the lock released, the third try opens the database and the body runs once, whole; no
    // ID0623 line appears.
    db.retryTimerTimer();
    QCOMPARE(db.state(), StartupDatabase::State::Open);
    QCOMPARE(began.count(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY2(core.startupError().isEmpty(), qPrintable(core.startupError()));
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0613").arg(3)));
    QVERIFY(workTimersOn(core));
    QCOMPARE(core.globals.PortVM, int(port));
    QVERIFY(!TestSupport::eventLogContains(TestSupport::eventTextPart("ID0623", 0)));
    core.FormClose();
}

void TestStartup::lastingFaultAtALaterTryEndsTheStart()
{
    // The start waits for a data folder not there yet; what then comes in its
    // place is no database. The wait ends, and the start stops saying why,
    // instead of waiting for ever with its commands locked.
    TempProgramFolder folder;
    const QString data = folder.paths().DataPath;
    // With the data folder missing, creation leaves the database Waiting, and the gate then passes
    // without finishing the start.
    QVERIFY(QDir(data).removeRecursively());
    ServerCore core(folder.path());
    core.FormCreate();
    StartupDatabase& db = core.mainDatabase();
    QCOMPARE(db.state(), StartupDatabase::State::Waiting);
    core.createDialogs();
    QSignalSpy finished(&core, &ServerCore::startupFinished);
    core.FormShow();
    core.ApplicationIdle();
    core.TMStartTimer();
    QCOMPARE(finished.count(), 0);

    // What appears in the folder's place is 8192 bytes that are not a database. The next try finds
    // that lasting fault, stops the timer, and ends the start once with the ID0626 text, never
    // logging ID0613.
    QVERIFY(QDir().mkpath(data));
    {
        QFile f(folder.mainDatabase());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(QByteArray(8192, 'x')), 8192);
    }
    db.retryTimerTimer();
    QCOMPARE(db.state(), StartupDatabase::State::Failed);
    QVERIFY(!db.retryTimer.isActive());
    QCOMPARE(finished.count(), 1);
    QVERIFY2(core.startupError().contains(TestSupport::eventTextPart("ID0626", 0)), qPrintable(core.startupError()));
    QVERIFY(!TestSupport::eventLogContains(TestSupport::eventTextPart("ID0613", 0)));
    QVERIFY(!workTimersOn(core));
    core.FormClose();
}

// A main function without a GUI application, enough for the timers, signals and QTRY event
// processing used here. The moc include below builds the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
