// The CTI lines, the recording trigger, the dial service's call placing and the
// deletion of messages, played on the simulated exchange with a fake clock that
// moves together with the exchange's virtual time.

#include "Clock.h"
#include "CtiLineMonitor.h"
#include "CtiScan.h"
#include "DialService.h"
#include "Globals.h"
#include "MessageDeletion.h"
#include "RecordingTrigger.h"
#include "RuntimeOptions.h"
#include "SimulatedExchangeServer.h"
#include "SimulatedTelephony.h"
#include "WorkQueues.h"
#include "CallRecordJournal.h"
#include "CallRecordSpill.h"
#include "Database.h"
#include "E2eSupport.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

using Info = SimulatedTelephony::CallInfo;

Info callInfo(const QString& number, int trunk, int origin, const QString& alt1 = {}, const QString& alt2 = {},
    const QString& alt3 = {}, const QString& alt4 = {})
{
    Info i;
    i.number = number;
    i.trunk = trunk;
    i.origin = origin;
    i.altNumber1 = alt1;
    i.altNumber2 = alt2;
    i.altNumber3 = alt3;
    i.altNumber4 = alt4;
    return i;
}

// The server's telephony objects around one simulated exchange.
struct Rig
{
    // The start, 2024-03-05 10:00:00, is the date and time record() writes. A call whose recorder
    // joins on the first tick therefore compares equal to record(), and
    // missedEndClearedWithoutCalls sets the clock back to it for the same reason.
    FakeClock clock{ QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)) };
    // Declared right after clock, so every telephony object below is built after it and destroyed
    // before it, and none of them outlives the fake clock.
    ScopedClock scoped{ &clock };
    SimulatedTelephony ex;
    RuntimeGlobals g;
    RuntimeOptions o;
    WorkQueues q;
    // Handed to the monitor. The tests only read isActive() to see that a recording start was
    // queued, and they drive the trigger through tick() instead.
    QTimer checkRecord;
    CtiLineMonitor monitor{ ex, g, q, checkRecord };
    RecordingTrigger trigger{ monitor, g };
    MessageDeletion deletion{ ex, g, o, q };
    QStringList resets; // mailboxes whose counters were reset

    Rig()
    {
        // The exchange's call-state and idle signals feed the monitor, and the monitor's dial-line
        // changes feed the deletion. The deletion tests see the effects of that second link only
        // after deliver().
        QObject::connect(&ex, &TelephonyControl::OnCallStateChange, &monitor, &CtiLineMonitor::TAPIExCallStateChange);
        QObject::connect(&ex, &TelephonyControl::OnIdle, &monitor, &CtiLineMonitor::TAPIExIdle);
        QObject::connect(
            &monitor, &CtiLineMonitor::dialLineStateChanged, &deletion, &MessageDeletion::dialLineStateChanged);
        // Stands in for the counter reset: it records each mailbox in resets and reports success,
        // so the deletion tests read from resets which mailboxes completed, and in what order.
        deletion.resetCounters = [this](const QString& m) {
            resets << m;
            return true;
        };
        // MonitorCTI must be on before setUp for the table to get rows;
        // monitorOffStillFollowsTheVoiceLine turns it off first and gets none. Setting
        // CTICheckTick to the starting tick makes the check of all lines count its spacing from
        // the start, which is why missedEndClearedWithoutCalls advances 16 s before expecting it.
        g.MonitorCTI = true;
        g.CTICheckTick = clock.tickMs();
    }

    // Mailboxes with the lines they name; then the exchange's lines bound in index order.
    void setUp(const QList<std::pair<QString, QString>>& mailboxes, const QStringList& lineNames)
    {
        // The table is built before any mailbox is added, and the mailboxes go in before the
        // exchange has lines. Each line is then added and bound by its position, so lineNames[i]
        // is index i, the index PendingRecordLines lists ("0," for the first line).
        monitor.createLinesTable();
        for (const auto& [box, line] : mailboxes) {
            monitor.AdaugaMonitorCasuta(box, line);
        }
        for (const QString& name : lineNames) {
            ex.addLine(name);
        }
        for (int i = 0; i < lineNames.size(); ++i) {
            monitor.AdaugaCTILine(i, lineNames.at(i));
        }
    }

    // Static so controlPortCommands can flush events without a Rig. Several passes let events
    // posted while earlier ones are handled be delivered before the test checks.
    static void deliver()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The fake clock moves first, so anything the exchange raises while advancing reads the new
    // time. advance(125000) makes a call joined at 10:00:00 end 125 s later, the 125 in record().
    void advance(qint64 ms)
    {
        clock.advanceMs(ms);
        ex.advanceMs(ms);
        deliver();
    }

    // One tick of the recording trigger, its events delivered.
    void tick()
    {
        // Calls the timer's slot directly instead of waiting on checkRecord, so each tick is one
        // step taken at the fake clock's current time.
        trigger.TMCheckRecordTimer();
        deliver();
    }

    // attemptPacing compares this count before and after a tick to see whether that tick made a
    // new attempt.
    int journalCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : ex.journal()) {
            n += e.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

    // Empty entries of PendingCallRecords are skipped, so a test compares only real records.
    QStringList records() const
    {
        QStringList out;
        for (const QString& r : q.PendingCallRecords) {
            if (!r.isEmpty()) {
                out << r;
            }
        }
        return out;
    }

    // Returns a copy of the row, so a test must read it again after events, as recordedCall does
    // before checking that the row was cleared.
    CtiLineRow row(const QString& box) { return *monitor.lines().byExtension(box); }
};

