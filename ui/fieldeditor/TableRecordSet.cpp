/*
 * Reads one table's rows, each with its rowid, into memory and serves them both as a table model
 * and as a field data source with one current row. Every change goes through a single pending copy
 * of the values. edit() or append() fills the copy, setFieldValue() writes into it, post() stores
 * it with an UPDATE or INSERT inside DbWrite::run and copies it back into the row, and cancel()
 * drops it. load() replaces the whole row list under a model reset, while post, cancel and remove
 * announce only the rows they touch. The protected hooks initNewRow, prepareRow, shown and
 * pendingReset let a subclass shape new rows, stored values and what views see.
 */
#include "TableRecordSet.h"

#include "DbWrite.h"
#include "EventTexts.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Wraps the table name in double quotes so SQL reads it as an identifier; column names and the
// order column are written into the statements unquoted.
QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

} // namespace

TableRecordSet::TableRecordSet(const QString& connectionName, const QString& table, const QList<FieldInfo>& fields,
    const QString& orderBy, QObject* parent)
    : FieldDataSource(parent)
    , m_connection(connectionName)
    , m_table(table)
    , m_fields(fields)
    , m_orderBy(orderBy)
{
}

// An inactive set offers no fields, so an editor bound before open() sees none.
QList<FieldInfo> TableRecordSet::fields() const { return m_state == State::Inactive ? QList<FieldInfo>() : m_fields; }

// Linear, case-insensitive search, so "Name" and "name" find the same column; with duplicate names
// the first wins; -1 when no field matches.
int TableRecordSet::fieldIndex(const QString& field) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(field, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// Keeps the message for lastError() and returns false, so a caller can write return fail(...).
bool TableRecordSet::fail(const QString& message)
{
    m_lastError = message;
    return false;
}

// One forward-only query reads every row: column 0 is the rowid, then one column per field in
// m_fields order, so values[i] lines up with m_fields[i]. Passing false to QSqlDatabase::database
// makes no attempt to open the connection; a closed one fails before any query.
bool TableRecordSet::readRows(QList<Row>& rows)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen()) {
        return fail(EventTexts::text("ID0576"));
    }
    QStringList columns;
    for (const FieldInfo& f : m_fields) {
        columns << f.name;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Table and column names are fixed by the program, never typed.
    if (!q.exec(QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY %3")
                    .arg(columns.join(QStringLiteral(", ")), quoted(m_table), m_orderBy))) {
        // A failing SELECT goes to the event log with the table name and also becomes lastError().
        DbWrite::report(EventTexts::text("ID0652").arg(m_table), DbWrite::engineMessage(q));
        return fail(DbWrite::engineMessage(q));
    }
    while (q.next()) {
        Row row;
        row.rowid = q.value(0).toLongLong();
        for (int i = 0; i < m_fields.size(); ++i) {
            row.values << q.value(i + 1);
        }
        rows << row;
    }
    return true;
}

// Reading comes before any model change, so a failed read leaves the rows, the current row and the
// state as they were.
bool TableRecordSet::load(qint64 keepRowid)
{
    QList<Row> rows;
    if (!readRows(rows)) {
        return false;
    }
    // stateChanged is emitted only when the set was inactive; a reload from Browse emits only
    // currentChanged.
    const bool opening = m_state == State::Inactive;
    beginResetModel();
    m_rows = rows;
    // Example: keepRowid 42 found at index 5 makes row 5 current; when no row has keepRowid the
    // first row stays current, or -1 on an empty table.
    m_current = m_rows.isEmpty() ? -1 : 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).rowid == keepRowid) {
            m_current = i;
        }
    }
    m_pending.clear();
    m_state = State::Browse;
    endResetModel();
    pendingReset();
    if (opening) {
        emit stateChanged();
    }
    emit currentChanged();
    return true;
}

bool TableRecordSet::open() { return load(-1); }

void TableRecordSet::close()
{
    // cancel() comes first so an appended, unstored row is removed and the pending change dropped
    // before the rows go; the state then goes to Inactive directly.
    cancel();
    beginResetModel();
    m_rows.clear();
    m_current = -1;
    m_state = State::Inactive;
    endResetModel();
    emit stateChanged();
    emit currentChanged();
}

// A pending change is posted first; if that fails the refresh is refused and the change stays
// pending. The current rowid is passed on, so the same record stays current after rereading even
// when the order moved it.
bool TableRecordSet::refresh()
{
    if (isEditing() && !post()) {
        return false;
    }
    return load(m_current >= 0 ? m_rows.at(m_current).rowid : -1);
}

// Emits stateChanged only on a real change, so repeated edit() calls stay silent.
void TableRecordSet::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged();
    }
}

