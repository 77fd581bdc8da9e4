/*
 * Simulates an exchange in memory for tests. Lines own their calls through shared pointers, and
 * every interface operation first passes enter, which journals it and may throw a failure armed by
 * failNext. State changes go through changeState, which sets the state at once and posts the
 * matching events, so handlers run only after the operation returns; a call that reaches IDLE
 * leaves its line only when that posted task runs. Per-line Outcome fields script MakeCall, End
 * and adding a party, and advanceMs plays scheduled state changes on a virtual clock.
 */
#include "SimulatedTelephony.h"

#include <QMetaObject>
#include <algorithm>
#include <stdexcept>

// --- Calls -------------------------------------------------------------------

class SimulatedTelephony::SimCall : public ITAPICall, public std::enable_shared_from_this<SimCall>
{
public:
    // A call knows its exchange and its line; m_placed marks a call made by the control itself,
    // whose events are raised even when its line was never opened.
    SimCall(SimulatedTelephony* owner, SimLine* line, const CallInfo& info, int state, bool placed)
        : m_owner(owner)
        , m_line(line)
        , m_info(info)
        , m_state(state)
        , m_placed(placed)
    {
    }

    ITAPILine* Line() const override;
    int State() const override
    {
        // Each accessor passes enter without a journal entry, so only failNext can make a read
        // throw, e.g. failNext("State") makes the next State() call fail.
        m_owner->enter(QStringLiteral("State"));
        return m_state;
    }
    int Origin() const override
    {
        m_owner->enter(QStringLiteral("Origin"));
        return m_info.origin;
    }
    QString StateText() const override
    {
        m_owner->enter(QStringLiteral("StateText"));
        return Tapi::callStateText(m_state, m_activeHeld);
    }
    int Trunk() const override
    {
        m_owner->enter(QStringLiteral("Trunk"));
        return m_info.trunk;
    }
    QString Number() const override
    {
        m_owner->enter(QStringLiteral("Number"));
        return m_info.number;
    }
    QString AltNumber1() const override
    {
        m_owner->enter(QStringLiteral("AltNumber1"));
        return m_info.altNumber1;
    }
    QString AltNumber2() const override
    {
        m_owner->enter(QStringLiteral("AltNumber2"));
        return m_info.altNumber2;
    }
    QString AltNumber3() const override
    {
        m_owner->enter(QStringLiteral("AltNumber3"));
        return m_info.altNumber3;
    }
    QString AltNumber4() const override
    {
        m_owner->enter(QStringLiteral("AltNumber4"));
        return m_info.altNumber4;
    }
    bool Remove() override;
    bool End() override;
    bool BeginAddParty() override;
    bool KeysetHoldCheck() override;
    bool KeysetHoldAction() override;

    // Raises events: placed by the control itself, or on a monitored line.
    bool monitored() const;
    QString entry(const char* operation) const;
    void requireOnLine() const;

    SimulatedTelephony* m_owner;
    SimLine* m_line;
    CallInfo m_info;
    int m_state;
    bool m_placed;
    // Cleared by every changeState, so the held mark that StateText reports lasts only until the
    // call's next state change.
    bool m_activeHeld = false;
    // False once detach has taken the call off its line; operations that need the line check it
    // through requireOnLine.
    bool m_onLine = true;
};

class SimulatedTelephony::CallList : public ITAPICalls
{
public:
    explicit CallList(SimLine* line)
        : m_line(line)
    {
    }
    int Count() const override;
    ITAPICall* Item(int index) const override;

private:
    SimLine* m_line;
};

class SimulatedTelephony::SimPartyCall : public ITAPIPartyCall
{
public:
    explicit SimPartyCall(SimLine* line)
        : m_line(line)
    {
    }
    bool Dial(const QString& number) override;
    bool CompleteAddParty(int mode) override;
    bool FinishAddParty() override;

    void begin(const std::shared_ptr<SimCall>& call)
    {
        m_call = call;
        m_number.clear();
        m_stage = Begun;
    }

private:
    // The add-party steps must come in the order Begun, Dialled, Completed; FinishAddParty returns
    // the sequence to Idle.
    enum Stage { Idle, Begun, Dialled, Completed };
    void require(Stage stage, const char* what) const;

