/*
 * Stores typed settings in table Parameters, with one row per key in cxn and one column per type:
 * text, integer, real, a 0/1 boolean, date, time and date-time as formatted text, and memo. Every
 * getter goes through read(), which finds the key's first row by rowid, compares keys in upper
 * case, and leaves the caller's default in force when the read fails or no row exists. Every
 * setter goes through write(), which updates that row or inserts one inside a transaction and logs
 * any failure. The ReadOnly flavour refuses all writes and never creates the table.
 */
#include "SettingsStore.h"

#include "EventLog.h"
#include "EventTexts.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QString TimeFormat = QStringLiteral("hh:mm:ss");
const QString DateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Column numbers are used without padding: 3 gives "cx3".
QString columnName(int column) { return QStringLiteral("cx%1").arg(column); }

// A null key would bind as SQL NULL, which matches no row and would append a
// new unreachable row on every write; it is the empty key instead.
QString keyValue(const QString& key) { return key.isNull() ? QStringLiteral("") : key; }

// The driver's own text is preferred; Qt's combined text is used only when that is empty.
QString engineMessage(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

// Where a key's row is; the first row wins should a key ever have two.
const QString RowOfKey = QStringLiteral("SELECT rowid FROM \"Parameters\" WHERE upper(cxn) = upper(?) "
                                        "ORDER BY rowid LIMIT 1");

} // namespace

SettingsStore::SettingsStore(const QString& connectionName, Flavour flavour)
    : m_connection(connectionName)
    , m_flavour(flavour)
{
}

SettingsStore::SettingsStore(Flavour flavour)
    : SettingsStore(QString::fromLatin1(Database::MainConnection), flavour)
{
}

// With no registered connection this returns an invalid handle, which ensureTable reports as not
// open. The false argument means this never opens the connection itself.
QSqlDatabase SettingsStore::database() const
{
    if (!QSqlDatabase::contains(m_connection)) {
        return QSqlDatabase();
    }
    return QSqlDatabase::database(m_connection, false);
}

bool SettingsStore::ensureTable(QSqlDatabase& db, QString* error) const
{
    if (!db.isOpen()) {
        *error = EventTexts::text("ID0576");
        return false;
    }
    // A ReadOnly store never creates the table, so if the table is absent every read fails at
    // prepare and getters answer their defaults. An existing table skips the CREATE.
    if (m_flavour == Flavour::ReadOnly || Database::tableExists(db, QString::fromLatin1(TableName))) {
        return true;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"Parameters\" ("
                               "cxn VARCHAR(250), cx1 VARCHAR(250), cx2 INTEGER, cx3 REAL, cx4 INTEGER, "
                               "cx5 TEXT, cx6 TEXT, cx7 TEXT, cx8 TEXT)"))) {
        *error = engineMessage(q.lastError());
        return false;
    }
    return true;
}