bool TableRecordSet::setCurrentRow(int row)
{
    // Refused while removeCurrentRow() runs, because a view moves its cursor during the removal
    // and must not shift the current row.
    if (m_state == State::Inactive || m_rows.isEmpty() || m_removing) {
        return false;
    }
    // Out-of-range targets are pulled in: next() on the last row, or prior() on row 0, lands on
    // the same row and returns true without posting.
    row = std::clamp(row, 0, int(m_rows.size()) - 1);
    if (row == m_current) {
        return true;
    }
    // Moving posts first; a failed post leaves the cursor and the pending change where they were.
    if (isEditing() && !post()) {
        return false;
    }
    m_current = std::clamp(row, 0, int(m_rows.size()) - 1);
    emit currentChanged();
    return true;
}

bool TableRecordSet::append()
{
    // An inactive set refuses, and so does a pending change whose post fails.
    if (m_state == State::Inactive || (isEditing() && !post())) {
        return false;
    }
    Row row;
    for (int i = 0; i < m_fields.size(); ++i) {
        row.values << QVariant();
    }
    // A subclass may fill defaults here; the row keeps rowid -1 until post() stores it.
    initNewRow(row.values);
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    m_rows << row;
    endInsertRows();
    m_current = int(m_rows.size()) - 1;
    // The in-memory row and the pending copy start equal; a successful post() overwrites the row
    // with the stored values.
    m_pending = row.values;
    pendingReset();
    setState(State::Insert);
    emit currentChanged();
    return true;
}

bool TableRecordSet::edit()
{
    if (m_state == State::Inactive || m_current < 0) {
        return false;
    }
    // Only Browse starts an edit. In Edit or Insert it returns true and keeps the pending values,
    // so setFieldValue can call it for every field.
    if (m_state == State::Browse) {
        m_pending = m_rows.at(m_current).values;
        pendingReset();
        setState(State::Edit);
    }
    return true;
}

// With nothing pending it succeeds at once. prepareRow works on a copy, so a refused or failed
// post keeps m_pending as the user left it and leaves the state unchanged.
bool TableRecordSet::post()
{
    if (!isEditing()) {
        return true;
    }
    QVariantList values = m_pending;
    QString error;
    if (!prepareRow(values, &error)) {
        return fail(error);
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // A reference into m_rows; nothing inside the lambda changes m_rows, so it is still valid when
    // the values are copied back.
    Row& row = m_rows[m_current];
    qint64 rowid = row.rowid;
    const QString op = EventTexts::text("ID0789").arg(m_table);
    try {
        DbWrite::run(db, op, [&] {
            QSqlQuery q(db);
            QStringList columns;
            for (const FieldInfo& f : m_fields) {
                columns << f.name;
            }
            // Insert binds every column in field order and takes the new rowid from
            // lastInsertId(); an update rewrites every column of the row with the kept rowid.
            if (m_state == State::Insert) {
                QStringList marks;
                for (int i = 0; i < columns.size(); ++i) {
                    marks << QStringLiteral("?");
                }
                DbWrite::prepare(q,
                    QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(quoted(m_table), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                    op);
                for (const QVariant& v : values) {
                    q.addBindValue(v);
                }
                DbWrite::exec(q, op);
                rowid = q.lastInsertId().toLongLong();
            } else {
                QStringList sets;
                for (const QString& c : columns) {
                    sets << c + QStringLiteral(" = ?");
                }
                DbWrite::prepare(q,
                    QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                        .arg(quoted(m_table), sets.join(QStringLiteral(", "))),
                    op);
                for (const QVariant& v : values) {
                    q.addBindValue(v);
                }
                q.addBindValue(rowid);
                DbWrite::exec(q, op);
                // Any count other than exactly one affected row, for example when the row has been
                // deleted from the table, is thrown as a DbError and fails the post.
                if (q.numRowsAffected() != 1) {
                    throw DbError(op, EventTexts::text("ID0593"));
                }
            }
        });
    } catch (const DbError& e) {
        return fail(e.message());
    }
    // Only after a successful write does the in-memory row take the new rowid and the prepared
    // values.
    row.rowid = rowid;
    row.values = values;
    m_pending.clear();
    m_lastError.clear();
    pendingReset();
    setState(State::Browse);
    emit dataChanged(index(m_current, 0), index(m_current, columnCount() - 1));
    emit currentChanged();
    return true;
}

void TableRecordSet::cancel()
{
    if (!isEditing()) {
        return;
    }
    // Browsing again before the row goes, so a view that moves its cursor on the
    // removal finds nothing pending to store.
    const bool inserting = m_state == State::Insert;
    m_pending.clear();
    pendingReset();
    setState(State::Browse);
    // A new row exists only in memory, so cancelling removes it; an edited row's stored values
    // were never touched, so announcing the row again lets views drop the pending display.
    if (inserting) {
        removeCurrentRow();
    } else {
        emit dataChanged(index(m_current, 0), index(m_current, columnCount() - 1));
    }
    emit currentChanged();
}

bool TableRecordSet::remove()
{
    if (m_state == State::Inactive || m_current < 0) {
        return false;
    }
    // Cancelling a not-yet-stored new row counts as a removal that succeeds without touching the
    // table.
    if (m_state == State::Insert) {
        cancel();
        return true;
    }
    // In Edit state the pending change is discarded together with the row once the DELETE
    // succeeds; a failed DELETE keeps both.
    const qint64 rowid = m_rows.at(m_current).rowid;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString op = EventTexts::text("ID0790").arg(m_table);
    try {
        DbWrite::run(db, op, [&] {
            QSqlQuery q(db);
            DbWrite::prepare(q, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(m_table)), op);
            q.addBindValue(rowid);
            DbWrite::exec(q, op);
        });
    } catch (const DbError& e) {
        return fail(e.message());
    }
    m_pending.clear();
    pendingReset();
    setState(State::Browse);
    removeCurrentRow();
    emit currentChanged();
    return true;
}

void TableRecordSet::removeCurrentRow()
{
    // A view moves its cursor while the row goes; the row set keeps its own.
    const int row = m_current;
    // m_removing makes setCurrentRow refuse while beginRemoveRows and endRemoveRows run.
    m_removing = true;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    // Example: removing index 4 of 5 rows leaves 4 rows and current 3; removing index 1 of 5 keeps
    // current 1, which is now the next row.
    m_current = m_rows.isEmpty() ? -1 : std::min(row, int(m_rows.size()) - 1);
    endRemoveRows();
    m_removing = false;
}

QVariant TableRecordSet::storedValue(int row, const QString& field) const
{
    const int column = fieldIndex(field);
    // An out-of-range row or an unknown field gives an invalid QVariant; values.value() also gives
    // one when a row holds fewer values than there are fields.
    if (row < 0 || row >= m_rows.size() || column < 0) {
        return {};
    }
    return m_rows.at(row).values.value(column);
}

QVariant TableRecordSet::fieldValue(const QString& field) const
{
    const int column = fieldIndex(field);
    if (m_current < 0 || column < 0) {
        return {};
    }
    // While editing, the current row's pending value is shown, passed to shown() with pending
    // true.
    return isEditing() ? shown(column, m_pending.value(column), true)
                       : shown(column, m_rows.at(m_current).values.value(column), false);
}

bool TableRecordSet::setFieldValue(const QString& field, const QVariant& value)
{
    const int column = fieldIndex(field);
    // Read-only fields are refused. Otherwise edit() turns Browse into Edit or keeps an insert
    // going, and only the pending copy changes until post().
    if (column < 0 || m_current < 0 || m_fields.at(column).readOnly || !edit()) {
        return false;
    }
    m_pending[column] = value;
    emit dataChanged(index(m_current, column), index(m_current, column));
    return true;
}

// Default hooks: new rows start empty, rows are stored as given and values are shown as stored.
void TableRecordSet::initNewRow(QVariantList&) { }

bool TableRecordSet::prepareRow(QVariantList&, QString*) { return true; }

QVariant TableRecordSet::shown(int, const QVariant& value, bool) const { return value; }

int TableRecordSet::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TableRecordSet::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_fields.size()); }

