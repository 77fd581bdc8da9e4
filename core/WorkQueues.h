#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>

// The server's work lists, consumed from the front by the intake timer and the
// deletion timer. PendingMessages is filled from the SMTP server's connection
// threads, so it is only touched under `mutex`; the other lists live on the GUI
// thread. Producers of intake work call `nudgeIntake` after appending, which
// speeds the intake timer up when it idles.
struct WorkQueues
{
    QMutex mutex;                  // guards PendingMessages
    QStringList PendingMessages;   // received mail file names
    QStringList PendingCallRecords; // call-accounting lines (GUI thread)
    QStringList MailboxesToClear;  // mailbox numbers (GUI thread)

    // Set by the intake timer's owner; safe to call from any thread.
    std::function<void()> nudgeIntake;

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
