#pragma once

#include "FieldEditorLayout.h"

#include <QAbstractTableModel>
#include <QVariant>

// A data set that the field editor binds to: its fields, and the values of its
// current row. It is also a table model, so a grid can show the same rows.
// Field names are compared without regard to case. GUI thread only.
class FieldDataSource : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The fields in their order; empty while there is no data set.
    virtual QList<FieldInfo> fields() const = 0;
    // The value of `field` in the current row (the pending value while it is
    // being edited); invalid when there is no current row.
    virtual QVariant fieldValue(const QString& field) const = 0;
    // Puts `value` into the current row's pending change, starting an edit when
    // the row is only browsed. False when there is no row or the field is read-only.
    virtual bool setFieldValue(const QString& field, const QVariant& value) = 0;

signals:
    // Another row became current, or the current row's values changed.
    void currentChanged();
};
