#pragma once

#include "ITelephony.h"
#include "TapiConstants.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// A scriptable exchange for tests and demonstrations.
//
// The exchange's lines exist from addLine() on (initialize does not make them).
// Calls are injected on a line, or placed by MakeCall, and change state when the
// test says so (at once, or after some virtual time). A call raises the events
// while its line is open (Open, until CloseAll or UnInitialize), and a call the
// control placed itself always does. Events are posted to the control and emitted
// from the event loop, in the order of the changes. A call that goes IDLE raises
// OnCallStateChange, then OnIdle, and leaves its line once OnIdle was delivered.
//
// Outcomes are scripted per line and stay in force until changed. Any operation
// of the interface, reads included, can be made to throw by failNext(name), the
// name being the method's ("initialize", "Item", "State", "MakeCall", ...).
//
// The journal lists the operations callers made, in order, failed ones included;
// reads are not listed. Entries: "initialize", "CloseAll", "UnInitialize",
// "Open:<line>:<mode>", "MakeCall:<line>:<number>", "End:<line>:<call number>",
// "Remove:<line>:<call number>", "BeginAddParty:<line>:<call number>",
// "Dial:<line>:<number>", "CompleteAddParty:<line>:<mode>", "FinishAddParty:<line>",
// "KeysetHoldCheck:<line>:<call number>", "KeysetHoldAction:<line>:<call number>".
//
// The set-up methods below throw std::invalid_argument for a line index or call
// that is not this exchange's; they never raise events synchronously.
class SimulatedTelephony : public TelephonyControl
{
    Q_OBJECT
public:
    enum class Outcome {
        Succeed, // the operation does what it should
        Nothing, // the exchange accepts it but nothing happens (MakeCall: no call)
        Throw, // the operation throws a TelephonyError
    };

    struct CallInfo
    {
        QString number{};
        int trunk = 0;
        int origin = LINECALLORIGIN_EXTERNAL;
        QString altNumber1{};
        QString altNumber2{};
        QString altNumber3{};
        QString altNumber4{};
    };

    explicit SimulatedTelephony(QObject* parent = nullptr);
    ~SimulatedTelephony() override;

    bool initialize() override;
    void CloseAll() override;
    void UnInitialize() override;
    ITAPILines* Lines() override;

    // --- The exchange ---
    // Adds a line; returns its index.
    int addLine(const QString& name, bool ready = true);
    int lineIndex(const QString& name) const; // -1 when there is no such line
    ITAPILine* line(int index) const; // bypasses failure injection
    void setReady(int line, bool ready);
    void setInitializeResult(bool usable); // initialize's result, true at first
    bool isInitialized() const;
    bool isOpen(int line) const;

    // --- Calls ---
    // Puts a call on a line in `state` and raises its state event.
    ITAPICall* injectCall(int line, int state, const CallInfo& info);
    void setCallState(ITAPICall* call, int state);
    // A connected call held on a key-set reads "CONNECTED (ACTIVEHELD)"; any
    // state change clears the mark.
    void setActiveHeld(ITAPICall* call, bool held);
    // Changes the call's state once the virtual time has moved on by delayMs.
    void scheduleCallState(ITAPICall* call, int state, qint64 delayMs);
    // Moves the virtual time on, applying the scheduled changes that fall due in order.
    void advanceMs(qint64 ms);
    qint64 tickMs() const;

    // --- Scripts, per line ---
    // MakeCall: Succeed places an outbound call (number = the dialled text, the
    // given trunk) that goes DIALING and then `reachedState`.
    void scriptMakeCall(int line, Outcome outcome, int reachedState = LINECALLSTATE_CONNECTED, int trunk = 0);
    // End: Succeed makes the call IDLE; Nothing leaves it as it is.
    void scriptEnd(int line, Outcome outcome);
    // FinishAddParty: Succeed joins the dialled party: the call and a new call of
    // the party (trunk 0) go CONFERENCED, a conference call (CONNECTED) is added.
    // Nothing leaves the calls as they were; Throw throws from FinishAddParty.
    void scriptAddParty(int line, Outcome outcome);
    // KeysetHoldCheck's answer, true at first. KeysetHoldAction retrieves an ONHOLD
    // call (it becomes CONNECTED) and does nothing to a call in another state.
    void scriptKeysetHoldCheck(int line, bool allowed);

    // --- Failures and journal ---
    // The next `times` calls of `operation` throw a TelephonyError.
    void failNext(const QString& operation, int times = 1);
    void clearFailures();
    QStringList journal() const;
    void clearJournal();

private:
    class LineList;
    class SimLine;
    class CallList;
    class SimCall;
    class SimPartyCall;

    // Journals `entry` (when not empty), then throws when a failure of `operation` is due.
    void enter(const QString& operation, const QString& entry = {}) const;
    SimLine& lineAt(int index) const;
    std::shared_ptr<SimCall> own(ITAPICall* call) const;
    void changeState(const std::shared_ptr<SimCall>& call, int state);
    void detach(const std::shared_ptr<SimCall>& call, bool retire);
    void post(std::function<void()> fn);

    std::vector<std::unique_ptr<SimLine>> m_lines;
    std::unique_ptr<LineList> m_lineList;
    // Calls taken off their line inside an operation; freed from the event loop.
    std::vector<std::shared_ptr<SimCall>> m_retired;
    bool m_retiredCleanupPosted = false;

    struct Scheduled
    {
        qint64 at;
        quint64 seq;
        std::weak_ptr<SimCall> call;
        int state;
    };
    std::vector<Scheduled> m_schedule;
    quint64 m_nextSeq = 0;
    qint64 m_tick = 0;

    bool m_initializeResult = true;
    bool m_initialized = false;
    mutable QHash<QString, int> m_failures;
    mutable QStringList m_journal;
};
