/*
 * Checks the telephony control layer against its null and simulated backends. Most tests build a
 * SimulatedTelephony, add named lines, inject or script calls, then check what the line and call
 * objects report and what the journal recorded. Events are queued rather than raised inside the
 * call that causes them: EventRecorder hooks the two signals and reads the call's state, number
 * and line count as they are at delivery, and deliver() runs the event loop to let them through.
 * Several tests check that calls which go idle or are removed stay readable until their queued
 * events have run.
 */
#include "Telephony.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// What a handler saw when an event reached it.
struct Seen
{
    QString kind; // "state" or "idle"
    // The call as passed to the handler; tests only compare this pointer after recording.
    ITAPICall* call;
    // State carried by the event; -1 for idle events, which carry none.
    int newState;
    // State() read when the handler ran; it differs from newState when more changes happened
    // before delivery.
    int stateAtDelivery;
    QString number;
    // Calls on the call's line at delivery; it shows whether an ending call had already left its
    // line.
    int callsOnLine;
};

// Records every event of a control, reading the call at delivery as handlers do.
class EventRecorder
{
public:
    // Both connections use m_context as their context, so they are cut when the recorder is
    // destroyed. The handlers read the call at once, which is how tests prove that idle or removed
    // calls are still valid at delivery.
    explicit EventRecorder(TelephonyControl& control)
    {
        QObject::connect(&control, &TelephonyControl::OnCallStateChange, &m_context, [this](ITAPICall* c, int s) {
            seen.push_back({QStringLiteral("state"), c, s, c->State(), c->Number(), c->Line()->Calls()->Count()});
            // The hook runs after the entry is recorded, so a hook that removes the call does so
            // only after this handler's own reads.
            if (onState) {
                onState(c);
            }
        });
        // Idle entries get -1 as newState, and no hook is called for them.
        QObject::connect(&control, &TelephonyControl::OnIdle, &m_context, [this](ITAPICall* c) {
            seen.push_back({QStringLiteral("idle"), c, -1, c->State(), c->Number(), c->Line()->Calls()->Count()});
        });
    }

    std::vector<Seen> seen;
    // Optional action run on each state event; empty unless a test sets it.
    std::function<void(ITAPICall*)> onState;

private:
    // Declared last, so it is destroyed first and disconnects both lambdas before seen and onState
    // are destroyed.
    QObject m_context;
};

// Runs pending events once; this is where queued control events reach the recorder.
void deliver()
{
    QCoreApplication::processEvents();
}

// Counts the calls on the line whose State() equals state exactly, reading every call's state
// again on each use.
int countInState(ITAPILine* line, int state)
{
    int n = 0;
    for (int i = 0; i < line->Calls()->Count(); ++i) {
        n += line->Calls()->Item(i)->State() == state ? 1 : 0;
    }
    return n;
}

} // namespace

class TestTelephony : public QObject
{
    Q_OBJECT

private slots:
    void stateAndOriginNames_data();
    void stateAndOriginNames();
    void nullBackend();
    void badIndexThrows_data();
    void badIndexThrows();
    void eventsAreQueuedAndReadAtDelivery();
    void idleAndRemovedCallsStayValidThroughDelivery();
    void makeCallOutcomes_data();
    void makeCallOutcomes();
    void addParty_data();
    void addParty();
    void keysetHold();
    void failureInjectionAndCloseOrder();
    void scheduledChangesFollowVirtualTime();
    void destroyedWithPendingEvents();
};

// Each named value has a single bit set; zero, a negative value, two bits at once and the unnamed
// 0x8000 all give UNKNOWN. The same value is also looked up as an origin, where fewer bits have a
// name.
void TestTelephony::stateAndOriginNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("origin");
    QTest::newRow("0x1") << 0x1 << "IDLE" << "OUTBOUND";
    QTest::newRow("0x4") << 0x4 << "ACCEPTED" << "EXTERNAL";
    QTest::newRow("0x10") << 0x10 << "DIALING" << "UNKNOWN";
    QTest::newRow("0x80") << 0x80 << "SPECIALINFO" << "INBOUND";
    QTest::newRow("0x800") << 0x800 << "CONFERENCED" << "UNKNOWN";
    QTest::newRow("0x2000") << 0x2000 << "ONHOLDPENDTRANSFER" << "UNKNOWN";
    QTest::newRow("0x8000") << 0x8000 << "UNKNOWN" << "UNKNOWN";
    QTest::newRow("zero") << 0 << "UNKNOWN" << "UNKNOWN";
    QTest::newRow("two bits") << (LINECALLSTATE_CONNECTED | LINECALLSTATE_ONHOLD) << "UNKNOWN" << "UNKNOWN";
    QTest::newRow("negative") << -1 << "UNKNOWN" << "UNKNOWN";
}