// Builds a queued record stamped 2024-03-05 10:00:00: a and b fill fields 3 and 4, seconds fills
// field 5, type field 11 and trunk field 12. Unlike ctiCallRecord's output it has no trailing
// "\r\r\n", and this is the form in which records() returns the queued entries.
QString record(const QString& a, const QString& b, int seconds, const QString& type, const QString& trunk)
{
    return QStringLiteral(
        "^C_SMDR_|1@|2024-03-05|2@|10:00:00|3@|%1|4@|%2|5@|%3|6@|0|7@||8@||9@|0|10@||11@|%4|12@|%5|13@|")
        .arg(a, b)
        .arg(seconds)
        .arg(type, trunk);
}

} // namespace

class TestCti : public QObject
{
    Q_OBJECT

private slots:
    void syntheticRecordBytes();
    void recordedCall_data();
    void recordedCall();
    void callsThatAreNotFollowed_data();
    void callsThatAreNotFollowed();
    void bindingAndLookup();
    void monitorOffStillFollowsTheVoiceLine();
    void unknownCallsTakenOff();
    void attemptPacing();
    void recorderBlankOrHeldCall();
    void heldCallOnLineZero();
    void missedEndClearedWithoutCalls();
    void dialNumar_data();
    void dialNumar();
    void deletionCall();
    void deletionFailsOnIdleOrBusy_data();
    void deletionFailsOnIdleOrBusy();
    void deletionCallInProgressLeftAlone();
    void deletionDelay_data();
    void deletionDelay();
    void dailyWindow();
    void controlPortCommands();
    void recordDuringALockIsOnTheDisk();
};

// The last argument decides the order of the numbers: with "1", 201 comes first and 555 second;
// with "2" the two swap. The 125 s between start and end become field 5, and the trunk "005" is
// copied as given.
void TestCti::syntheticRecordBytes()
{
    const QDateTime start(QDate(2017, 10, 3), QTime(10, 0, 0));
    const QString out
        = CtiScan::ctiCallRecord(start, start.addSecs(125), QStringLiteral("201"), QStringLiteral("555"), "005", "1");
    QCOMPARE(out,
        QStringLiteral("^C_SMDR_|1@|2017-10-03|2@|10:00:00|3@|201|4@|555|5@|125|6@|0|7@||8@||9@|0|10@||11@|1|12@|005|"
                       "13@|\r\r\n"));
    const QString in
        = CtiScan::ctiCallRecord(start, start.addSecs(125), QStringLiteral("201"), QStringLiteral("555"), "005", "2");
    QVERIFY(in.startsWith(QStringLiteral("^C_SMDR_|1@|2017-10-03|2@|10:00:00|3@|555|4@|201|5@|125|")));
    QVERIFY(in.endsWith(QStringLiteral("|11@|2|12@|005|13@|\r\r\n")));
}

// In every row the trunk is 5 and the call lasts 125 s, so the expected records differ only in the
// order of the two numbers and in the type. For the withheld caller the first number is "<005>",
// the trunk in angle brackets, even though a further number, 777, is given.
void TestCti::recordedCall_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("alt1");
    QTest::addColumn<QString>("expected");

    QTest::newRow("outgoing") << LINECALLORIGIN_OUTBOUND << "555"
                              << "" << record("201", "555", 125, "1", "005");
    QTest::newRow("incoming") << LINECALLORIGIN_EXTERNAL << "555"
                              << "" << record("555", "201", 125, "2", "005");
    // A withheld caller: no number at the conference nor at the end, only a
    // further number the end used to take, so the end never matched the start.
    QTest::newRow("withheld caller") << LINECALLORIGIN_EXTERNAL << ""
                                     << "777" << record("<005>", "201", 125, "2", "005");
}

void TestCti::recordedCall()
{
    QFETCH(int, origin);
    QFETCH(QString, number);
    QFETCH(QString, alt1);
    QFETCH(QString, expected);

    Rig r;
    int nudges = 0;
    r.q.nudgeIntake = [&] { ++nudges; };
    r.setUp({ { "201", "L201" } }, { "L201" });
    QCOMPARE(r.ex.journal(), QStringList{ "Open:L201:4" });

    ITAPICall* call = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo(number, 5, origin, alt1, {}, alt1));
    r.deliver();
    // Connected and external: due for a recording start.
    QCOMPARE(r.g.PendingRecordLines, QStringLiteral("0,"));
    QVERIFY(r.checkRecord.isActive());
    QCOMPARE(r.row("201").C5, 2);

    // The first tick dials the recorder on L201. The checks that follow expect the row to keep the
    // number (or "<005>" when the number is empty), the trunk as three digits and the 10:00:00
    // start.
    r.tick();
    QVERIFY(r.ex.journal().contains("Dial:L201:130"));
    // The recorder joined: the call is followed from the conference on.
    CtiLineRow row = r.row("201");
    QCOMPARE(row.C2, number.isEmpty() ? QStringLiteral("<005>") : number);
    QCOMPARE(row.C3, QStringLiteral("005"));
    QCOMPARE(row.C6, QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
    QCOMPARE(row.C5, 1);
    QCOMPARE(row.C9, 0);

    // 125 s pass before the end, which gives the 125 in the expected record. The end empties the
    // row and calls nudgeIntake at least once.
    r.advance(125000);
    r.ex.setCallState(call, LINECALLSTATE_DISCONNECTED);
    r.deliver();
    QCOMPARE(r.records(), QStringList{ expected });
    QVERIFY(nudges > 0);
    row = r.row("201");
    QVERIFY(row.C2.isEmpty() && row.C3.isEmpty() && !row.C6.isValid() && !row.C7.isValid());

    // A further DISCONNECTED of the same call queues nothing more.
    r.ex.setCallState(call, LINECALLSTATE_DISCONNECTED);
    r.deliver();
    QCOMPARE(r.records().size(), 1);
}

