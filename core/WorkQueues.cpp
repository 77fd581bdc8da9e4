#include "WorkQueues.h"

#include "Clock.h"
#include "EventLog.h"

#include <QThread>

#include <algorithm>

bool WorkQueues::journalCallRecords(const QStringList& lines)
{
    if (lines.isEmpty() && UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!callJournal) {
        PendingCallRecords.append(lines);
        return true;
    }
    // Lines still waiting go first, so the order of arrival holds.
    const QStringList all = UnjournalledCallRecords + lines;
    if (!callJournal->append(all)) {
        if (!UnjournalledCallRecords.isEmpty()) {
            journalFailed();
        }
        return false;
    }
    if (!UnjournalledCallRecords.isEmpty()) {
        EventLog::instance().Evenimente(QStringLiteral("%1 call records journalled after an earlier failed try")
                                            .arg(UnjournalledCallRecords.size()));
    }
    UnjournalledCallRecords.clear();
    m_journalTries = 0;
    PendingCallRecords.append(all);
    return true;
}

bool WorkQueues::queueCallRecords(const QStringList& lines)
{
    if (journalCallRecords(lines)) {
        return true;
    }
    const bool firstFailure = UnjournalledCallRecords.isEmpty();
    UnjournalledCallRecords.append(lines);
    if (firstFailure) {
        journalFailed();
    }
    return false;
}

void WorkQueues::journalFailed()
{
    m_journalTries += 1;
    qint64 pause = FirstJournalRetryMs;
    for (int i = 1; i < m_journalTries && pause < MaxJournalRetryMs; ++i) {
        pause *= 2;
    }
    pause = std::min(pause, MaxJournalRetryMs);
    m_journalDueMs = Clock::instance().tickMs() + pause;
    EventLog::instance().Evenimente(
        QStringLiteral("%1 call records could not be journalled; they stay in memory, try %2 in %3 ms")
            .arg(UnjournalledCallRecords.size())
            .arg(m_journalTries + 1)
            .arg(pause));
}

bool WorkQueues::retryJournal(bool now)
{
    if (UnjournalledCallRecords.isEmpty()) {
        return true;
    }
    if (!now && Clock::instance().tickMs() < m_journalDueMs) {
        return false;
    }
    return journalCallRecords({});
}

bool WorkQueues::journalBeforeClose(int budgetMs)
{
    const qint64 deadline = Clock::instance().tickMs() + budgetMs;
    while (!UnjournalledCallRecords.isEmpty()) {
        if (callJournal && callJournal->append(UnjournalledCallRecords)) {
            PendingCallRecords.append(UnjournalledCallRecords);
            UnjournalledCallRecords.clear();
            break;
        }
        if (!callJournal || Clock::instance().tickMs() >= deadline) {
            for (const QString& line : std::as_const(UnjournalledCallRecords)) {
                EventLog::instance().Evenimente(
                    QStringLiteral("Call record lost at the close, it could not be journalled: ") + line.trimmed());
            }
            UnjournalledCallRecords.clear();
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}