bool SettingsStore::read(const QString& key, Column column, Read* out) const
{
    QSqlDatabase db = database();
    QString error;
    if (!ensureTable(db, &error)) {
        return false;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString sql
        = QStringLiteral("SELECT %1 FROM \"Parameters\" WHERE upper(cxn) = upper(?) ORDER BY rowid LIMIT 1")
              .arg(column == Cxn ? QStringLiteral("cxn") : columnName(column));
    if (!q.prepare(sql)) {
        return false;
    }
    q.addBindValue(keyValue(key));
    if (!q.exec()) {
        return false;
    }
    // No row sets found to false and still succeeds. A failed step sets lastError and is reported
    // as failure, so callers take their default in that case too.
    out->found = q.next();
    if (out->found) {
        out->value = q.value(0);
    } else if (q.lastError().isValid()) {
        return false; // the step failed rather than finding no row
    }
    return true;
}

bool SettingsStore::write(const QString& key, Column column, const QVariant& value)
{
    if (m_flavour == Flavour::ReadOnly) {
        return false;
    }
    QSqlDatabase db = database();
    QString error;
    bool ok = ensureTable(db, &error);
    if (ok) {
        QSqlQuery q(db);
        // IMMEDIATE takes the write lock up front, so a busy file fails here, before anything changed.
        ok = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (ok) {
            const QString col = columnName(column);
            // The UPDATE targets the rowid that RowOfKey picks, the same row read() uses, so any
            // later duplicate rows stay untouched.
            ok = q.prepare(QStringLiteral("UPDATE \"Parameters\" SET %1 = ? WHERE rowid = (%2)").arg(col, RowOfKey));
            if (ok) {
                q.addBindValue(value);
                q.addBindValue(keyValue(key));
                ok = q.exec();
            }
            // No affected row means the key is new, and the INSERT fills cxn and this one column,
            // leaving the others NULL. For example, after only SetParam_Boolean on a key,
            // GetParam_Integer finds the row and returns 0, not its default.
            if (ok && q.numRowsAffected() == 0) {
                ok = q.prepare(QStringLiteral("INSERT INTO \"Parameters\" (cxn, %1) VALUES (?, ?)").arg(col));
                if (ok) {
                    q.addBindValue(keyValue(key));
                    q.addBindValue(value);
                    ok = q.exec();
                }
            }
            if (ok) {
                ok = q.exec(QStringLiteral("COMMIT"));
            }
            // Any failure after BEGIN takes the error message first, then rolls back on a separate
            // query. The result of the rollback itself is ignored.
            if (!ok) {
                error = engineMessage(q.lastError());
                QSqlQuery rollback(db);
                rollback.exec(QStringLiteral("ROLLBACK"));
            }
        } else {
            error = engineMessage(q.lastError());
        }
    }
    if (!ok) {
        // The log line carries the key and the engine's message. A ReadOnly refusal returns
        // earlier and is not logged.
        EventLog::instance().Evenimente(EventTexts::text("ID0575").arg(key, error));
    }
    return ok;
}

// This reads the key column itself, so a key counts as present even when every value column is
// NULL. A failed read counts as absent.
bool SettingsStore::Param_Exists(const QString& sxn) const
{
    Read r;
    return read(sxn, Cxn, &r) && r.found;
}

QString SettingsStore::GetParam_String(const QString& sxn, const QString& sxr) const
{
    Read r;
    if (!read(sxn, Cx1, &r) || !r.found) {
        return sxr;
    }
    // A NULL value gives an empty string, not the default.
    return r.value.isNull() ? QString() : r.value.toString();
}

int SettingsStore::GetParam_Integer(const QString& sxn, int sxr) const
{
    Read r;
    if (!read(sxn, Cx2, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return 0;
    }
    bool ok = false;
    const qlonglong v = r.value.toLongLong(&ok);
    // Text that is not a number, or a value outside int such as 3000000000, gives the default.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return sxr;
    }
    return int(v);
}

double SettingsStore::GetParam_Float(const QString& sxn, double sxr) const
{
    Read r;
    if (!read(sxn, Cx3, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return 0.0;
    }
    bool ok = false;
    const double v = r.value.toDouble(&ok);
    return ok ? v : sxr;
}

bool SettingsStore::GetParam_Boolean(const QString& sxn, bool sxr) const
{
    Read r;
    if (!read(sxn, Cx4, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return false;
    }
    bool ok = false;
    const qlonglong v = r.value.toLongLong(&ok);
    // Any nonzero integer is true. Text that is not an integer gives the default.
    return ok ? v != 0 : sxr;
}

QDate SettingsStore::GetParam_Date(const QString& sxn, const QDate& sxr) const
{
    Read r;
    if (!read(sxn, Cx5, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return QDate();
    }
    const QDate d = QDate::fromString(r.value.toString(), DateFormat);
    // Text not in yyyy-MM-dd form gives the default.
    return d.isValid() ? d : sxr;
}

QTime SettingsStore::GetParam_Time(const QString& sxn, const QTime& sxr) const
{
    Read r;
    if (!read(sxn, Cx6, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return QTime();
    }
    const QTime t = QTime::fromString(r.value.toString(), TimeFormat);
    // Text not in hh:mm:ss form gives the default.
    return t.isValid() ? t : sxr;
}

QDateTime SettingsStore::GetParam_DateTime(const QString& sxn, const QDateTime& sxr) const
{
    Read r;
    if (!read(sxn, Cx7, &r) || !r.found) {
        return sxr;
    }
    if (r.value.isNull()) {
        return QDateTime();
    }
    const QString text = r.value.toString();
    QDateTime dt = QDateTime::fromString(text, DateTimeFormat);
    if (!dt.isValid()) {
        // Midnight may be stored as the date alone.
        const QDate d = QDate::fromString(text, DateFormat);
        if (d.isValid()) {
            dt = d.startOfDay();
        }
    }
    // Text that is neither a full date-time nor a bare date gives the default.
    return dt.isValid() ? dt : sxr;
}

QString SettingsStore::GetParam_Memo(const QString& sxn, const QString& sxr) const
{
    Read r;
    if (!read(sxn, Cx8, &r) || !r.found) {
        return sxr;
    }
    return r.value.isNull() ? QString() : r.value.toString();
}

// keyValue turns a null string into an empty one, as it does for keys.
bool SettingsStore::SetParam_String(const QString& sxn, const QString& sxv) { return write(sxn, Cx1, keyValue(sxv)); }

bool SettingsStore::SetParam_Integer(const QString& sxn, int sxv) { return write(sxn, Cx2, QVariant(sxv)); }

bool SettingsStore::SetParam_Float(const QString& sxn, double sxv) { return write(sxn, Cx3, QVariant(sxv)); }

// Stored as 1 or 0, which GetParam_Boolean reads back through toLongLong.
bool SettingsStore::SetParam_Boolean(const QString& sxn, bool sxv) { return write(sxn, Cx4, QVariant(sxv ? 1 : 0)); }

bool SettingsStore::SetParam_Date(const QString& sxn, const QDate& sxv)
{
    // A valid date is written as yyyy-MM-dd text, the same format GetParam_Date parses.
    return write(sxn, Cx5, sxv.isValid() ? QVariant(sxv.toString(DateFormat)) : QVariant(QString()));
}

bool SettingsStore::SetParam_Time(const QString& sxn, const QTime& sxv)
{
    // A valid time is written as hh:mm:ss text, matching GetParam_Time.
    return write(sxn, Cx6, sxv.isValid() ? QVariant(sxv.toString(TimeFormat)) : QVariant(QString()));
}

bool SettingsStore::SetParam_DateTime(const QString& sxn, const QDateTime& sxv)
{
    // Stored as local wall time, like every other date-time of the system.
    return write(sxn, Cx7, sxv.isValid() ? QVariant(sxv.toLocalTime().toString(DateTimeFormat)) : QVariant(QString()));
}

// Uses the memo column with the same null-to-empty step as SetParam_String.
bool SettingsStore::SetParam_Memo(const QString& sxn, const QString& sxv) { return write(sxn, Cx8, keyValue(sxv)); }