void TestTelephony::stateAndOriginNames()
{
    QFETCH(int, value);
    QFETCH(QString, state);
    QFETCH(QString, origin);
    QCOMPARE(Tapi::callStateName(value), state);
    QCOMPARE(Tapi::callOriginName(value), origin);
    // With the flag set, " (ACTIVEHELD)" is appended to the state name, even when the name is
    // UNKNOWN.
    QCOMPARE(Tapi::callStateText(value, true), state + " (ACTIVEHELD)");
}

// Name parsing ignores surrounding spaces and falls back to Null for an empty or unknown name;
// createTelephony with no argument gives the null backend.
void TestTelephony::nullBackend()
{
    QCOMPARE(telephonyBackendFromName(QString()), TelephonyBackend::Null);
    QCOMPARE(telephonyBackendFromName("bogus"), TelephonyBackend::Null);
    QCOMPARE(telephonyBackendFromName(" Simulated "), TelephonyBackend::Simulated);
    QVERIFY(dynamic_cast<SimulatedTelephony*>(createTelephony(TelephonyBackend::Simulated).get()));

    const std::unique_ptr<TelephonyControl> control = createTelephony();
    QVERIFY(dynamic_cast<NullTelephony*>(control.get()));
    EventRecorder events(*control);
    try {
        // The null backend never initializes and has no lines; CloseAll, UnInitialize and a second
        // initialize must not throw.
        QVERIFY(!control->initialize());
        QCOMPARE(control->Lines()->Count(), 0);
        control->CloseAll();
        control->UnInitialize();
        QVERIFY(!control->initialize());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    // There is no line to hand out: like any bad index this throws, never a null line.
    QVERIFY_THROWS_EXCEPTION(TelephonyError, control->Lines()->Item(0));
    // None of the calls above raised an event, even once events are let through.
    deliver();
    QVERIFY(events.seen.empty());
}

void TestTelephony::badIndexThrows_data()
{
    QTest::addColumn<bool>("calls");
    QTest::addColumn<int>("index");
    QTest::newRow("line -1") << false << -1;
    QTest::newRow("line = Count") << false << 2;
    QTest::newRow("call -1") << true << -1;
    QTest::newRow("call = Count") << true << 1;
}

void TestTelephony::badIndexThrows()
{
    QFETCH(bool, calls);
    QFETCH(int, index);
    SimulatedTelephony sim;
    // addLine returns indexes in the order lines are added; lineIndex matches names
    // case-sensitively and gives -1 when nothing matches.
    QCOMPARE(sim.addLine("Line 201"), 0);
    QCOMPARE(sim.addLine("Line 202"), 1);
    QCOMPARE(sim.lineIndex("Line 202"), 1);
    QCOMPARE(sim.lineIndex("line 202"), -1);
    // A call can be injected on a line that was never opened.
    sim.injectCall(1, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});

    ITAPILines* lines = sim.Lines();
    QCOMPARE(lines->Count(), 2);
    for (int i = 0; i < lines->Count(); ++i) {
        // Each line reports its own position in the collection as Index.
        QCOMPARE(lines->Item(i)->Index(), i);
    }
    QCOMPARE(lines->Item(1)->Name(), QStringLiteral("Line 202"));
    ITAPICalls* callsOf202 = lines->Item(1)->Calls();
    QCOMPARE(callsOf202->Count(), 1);
    QCOMPARE(callsOf202->Item(0)->Number(), QStringLiteral("555"));
    // Line() hands back the same line object that the collection gives out.
    QCOMPARE(callsOf202->Item(0)->Line(), lines->Item(1));
    if (calls) {
        QVERIFY_THROWS_EXCEPTION(TelephonyError, callsOf202->Item(index));
    } else {
        QVERIFY_THROWS_EXCEPTION(TelephonyError, lines->Item(index));
    }
}