    SimLine* m_line;
    std::weak_ptr<SimCall> m_call;
    QString m_number;
    Stage m_stage = Idle;
};

// --- Lines -------------------------------------------------------------------

class SimulatedTelephony::SimLine : public ITAPILine
{
public:
    SimLine(SimulatedTelephony* owner, const QString& name, int index, bool ready)
        : m_owner(owner)
        , m_name(name)
        , m_index(index)
        , m_ready(ready)
    {
    }

    QString Name() const override
    {
        m_owner->enter(QStringLiteral("Name"));
        return m_name;
    }
    int Index() const override
    {
        m_owner->enter(QStringLiteral("Index"));
        return m_index;
    }
    bool Open(int mode) override
    {
        m_owner->enter(QStringLiteral("Open"), QStringLiteral("Open:%1:%2").arg(m_name).arg(mode));
        m_open = true;
        return true;
    }
    bool Ready() const override
    {
        m_owner->enter(QStringLiteral("Ready"));
        return m_ready;
    }
    ITAPICalls* Calls() override
    {
        m_owner->enter(QStringLiteral("Calls"));
        return &m_callList;
    }
    ITAPICall* MakeCall(const QString& number) override;
    ITAPIPartyCall* PartyCall() override
    {
        m_owner->enter(QStringLiteral("PartyCall"));
        return &m_party;
    }

    SimulatedTelephony* m_owner;
    QString m_name;
    int m_index;
    bool m_ready;
    bool m_open = false;
    std::vector<std::shared_ptr<SimCall>> m_calls;
    CallList m_callList{this};
    SimPartyCall m_party{this};

    // Scripted answers for this line: by default every operation succeeds, a placed call reaches
    // CONNECTED on trunk 0, and KeysetHoldCheck allows the hold.
    Outcome m_makeCall = Outcome::Succeed;
    int m_makeCallState = LINECALLSTATE_CONNECTED;
    int m_makeCallTrunk = 0;
    Outcome m_end = Outcome::Succeed;
    Outcome m_addParty = Outcome::Succeed;
    bool m_keysetHoldCheck = true;
};

class SimulatedTelephony::LineList : public ITAPILines
{
public:
    explicit LineList(SimulatedTelephony* owner)
        : m_owner(owner)
    {
    }
    int Count() const override
    {
        m_owner->enter(QStringLiteral("Count"));
        return int(m_owner->m_lines.size());
    }
    ITAPILine* Item(int index) const override
    {
        m_owner->enter(QStringLiteral("Item"));
        // Shares the operation name "Item" with CallList::Item, so failNext("Item") fails
        // whichever of the two is called first; "Count" is shared in the same way.
        if (index < 0 || index >= int(m_owner->m_lines.size())) {
            throw TelephonyError(QStringLiteral("No telephony line with index %1").arg(index));
        }
        return m_owner->m_lines[size_t(index)].get();
    }

private:
    SimulatedTelephony* m_owner;
};

// --- Call operations -----------------------------------------------------------

ITAPILine* SimulatedTelephony::SimCall::Line() const
{
    m_owner->enter(QStringLiteral("Line"));
    return m_line;
}

bool SimulatedTelephony::SimCall::monitored() const
{
    // A placed call raises events on any line; an injected one does so only while its line is
    // open, i.e. after Open and before CloseAll or UnInitialize.
    return m_placed || m_line->m_open;
}

QString SimulatedTelephony::SimCall::entry(const char* operation) const
{
    // Example: End on a call with number 201 on line L1 journals "End:L1:201"; a conference call
    // has an empty number, which gives "End:L1:".
    return QStringLiteral("%1:%2:%3").arg(QLatin1String(operation), m_line->m_name, m_info.number);
}

void SimulatedTelephony::SimCall::requireOnLine() const
{
    if (!m_onLine) {
        throw TelephonyError(QStringLiteral("The call is no longer on line %1").arg(m_line->m_name));
    }
}

