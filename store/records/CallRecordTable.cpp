/*
 * Runs the statements for one call-record table. Every public method except exists first passes
 * the name through checkName, and each event-log line names the table through operation(). Writes
 * run inside DbWrite::run, with values bound by execBound in columns() order; reads use
 * Database::EngineStatement or QSqlQuery and report through readFailed. statementText keeps the
 * insert and update text per table name and per thread.
 */
#include "CallRecordTable.h"

#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

[[noreturn]] void readFailed(const QString& operation, const QString& message)
{
    // Reads run outside DbWrite::run, so the event-log line is written here before the throw.
    DbWrite::report(operation, message);
    throw DbError(operation, message, true);
}

// Runs `sql` with `values` bound in order. Throws DbError without logging
// (inside DbWrite::run). Returns the new rowid and, through `rows`, the rows
// changed.
qint64 execBound(
    QSqlDatabase& db, const QString& sql, const QVariantList& values, const QString& op, int* rows = nullptr)
{
    Database::EngineStatement q(db, sql);
    q.bind(values);
    if (!q.exec()) {
        throw DbError(op, q.error());
    }
    // Filled only after a successful exec; the returned rowid only means something after an
    // INSERT.
    if (rows) {
        *rows = q.changes();
    }
    return q.lastInsertId();
}

QString placeholders(int n)
{
    // One mark per bound value: 3 gives "?,?,?", and 0 gives an empty string.
    QStringList marks;
    for (int i = 0; i < n; ++i) {
        marks << QStringLiteral("?");
    }
    return marks.join(QLatin1Char(','));
}

} // namespace

CallRecordTable::CallRecordTable(const QString& connectionName, const QString& table, Kind kind)
    : m_connection(connectionName)
    , m_table(table)
    , m_kind(kind)
{
}

// A quote inside the name is not doubled; the methods here use it only after checkName has passed.
QString CallRecordTable::quotedName() const { return QLatin1Char('"') + m_table + QLatin1Char('"'); }

// Passing false returns the named connection without opening it, so it must already be open.
QSqlDatabase CallRecordTable::database() const { return QSqlDatabase::database(m_connection, false); }

bool CallRecordTable::isValidName(const QString& table)
{
    // Anchored, so "Rec_12345678" matches, "Rec_1234567" and "Rec_12345678x" do not, and "records"
    // fails its exact comparison.
    static const QRegularExpression dayName(QRegularExpression::anchoredPattern(QStringLiteral("Rec_[0-9]{8}")));
    return table == QLatin1String("Records") || table == QLatin1String("Temp") || dayName.match(table).hasMatch();
}

QString CallRecordTable::columnDefinitions()
{
    return QStringLiteral("C1 TEXT, C2 TEXT, C3 VARCHAR(15), C4 VARCHAR(25), C5 VARCHAR(10), C6 VARCHAR(15), "
                          "C7 VARCHAR(15), C8 VARCHAR(25), C9 VARCHAR(25), C10 VARCHAR(10), C11 INTEGER, "
                          "C12 VARCHAR(10), CNP VARCHAR(25)");
}

QString CallRecordTable::operation(const char* id) const { return EventTexts::text(id).arg(m_table); }

void CallRecordTable::checkName(const QString& op) const
{
    if (!isValidName(m_table)) {
        readFailed(op, EventTexts::text("ID0779"));
    }
}

// An invalid name yields false here instead of a DbError.
bool CallRecordTable::exists() const { return isValidName(m_table) && Database::tableExists(database(), m_table); }

void CallRecordTable::create() const
{
    const QString op = operation("ID0651");
    checkName(op);
    QSqlDatabase db = database();
    // The table and its indexes are created in one DbWrite::run, so they are kept or rolled back
    // together. A Memory table gets no extra index.
    DbWrite::run(db, op, [&]() {
        DbWrite::exec(
            db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quotedName(), columnDefinitions()), op);
        QList<QPair<QString, QString>> indexes;
        if (m_kind == Kind::Rolling) {
            indexes
                = { { QStringLiteral("CNP"), QStringLiteral("CNP") }, { QStringLiteral("C9"), QStringLiteral("C9") } };
        } else if (m_kind == Kind::Day) {
            // C3C10C2 finds a mailbox's untied recordings in a time window without
            // reading its calls there; C3C2 serves the latest calls up to a time.
            indexes = { { QStringLiteral("C3C2"), QStringLiteral("C3, C2") },
                { QStringLiteral("C9"), QStringLiteral("C9") },
                { QStringLiteral("C4C5C2"), QStringLiteral("C4, C5, C2") },
                { QStringLiteral("C3C10C2"), QStringLiteral("C3, C10, C2") } };
        }
        for (const auto& [suffix, cols] : indexes) {
            // The index name is the table name, "_" and the suffix, such as "Rec_12345678_C9", so
            // each day table has its own.
            DbWrite::exec(db,
                QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_%2\" ON %3 (%4)")
                    .arg(m_table, suffix, quotedName(), cols),
                op);
        }
    });
}