// Two state changes on the monitored line give two events. Both arrive only at deliver(), and each
// handler reads the call's latest state, not the state of its own change.
void TestTelephony::eventsAreQueuedAndReadAtDelivery()
{
    SimulatedTelephony sim;
    const int monitored = sim.addLine("Line 201");
    const int unopened = sim.addLine("Line 202");
    EventRecorder events(sim);
    QVERIFY(sim.Lines()->Item(monitored)->Open(ITAPILine::OpenMonitor));

    ITAPICall* call = sim.injectCall(monitored, LINECALLSTATE_CONNECTED,
                                     {.number = "555", .trunk = 5, .origin = LINECALLORIGIN_EXTERNAL});
    sim.setCallState(call, LINECALLSTATE_CONFERENCED);
    sim.injectCall(unopened, LINECALLSTATE_CONNECTED, {.number = "777", .trunk = 3});
    QVERIFY(events.seen.empty()); // nothing inside the injecting calls

    deliver();
    QCOMPARE(events.seen.size(), size_t(2));
    for (const Seen& s : events.seen) {
        QCOMPARE(s.kind, QStringLiteral("state"));
        QCOMPARE(s.call, call);
        QCOMPARE(s.stateAtDelivery, LINECALLSTATE_CONFERENCED); // the state now, not at the change
        QCOMPARE(s.number, QStringLiteral("555"));
    }
    QCOMPARE(events.seen[0].newState, LINECALLSTATE_CONNECTED);
    QCOMPARE(events.seen[1].newState, LINECALLSTATE_CONFERENCED);
    QCOMPARE(call->Trunk(), 5);
    QCOMPARE(call->Origin(), LINECALLORIGIN_EXTERNAL);
    QCOMPARE(call->StateText(), QStringLiteral("CONFERENCED"));

    // Closed lines raise nothing any more.
    sim.CloseAll();
    // After CloseAll the line is no longer monitored, so this change queues nothing and the count
    // stays at 2.
    sim.setCallState(call, LINECALLSTATE_DISCONNECTED);
    deliver();
    QCOMPARE(events.seen.size(), size_t(2));
}

// End queues a state event and an idle event. At delivery the call is still on its line, with 2
// calls, and it is taken off only afterwards, leaving 1.
void TestTelephony::idleAndRemovedCallsStayValidThroughDelivery()
{
    SimulatedTelephony sim;
    const int line = sim.addLine("Line 201");
    sim.line(line)->Open(ITAPILine::OpenMonitor);
    ITAPICall* ended = sim.injectCall(line, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});
    ITAPICall* stray = sim.injectCall(line, LINECALLSTATE_CONNECTED, {.number = "666", .trunk = 6});
    deliver();
    // The recorder is attached after the first deliver, so the two injection events are not
    // recorded.
    EventRecorder events(sim);

    // Hanging up: the call goes idle, raises both events while still on its line,
    // and leaves the line afterwards.
    QVERIFY(ended->End());
    QVERIFY(events.seen.empty());
    QCOMPARE(sim.line(line)->Calls()->Count(), 2);
    deliver();
    QCOMPARE(events.seen.size(), size_t(2));
    QCOMPARE(events.seen[0].kind, QStringLiteral("state"));
    QCOMPARE(events.seen[1].kind, QStringLiteral("idle"));
    for (const Seen& s : events.seen) {
        QCOMPARE(s.call, ended);
        QCOMPARE(s.stateAtDelivery, LINECALLSTATE_IDLE);
        QCOMPARE(s.number, QStringLiteral("555"));
        QCOMPARE(s.callsOnLine, 2);
    }
    QCOMPARE(sim.line(line)->Calls()->Count(), 1);

    // A handler taking an UNKNOWN call off its line may still read it, and so may
    // the handlers of the events queued after it.
    events.seen.clear();
    // The hook takes the call off its line when the state has no name, then reads it again to show
    // that removal does not free it at once.
    events.onState = [](ITAPICall* c) {
        if (Tapi::callStateName(c->State()) == QLatin1String("UNKNOWN")) {
            c->Remove();
            QCOMPARE(c->Number(), QStringLiteral("666"));
        }
    };
    // 0x0300 has two bits set, so callStateName gives UNKNOWN for it as well; both events read
    // UNKNOWN at delivery, so the hook removes the call on the first one.
    sim.setCallState(stray, 0x0300);
    sim.setCallState(stray, LINECALLSTATE_UNKNOWN);
    deliver();
    // Both changes arrive. The second entry is recorded after the removal, with 0 calls on the
    // line, and its number is still readable.
    QCOMPARE(events.seen.size(), size_t(2));
    QCOMPARE(events.seen[1].number, QStringLiteral("666"));
    QCOMPARE(events.seen[1].callsOnLine, 0);
    QCOMPARE(sim.line(line)->Calls()->Count(), 0);
    // The journal records a removal as "Remove:" followed by the line name and the number.
    QVERIFY(sim.journal().contains("Remove:Line 201:666"));
    deliver(); // the removed call is freed now; ASan watches the reads above
}