bool SimulatedTelephony::SimCall::Remove()
{
    // The entry is journaled even when the call has already gone; in that case nothing changes and
    // false is returned.
    m_owner->enter(QStringLiteral("Remove"), entry("Remove"));
    if (!m_onLine) {
        return false;
    }
    m_owner->detach(shared_from_this(), true);
    return true;
}

bool SimulatedTelephony::SimCall::End()
{
    // A call that has left its line throws before the scripted outcome is consulted; Nothing
    // returns false and leaves the call as it is.
    m_owner->enter(QStringLiteral("End"), entry("End"));
    requireOnLine();
    switch (m_line->m_end) {
    case Outcome::Throw:
        throw TelephonyError(QStringLiteral("The exchange did not hang up the call on line %1").arg(m_line->m_name));
    case Outcome::Nothing:
        return false;
    case Outcome::Succeed:
        break;
    }
    // The call turns IDLE at once but stays in Calls() until the posted task detaches it, so a
    // loop over Calls() in the same pass still sees it.
    m_owner->changeState(shared_from_this(), LINECALLSTATE_IDLE);
    return true;
}

bool SimulatedTelephony::SimCall::BeginAddParty()
{
    m_owner->enter(QStringLiteral("BeginAddParty"), entry("BeginAddParty"));
    requireOnLine();
    // A second BeginAddParty on the same line replaces the call of the earlier sequence and drops
    // any number dialled for it.
    m_line->m_party.begin(shared_from_this());
    return true;
}

bool SimulatedTelephony::SimCall::KeysetHoldCheck()
{
    m_owner->enter(QStringLiteral("KeysetHoldCheck"), entry("KeysetHoldCheck"));
    return m_line->m_keysetHoldCheck;
}

bool SimulatedTelephony::SimCall::KeysetHoldAction()
{
    m_owner->enter(QStringLiteral("KeysetHoldAction"), entry("KeysetHoldAction"));
    requireOnLine();
    // Only a call ON HOLD is taken back to CONNECTED; in any other state nothing changes and false
    // is returned.
    if (m_state != LINECALLSTATE_ONHOLD) {
        return false;
    }
    m_owner->changeState(shared_from_this(), LINECALLSTATE_CONNECTED);
    return true;
}

int SimulatedTelephony::CallList::Count() const
{
    m_line->m_owner->enter(QStringLiteral("Count"));
    return int(m_line->m_calls.size());
}

ITAPICall* SimulatedTelephony::CallList::Item(int index) const
{
    m_line->m_owner->enter(QStringLiteral("Item"));
    if (index < 0 || index >= int(m_line->m_calls.size())) {
        throw TelephonyError(QStringLiteral("No call with index %1 on line %2").arg(index).arg(m_line->m_name));
    }
    return m_line->m_calls[size_t(index)].get();
}

ITAPICall* SimulatedTelephony::SimLine::MakeCall(const QString& number)
{
    m_owner->enter(QStringLiteral("MakeCall"), QStringLiteral("MakeCall:%1:%2").arg(m_name, number));
    switch (m_makeCall) {
    case Outcome::Throw:
        throw TelephonyError(QStringLiteral("The exchange refused the call on line %1").arg(m_name));
    case Outcome::Nothing:
        return nullptr;
    case Outcome::Succeed:
        break;
    }
    CallInfo info;
    info.number = number;
    info.trunk = m_makeCallTrunk;
    info.origin = LINECALLORIGIN_OUTBOUND;
    // The call starts in DIALTONE, which raises no event; the change to DIALING does, and the
    // scripted state follows, so the defaults give DIALING then CONNECTED. A scripted DIALING
    // stops after that one event.
    auto call = std::make_shared<SimCall>(m_owner, this, info, LINECALLSTATE_DIALTONE, true);
    m_calls.push_back(call);
    m_owner->changeState(call, LINECALLSTATE_DIALING);
    if (m_makeCallState != LINECALLSTATE_DIALING) {
        m_owner->changeState(call, m_makeCallState);
    }
    return call.get();
}

// --- Adding a party ------------------------------------------------------------

