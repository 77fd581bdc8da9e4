#pragma once

#include "TableRecordSet.h"

// Table `Users` as the users dialog edits it: the seven columns in their order,
// a fresh record id for a new row, and passwords kept as hashes. The stored
// password (a hash, or a legacy plain text) is never shown: the password field
// reads empty until the operator types one, and only a typed password is hashed
// and stored; an untouched row (or one whose typed password was wiped out
// again) keeps what it has, except that a legacy
// plain-text password is hashed when its row is saved. GUI thread.
class UsersRecordSet : public TableRecordSet
{
    Q_OBJECT
public:
    enum Column { C0, C1, C2, C3, C4, C5, CNP };

    explicit UsersRecordSet(const QString& connectionName, QObject* parent = nullptr);

    static QList<FieldInfo> userFields();
    // The role choices, in their order.
    static QStringList roles();

    bool setFieldValue(const QString& field, const QVariant& value) override;

protected:
    void initNewRow(QVariantList& values) override;
    bool prepareRow(QVariantList& values, QString* error) override;
    QVariant shown(int column, const QVariant& value, bool pending) const override;
    void pendingReset() override { m_passwordTyped = false; }

private:
    bool m_passwordTyped = false;
};
