#pragma once

#include <QString>
#include <QStringList>

// The durable copy of the queued call-accounting lines: table
// `PendingCallRecords` of the main database, one row per line in arrival order.
// A producer journals the lines of one read in one transaction before it queues
// them in memory; the intake removes a line's row once the line is taken into
// the call log; the start-up loads what is left ahead of anything new. So a
// stop, a crash or a kill between arrival and intake loses no record. The
// intake marks a line's row taken before it writes the line's rows, so a start
// after a kill in between knows which line may already be in the call log.
//
// Appends and taken marks commit with synchronous=FULL (on disk when they
// return). Every write waits at most Database::ShortBusyTimeoutMs for a lock held
// elsewhere: the caller keeps what failed and tries again later. Failures are on
// the event log (DbWrite) and reported by the results; the journal never throws. Thread of the main connection only
// (the GUI thread).
class CallRecordJournal
{
public:
    static constexpr const char* Table = "PendingCallRecords";

    explicit CallRecordJournal(const QString& connection);

    // Appends `lines` in one transaction. False (nothing written) on failure.
    bool append(const QStringList& lines);
    // Removes the oldest row holding `line`. False when the delete failed.
    bool remove(const QString& line);
    // Marks the oldest row holding `line` taken. False when the update failed.
    bool markTaken(const QString& line);
    // Marks, for each of `lines` in turn, the oldest row holding it that is not
    // marked yet, all in one durable write. False (nothing marked) on failure.
    bool markTaken(const QStringList& lines);
    // Every journalled line (only those marked taken with `takenOnly`), oldest
    // first; empty when there is none or the read failed.
    QStringList load(bool takenOnly = false);
    // Rows in the journal; -1 when the count fails.
    qint64 count();

private:
    bool ensureTable();
    // Runs `statement` (its %1 the table) on the oldest row holding `line`, in one write.
    bool writeOldest(const QString& statement, const QString& line, bool durable);
    // Runs `statement` (its %1 the table) once for each of `lines`, in one write.
    bool writeEach(const QString& statement, const QStringList& lines, bool durable);

    QString m_connection;
    bool m_tableReady = false;
};
