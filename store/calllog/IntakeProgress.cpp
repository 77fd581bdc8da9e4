/*
 * Keeps one row per intake item key in a table on the named connection; ensureTable creates it on
 * the first call of any method. Writes go through DbWrite::run, with an operation text naming the
 * table. find maps UpdatePath, Legs and Counted back to Entry flags and hands the whole record to
 * CallRecord::fromSqlRecord, while insert binds CallRecord's columns by name in columns() order.
 */
#include "IntakeProgress.h"

#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The name is a constant, so it is spliced into the statement text rather than bound.
QString quotedTable() { return QLatin1Char('"') + QLatin1String(IntakeProgress::Table) + QLatin1Char('"'); }

// Serves find and keys, which read outside DbWrite::run.
[[noreturn]] void readFailed(const QSqlQuery& q, const QString& op)
{
    const QString message = DbWrite::engineMessage(q);
    DbWrite::report(op, message);
    throw DbError(op, message, true);
}

} // namespace

IntakeProgress::IntakeProgress(const QString& connection)
    : m_connection(connection)
{
}

void IntakeProgress::ensureTable()
{
    // The flag is set only after the CREATE returns, so if it throws, the next call tries again.
    if (m_tableReady) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0651").arg(QLatin1String(Table));
    DbWrite::run(db, op, [&]() {
        // insert names every CallRecord column, so each must appear in this list.
        DbWrite::exec(db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Key TEXT PRIMARY KEY, UpdatePath INTEGER, Legs TEXT, "
                           "Counted INTEGER, C1 TEXT, C2 TEXT, C3 TEXT, C4 TEXT, C5 TEXT, C6 TEXT, C7 TEXT, "
                           "C8 TEXT, C9 TEXT, C10 TEXT, C11 INTEGER, C12 TEXT, CNP TEXT)")
                .arg(quotedTable()),
            op);
    });
    m_tableReady = true;
}

std::optional<IntakeProgress::Entry> IntakeProgress::find(const QString& key)
{
    ensureTable();
    const QString op = EventTexts::text("ID0652").arg(QLatin1String(Table));
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT * FROM %1 WHERE Key=?").arg(quotedTable()))) {
        readFailed(q, op);
    }
    q.addBindValue(key);
    if (!q.exec()) {
        readFailed(q, op);
    }
    if (!q.next()) {
        return std::nullopt;
    }
    Entry e;
    // Any non-zero value reads as true, matching the 1/0 that insert writes.
    e.update = q.value(QStringLiteral("UpdatePath")).toInt() != 0;
    e.legs = q.value(QStringLiteral("Legs")).toString();
    e.counted = q.value(QStringLiteral("Counted")).toInt() != 0;
    e.row = CallRecord::fromSqlRecord(q.record());
    return e;
}

QStringList IntakeProgress::keys()
{
    ensureTable();
    const QString op = EventTexts::text("ID0652").arg(QLatin1String(Table));
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT Key FROM %1 ORDER BY rowid").arg(quotedTable()))) {
        readFailed(q, op);
    }
    QStringList keys;
    while (q.next()) {
        keys << q.value(0).toString();
    }
    return keys;
}

void IntakeProgress::insert(const QString& key, const Entry& entry)
{
    ensureTable();
    // One commit on the disk per item: the day files' writes it guards follow it.
    const Database::ConnectionMode durable(m_connection, -1, true);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0653").arg(QLatin1String(Table));
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        // One placeholder per CallRecord column, built from the same columns() list, so binding is
        // positional and entry.row.values() must follow that order.
        DbWrite::prepare(q,
            QStringLiteral("INSERT INTO %1 (Key, UpdatePath, Legs, Counted, %2) VALUES (?, ?, ?, ?, %3)")
                .arg(quotedTable(), CallRecord::columns().join(QLatin1Char(',')),
                    QStringList(CallRecord::columns().size(), QStringLiteral("?")).join(QLatin1Char(','))),
            op);
        q.addBindValue(key);
        q.addBindValue(entry.update ? 1 : 0);
        q.addBindValue(entry.legs);
        q.addBindValue(entry.counted ? 1 : 0);
        for (const QVariant& v : entry.row.values()) {
            q.addBindValue(v);
        }
        DbWrite::exec(q, op);
    });
}

void IntakeProgress::markCounted(const QString& key)
{
    ensureTable();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0653").arg(QLatin1String(Table));
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        // A key with no row updates nothing and raises no error.
        DbWrite::prepare(q, QStringLiteral("UPDATE %1 SET Counted=1 WHERE Key=?").arg(quotedTable()), op);
        q.addBindValue(key);
        DbWrite::exec(q, op);
    });
}

void IntakeProgress::remove(const QString& key)
{
    // ensureTable sits inside the try too, so even a failed table creation leaves remove silent.
    try {
        ensureTable();
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        const QString op = EventTexts::text("ID0653").arg(QLatin1String(Table));
        DbWrite::run(db, op, [&]() {
            QSqlQuery q(db);
            DbWrite::prepare(q, QStringLiteral("DELETE FROM %1 WHERE Key=?").arg(quotedTable()), op);
            q.addBindValue(key);
            DbWrite::exec(q, op);
        });
    } catch (...) {
        // on the event log; a row left behind only remembers a finished item
    }
}
