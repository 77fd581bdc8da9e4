#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>

struct AppPaths;
struct WorkQueues;
class CallRecordSink;
class MessageIntake;

// The intake timer: each tick takes one queued call-accounting line, else one
// queued received mail, else one leftover "*.msg" file and, in the same tick,
// one recorder drop "*.inf" (the first that has settled; see
// MessageIntake::dropReady), then sets its own interval — fast while work
// remains, slow when idle. The folder scans match the extension in any case.
//
// The interval is shared with the producers of intake work, which run on other
// threads (the SMTP server's connections): it is kept in an atomic, a producer
// only moves it from exactly Idle to Nudged (nudge()), and the value reaches the
// QTimer on the timer's own thread. Constructing the object installs nudge() as
// WorkQueues::nudgeIntake; the producers must be stopped before it is destroyed.
//
// TMVerificaTimer() is the handler of one tick; the QTimer only calls it.
class IntakeTimer : public QObject
{
    Q_OBJECT
public:
    enum Interval : int {
        Fast = 100, // an item was handled and more of its kind may follow
        Nudged = 1000, // a producer queued work while the timer idled
        Idle = 10000, // nothing found (also the design interval)
        MailsDone = 60000, // the last leftover mail was handled, no "Audio Records/"
        Stalled = 120000, // set at the start of every tick; stays on a missing file or an error
    };

    IntakeTimer(const AppPaths& paths, WorkQueues& queues, CallRecordSink& calls, MessageIntake& intake,
        QObject* parent = nullptr);
    ~IntakeTimer() override;

    // Starts TMVerifica with the current interval (the start-up calls it once the
    // SMTP server listens).
    void start();

    // One tick.
    void TMVerificaTimer();

    // Sets the interval to Nudged only when it is exactly Idle. Any thread.
    void nudge();

    // The interval in force (also from other threads).
    int interval() const { return m_interval.load(); }

    QTimer TMVerifica;

private:
    void setInterval(int ms);
    void applyInterval();
    // Settles an item whose file the intake left behind: moved aside, or
    // remembered so the scan passes over it.
    void settleLeftover(const QString& path);
    // Regular files of `folder` whose name ends in `suffix` (any case), by name.
    QStringList scan(const QString& folder, const QString& suffix) const;

    const AppPaths& m_paths;
    WorkQueues& m_queues;
    CallRecordSink& m_calls;
    MessageIntake& m_intake;
    std::atomic<int> m_interval{ Idle };
    bool m_inTick = false;
    QSet<QString> m_stuck; // paths that could be neither deleted nor moved aside
};
