#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "MessageIntake.h"

#include <atomic>

struct AppPaths;
struct WorkQueues;
class CallRecordSink;

// The intake timer: each step takes one queued call-accounting line, else one
// queued received mail, else one leftover "*.msg" file and, in the same step,
// one recorder drop "*.inf" (of each the first that has settled; see
// MessageIntake::mailReady and dropReady), then sets its own interval — at once (0 ms) while
// work remains, slow when idle. The folder scans match the extension in any case.
//
// The timer runs drain(): steps one after another for about BudgetMs of work,
// then it comes back at once while work remains, so a backlog is stored at the
// speed of storage and the event loop still gets its turn between rounds. Call
// records go first; once half of a round's time is spent, mail and drops get
// one step in it, so a steady stream of call records cannot hold them back. The
// round runs with short lock waits on the main database: a lock held by
// another process makes a write fail soon, and the item is tried again later.
//
// A round takes call records in batches (CallRecordSink::logCalls): the lines
// at the head of the queue, as many as the round's time left is likely to hold
// by the cost of the last batch, at most those marked taken ahead. The call
// log writes each day of a batch in one durable commit, then the calls' rows of
// `Records` in one transaction with the lines' leaving the journal. A line due
// for another try, or one the last run had taken (it may be logged already),
// is taken alone, as TMVerificaTimer() takes every line.
//
// The interval is shared with the producers of intake work, which run on other
// threads (the SMTP server's connections): it is kept in an atomic, a producer
// only moves it from exactly Idle or Settling to Nudged (nudge()), and the value reaches the
// QTimer on the timer's own thread. Constructing the object installs nudge() as
// WorkQueues::nudgeIntake; the producers must be stopped before it is destroyed.
//
// An item whose intake failed for a passing cause (MessageIntake's Deferred)
// stays in its folder and is tried again after a pause that grows with every
// failed try (FirstRetryMs, doubled each time, at most MaxRetryMs); the folder
// scans pass over it until then. A file that could be neither removed nor moved
// aside is tried again the same way, and so is a call-accounting line whose
// rows the call log could not write: it stays in the journal, out of the queue,
// until its next try is due, and leaves the journal only once it is logged. The
// event log names each such failure and the pause. The schedule lives in memory:
// a restart tries everything at once.
//
// The first round of a start first completes the items whose store a stop
// interrupted after their files were gone (MessageIntake::finishInterrupted;
// tried again after the same growing pause when it fails).
//
// TMVerificaTimer() is one step and drain() one round; the QTimer only calls drain().
class IntakeTimer : public QObject
{
    Q_OBJECT
public:
    enum Interval : int {
        Fast = 0, // an item was handled and more of its kind may follow
        Nudged = 0, // a producer queued work while the timer idled
        Settling = 3000, // a leftover mail is still being written (MessageIntake::mailReady)
        Idle = 10000, // nothing found (also the design interval)
        MailsDone = 60000, // the last leftover mail was handled, no "Audio Records/"
        Stalled = 120000, // set at the start of every tick; stays on a missing file or an error
    };

    static constexpr qint64 FirstRetryMs = 5000;
    // The work of one round of drain().
    static constexpr qint64 BudgetMs = 20;
    // Queued call records marked taken ahead of their intake, in one write.
    static constexpr int MarkAhead = 64;
    static constexpr qint64 MaxRetryMs = 3600000;

    IntakeTimer(const AppPaths& paths, WorkQueues& queues, CallRecordSink& calls, MessageIntake& intake,
        QObject* parent = nullptr);
    ~IntakeTimer() override;

    // Starts TMVerifica with the current interval (the start-up calls it once the
    // SMTP server listens).
    void start();

    // One step (tests drive the intake step by step).
    void TMVerificaTimer();
    // One round of steps for about BudgetMs (the timer's handler).
    void drain();

    // Sets the interval to Nudged only when it is exactly Idle or Settling. Any thread.
    void nudge();

    // The interval in force (also from other threads).
    int interval() const { return m_interval.load(); }

    // Items waiting for another try, and the failed tries of `path` so far.
    int retriesPending() const { return int(m_retry.size() + m_callRetry.size()); }
    int failedTries(const QString& path) const { return m_retry.value(path).tries; }
    // The pause after the `tries`-th failed try.
    static qint64 retryPauseMs(int tries);

    QTimer TMVerifica;

private:
    void setInterval(int ms);
    void applyInterval();
    struct Retry
    {
        int tries = 0;
        qint64 dueMs = 0; // Clock tickMs
    };
    struct CallRetry
    {
        QString line; // as it was queued
        Retry retry;
        bool head = false; // just taken off the front of the queue
    };

    // One step: up to `callRecords` call records (one batch of the call log
    // with `batch`, else one line), else the others. Returns the
    // call-accounting lines it took.
    int step(int callRecords, bool batch);
    // Takes up to `most` lines off the head of the queue as one batch of the
    // call log; a line that could not be logged waits for its next try. Stops
    // at a line the last run had taken. Returns the lines taken off the queue.
    int logCallBatch(int most);
    // How many lines a batch may take in `msLeft` of the round.
    int callBatchSize(qint64 msLeft) const;
    // True when a call-accounting line is due for another try.
    bool callRetryDue() const;
    // The step's part after call records: a queued mail, else a leftover mail and a drop.
    void takeOthers();
    // True when a call-accounting line is queued or due for another try.
    bool callRecordDue() const;
    // Takes the next call-accounting line: one whose next try is due, else the
    // head of the queue. False when there is none.
    bool takeCallRecord(CallRetry& taken);
    // Takes `taken.line` into the call log, or schedules its next try.
    void logCallRecord(CallRetry taken);
    // Marks `taken.line` taken in the journal (`taken.head`: it is the head of
    // the queue). False when the mark could not be written: the line then waits
    // for its next try. `takenBefore`, when given, tells whether the last run
    // had taken it.
    bool markTaken(CallRetry& taken, bool* takenBefore = nullptr);
    // Counts a failed try of the call-accounting line `taken`, for the reason
    // of id `whyId`, and has it wait for its next try.
    void callRecordLater(CallRetry taken, const char* whyId);
    // Counts a failed try in `retry`, sets its next try and names it on the event log.
    static void failedTry(Retry& retry, const QString& what, const QString& why);

    // Settles the item of `path` after its intake: a Deferred one is scheduled
    // for another try; otherwise a file the intake left behind is moved aside.
    void settle(const QString& path, MessageIntake::Outcome outcome);
    // Schedules another try of `path`, with an event line giving `why`.
    void scheduleRetry(const QString& path, const QString& why);
    // Entries of `folder` but folders (links too, which the intake refuses) whose
    // name ends in `suffix` (any case), by name, without those whose next try is
    // not due yet.
    QStringList scan(const QString& folder, const QString& suffix) const;

    const AppPaths& m_paths;
    WorkQueues& m_queues;
    CallRecordSink& m_calls;
    MessageIntake& m_intake;
    std::atomic<int> m_interval{ Idle };
    bool m_inTick = false;
    bool m_interruptedFinished = false; // MessageIntake::finishInterrupted() done this start
    Retry m_interruptedRetry; // its next try, when it failed
    QHash<QString, Retry> m_retry; // items to be tried again, by path
    QList<CallRetry> m_callRetry; // call-accounting lines to be tried again, oldest first
    // What one call record cost in the last batch (the first batch of a start
    // takes one line).
    qint64 m_callCostUs = BudgetMs * 1000;
};
