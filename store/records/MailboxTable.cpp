/*
 * Reads and writes the `Mailbox` table over a named connection that is looked up on every call.
 * Reads that fail go through readFailed, which reports and throws. Each write runs its statements
 * inside a lambda handed to DbWrite::run, which receives the operation text. Values are bound
 * positionally, so each bind order must match its statement's column order.
 */
#include "MailboxTable.h"

#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"
#include "RecordStore.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Reports first and then throws, so the caller gets DbError with the same operation and message
// that was written.
[[noreturn]] void readFailed(const QString& operation, const QString& message)
{
    DbWrite::report(operation, message);
    throw DbError(operation, message, true);
}

// The order must match InsertSql's column list; rowid is not bound, so the engine assigns it.
void bindAll(QSqlQuery& q, const Mailbox& m)
{
    for (const QVariant& v : QVariantList{ m.C0, m.C1, m.C1n, m.C2, m.C3, m.C4, m.C5, m.C6, m.C7, m.CNP }) {
        q.addBindValue(v);
    }
}

const QString InsertSql = QStringLiteral("INSERT INTO \"Mailbox\" (C0, C1, C1n, C2, C3, C4, C5, C6, C7, CNP) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

} // namespace

MailboxTable::MailboxTable(const QString& connectionName)
    : m_connection(connectionName)
{
}

// `false` looks up the existing connection without opening it.
QSqlDatabase MailboxTable::database() const { return QSqlDatabase::database(m_connection, false); }

// Examples: " 12" fails the trim check and "12|13" fails the separator check before
// RecordStore::isSafeMailbox is asked.
bool MailboxTable::isValidNumber(const QString& number)
{
    return !number.isEmpty() && !number.contains(QLatin1Char('|')) && number.trimmed() == number
        && RecordStore::isSafeMailbox(number);
}

std::optional<Mailbox> MailboxTable::find(const QString& number) const
{
    Database::EngineStatement q(database(),
        QStringLiteral("SELECT rowid, C0, C1, C1n, C2, C3, C4, C5, C6, C7, CNP FROM \"Mailbox\" "
                       "WHERE C1=? ORDER BY rowid LIMIT 1"));
    q.bind({ number });
    // No row means either no match or a failed read; failed() tells them apart, so an error is
    // never taken for "no mailbox".
    if (!q.next()) {
        if (q.failed()) {
            readFailed(EventTexts::text("ID0762").arg(number), q.error());
        }
        return std::nullopt;
    }
    Mailbox m;
    // Indexes follow the SELECT list, where rowid is 0 and C0 is 1.
    m.rowId = q.value(0).toLongLong();
    m.C0 = q.value(1).toString();
    m.C1 = q.value(2).toString();
    m.C1n = q.value(3).toString();
    m.C2 = q.value(4).toInt();
    m.C3 = q.value(5).toDouble();
    m.C4 = q.value(6).toInt();
    m.C5 = q.value(7).toDouble();
    m.C6 = q.value(8).toString();
    m.C7 = q.value(9).toString();
    m.CNP = q.value(10).toString();
    return m;
}

QList<Mailbox> MailboxTable::rows(const QString& column, bool descending) const
{
    const QString op = EventTexts::text("ID0652").arg(QStringLiteral("Mailbox"));
    // ORDER BY cannot take a bound value, so only a name from the fixed list reaches the SQL; any
    // other text falls back to "C1". rowid breaks ties so equal keys keep stored order.
    const QString order = Mailbox::columns().contains(column) ? column : QStringLiteral("C1");
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT rowid, * FROM \"Mailbox\" ORDER BY %1 %2, rowid")
                    .arg(order, descending ? QStringLiteral("DESC") : QStringLiteral("ASC")))) {
        readFailed(op, DbWrite::engineMessage(q));
    }
    QList<Mailbox> out;
    while (q.next()) {
        out << Mailbox::fromSqlRecord(q.record());
    }
    return out;
}

qint64 MailboxTable::insert(const Mailbox& m) const
{
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0759").arg(QStringLiteral("Mailbox"));
    qint64 rowId = 0;
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(q, InsertSql, op);
        bindAll(q, m);
        DbWrite::exec(q, op);
        // Read inside the lambda, while `q` still holds the finished insert.
        rowId = q.lastInsertId().toLongLong();
    });
    return rowId;
}

void MailboxTable::insertAll(const QList<Mailbox>& rows) const
{
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0763").arg(QStringLiteral("Mailbox"));
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        // Prepared once and rebound for each row; an exception from any exec leaves the loop, so
        // later rows are not written.
        DbWrite::prepare(q, InsertSql, op);
        for (const Mailbox& m : rows) {
            bindAll(q, m);
            DbWrite::exec(q, op);
        }
    });
}

void MailboxTable::updateFields(const Mailbox& m) const
{
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0764").arg(m.C1);
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(
            q, QStringLiteral("UPDATE \"Mailbox\" SET C0=?, C1=?, C1n=?, C2=?, C3=?, C6=?, C7=? WHERE rowid=?"), op);
        // The bind order matches the SET list, with rowid last for the WHERE.
        for (const QVariant& v : QVariantList{ m.C0, m.C1, m.C1n, m.C2, m.C3, m.C6, m.C7, m.rowId }) {
            q.addBindValue(v);
        }
        DbWrite::exec(q, op);
        // Zero rows means the row was deleted meanwhile; throwing inside the lambda lets
        // DbWrite::run see the failure.
        if (q.numRowsAffected() != 1) {
            throw DbError(op, EventTexts::text("ID0593"));
        }
    });
}

bool MailboxTable::remove(qint64 rowId) const
{
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0765").arg(QStringLiteral("Mailbox"));
    bool removed = false;
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(q, QStringLiteral("DELETE FROM \"Mailbox\" WHERE rowid=?"), op);
        q.addBindValue(rowId);
        DbWrite::exec(q, op);
        // Zero affected rows means the rowid was already gone.
        removed = q.numRowsAffected() > 0;
    });
    return removed;
}
