#pragma once

#include "CallRecordJournal.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>

// The server's work lists, consumed from the front by the intake timer and the
// deletion timer. PendingMessages is filled from the SMTP server's connection
// threads, so it is only touched under `mutex`; the other lists live on the GUI
// thread. Producers of intake work call `nudgeIntake` after appending, which
// speeds the intake timer up when it idles.
//
// Call-accounting lines are journalled in the main database before they are
// queued (queueCallRecords) and leave the journal once the call log has them
// (callRecordDone), so a stop never loses one; restoreCallRecords puts the
// journalled lines back at the start. The intake marks a line taken
// (callRecordTaken) before it writes the line's rows; a line that was taken
// when the last run ended is in TakenCallRecords too, so the intake can check
// whether its rows were stored before it writes them again.
struct WorkQueues
{
    QMutex mutex; // guards PendingMessages
    QStringList PendingMessages; // received mail file names
    QStringList PendingCallRecords; // call-accounting lines (GUI thread)
    QStringList TakenCallRecords; // restored lines the last run had taken (GUI thread)
    QStringList MailboxesToClear; // mailbox numbers (GUI thread)

    // Set by the intake timer's owner; safe to call from any thread.
    std::function<void()> nudgeIntake;
    // The durable copy of PendingCallRecords; null keeps the lines in memory only.
    CallRecordJournal* callJournal = nullptr;

    // Journals `lines` in one write, then queues them. A line the journal could
    // not take is queued all the same (the failure is on the event log).
    void queueCallRecords(const QStringList& lines)
    {
        if (lines.isEmpty()) {
            return;
        }
        if (callJournal) {
            callJournal->append(lines);
        }
        PendingCallRecords.append(lines);
    }
    // The intake is about to take `line` (as it was queued) into the call log.
    // True when the last run had taken it already (the mark is used up).
    bool callRecordTaken(const QString& line)
    {
        if (callJournal) {
            callJournal->markTaken(line);
        }
        return TakenCallRecords.removeOne(line);
    }
    // The intake has taken `line` (as it was queued) into the call log.
    void callRecordDone(const QString& line)
    {
        if (callJournal) {
            callJournal->remove(line);
        }
    }
    // Replaces PendingCallRecords with the journalled lines (the start-up).
    void restoreCallRecords()
    {
        PendingCallRecords = callJournal ? callJournal->load() : QStringList();
        TakenCallRecords = callJournal ? callJournal->load(true) : QStringList();
    }

    void appendPendingMessage(const QString& fileName)
    {
        {
            QMutexLocker lock(&mutex);
            PendingMessages.append(fileName);
        }
        if (nudgeIntake) {
            nudgeIntake();
        }
    }
    // Takes the first pending message, or returns an empty text.
    QString takePendingMessage()
    {
        QMutexLocker lock(&mutex);
        return PendingMessages.isEmpty() ? QString() : PendingMessages.takeFirst();
    }
    void addMailboxToClear(const QString& mailbox)
    {
        if (!MailboxesToClear.contains(mailbox)) {
            MailboxesToClear.append(mailbox);
        }
    }
};