void SimulatedTelephony::SimPartyCall::require(Stage stage, const char* what) const
{
    if (m_stage != stage) {
        // Example: Dial before BeginAddParty, or a second Dial in a row, finds the wrong stage and
        // throws.
        throw TelephonyError(QStringLiteral("%1 out of order on line %2").arg(QLatin1String(what), m_line->m_name));
    }
}

bool SimulatedTelephony::SimPartyCall::Dial(const QString& number)
{
    m_line->m_owner->enter(QStringLiteral("Dial"), QStringLiteral("Dial:%1:%2").arg(m_line->m_name, number));
    require(Begun, "Dial");
    m_number = number;
    m_stage = Dialled;
    return true;
}

bool SimulatedTelephony::SimPartyCall::CompleteAddParty(int mode)
{
    m_line->m_owner->enter(QStringLiteral("CompleteAddParty"),
                           QStringLiteral("CompleteAddParty:%1:%2").arg(m_line->m_name).arg(mode));
    require(Dialled, "CompleteAddParty");
    m_stage = Completed;
    return true;
}

bool SimulatedTelephony::SimPartyCall::FinishAddParty()
{
    SimulatedTelephony* owner = m_line->m_owner;
    owner->enter(QStringLiteral("FinishAddParty"), QStringLiteral("FinishAddParty:%1").arg(m_line->m_name));
    require(Completed, "FinishAddParty");
    // The stage goes back to Idle before anything else can fail, so after any failure the sequence
    // must start again with BeginAddParty.
    m_stage = Idle;
    const std::shared_ptr<SimCall> call = m_call.lock();
    m_call.reset();
    // The call may have left the line between BeginAddParty and this point; the weak pointer then
    // finds nothing, or finds a call that is already detached.
    if (!call || !call->m_onLine) {
        throw TelephonyError(QStringLiteral("The call to add a party to has left line %1").arg(m_line->m_name));
    }
    switch (m_line->m_addParty) {
    case Outcome::Throw:
        throw TelephonyError(QStringLiteral("%1 could not be added on line %2").arg(m_number, m_line->m_name));
    case Outcome::Nothing:
        return false;
    case Outcome::Succeed:
        break;
    }
    CallInfo partyInfo;
    partyInfo.number = m_number;
    partyInfo.origin = LINECALLORIGIN_INTERNAL;
    // Both new calls copy the original call's m_placed, so their events follow the same monitoring
    // as the call they join.
    auto party = std::make_shared<SimCall>(owner, m_line, partyInfo, LINECALLSTATE_DIALING, call->m_placed);
    CallInfo conferenceInfo;
    conferenceInfo.origin = LINECALLORIGIN_CONFERENCE;
    auto conference = std::make_shared<SimCall>(owner, m_line, conferenceInfo, LINECALLSTATE_DIALING, call->m_placed);
    // Example: a line with one connected call ends up with three: the original and the party
    // CONFERENCED and a conference call CONNECTED, with their events posted in that order.
    m_line->m_calls.push_back(party);
    m_line->m_calls.push_back(conference);
    owner->changeState(call, LINECALLSTATE_CONFERENCED);
    owner->changeState(party, LINECALLSTATE_CONFERENCED);
    owner->changeState(conference, LINECALLSTATE_CONNECTED);
    return true;
}

// --- The control -----------------------------------------------------------------

SimulatedTelephony::SimulatedTelephony(QObject* parent)
    : TelephonyControl(parent)
    , m_lineList(std::make_unique<LineList>(this))
{
}

// Posted events still holding calls are discarded by ~QObject, after the lines are gone;
// a call's destruction touches nothing else, so that order is safe.
SimulatedTelephony::~SimulatedTelephony() = default;

void SimulatedTelephony::enter(const QString& operation, const QString& entry) const
{
    // The entry is journaled before the failure check, so a failed operation still shows in the
    // journal.
    if (!entry.isEmpty()) {
        m_journal.append(entry);
    }
    const auto it = m_failures.find(operation);
    if (it != m_failures.end()) {
        // Each armed failure is used up once: after failNext("End", 2) the next two End calls
        // throw, and the key is erased when its count reaches 0.
        if (--it.value() <= 0) {
            m_failures.erase(it);
        }
        throw TelephonyError(QStringLiteral("Simulated failure of %1").arg(operation));
    }
}

