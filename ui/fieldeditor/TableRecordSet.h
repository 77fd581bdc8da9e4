#pragma once

#include "FieldDataSource.h"

#include <QVariantList>

// The rows of one database table as a data set: read in the order of a fixed
// column, a current row, and one pending change at a time (edit of the current
// row, or a new row appended at the end) that post() writes with bound values and
// cancel() drops. Moving to another row posts a pending change first, and stays
// when that fails. A failed write keeps the pending change and says why in
// lastError() (and on the event log). Rows are addressed by the table's rowid,
// so rows with equal values are never confused. GUI thread (the connection's).
class TableRecordSet : public FieldDataSource
{
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    // `fields` name the table's columns; `orderBy` is one of them.
    TableRecordSet(const QString& connectionName, const QString& table, const QList<FieldInfo>& fields,
        const QString& orderBy, QObject* parent = nullptr);

    bool open(); // reads the rows and makes the first current
    void close(); // drops a pending change and the rows
    bool refresh(); // reads the rows again; the current row stays current when it still exists

    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }
    int currentRow() const { return m_current; }
    bool setCurrentRow(int row);
    bool first() { return setCurrentRow(0); }
    bool prior() { return setCurrentRow(m_current - 1); }
    bool next() { return setCurrentRow(m_current + 1); }
    bool last() { return setCurrentRow(int(m_rows.size()) - 1); }

    bool append(); // a new row at the end, current, in Insert state
    bool edit(); // the current row into Edit state
    bool post();
    void cancel();
    bool remove(); // deletes the current row
    QString lastError() const { return m_lastError; }

    // The stored value of `field` in `row` (not the pending one).
    QVariant storedValue(int row, const QString& field) const;
    int fieldIndex(const QString& field) const;

    // FieldDataSource
    QList<FieldInfo> fields() const override;
    QVariant fieldValue(const QString& field) const override;
    bool setFieldValue(const QString& field, const QVariant& value) override;

    // QAbstractTableModel: one column per field, headers the display labels.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The alignment of the values of `field` (left or right), in a grid and in
    // the editors bound to the set; announced as a change of Qt::TextAlignmentRole.
    void setFieldAlignment(const QString& field, Qt::Alignment alignment);
    // A column title (the field's display label), as the language sets it.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void stateChanged();

protected:
    // The values of a new row; all empty by default.
    virtual void initNewRow(QVariantList& values);
    // Turns the pending values into the values to store; false (with `error`)
    // refuses the post.
    virtual bool prepareRow(QVariantList& values, QString* error);
    // What the grid and the editors see of a value: `pending` when it is the
    // current row's pending value, else a stored one.
    virtual QVariant shown(int column, const QVariant& value, bool pending) const;
    // Called when the pending change ends (posted or cancelled) or starts anew.
    virtual void pendingReset() { }
    // The rowid of the current row; -1 for a new row not yet stored or none.
    qint64 currentRowid() const { return m_current >= 0 ? m_rows.at(m_current).rowid : -1; }
    QString connectionName() const { return m_connection; }

private:
    struct Row
    {
        qint64 rowid = -1; // -1 for the appended row not yet stored
        QVariantList values;
    };

    bool readRows(QList<Row>& rows);
    // Reads the rows; the row of `keepRowid` becomes current when it is there, else the first.
    bool load(qint64 keepRowid);
    void setState(State state);
    bool fail(const QString& message);
    void removeCurrentRow();

    QString m_connection;
    QString m_table;
    QList<FieldInfo> m_fields;
    QString m_orderBy;
    QList<Row> m_rows;
    int m_current = -1;
    State m_state = State::Inactive;
    QVariantList m_pending;
    QString m_lastError;
    bool m_removing = false;
};