QVariant TableRecordSet::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_fields.size()) {
        return {};
    }
    // Alignment is answered for every column, with vertical centring added to the field's
    // alignment.
    if (role == Qt::TextAlignmentRole) {
        return int(m_fields.at(index.column()).alignment | Qt::AlignVCenter);
    }
    const bool flag = m_fields.at(index.column()).type == FieldType::Boolean;
    // Boolean columns answer only CheckStateRole; every other column answers only the display and
    // edit roles.
    const bool wanted = flag ? role == Qt::CheckStateRole : (role == Qt::DisplayRole || role == Qt::EditRole);
    if (!wanted) {
        return {};
    }
    // The current row in Edit or Insert shows its pending values, so the grid reflects unsaved
    // typing.
    const bool pending = isEditing() && index.row() == m_current;
    const QVariant v = pending ? m_pending.value(index.column()) : m_rows.at(index.row()).values.value(index.column());
    const QVariant value = shown(index.column(), v, pending);
    // A Boolean column shows a check mark, as its editor does.
    return flag ? QVariant(value.toBool() ? Qt::Checked : Qt::Unchecked) : value;
}

void TableRecordSet::setFieldAlignment(const QString& field, Qt::Alignment alignment)
{
    const int column = fieldIndex(field);
    // Does nothing for an unknown field or an unchanged alignment; with rows present it announces
    // only the alignment role for the whole column.
    if (column < 0 || m_fields.at(column).alignment == alignment) {
        return;
    }
    m_fields[column].alignment = alignment;
    if (!m_rows.isEmpty()) {
        emit dataChanged(index(0, column), index(rowCount() - 1, column), { Qt::TextAlignmentRole });
    }
}

bool TableRecordSet::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    // Only horizontal headers with the edit or display role can change; the new label becomes the
    // field's displayLabel, which fields() then returns too.
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0
        || section >= m_fields.size()) {
        return false;
    }
    m_fields[section].displayLabel = value.toString();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

QVariant TableRecordSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section >= 0 && section < m_fields.size() ? m_fields.at(section).displayLabel : QVariant();
    }
    // Row headers are blank except the current row while it is being edited or inserted, which
    // shows an asterisk.
    return section == m_current && isEditing() ? QStringLiteral("*") : QString();
}
