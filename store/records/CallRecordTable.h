#pragma once

#include "CallRecord.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

// One table of the call-record layout on an open connection: `Records` of the
// main database, a day table "Rec_" + yyyyMMdd, or the in-memory `Temp`.
//
// Only those three name forms are accepted (anything else makes every call fail),
// so a table name never carries outside text into SQL; values are always bound.
// Writes follow DbWrite's policy: one transaction each (a savepoint inside an open
// one), rolled back on failure, one event-log line, DbError to the caller. Reads
// that fail write one event-log line and throw DbError as well.
//
// The extra indexes (CNP and C9 on `Records`; C3+C2, C9, C4+C5+C2 and C3+C10+C2
// on day tables) only speed up lookups. Queries that rely on the stored order of rows
// must say ORDER BY rowid, as every query here does.
class CallRecordTable
{
public:
    enum class Kind { Rolling, Day, Memory };

    CallRecordTable(const QString& connectionName, const QString& table, Kind kind);

    QString connectionName() const { return m_connection; }
    QString table() const { return m_table; }
    Kind kind() const { return m_kind; }
    // The table name between double quotes, for statements.
    QString quotedName() const;
    QSqlDatabase database() const;

    // "Records", "Temp", or "Rec_" followed by eight digits.
    static bool isValidName(const QString& table);
    // The column list of the layout, for CREATE TABLE.
    static QString columnDefinitions();

    bool exists() const;
    // Creates the table and its indexes, each when missing (an existing table
    // gains the indexes it lacks; its rows are left alone).
    void create() const;
    void drop() const;
    qint64 count() const;

    // Appends one row (rec.rowId is ignored); returns the new row's rowid.
    qint64 append(const CallRecord& rec) const;
    // Rewrites the 13 columns of row rec.rowId; throws DbError when that row is gone.
    void update(const CallRecord& rec) const;
    // The first row, in stored order, whose column equals value; nullopt when none.
    std::optional<CallRecord> findFirst(const QString& column, const QString& value) const;
    // Every row in stored order.
    QList<CallRecord> all() const;

private:
    enum Statement { Insert, Update };
    // The text of the table's row insert or row update.
    QString statementText(Statement which) const;
    void checkName(const QString& operation) const;
    // The name of an operation on this table for the event log: the text of `id`
    // in the language in force, the table's name for its marker.
    QString operation(const char* id) const;

    QString m_connection;
    QString m_table;
    Kind m_kind;
};