// Three kinds of call that are never followed. An internal call on trunk 0 is not even queued. A
// call the recorder never joins, or one whose remote number is the mailbox itself, is queued but
// never taken up. None of them leaves a record.
void TestCti::callsThatAreNotFollowed_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("trunk");
    QTest::addColumn<bool>("recorderJoins");
    QTest::addColumn<bool>("queued"); // for a recording start

    QTest::newRow("internal call") << "305" << 0 << true << false;
    QTest::newRow("recorder never joins") << "555" << 5 << false << true;
    QTest::newRow("remote number is the mailbox") << "201" << 5 << true << true;
}

void TestCti::callsThatAreNotFollowed()
{
    QFETCH(QString, number);
    QFETCH(int, trunk);
    QFETCH(bool, recorderJoins);
    QFETCH(bool, queued);

    Rig r;
    r.setUp({ { "201", "L201" } }, { "L201" });
    if (!recorderJoins) {
        r.ex.scriptAddParty(0, SimulatedTelephony::Outcome::Nothing);
    }
    ITAPICall* call = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo(number, trunk, LINECALLORIGIN_EXTERNAL));
    r.deliver();
    QCOMPARE(r.g.PendingRecordLines, queued ? QStringLiteral("0,") : QString());
    // Three ticks give the trigger several chances to follow the call before the checks.
    for (int i = 0; i < 3; ++i) {
        r.tick();
    }
    QVERIFY(r.row("201").C2.isEmpty());
    QVERIFY(!r.row("201").following());
    r.advance(60000);
    r.ex.setCallState(call, LINECALLSTATE_DISCONNECTED);
    r.deliver();
    QVERIFY(r.records().isEmpty());
}

void TestCti::bindingAndLookup()
{
    Rig r;
    // Two mailboxes naming one line: only the first is bound. A mailbox naming no
    // line of the exchange stays unbound; a line no mailbox names stays closed.
    r.setUp({ { "201", "Shared" }, { "202", "Shared" }, { "203", "Missing" }, { "", "L0" }, { "201", "Other" } },
        { "Free", "Shared" });
    // Five entries yield three rows. The entry with an empty mailbox and the second entry for 201
    // add none; 201 keeps its first line, Shared.
    QCOMPARE(int(r.monitor.lines().rows().size()), 3);
    QCOMPARE(r.row("201").C1, 1);
    QCOMPARE(r.row("201").C5, 0);
    QCOMPARE(r.row("202").C1, -1);
    QCOMPARE(r.row("202").C5, -1);
    QCOMPARE(r.row("203").C1, -1);
    // The line names of the three kept entries, in order, duplicates included, between bars.
    QCOMPARE(r.g.MonitoredLineNames, QStringLiteral("|Shared|Shared|Missing|"));
    // Only an exchange line that a kept entry names is opened: "Free" at index 0 stays closed,
    // while "Shared" at index 1 is open.
    QVERIFY(!r.ex.isOpen(0));
    QVERIFY(r.ex.isOpen(1));

    // Holds only for a monitored mailbox that is bound to a line. An empty mailbox gives false.
    QVERIFY(r.monitor.VerificaCTIModeActiv("201"));
    QVERIFY(!r.monitor.VerificaCTIModeActiv("202")); // unbound
    QVERIFY(!r.monitor.VerificaCTIModeActiv("999")); // not monitored
    QVERIFY(!r.monitor.VerificaCTIModeActiv(""));
}

void TestCti::monitorOffStillFollowsTheVoiceLine()
{
    Rig r;
    // Turned off before setUp, so no rows are made and L201 is never opened.
    r.g.MonitorCTI = false;
    r.setUp({ { "201", "L201" } }, { "L201", "Voice" });
    QVERIFY(r.monitor.lines().rows().empty());
    QVERIFY(!r.ex.isOpen(0));

    r.g.DialLineIndex = 1;
    r.g.DialLineState = QStringLiteral("IDLE");
    QStringList captions;
    connect(&r.monitor, &CtiLineMonitor::dialLineCaptionChanged, [&](const QString& c) { captions << c; });
    ITAPICall* call = r.ex.line(1)->MakeCall(QStringLiteral("100"));
    QVERIFY(call);
    r.deliver();
    QCOMPARE(r.g.DialLineState, QStringLiteral("CONNECTED"));
    QCOMPARE(r.monitor.dialLineCaption(), QStringLiteral("CONNECTED"));
    r.ex.setCallState(call, LINECALLSTATE_IDLE);
    r.deliver();
    QCOMPARE(r.g.DialLineState, QStringLiteral("IDLE"));
    QCOMPARE(r.monitor.dialLineCaption(), QString());
    // Both events of the dialling read the state at delivery.
    QCOMPARE(captions, QStringList({ "CONNECTED", "" }));
    // Following the dial line queues no recording start.
    QVERIFY(r.g.PendingRecordLines.isEmpty());
}

