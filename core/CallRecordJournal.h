#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSqlDatabase;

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
//
// Lines kept in a file at a stop (CallRecordSpill) come back through append()
// with the ids of the file's parts; table `PendingCallRecordFiles` records each
// id with its lines, so the part is taken once even when the file outlives the
// commit (a crash before its removal).
class CallRecordJournal
{
public:
    static constexpr const char* Table = "PendingCallRecords";
    static constexpr const char* FilesTable = "PendingCallRecordFiles";

    // The first `lines` lines of an append come from the kept file's part `id`.
    struct FilePart
    {
        QString id;
        qsizetype lines = 0;
    };

    explicit CallRecordJournal(const QString& connection);

    // Appends `lines` in one transaction. False (nothing written) on failure.
    bool append(const QStringList& lines);
    // As append(), where the first lines are the parts of the kept file in
    // order: a part whose id is recorded already is left out (its lines are
    // in); the others are appended and their ids recorded, in the same
    // transaction. `appended` receives the lines appended.
    bool append(const QStringList& lines, const QList<FilePart>& parts, QStringList* appended);
    // Forgets the recorded part ids (the file holds no part any more). False
    // when the delete failed.
    bool forgetFileParts();
    // How many part ids are recorded; -1 when the count fails.
    qint64 fileParts();
    // Removes the oldest row holding `line`. False when the delete failed.
    bool remove(const QString& line);
    // Removes, for each of `lines` in turn, the oldest row holding it, in one
    // write (a savepoint of a transaction open on the connection). False
    // (nothing removed) when a delete failed.
    bool remove(const QStringList& lines);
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
    // True when the tables, the column and the index are there already.
    static bool tablesInPlace(const QSqlDatabase& db);
    // Rows in `table` (quoted); -1 when the count fails.
    qint64 rows(const QString& table);
    // Runs `statement` (its %1 the table) on the oldest row holding `line`, in one write.
    bool writeOldest(const QString& statement, const QString& line, bool durable);
    // Runs `statement` (its %1 the table) once for each of `lines`, in one write.
    bool writeEach(const QString& statement, const QStringList& lines, bool durable);

    QString m_connection;
    bool m_tableReady = false;
};
