/*
 * Keeps queued call-accounting lines in two tables of the SQLite database on a named connection.
 * One table holds a row per line, with an Id that grows in arrival order and a Taken flag; the
 * other records file part ids. Every method first calls ensureTable(), which reads to check
 * whether the schema is complete, writes it only when it is not, and remembers success for the
 * object's life. Writes run inside DbWrite::run with a short busy timeout, and any exception
 * becomes false. Removals and taken marks pick the row with the smallest Id holding the line, so
 * duplicates are handled one row per listed entry, oldest first.
 */
#include "CallRecordJournal.h"

#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Table names go into the SQL double-quoted as identifiers.
QString quotedTable() { return QLatin1Char('"') + QLatin1String(CallRecordJournal::Table) + QLatin1Char('"'); }
QString quotedFilesTable()
{
    return QLatin1Char('"') + QLatin1String(CallRecordJournal::FilesTable) + QLatin1Char('"');
}

} // namespace

CallRecordJournal::CallRecordJournal(const QString& connection)
    : m_connection(connection)
{
}

bool CallRecordJournal::tablesInPlace(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A LIMIT 0 select returns no rows and fails only when the table or a named column is missing.
    if (!q.exec(QStringLiteral("SELECT Id, Line, Taken FROM %1 LIMIT 0").arg(quotedTable()))
        || !q.exec(QStringLiteral("SELECT Id FROM %1 LIMIT 0").arg(quotedFilesTable()))) {
        return false;
    }
    // The result set is finished before the same query object is prepared again.
    q.finish();
    if (!q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"))) {
        return false;
    }
    // The index name is Table followed by _Line, the one ensureTable() creates.
    q.addBindValue(QLatin1String(Table) + QStringLiteral("_Line"));
    return q.exec() && q.next();
}

bool CallRecordJournal::ensureTable()
{
    // Only success is remembered, so after a failure the next call tries again.
    if (m_tableReady) {
        return true;
    }
    const Database::ConnectionMode mode(m_connection, Database::ShortBusyTimeoutMs);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (tablesInPlace(db)) {
        // Nothing to write: a start while another program holds the lock still reads the journal.
        m_tableReady = true;
        return true;
    }
    const QString op = EventTexts::text("ID0651").arg(QLatin1String(Table));
    try {
        DbWrite::run(db, op, [&]() {
            DbWrite::exec(db,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Id INTEGER PRIMARY KEY AUTOINCREMENT, Line TEXT, "
                               "Taken INTEGER NOT NULL DEFAULT 0)")
                    .arg(quotedTable()),
                op);
            // A journal written before lines were marked taken gains the column.
            QSqlQuery probe(db);
            // This probe fails only when Taken is missing, so the ALTER runs once per database.
            if (!probe.exec(QStringLiteral("SELECT Taken FROM %1 LIMIT 0").arg(quotedTable()))) {
                DbWrite::exec(db,
                    QStringLiteral("ALTER TABLE %1 ADD COLUMN Taken INTEGER NOT NULL DEFAULT 0").arg(quotedTable()),
                    op);
            }
            probe.finish();
            // A line is found by its text: without this, marking or removing one
            // read the whole journal, and a backlog of n lines cost n x n.
            DbWrite::exec(db,
                QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_Line\" ON %2 (Line, Id)")
                    .arg(QLatin1String(Table), quotedTable()),
                op);
            // Id is the primary key, so a part id can be recorded only once.
            DbWrite::exec(
                db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Id TEXT PRIMARY KEY)").arg(quotedFilesTable()), op);
        });
        m_tableReady = true;
    } catch (...) {
        // on the event log
    }
    // Still false when DbWrite::run threw.
    return m_tableReady;
}

bool CallRecordJournal::append(const QStringList& lines)
{
    // A journalled line must outlive a power cut; a lock held elsewhere makes
    // the write fail soon, and the caller tries again later.
    return writeEach(QStringLiteral("INSERT INTO %1 (Line) VALUES (?)"), lines, true);
}

bool CallRecordJournal::append(const QStringList& lines, const QList<FilePart>& parts, QStringList* appended)
{
    if (parts.isEmpty()) {
        if (!append(lines)) {
            return false;
        }
        *appended = lines;
        return true;
    }
    if (!ensureTable()) {
        return false;
    }
    const Database::ConnectionMode mode(m_connection, Database::ShortBusyTimeoutMs, true);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0669");
    QStringList written;
    try {
        DbWrite::run(db, op, [&]() {
            // Cleared at the lambda's start so the list holds only the lines inserted by this run
            // of it.
            written.clear();
            Database::EngineStatement known(
                db, QStringLiteral("SELECT 1 FROM %1 WHERE Id = ?").arg(quotedFilesTable()));
            Database::EngineStatement record(
                db, QStringLiteral("INSERT INTO %1 (Id) VALUES (?)").arg(quotedFilesTable()));
            Database::EngineStatement insert(db, QStringLiteral("INSERT INTO %1 (Line) VALUES (?)").arg(quotedTable()));
            // A false result with failed() set is an engine error: it throws DbError and ends the
            // write. A false result without one, as when no row matches, is simply returned.
            const auto check = [&](Database::EngineStatement& q, bool ok) {
                if (!ok && q.failed()) {
                    throw DbError(op, q.error());
                }
                return ok;
            };
            qsizetype at = 0;
            for (const FilePart& part : parts) {
                // A part claiming more lines than remain gets only the rest.
                const qsizetype count = std::min(part.lines, lines.size() - at);
                known.bind({ part.id });
                const bool taken = check(known, known.next());
                if (!taken) {
                    record.bind({ part.id });
                    check(record, record.exec());
                    written += lines.mid(at, count);
                }
                at += count;
            }
            // Lines past every part are new ones and are always appended.
            written += lines.mid(at);
            for (const QString& line : std::as_const(written)) {
                insert.bind({ line });
                check(insert, insert.exec());
            }
        });
    } catch (...) {
        return false;
    }
    *appended = written;
    return true;
}

