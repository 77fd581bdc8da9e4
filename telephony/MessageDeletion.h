#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class RuntimeOptions;
class TelephonyControl;
struct RuntimeGlobals;
struct WorkQueues;

// Deleting a mailbox's messages on the exchange's voice mail: the voice line
// (DialLineIndex) dials the voice mail's administration menu with the dial
// sequence, and a call still up after "Delay delete" seconds counts as success:
// the mailbox's counters are reset and it leaves MailboxesToClear. A call that
// goes IDLE or BUSY before that (dialLineStateChanged) stops TMFormeaza: it
// counts as failed and the mailbox stays queued for the next minute tick.
//
// The minute tick (TMVerificaMesajeTimer) queues every admitted mailbox once in
// the daily window when "Automatic delete" is on, then dials the first queued
// mailbox. A deletion call under way is left alone: neither the tick nor the
// mailbox dialog's command starts another while TMFormeaza runs.
//
// A reset of the counters that fails on the database (another program's lock)
// is tried again at each minute tick until it is written.
//
// The options are read at the moment of use. The mailbox table is reached
// through the two functions set by the owner (unset: that step does nothing).
// Errors are caught; nothing is reported. GUI thread only.
class MessageDeletion : public QObject
{
    Q_OBJECT
public:
    static constexpr int FallbackDelayMs = 20000;

    MessageDeletion(TelephonyControl& control, RuntimeGlobals& globals, RuntimeOptions& options, WorkQueues& queues,
        QObject* parent = nullptr);

    // Every mailbox number of table `Mailbox` ordered by number; may throw.
    std::function<QStringList()> mailboxNumbers;
    // Sets the message count and used space of a mailbox to 0; false when there is
    // no such mailbox, a throw when the database could not be written.
    std::function<bool(const QString& mailbox)> resetCounters;

    void TMVerificaMesajeTimer();
    // Starts a deletion call for mailbox `sm` (also the mailbox dialog's command).
    void Stergemesaje(const QString& sm);
    void TMFormeazaTimer();
    // The voice line's state changed (from the CTI lines): IDLE or BUSY stops a running TMFormeaza.
    void dialLineStateChanged(const QString& state);

    // Access code, administrator mailbox, administrator menu, maintenance menu,
    // the mailbox and the delete code, joined by ",".
    static QString dialSequence(const RuntimeOptions& options, const QString& mailbox);
    // "Delay delete" in ms; 20 s for a value below 1.
    static int delayMs(int delaySeconds);

    bool deletionUnderWay() const { return TMFormeaza.isActive(); }

    QTimer TMFormeaza;

signals:
    // A mailbox's counters were reset: the mailbox dialog's list refreshes when open.
    void mailboxListChanged();

private:
    void queueDailyWindow();
    void retryCounterResets();
    qsizetype queuedIndex(const QString& mailbox) const;

    TelephonyControl& m_control;
    RuntimeGlobals& m_globals;
    RuntimeOptions& m_options;
    WorkQueues& m_queues;
    QStringList m_countersToReset; // cleared on the exchange, counters not yet written
};