// outcome holds the enum as an int and is converted back in the test; reached is the final state
// of a placed call, and 0 where no call is placed.
void TestTelephony::makeCallOutcomes_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("reached");
    QTest::newRow("placed, answered") << int(SimulatedTelephony::Outcome::Succeed) << LINECALLSTATE_CONNECTED;
    QTest::newRow("placed, busy") << int(SimulatedTelephony::Outcome::Succeed) << LINECALLSTATE_BUSY;
    QTest::newRow("no call") << int(SimulatedTelephony::Outcome::Nothing) << 0;
    QTest::newRow("refused") << int(SimulatedTelephony::Outcome::Throw) << 0;
}

void TestTelephony::makeCallOutcomes()
{
    QFETCH(int, outcome);
    QFETCH(int, reached);
    const auto scripted = SimulatedTelephony::Outcome(outcome);
    SimulatedTelephony sim;
    const int voice = sim.addLine("Voice line");
    // Scripts what the next MakeCall on this line does: return a call that ends at reached, return
    // no call, or throw.
    sim.scriptMakeCall(voice, scripted, reached);
    EventRecorder events(sim);
    const QString dial = QStringLiteral("4826,200,12,3,201,45");

    ITAPICall* call = nullptr;
    bool threw = false;
    try {
        call = sim.Lines()->Item(voice)->MakeCall(dial);
    } catch (const TelephonyError&) {
        threw = true;
    }
    // The attempt is journalled in every outcome, including the one that throws.
    QCOMPARE(sim.journal().last(), "MakeCall:Voice line:" + dial);
    QCOMPARE(threw, scripted == SimulatedTelephony::Outcome::Throw);
    QCOMPARE(call != nullptr, scripted == SimulatedTelephony::Outcome::Succeed);
    deliver();
    // With no call placed, the line stays empty and no event is raised.
    if (!call) {
        QCOMPARE(sim.line(voice)->Calls()->Count(), 0);
        QVERIFY(events.seen.empty());
        return;
    }
    // The line was never opened: the control follows the calls it places itself.
    QCOMPARE(call->Number(), dial);
    QCOMPARE(call->Origin(), LINECALLORIGIN_OUTBOUND);
    QCOMPARE(call->StateText(), Tapi::callStateName(reached));
    QCOMPARE(events.seen.size(), size_t(2));
    // DIALING comes first, then the scripted final state, even though the line was never opened.
    QCOMPARE(events.seen[0].newState, LINECALLSTATE_DIALING);
    QCOMPARE(events.seen[1].newState, reached);
    QCOMPARE(sim.line(voice)->Calls()->Count(), 1);
}

// conferenced and connected are how many calls on the line end in each state once the add-party
// sequence has run, counted before delivery.
void TestTelephony::addParty_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("conferenced");
    QTest::addColumn<int>("connected");
    QTest::newRow("recorder joins") << int(SimulatedTelephony::Outcome::Succeed) << 2 << 1;
    QTest::newRow("nobody joins") << int(SimulatedTelephony::Outcome::Nothing) << 0 << 1;
    QTest::newRow("fails") << int(SimulatedTelephony::Outcome::Throw) << 0 << 1;
}