void TestCti::unknownCallsTakenOff()
{
    Rig r;
    r.setUp({ { "201", "L201" } }, { "L201" });
    r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
    // Two bits at once is no single state.
    r.ex.injectCall(0, LINECALLSTATE_CONNECTED | LINECALLSTATE_ONHOLD, callInfo("556", 5, LINECALLORIGIN_EXTERNAL));
    r.ex.injectCall(0, LINECALLSTATE_UNKNOWN, callInfo("557", 5, LINECALLORIGIN_EXTERNAL));
    QCOMPARE(CtiScan::VerificaApeluri(r.ex.line(0)), 1);
    QCOMPARE(r.ex.line(0)->Calls()->Count(), 1);
    QCOMPARE(r.ex.line(0)->Calls()->Item(0)->Number(), QStringLiteral("555"));
}

// Every attempt is stamped: four at the timer's pace, then none sooner than 30 s
// after the one before, the check of all lines bringing the line back.
void TestCti::attemptPacing()
{
    Rig r;
    r.setUp({ { "201", "L201" } }, { "L201" });
    // With the recorder never joining, every tick is a fresh attempt until the pacing holds it
    // back.
    r.ex.scriptAddParty(0, SimulatedTelephony::Outcome::Nothing);
    r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
    r.deliver();

    QList<qint64> attempts;
    const qint64 t0 = r.clock.tickMs();
    // 200 ticks 800 ms apart span 160 s. The tick runs before the advance, so the first attempt is
    // at 0.
    for (int i = 0; i < 200; ++i) { // 160 s
        const int before = r.journalCount("BeginAddParty:");
        r.tick();
        if (r.journalCount("BeginAddParty:") > before) {
            attempts << r.clock.tickMs() - t0;
        }
        r.advance(800);
    }
    QVERIFY2(attempts.size() >= 6, qPrintable(QString::number(attempts.size())));
    // The third attempt is at 1600, so the fifth must fall after 31600 and no later than 48200.
    // Because ticks land on multiples of 800, the earliest possible fifth attempt is at 32000.
    QCOMPARE(attempts.mid(0, 4), QList<qint64>({ 0, 800, 1600, 2400 }));
    // The fifth waits more than 30 s after the third ...
    QVERIFY2(attempts.at(4) - attempts.at(2) > 30000, qPrintable(QString::number(attempts.at(4))));
    // ... and not much longer: the 15 s check brings the line back.
    QVERIFY2(attempts.at(4) - attempts.at(2) <= 30000 + 15000 + 1600, qPrintable(QString::number(attempts.at(4))));
    // From then on every tick tries again: no further 30 s pause.
    for (int i = 5; i < attempts.size(); ++i) {
        QCOMPARE(attempts.at(i) - attempts.at(i - 1), qint64(800));
    }
    QCOMPARE(r.row("201").C9, int(attempts.size()));
    // The stamp is the third attempt's.
    QCOMPARE(r.row("201").C8, t0 + 1600);
}

void TestCti::recorderBlankOrHeldCall()
{
    // "Start recording" blank: the queued line is dropped without an attempt.
    {
        Rig r;
        // Two blanks count as blank: the queued line is gone after the first tick.
        r.g.StartRecording = QStringLiteral("  ");
        r.setUp({ { "201", "L201" } }, { "L201" });
        r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
        r.deliver();
        QCOMPARE(r.g.PendingRecordLines, QStringLiteral("0,"));
        r.tick();
        QVERIFY(r.g.PendingRecordLines.isEmpty());
        QCOMPARE(r.journalCount("BeginAddParty:"), 0);
    }
    // A connected call held on a line that is no key-set: dropped without an attempt.
    {
        Rig r;
        r.setUp({ { "201", "L201" } }, { "L201" });
        ITAPICall* call = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
        // Marks the connected call as held. On L201 the tick then empties both the recording queue
        // and the hold queue and tries nothing.
        r.ex.setActiveHeld(call, true);
        r.deliver();
        r.tick();
        QVERIFY(r.g.PendingRecordLines.isEmpty());
        QVERIFY(r.g.PendingHoldLines.isEmpty());
        QCOMPARE(r.journalCount("BeginAddParty:"), 0);
        QCOMPARE(r.row("201").C9, 0);
    }
}