bool SimulatedTelephony::initialize()
{
    enter(QStringLiteral("initialize"), QStringLiteral("initialize"));
    m_initialized = m_initializeResult;
    return m_initializeResult;
}

void SimulatedTelephony::CloseAll()
{
    enter(QStringLiteral("CloseAll"), QStringLiteral("CloseAll"));
    // Closing stops events only for injected calls; calls placed by the control still raise
    // theirs. Unlike UnInitialize, this leaves the control initialized.
    for (auto& line : m_lines) {
        line->m_open = false;
    }
}

void SimulatedTelephony::UnInitialize()
{
    enter(QStringLiteral("UnInitialize"), QStringLiteral("UnInitialize"));
    for (auto& line : m_lines) {
        line->m_open = false;
    }
    m_initialized = false;
}

ITAPILines* SimulatedTelephony::Lines()
{
    enter(QStringLiteral("Lines"));
    return m_lineList.get();
}

int SimulatedTelephony::addLine(const QString& name, bool ready)
{
    // Lines are never removed, so an index returned here stays valid for the exchange's lifetime.
    const int index = int(m_lines.size());
    m_lines.push_back(std::make_unique<SimLine>(this, name, index, ready));
    return index;
}

int SimulatedTelephony::lineIndex(const QString& name) const
{
    for (const auto& line : m_lines) {
        if (line->m_name == name) {
            return line->m_index;
        }
    }
    return -1;
}

SimulatedTelephony::SimLine& SimulatedTelephony::lineAt(int index) const
{
    // The test-side helpers bypass enter: they are not journaled and cannot be made to fail, and a
    // bad index throws std::invalid_argument rather than TelephonyError.
    if (index < 0 || index >= int(m_lines.size())) {
        throw std::invalid_argument("SimulatedTelephony: no such line");
    }
    return *m_lines[size_t(index)];
}

ITAPILine* SimulatedTelephony::line(int index) const
{
    return &lineAt(index);
}

void SimulatedTelephony::setReady(int line, bool ready)
{
    lineAt(line).m_ready = ready;
}

void SimulatedTelephony::setInitializeResult(bool usable)
{
    m_initializeResult = usable;
}

bool SimulatedTelephony::isInitialized() const
{
    return m_initialized;
}

bool SimulatedTelephony::isOpen(int line) const
{
    return lineAt(line).m_open;
}

std::shared_ptr<SimulatedTelephony::SimCall> SimulatedTelephony::own(ITAPICall* call) const
{
    // Rejects calls of another exchange or of another implementation; shared_from_this works
    // because every SimCall here is created by make_shared.
    auto* sim = dynamic_cast<SimCall*>(call);
    if (!sim || sim->m_owner != this) {
        throw std::invalid_argument("SimulatedTelephony: not a call of this exchange");
    }
    return sim->shared_from_this();
}

ITAPICall* SimulatedTelephony::injectCall(int line, int state, const CallInfo& info)
{
    SimLine& l = lineAt(line);
    // An injected call is not placed, so its events are raised only if its line is open; the
    // constructor already sets the state, and changeState repeats it in order to post the events.
    auto call = std::make_shared<SimCall>(this, &l, info, state, false);
    l.m_calls.push_back(call);
    changeState(call, state);
    return call.get();
}

void SimulatedTelephony::setCallState(ITAPICall* call, int state)
{
    changeState(own(call), state);
}

void SimulatedTelephony::setActiveHeld(ITAPICall* call, bool held)
{
    own(call)->m_activeHeld = held;
}

void SimulatedTelephony::scheduleCallState(ITAPICall* call, int state, qint64 delayMs)
{
    // seq orders entries due at the same tick by the order they were scheduled; the call is held
    // weakly, so a schedule does not keep it alive.
    m_schedule.push_back({m_tick + std::max<qint64>(0, delayMs), m_nextSeq++, own(call), state});
}