void TestTelephony::addParty()
{
    QFETCH(int, outcome);
    QFETCH(int, conferenced);
    QFETCH(int, connected);
    const auto scripted = SimulatedTelephony::Outcome(outcome);
    SimulatedTelephony sim;
    const int index = sim.addLine("Line 201");
    sim.scriptAddParty(index, scripted);
    ITAPILine* line = sim.Lines()->Item(index);
    line->Open(ITAPILine::OpenMonitor);
    ITAPICall* call = sim.injectCall(index, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});
    deliver();

    // Out of order is refused.
    QVERIFY_THROWS_EXCEPTION(TelephonyError, line->PartyCall()->Dial("130"));

    EventRecorder events(sim);
    int conferencedAtDelivery = -1;
    // Each time an event for the original call is delivered, this records how many calls on its
    // line are conferenced at that moment.
    events.onState = [&](ITAPICall* c) {
        if (c == call) {
            conferencedAtDelivery = countInState(c->Line(), LINECALLSTATE_CONFERENCED);
        }
    };
    sim.clearJournal();
    bool threw = false;
    try {
        call->BeginAddParty();
        line->PartyCall()->Dial("130");
        line->PartyCall()->CompleteAddParty(ITAPIPartyCall::CompleteConference);
        line->PartyCall()->FinishAddParty();
    } catch (const TelephonyError&) {
        threw = true;
    }
    QCOMPARE(threw, scripted == SimulatedTelephony::Outcome::Throw);
    // All four steps are journalled in every outcome, so the scripted failure is raised only after
    // each of them has been reached.
    QCOMPARE(sim.journal(), QStringList({"BeginAddParty:Line 201:555", "Dial:Line 201:130",
                                         "CompleteAddParty:Line 201:1", "FinishAddParty:Line 201"}));
    // Counted before deliver: the line's calls already show the outcome while its events are still
    // queued.
    QCOMPARE(countInState(line, LINECALLSTATE_CONFERENCED), conferenced);
    QCOMPARE(countInState(line, LINECALLSTATE_CONNECTED), connected);
    deliver();
    if (conferenced) {
        QCOMPARE(call->State(), LINECALLSTATE_CONFERENCED);
        QCOMPARE(conferencedAtDelivery, 2); // the whole conference is visible at the first event
        bool recorderSeen = false;
        for (int i = 0; i < line->Calls()->Count(); ++i) {
            ITAPICall* c = line->Calls()->Item(i);
            // The joined party is the dialled number 130, with trunk 0.
            recorderSeen |= c->Number() == QLatin1String("130") && c->Trunk() == 0
                && c->State() == LINECALLSTATE_CONFERENCED;
        }
        QVERIFY(recorderSeen);
        QCOMPARE(events.seen.size(), size_t(3));
    } else {
        QCOMPARE(line->Calls()->Count(), 1);
        QVERIFY(events.seen.empty());
    }
    // A finished (or failed) addition needs a new BeginAddParty.
    QVERIFY_THROWS_EXCEPTION(TelephonyError, line->PartyCall()->FinishAddParty());
}

// setActiveHeld adds the ACTIVEHELD mark to the state text. KeysetHoldCheck answers true until it
// is scripted to false. KeysetHoldAction returns false on the active call and, on the held call,
// returns true and leaves it CONNECTED.
void TestTelephony::keysetHold()
{
    SimulatedTelephony sim;
    const int index = sim.addLine("KEYSET 203");
    ITAPICall* active = sim.injectCall(index, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});
    ITAPICall* held = sim.injectCall(index, LINECALLSTATE_ONHOLD, {.number = "555", .trunk = 5});
    sim.setActiveHeld(active, true);
    QCOMPARE(active->StateText(), QStringLiteral("CONNECTED (ACTIVEHELD)"));
    QVERIFY(active->KeysetHoldCheck());
    sim.scriptKeysetHoldCheck(index, false);
    QVERIFY(!active->KeysetHoldCheck());
    QVERIFY(!active->KeysetHoldAction()); // not held: nothing to do
    QVERIFY(held->KeysetHoldAction());
    QCOMPARE(held->State(), LINECALLSTATE_CONNECTED);
}