// The held call of a key-set on line index 0 is handled like any other line's.
void TestCti::heldCallOnLineZero()
{
    Rig r;
    // The line's name here begins with "Keyset"; in recorderBlankOrHeldCall a held call on L201
    // was dropped instead.
    r.setUp({ { "201", "Keyset 201" } }, { "Keyset 201" });
    ITAPICall* active = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
    ITAPICall* held = r.ex.injectCall(0, LINECALLSTATE_ONHOLD, callInfo("556", 6, LINECALLORIGIN_EXTERNAL));
    r.ex.setActiveHeld(active, true);
    r.deliver();
    QCOMPARE(r.g.PendingRecordLines, QStringLiteral("0,"));

    r.tick();
    QCOMPARE(r.g.PendingHoldLines, QStringLiteral("0,"));
    QVERIFY(r.ex.journal().contains("KeysetHoldCheck:Keyset 201:555"));
    QCOMPARE(r.journalCount("BeginAddParty:"), 0);
    r.tick();
    QVERIFY(r.g.PendingHoldLines.isEmpty());
    QVERIFY(r.ex.journal().contains("KeysetHoldAction:Keyset 201:556"));
    QCOMPARE(held->State(), LINECALLSTATE_CONNECTED);
}

// A followed call whose end was missed, its line now without calls: the check
// of all lines clears the row, and the next call of the extension is logged.
void TestCti::missedEndClearedWithoutCalls()
{
    Rig r;
    r.setUp({ { "201", "L201" } }, { "L201" });
    ITAPICall* first = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("555", 5, LINECALLORIGIN_EXTERNAL));
    r.deliver();
    r.tick();
    QVERIFY(r.row("201").following());
    // Every call goes idle without a DISCONNECTED.
    for (int i = r.ex.line(0)->Calls()->Count() - 1; i >= 0; --i) {
        r.ex.setCallState(r.ex.line(0)->Calls()->Item(i), LINECALLSTATE_IDLE);
    }
    Q_UNUSED(first)
    r.deliver();
    QCOMPARE(r.ex.line(0)->Calls()->Count(), 0);
    // Cleared so the tick after the advance has no queued start to act on. The row is still
    // followed at this point, since its end was missed.
    r.g.PendingRecordLines.clear();
    QVERIFY(r.row("201").following());

    // 16 s is past the 15 s spacing of the check of all lines, so this tick runs the check, which
    // clears the row without writing a record.
    r.advance(16000);
    r.tick(); // the check of all lines
    QVERIFY(!r.row("201").following());
    QVERIFY(r.row("201").C2.isEmpty());
    QVERIFY(r.records().isEmpty());

    // The clock goes back to 10:00:00 so the second call's record carries the stamp record()
    // writes. Trunk 7 appears as "007", and the 125 s advance becomes the call's length.
    r.clock.setNow(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
    ITAPICall* second = r.ex.injectCall(0, LINECALLSTATE_CONNECTED, callInfo("444", 7, LINECALLORIGIN_EXTERNAL));
    r.deliver();
    r.tick();
    QCOMPARE(r.row("201").C2, QStringLiteral("444"));
    r.advance(125000);
    r.ex.setCallState(second, LINECALLSTATE_DISCONNECTED);
    r.deliver();
    QCOMPARE(r.records(), QStringList{ record("444", "201", 125, "2", "007") });
}

void TestCti::dialNumar_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("call"); // journal entry, empty for none

    // The extension follows [1] and the number follows [2]. Only the first two rows pass: digits
    // with star and hash, and a plus only once and only in front. Every other row dials nothing.
    QTest::newRow("example") << "^C_DIAL[1]201[2]555[3]VMRavik-CTI[4]"
                             << "MakeCall:L201:555";
    QTest::newRow("star, hash and a leading plus") << "^C_DIAL[1]202[2]+4021*5#[3]VMRavik-CTI[4]"
                                                   << "MakeCall:L202:+4021*5#";
    // Only what an exchange can dial is passed on: no pauses, flash, blanks or quotes.
    QTest::newRow("blank and pause") << "^C_DIAL[1]202[2]0 21,*5#[3]VMRavik-CTI[4]"
                                     << "";
    QTest::newRow("wait code") << "^C_DIAL[1]201[2]W[3]VMRavik-CTI[4]"
                               << "";
    QTest::newRow("flash code") << "^C_DIAL[1]201[2]!R[3]VMRavik-CTI[4]"
                                << "";
    QTest::newRow("pauses in the number") << "^C_DIAL[1]201[2]9,,,123[3]VMRavik-CTI[4]"
                                          << "";
    QTest::newRow("quote and words") << "^C_DIAL[1]201[2]555'; DROP[3]VMRavik-CTI[4]"
                                     << "";
    QTest::newRow("NUL byte") << QStringLiteral("^C_DIAL[1]201[2]55") + QChar(0) + QStringLiteral("5[3]VMRavik-CTI[4]")
                              << "";
    QTest::newRow("plus alone") << "^C_DIAL[1]201[2]+[3]VMRavik-CTI[4]"
                                << "";
    QTest::newRow("plus inside") << "^C_DIAL[1]201[2]55+5[3]VMRavik-CTI[4]"
                                 << "";
    QTest::newRow("two leading plus") << "^C_DIAL[1]201[2]++555[3]VMRavik-CTI[4]"
                                      << "";
    QTest::newRow("injection text") << "^C_DIAL[1]201' OR '1'='1[2]555[3]VMRavik-CTI[4]"
                                    << "";
    // 203 is monitored, but its line "Missing" is not on the exchange, so it is unbound; 999 is
    // not monitored at all.
    QTest::newRow("unbound extension") << "^C_DIAL[1]203[2]555[3]VMRavik-CTI[4]"
                                       << "";
    QTest::newRow("not monitored") << "^C_DIAL[1]999[2]555[3]VMRavik-CTI[4]"
                                   << "";
    QTest::newRow("empty number") << "^C_DIAL[1]201[2][3]VMRavik-CTI[4]"
                                  << "";
}