bool CallRecordJournal::forgetFileParts()
{
    if (!ensureTable()) {
        return false;
    }
    const Database::ConnectionMode mode(m_connection, Database::ShortBusyTimeoutMs);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0670");
    try {
        DbWrite::run(
            db, op, [&]() { DbWrite::exec(db, QStringLiteral("DELETE FROM %1").arg(quotedFilesTable()), op); });
        return true;
    } catch (...) {
        return false; // on the event log; the ids left are never used again
    }
}

qint64 CallRecordJournal::fileParts() { return rows(quotedFilesTable()); }

bool CallRecordJournal::remove(const QString& line) { return remove(QStringList{ line }); }

// Each entry deletes the oldest row with that text, so [x, x] removes the two oldest x rows in
// turn. An entry with no matching row deletes nothing.
bool CallRecordJournal::remove(const QStringList& lines)
{
    // Not synced on its own: a removal lost to a power cut brings back a line
    // marked taken, which the intake checks against the call log. The next
    // durable commit syncs it with everything before it.
    return writeEach(QStringLiteral("DELETE FROM %1 WHERE Id = (SELECT MIN(Id) FROM %1 WHERE Line = ?)"), lines, false);
}

// This form matches the oldest row whatever its Taken flag, so calling it twice with one text
// marks the same row.
bool CallRecordJournal::markTaken(const QString& line)
{
    // Durable before the line's rows are written, so a start after a power cut
    // knows the line may be in the call log.
    return writeOldest(
        QStringLiteral("UPDATE %1 SET Taken = 1 WHERE Id = (SELECT MIN(Id) FROM %1 WHERE Line = ?)"), line, true);
}

bool CallRecordJournal::markTaken(const QStringList& lines)
{
    // Taken = 0 in the subquery makes repeated texts mark different rows: [x, x] marks the two
    // oldest unmarked x rows.
    return writeEach(
        QStringLiteral("UPDATE %1 SET Taken = 1 WHERE Id = (SELECT MIN(Id) FROM %1 WHERE Line = ? AND Taken = 0)"),
        lines, true);
}

bool CallRecordJournal::writeOldest(const QString& statement, const QString& line, bool durable)
{
    return writeEach(statement, { line }, durable);
}

bool CallRecordJournal::writeEach(const QString& statement, const QStringList& lines, bool durable)
{
    // An empty list returns true at once, without touching the database.
    if (lines.isEmpty()) {
        return true;
    }
    if (!ensureTable()) {
        return false;
    }
    const Database::ConnectionMode mode(m_connection, Database::ShortBusyTimeoutMs, durable);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0669");
    try {
        DbWrite::run(db, op, [&]() {
            // One prepared statement is rebound for each line; a failed execution throws, and the
            // whole call returns false.
            Database::EngineStatement q(db, statement.arg(quotedTable()));
            for (const QString& line : lines) {
                q.bind({ line });
                if (!q.exec()) {
                    throw DbError(op, q.error());
                }
            }
        });
        return true;
    } catch (...) {
        return false;
    }
}

QStringList CallRecordJournal::load(bool takenOnly)
{
    QStringList lines;
    if (!ensureTable()) {
        return lines;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    const QString where = takenOnly ? QStringLiteral(" WHERE Taken <> 0") : QString();
    // ORDER BY Id returns the lines in the order they were appended.
    if (!q.exec(QStringLiteral("SELECT Line FROM %1%2 ORDER BY Id").arg(quotedTable(), where))) {
        DbWrite::report(EventTexts::text("ID0652").arg(QLatin1String(Table)), DbWrite::engineMessage(q));
        return lines;
    }
    while (q.next()) {
        lines << q.value(0).toString();
    }
    return lines;
}

qint64 CallRecordJournal::count() { return rows(quotedTable()); }

qint64 CallRecordJournal::rows(const QString& table)
{
    if (!ensureTable()) {
        // -1 covers both a schema that cannot be made and a failed count.
        return -1;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) || !q.next()) {
        return -1;
    }
    return q.value(0).toLongLong();
}
