#pragma once

#include "TableRecordSet.h"

class Translator;

// Table `Users` as the users dialog edits it: the seven columns in their order,
// a fresh record id for a new row, and passwords kept as hashes. The stored
// password (a hash, or a legacy plain text) is never shown: the password field
// reads empty until the operator types one, and only a typed password is hashed
// and stored; an untouched row (or one whose typed password was wiped out
// again) keeps what it has, except that a legacy
// plain-text password is hashed when its row is saved. A row is not stored
// under a user name another row has already (compared exactly, as the login
// compares it): the post fails with a message that says so. GUI thread.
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
    // The messages' language; without one they are looked up in the first
    // language of the record set's own database.
    void setTranslator(const Translator* translator) { m_translator = translator; }

protected:
    void initNewRow(QVariantList& values) override;
    bool prepareRow(QVariantList& values, QString* error) override;
    QVariant shown(int column, const QVariant& value, bool pending) const override;
    void pendingReset() override { m_passwordTyped = false; }

private:
    // Whether another row than the current one holds user name `name`; false
    // with `error` set when the table cannot be read.
    bool nameTaken(const QString& name, QString* error) const;
    QString text(const QString& id) const;

    bool m_passwordTyped = false;
    const Translator* m_translator = nullptr;
};