void TestCti::dialNumar()
{
    QFETCH(QString, request);
    QFETCH(QString, call);
    Rig r;
    r.setUp({ { "201", "L201" }, { "202", "L202" }, { "203", "Missing" } }, { "L201", "L202" });
    // The journal is cleared after setUp so the entries for opening L201 and L202 stay out of the
    // comparison. In every row DialNumar returns true exactly when a MakeCall was journalled.
    r.ex.clearJournal();
    DialService service(r.ex, r.monitor.lines());
    QCOMPARE(service.DialNumar(request), !call.isEmpty());
    QCOMPARE(r.ex.journal(), call.isEmpty() ? QStringList() : QStringList{ call });
}

void TestCti::deletionCall()
{
    Rig r;
    r.setUp({}, { "Voice" });
    r.g.DialLineIndex = 0;
    r.g.DialLineReady = true;
    r.g.DialLineState = QStringLiteral("IDLE");
    r.o.AutomaticDelete = false;
    r.o.VoiceMailAccess = QStringLiteral("4826");
    r.o.AdministratorMailbox = QStringLiteral("200");
    r.o.AdministratorMenu = QStringLiteral("91");
    r.o.MaintenaceMenu = QStringLiteral("4");
    r.o.DeleteMessages = QStringLiteral("72");
    r.o.DelayDelete = 30;
    r.q.MailboxesToClear = QStringList{ "305", "201" };
    int refreshed = 0;
    connect(&r.deletion, &MessageDeletion::mailboxListChanged, [&] { ++refreshed; });

    r.deletion.TMVerificaMesajeTimer();
    // The dialled string is the options joined by commas in this order: VoiceMailAccess,
    // AdministratorMailbox, AdministratorMenu, MaintenaceMenu, the first queued mailbox,
    // DeleteMessages.
    QCOMPARE(r.ex.journal(), QStringList{ "MakeCall:Voice:4826,200,91,4,305,72" });
    QCOMPARE(r.g.ClearingMailbox, QStringLiteral("305"));
    QVERIFY(r.deletion.TMFormeaza.isActive());
    // DelayDelete of 30 s gives 30000 ms, the same mapping deletionDelay checks.
    QCOMPARE(r.deletion.TMFormeaza.interval(), 30000);
    r.deliver();
    QCOMPARE(r.g.DialLineState, QStringLiteral("CONNECTED"));

    // The voice mail keeps the line open: success once the delay has run out.
    r.deletion.TMFormeazaTimer();
    QCOMPARE(r.resets, QStringList{ "305" });
    QCOMPARE(r.q.MailboxesToClear, QStringList{ "201" });
    QVERIFY(r.g.ClearingMailbox.isEmpty());
    QCOMPARE(refreshed, 1);
    QVERIFY(r.ex.journal().last().startsWith("End:Voice:"));
    r.deliver();
    QCOMPARE(r.g.DialLineState, QStringLiteral("IDLE"));

    // The next minute tick takes 201, now first in the queue.
    r.deletion.TMVerificaMesajeTimer();
    QCOMPARE(r.ex.journal().last(), QStringLiteral("MakeCall:Voice:4826,200,91,4,201,72"));

    // The dialog's command on a mailbox that is not queued, once the line is idle.
    r.deletion.TMFormeazaTimer();
    r.deliver();
    r.deletion.Stergemesaje(QStringLiteral("410"));
    r.deletion.TMFormeazaTimer();
    QCOMPARE(r.resets, QStringList({ "305", "201", "410" }));
    QVERIFY(r.q.MailboxesToClear.isEmpty());
}

void TestCti::deletionFailsOnIdleOrBusy_data()
{
    QTest::addColumn<int>("reached");
    // A busy answer and a hang-up both count as failure: once the state is delivered, TMFormeaza
    // stops, no reset runs and 305 stays queued.
    QTest::newRow("busy") << LINECALLSTATE_BUSY;
    QTest::newRow("hung up") << LINECALLSTATE_IDLE;
}

void TestCti::deletionFailsOnIdleOrBusy()
{
    QFETCH(int, reached);
    Rig r;
    r.setUp({}, { "Voice" });
    r.g.DialLineIndex = 0;
    r.g.DialLineReady = true;
    r.g.DialLineState = QStringLiteral("IDLE");
    r.o.AutomaticDelete = false;
    r.q.MailboxesToClear = QStringList{ "305" };
    r.ex.scriptMakeCall(0, SimulatedTelephony::Outcome::Succeed, reached);

    r.deletion.TMVerificaMesajeTimer();
    QVERIFY(r.deletion.TMFormeaza.isActive());
    r.deliver();
    QVERIFY(!r.deletion.TMFormeaza.isActive());
    QVERIFY(r.resets.isEmpty());
    QCOMPARE(r.q.MailboxesToClear, QStringList{ "305" });
    // Only after a hang-up does the test try again; the busy row is not checked for a retry.
    if (reached == LINECALLSTATE_IDLE) {
        // Dialled again at the next minute tick.
        r.deletion.TMVerificaMesajeTimer();
        QCOMPARE(r.journalCount("MakeCall:Voice:"), 2);
    }
}