void CallRecordTable::drop() const
{
    const QString op = operation("ID0757");
    checkName(op);
    QSqlDatabase db = database();
    DbWrite::run(db, op, [&]() { DbWrite::exec(db, QStringLiteral("DROP TABLE IF EXISTS ") + quotedName(), op); });
}

qint64 CallRecordTable::count() const
{
    const QString op = operation("ID0758");
    checkName(op);
    Database::EngineStatement q(database(), QStringLiteral("SELECT count(*) FROM ") + quotedName());
    // count(*) always yields a row, so a failed next() means the statement failed.
    if (!q.next()) {
        readFailed(op, q.error());
    }
    return q.value(0).toLongLong();
}

qint64 CallRecordTable::append(const CallRecord& rec) const
{
    const QString op = operation("ID0759");
    checkName(op);
    QSqlDatabase db = database();
    qint64 rowId = 0;
    DbWrite::run(db, op, [&]() { rowId = execBound(db, statementText(Insert), rec.values(), op); });
    return rowId;
}

void CallRecordTable::update(const CallRecord& rec) const
{
    const QString op = operation("ID0760");
    checkName(op);
    QSqlDatabase db = database();
    DbWrite::run(db, op, [&]() {
        QVariantList values = rec.values();
        // The rowid goes last to meet the trailing "WHERE rowid=?" placeholder.
        values << rec.rowId;
        int changed = 0;
        execBound(db, statementText(Update), values, op, &changed);
        // A changed count of 0 means the row is gone; the throw inside run rolls the write back.
        if (changed != 1) {
            throw DbError(op, EventTexts::text("ID0593"));
        }
    });
}

QString CallRecordTable::statementText(Statement which) const
{
    // Written out once per table name: a day's log writes with them for every call.
    thread_local QHash<QString, QString> inserts;
    thread_local QHash<QString, QString> updates;
    // An empty text means not yet built, since a built statement is never empty. Every object with
    // the same table name shares the same text, such as "UPDATE \"Records\" SET C1=?,...,CNP=?
    // WHERE rowid=? ".
    QHash<QString, QString>& texts = which == Insert ? inserts : updates;
    QString& sql = texts[m_table];
    if (sql.isEmpty()) {
        const QStringList& columns = CallRecord::columns();
        if (which == Insert) {
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quotedName(), columns.join(QLatin1Char(',')), placeholders(int(columns.size())));
        } else {
            QStringList sets;
            for (const QString& c : columns) {
                sets << c + QStringLiteral("=?");
            }
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(quotedName(), sets.join(QLatin1Char(',')));
        }
    }
    return sql;
}

std::optional<CallRecord> CallRecordTable::findFirst(const QString& column, const QString& value) const
{
    const QString op = operation("ID0761");
    checkName(op);
    // The column is checked against columns() because it is pasted into the SQL unquoted; the
    // value itself is bound.
    if (!CallRecord::isColumn(column)) {
        readFailed(op, EventTexts::text("ID0780").arg(column));
    }
    Database::EngineStatement q(database(),
        QStringLiteral("SELECT rowid, * FROM %1 WHERE %2=? ORDER BY rowid LIMIT 1").arg(quotedName(), column));
    q.bind({ value });
    // Selecting rowid first gives the record its rowId. An error also ends next(), so failed()
    // tells an error apart from no match.
    const QList<CallRecord> rows = CallRecord::readAll(q);
    if (q.failed()) {
        readFailed(op, q.error());
    }
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.first();
}

QList<CallRecord> CallRecordTable::all() const
{
    const QString op = operation("ID0652");
    checkName(op);
    QSqlQuery q(database());
    // Forward-only, since the rows are read once in order.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(quotedName()))) {
        readFailed(op, DbWrite::engineMessage(q));
    }
    return CallRecord::readAll(q);
}