void SimulatedTelephony::advanceMs(qint64 ms)
{
    // A negative step counts as 0. Example: at tick 0 with changes due at 50 and 100,
    // advanceMs(80) applies the change due at 50, keeps the one due at 100 and leaves the clock at
    // 80.
    const qint64 target = m_tick + std::max<qint64>(0, ms);
    for (;;) {
        auto due = std::min_element(m_schedule.begin(), m_schedule.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        if (due == m_schedule.end() || due->at > target) {
            break;
        }
        const Scheduled item = *due;
        m_schedule.erase(due);
        m_tick = item.at;
        // A change whose call has been freed or has left its line is dropped.
        if (const auto call = item.call.lock(); call && call->m_onLine) {
            changeState(call, item.state);
        }
    }
    m_tick = target;
}

qint64 SimulatedTelephony::tickMs() const
{
    return m_tick;
}

void SimulatedTelephony::scriptMakeCall(int line, Outcome outcome, int reachedState, int trunk)
{
    SimLine& l = lineAt(line);
    l.m_makeCall = outcome;
    l.m_makeCallState = reachedState;
    l.m_makeCallTrunk = trunk;
}

void SimulatedTelephony::scriptEnd(int line, Outcome outcome)
{
    lineAt(line).m_end = outcome;
}

void SimulatedTelephony::scriptAddParty(int line, Outcome outcome)
{
    lineAt(line).m_addParty = outcome;
}

void SimulatedTelephony::scriptKeysetHoldCheck(int line, bool allowed)
{
    lineAt(line).m_keysetHoldCheck = allowed;
}

void SimulatedTelephony::failNext(const QString& operation, int times)
{
    if (times > 0) {
        m_failures[operation] += times;
    }
}

void SimulatedTelephony::clearFailures()
{
    m_failures.clear();
}

QStringList SimulatedTelephony::journal() const
{
    return m_journal;
}

void SimulatedTelephony::clearJournal()
{
    m_journal.clear();
}

void SimulatedTelephony::post(std::function<void()> fn)
{
    // The function runs on a later pass of the event loop, in this object's thread, after the
    // current operation has returned.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The state is set at once, so it is what a handler reads at delivery; the posted
// events hold the call, so it outlives its removal until they have been delivered.
void SimulatedTelephony::changeState(const std::shared_ptr<SimCall>& call, int state)
{
    call->m_state = state;
    call->m_activeHeld = false;
    // Whether events are raised is decided now, so closing the line before delivery does not
    // cancel events that are already posted.
    const bool monitored = call->monitored();
    if (monitored) {
        post([this, call, state] { emit OnCallStateChange(call.get(), state); });
    }
    if (state == LINECALLSTATE_IDLE) {
        post([this, call, monitored] {
            if (monitored) {
                emit OnIdle(call.get());
            }
            // The call is detached only if it is still IDLE at delivery: a call set to another
            // state in between stays on its line.
            if (call->m_state == LINECALLSTATE_IDLE) {
                detach(call, false);
            }
        });
    }
}

void SimulatedTelephony::detach(const std::shared_ptr<SimCall>& call, bool retire)
{
    if (!call->m_onLine) {
        return;
    }
    // The shared pointer passed in is separate from the line's copy, so erasing that copy does not
    // free the call while detach still uses it.
    auto& calls = call->m_line->m_calls;
    calls.erase(std::remove(calls.begin(), calls.end(), call), calls.end());
    call->m_onLine = false;
    // In the posted IDLE task the lambda itself holds the call until delivery, so no retirement is
    // needed there.
    if (!retire) {
        return;
    }
    // Taken off inside an operation: callers may still hold the pointer until they
    // return to the event loop.
    m_retired.push_back(call);
    // One cleanup task serves all the calls retired before it runs; the flag keeps a second task
    // from being posted for each further call.
    if (!m_retiredCleanupPosted) {
        m_retiredCleanupPosted = true;
        post([this] {
            m_retiredCleanupPosted = false;
            m_retired.clear();
        });
    }
}