// With a delay of a minute or more the minute tick comes while the call is up:
// it leaves the call alone, and the call's success is still recorded.
void TestCti::deletionCallInProgressLeftAlone()
{
    Rig r;
    r.setUp({}, { "Voice" });
    r.g.DialLineIndex = 0;
    r.g.DialLineReady = true;
    r.g.DialLineState = QStringLiteral("IDLE");
    r.o.AutomaticDelete = false;
    // 60 s keeps TMFormeaza running past the next minute tick.
    r.o.DelayDelete = 60;
    r.q.MailboxesToClear = QStringList{ "305", "201" };

    r.deletion.TMVerificaMesajeTimer();
    r.deliver();
    // The second minute tick and Stergemesaje for 201 both come while 305's call is up. Neither
    // dials, and 305 stays the mailbox being cleared.
    r.deletion.TMVerificaMesajeTimer();
    r.deletion.Stergemesaje(QStringLiteral("201"));
    QCOMPARE(r.journalCount("MakeCall:"), 1);
    QCOMPARE(r.g.ClearingMailbox, QStringLiteral("305"));
    r.deletion.TMFormeazaTimer();
    QCOMPARE(r.resets, QStringList{ "305" });
    QCOMPARE(r.q.MailboxesToClear, QStringList{ "201" });
}

void TestCti::deletionDelay_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("ms");
    // Positive seconds become milliseconds (30 gives 30000); 0 and -5 both give 20000.
    QTest::newRow("30") << 30 << 30000;
    QTest::newRow("0") << 0 << 20000;
    QTest::newRow("negative") << -5 << 20000;
}

void TestCti::deletionDelay()
{
    QFETCH(int, seconds);
    QFETCH(int, ms);
    QCOMPARE(MessageDeletion::delayMs(seconds), ms);
}

void TestCti::dailyWindow()
{
    Rig r;
    // From mailboxNumbers, only mailboxes listed here are queued, in mailboxNumbers' order and
    // without duplicates: 999 is never queued, and 305 is not queued twice.
    r.g.ActiveMailboxes = QStringLiteral("|305|101|102|");
    r.g.StartClear = QTime(3, 0, 0);
    r.g.StopClear = QTime(3, 5, 0);
    r.o.AutomaticDelete = true;
    r.g.DialLineReady = false; // nothing is dialled: the queue only grows
    r.q.MailboxesToClear = QStringList{ "305" };
    r.deletion.mailboxNumbers = [] { return QStringList{ "101", "102", "305", "999" }; };
    const QDate day(2024, 3, 5);

    // 02:59 is before the 03:00 to 03:05 window, so nothing is added.
    r.clock.setNow(QDateTime(day, QTime(2, 59, 0)));
    r.deletion.TMVerificaMesajeTimer();
    QCOMPARE(r.q.MailboxesToClear, QStringList{ "305" });

    // At 03:01, 101 and 102 are appended after the 305 already queued.
    r.clock.setNow(QDateTime(day, QTime(3, 1, 0)));
    r.deletion.TMVerificaMesajeTimer();
    QCOMPARE(r.q.MailboxesToClear, QStringList({ "305", "101", "102" }));
    r.q.MailboxesToClear = QStringList{ "102" };
    r.clock.setNow(QDateTime(day, QTime(3, 2, 0)));
    r.deletion.TMVerificaMesajeTimer();
    QCOMPARE(r.q.MailboxesToClear, QStringList{ "102" }); // once per window

    // After the window closes, ClearWindowDone is false again, so the next day's window at
    // 03:00:30 queues anew: 102 is kept, and 101 and 305 are appended.
    r.clock.setNow(QDateTime(day, QTime(3, 6, 0)));
    r.deletion.TMVerificaMesajeTimer();
    QVERIFY(!r.g.ClearWindowDone);
    r.clock.setNow(QDateTime(day.addDays(1), QTime(3, 0, 30)));
    r.deletion.TMVerificaMesajeTimer();
    QCOMPARE(r.q.MailboxesToClear, QStringList({ "102", "101", "305" }));

    // With "Automatic delete" off the window queues nothing.
    r.o.AutomaticDelete = false;
    r.g.ClearWindowDone = false;
    r.q.MailboxesToClear.clear();
    r.deletion.TMVerificaMesajeTimer();
    QVERIFY(r.q.MailboxesToClear.isEmpty());
    // With DialLineReady false, no call was dialled in this whole test.
    QCOMPARE(r.journalCount("MakeCall:"), 0);
}