// failNext makes the next calls of that name throw TelephonyError, once by default or as many
// times as asked, after which they work again.
void TestTelephony::failureInjectionAndCloseOrder()
{
    SimulatedTelephony sim;
    const int index = sim.addLine("Line 201");
    sim.injectCall(index, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});

    // The failed initialize leaves the control uninitialized, yet it still appears in the journal
    // below.
    sim.failNext("initialize");
    QVERIFY_THROWS_EXCEPTION(TelephonyError, sim.initialize());
    QVERIFY(!sim.isInitialized());
    QVERIFY(sim.initialize());
    QVERIFY(sim.isInitialized());

    // Reads fail as asked, then work again.
    sim.failNext("State", 2);
    ITAPICall* call = sim.Lines()->Item(index)->Calls()->Item(0);
    QVERIFY_THROWS_EXCEPTION(TelephonyError, call->State());
    QVERIFY_THROWS_EXCEPTION(TelephonyError, call->State());
    QCOMPARE(call->State(), LINECALLSTATE_CONNECTED);
    sim.failNext("Item");
    QVERIFY_THROWS_EXCEPTION(TelephonyError, sim.Lines()->Item(index));
    // The failed End leaves the call CONNECTED but is journalled.
    sim.failNext("End");
    QVERIFY_THROWS_EXCEPTION(TelephonyError, call->End());
    QCOMPARE(call->State(), LINECALLSTATE_CONNECTED);

    sim.Lines()->Item(index)->Open(ITAPILine::OpenMonitor);
    sim.failNext("CloseAll");
    // The failed CloseAll leaves the line open; UnInitialize then closes it.
    QVERIFY_THROWS_EXCEPTION(TelephonyError, sim.CloseAll());
    QVERIFY(sim.isOpen(index));
    sim.UnInitialize();
    QVERIFY(!sim.isOpen(index));
    QVERIFY(!sim.isInitialized());
    // Failed initialize, End and CloseAll calls are listed, while the failed State and Item reads
    // are not.
    QCOMPARE(sim.journal(), QStringList({"initialize", "initialize", "End:Line 201:555", "Open:Line 201:4", "CloseAll",
                                         "UnInitialize"}));

    // With this set, initialize returns false instead of throwing.
    sim.setInitializeResult(false);
    QVERIFY(!sim.initialize());
}

// A MakeCall with no script gives a call that is CONNECTED here. Changes scheduled for the same
// time apply in the order they were scheduled, and only once virtual time reaches it: at 29999 ms
// the call is still CONNECTED.
void TestTelephony::scheduledChangesFollowVirtualTime()
{
    SimulatedTelephony sim;
    const int voice = sim.addLine("Voice line");
    ITAPICall* call = sim.Lines()->Item(voice)->MakeCall("4826");
    sim.scheduleCallState(call, LINECALLSTATE_DISCONNECTED, 30000);
    sim.scheduleCallState(call, LINECALLSTATE_IDLE, 30000);
    sim.advanceMs(29999);
    QCOMPARE(call->State(), LINECALLSTATE_CONNECTED);
    // Attached only now, yet it still receives the DIALING and CONNECTED events queued when the
    // call was made.
    EventRecorder events(sim);
    // The last millisecond reaches 30000 and applies both scheduled changes; their events wait for
    // deliver.
    sim.advanceMs(1);
    QCOMPARE(sim.tickMs(), qint64(30000));
    QVERIFY(events.seen.empty());
    deliver();
    // DIALING and CONNECTED were still pending, then DISCONNECTED, IDLE and the idle event.
    QCOMPARE(events.seen.size(), size_t(5));
    QCOMPARE(events.seen[2].newState, LINECALLSTATE_DISCONNECTED);
    QCOMPARE(events.seen[3].newState, LINECALLSTATE_IDLE);
    QCOMPARE(events.seen[4].kind, QStringLiteral("idle"));
    // After delivery the idle call has left its line.
    QCOMPARE(sim.line(voice)->Calls()->Count(), 0);
}

// The call went idle and was removed while its events were still queued. Destroying the control
// must drop them, so the slot connected afterwards never runs and deliver() touches no freed call.
void TestTelephony::destroyedWithPendingEvents()
{
    auto sim = std::make_unique<SimulatedTelephony>();
    const int index = sim->addLine("Line 201");
    sim->line(index)->Open(ITAPILine::OpenMonitor);
    ITAPICall* call = sim->injectCall(index, LINECALLSTATE_CONNECTED, {.number = "555", .trunk = 5});
    sim->setCallState(call, LINECALLSTATE_IDLE);
    QVERIFY(call->Remove());
    bool delivered = false;
    // Connected without a context object; the connection ends when sim, its sender, is destroyed.
    QObject::connect(sim.get(), &TelephonyControl::OnCallStateChange, [&delivered] { delivered = true; });
    sim.reset();
    deliver();
    QVERIFY(!delivered);
}

QTEST_GUILESS_MAIN(TestTelephony)
#include "tst_telephony.moc"
