#pragma once

#include <QObject>
#include <QString>
#include <stdexcept>

// The telephony control: the exchange's lines and their calls as the server
// drives them. Backends: NullTelephony (no exchange) and SimulatedTelephony
// (a scriptable exchange); createTelephony() in Telephony.h picks one.
//
// Errors. Any operation may fail; a failure is thrown as a TelephonyError and
// every caller catches it. A bad index given to a collection's Item throws.
//
// Threads. Everything runs on the thread the control lives on (the GUI thread).
//
// Ownership. The control owns every object it hands out; callers never delete.
//  - The line collection, the lines, their call collections and party calls live
//    as long as the control.
//  - A call lives while it is on its line's Calls. A call that leaves its line
//    (Remove, or the control dropping a call that went idle) is destroyed only
//    later, from the event loop, and never before the events raised for it have
//    been delivered. So a call pointer from Item or MakeCall stays valid until
//    control returns to the event loop, and the call of an event stays valid
//    while the event's handlers run. Never keep a call pointer beyond that:
//    find the call again through its line's Calls.

class ITAPICall;
class ITAPICalls;
class ITAPILine;
class ITAPILines;
class ITAPIPartyCall;

class TelephonyError : public std::runtime_error
{
public:
    explicit TelephonyError(const QString& what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// Lines, told apart by name; Item takes 0 to Count() - 1.
class ITAPILines
{
public:
    virtual ~ITAPILines() = default;
    virtual int Count() const = 0;
    virtual ITAPILine* Item(int index) const = 0; // throws TelephonyError on a bad index
};

// The calls of one line, in the line's order; Item takes 0 to Count() - 1.
class ITAPICalls
{
public:
    virtual ~ITAPICalls() = default;
    virtual int Count() const = 0;
    virtual ITAPICall* Item(int index) const = 0; // throws TelephonyError on a bad index
};

class ITAPILine
{
public:
    // The mode for Open that monitors the line: its calls then raise the events.
    static constexpr int OpenMonitor = 4;

    virtual ~ITAPILine() = default;
    virtual QString Name() const = 0;
    virtual int Index() const = 0; // position in the control's Lines
    virtual bool Open(int mode) = 0;
    virtual bool Ready() const = 0; // the line can place a call
    virtual ITAPICalls* Calls() = 0;
    // Dials `number` exactly as given (commas are pauses); the new call, or
    // nullptr when the exchange placed none. The call raises the events.
    virtual ITAPICall* MakeCall(const QString& number) = 0;
    // The object that takes a party added to a call of this line (after a call's
    // BeginAddParty); never nullptr. Its operations throw when no addition is under way.
    virtual ITAPIPartyCall* PartyCall() = 0;
};

class ITAPICall
{
public:
    virtual ~ITAPICall() = default;
    virtual ITAPILine* Line() const = 0;
    virtual int State() const = 0; // a LINECALLSTATE_ value
    virtual int Origin() const = 0; // a LINECALLORIGIN_ value
    // The state's name ("IDLE", "BUSY", ...); "CONNECTED (ACTIVEHELD)" for a
    // connected call held on a key-set.
    virtual QString StateText() const = 0;
    virtual int Trunk() const = 0; // above 0 for an external call
    // Party numbers: Number is the remote party; the alternatives are further
    // numbers the exchange reports (caller, called, redirecting, connected).
    virtual QString Number() const = 0;
    virtual QString AltNumber1() const = 0;
    virtual QString AltNumber2() const = 0;
    virtual QString AltNumber3() const = 0;
    virtual QString AltNumber4() const = 0;
    virtual bool Remove() = 0; // takes the call off its line's Calls
    virtual bool End() = 0; // hangs up
    virtual bool BeginAddParty() = 0; // prepares the line's PartyCall for this call
    virtual bool KeysetHoldCheck() = 0; // may the held call of a key-set be handled
    virtual bool KeysetHoldAction() = 0; // acts on the call held on a key-set
};

// Adds a party to the call given to BeginAddParty: Dial, CompleteAddParty(1),
// FinishAddParty. Once finished the party is in the call and the line shows its
// calls in state CONFERENCED.
class ITAPIPartyCall
{
public:
    static constexpr int CompleteConference = 1;

    virtual ~ITAPIPartyCall() = default;
    virtual bool Dial(const QString& number) = 0;
    virtual bool CompleteAddParty(int mode) = 0;
    virtual bool FinishAddParty() = 0;
};

// The control. Its events are always delivered later from the event loop of its
// thread, never inside the operation or injection that caused them; a handler
// that reads the call's State sees the state at delivery, which may be newer than
// `newState`. Connect the handlers on the control's thread (direct or automatic
// connection).
class TelephonyControl : public QObject
{
    Q_OBJECT
public:
    explicit TelephonyControl(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~TelephonyControl() override = default;

    virtual bool initialize() = 0; // true when the control is usable
    virtual void CloseAll() = 0; // closes every line
    virtual void UnInitialize() = 0; // releases the control
    virtual ITAPILines* Lines() = 0; // never nullptr

signals:
    void OnCallStateChange(ITAPICall* call, int newState);
    void OnIdle(ITAPICall* call);
};

using ITelephony = TelephonyControl;