void TestCti::controlPortCommands()
{
    // A bare exchange with its text control server, and no Rig.
    SimulatedTelephony ex;
    ex.addLine(QStringLiteral("L0"));
    ex.addLine(QStringLiteral("L1"));
    SimulatedExchangeServer server(ex);
    // Each "call" answers "ok" with a new call number counting from 1. Lower-case "connected" is
    // refused, and each error names the bad word. "journal" answers "ok" with the count of
    // entries, 0 here because none of these commands journals anything.
    const QList<std::pair<QString, QString>> steps = {
        { "call 1 CONNECTED EXTERNAL 5 0744", "ok 1" },
        { "call 0 DIALTONE OUTBOUND 0", "ok 2" },
        { "state 1 ONHOLD", "ok" },
        { "state 2 connected", "error unknown state connected" },
        { "state 9 IDLE", "error no call 9" },
        { "call 2 CONNECTED EXTERNAL 5", "error no line 2" },
        { "call 0 CONNECTED OUTSIDE 5", "error unknown origin OUTSIDE" },
        { "call 0 CONNECTED EXTERNAL -1", "error bad trunk -1" },
        { "call 0 CONNECTED", "error usage: call <line index> <STATE> <ORIGIN> <trunk> [<number>]" },
        { "", "error empty command" },
        { "dial 555", "error unknown command dial" },
        { "journal", "ok 0" },
    };
    for (const auto& [command, answer] : steps) {
        QCOMPARE(server.command(command), answer);
    }
    ITAPICall* call = ex.line(1)->Calls()->Item(0);
    QCOMPARE(call->State(), LINECALLSTATE_ONHOLD);
    QCOMPARE(call->Number(), QStringLiteral("0744"));
    QCOMPARE(call->Origin(), LINECALLORIGIN_EXTERNAL);
    QCOMPARE(call->Trunk(), 5);
    QCOMPARE(Tapi::callOriginFromName(QStringLiteral("UNKNOWN")), LINECALLORIGIN_UNKNOWN);
    QCOMPARE(Tapi::callStateFromName(QStringLiteral("UNKNOWN")), LINECALLSTATE_UNKNOWN);

    // A newline in a dialled number is journalled as a backslash and an n, so each entry stays on
    // one line of the answer; the entries follow "ok 2" in order.
    ex.line(0)->MakeCall(QStringLiteral("1,2\n3"));
    ex.line(0)->Open(ITAPILine::OpenMonitor);
    QCOMPARE(server.command(QStringLiteral("journal")), QStringLiteral("ok 2\nMakeCall:L0:1,2\\n3\nOpen:L0:4"));
    // A call that has left its line is no longer addressable.
    QCOMPARE(server.command(QStringLiteral("state 2 IDLE")), QStringLiteral("ok"));
    Rig::deliver();
    QCOMPARE(server.command(QStringLiteral("state 2 CONNECTED")), QStringLiteral("error no call 2"));
}

// A telephony line's record that ends while another program holds the main
// database is on the disk at once, in the kept file a kill leaves behind, and
// the next journal write takes it in.
void TestCti::recordDuringALockIsOnTheDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("main.dbe"));
    const QString connection = QStringLiteral("ctiJournal");
    QString error;
    QVERIFY2(Database::open(connection, db, Database::OpenMode::CreateIfMissing, &error).isOpen(), qPrintable(error));
    // The guard closes the connection when the function returns, after the inner block has
    // destroyed the journal that uses it.
    auto closeDb = qScopeGuard([&] { Database::close(connection); });
    {
        Rig r;
        // Declared after the Rig, the journal and the spill are destroyed before it.
        CallRecordJournal journal(connection);
        CallRecordSpill spill(dir.filePath(QLatin1String(CallRecordSpill::FileName)));
        r.q.callJournal = &journal;
        r.q.callSpill = &spill;
        QCOMPARE(journal.count(), qint64(0));
        auto lock = std::make_unique<E2eDatabaseLock>();
        QVERIFY2(lock->take(db, E2eDatabaseLock::Kind::Writes), qPrintable(lock->error()));

        const QDateTime start(QDate(2024, 3, 5), QTime(10, 0, 0));
        // AdaugaApelCTI still returns true while writes are locked; the record goes to the spill
        // file and to UnjournalledCallRecords instead.
        QVERIFY(r.monitor.AdaugaApelCTI(start, start.addSecs(65), QStringLiteral("201"), QStringLiteral("555"),
            QStringLiteral("005"), QStringLiteral("2")));
        // Nothing in memory only: a kill now leaves the record in the file.
        CallRecordSpill::Contents kept;
        QVERIFY(spill.read(kept));
        QCOMPARE(kept.parts.size(), 1);
        QCOMPARE(kept.parts.at(0).lines.size(), 1);
        const QString record = kept.parts.at(0).lines.at(0);
        QVERIFY2(record.startsWith(QLatin1String("^C_SMDR")), qPrintable(record));
        QCOMPARE(r.q.UnjournalledCallRecords, QStringList{ record });

        // Releasing the lock first lets retryJournal write the record: it moves to
        // PendingCallRecords, the journal holds one row, and the spill file is removed.
        lock.reset();
        QVERIFY(r.q.retryJournal(true));
        QCOMPARE(r.q.PendingCallRecords, QStringList{ record });
        QCOMPARE(journal.count(), qint64(1));
        QVERIFY(!QFile::exists(spill.path()));
        // Cleared before the block ends because the journal and spill are destroyed before the
        // Rig, which would otherwise still point at them.
        r.q.callJournal = nullptr;
        r.q.callSpill = nullptr;
    }
}

QTEST_GUILESS_MAIN(TestCti)
#include "tst_cti.moc"
