#include "UsersRecordSet.h"

#include "DbWrite.h"
#include "EventTexts.h"
#include "Helpers.h"
#include "PasswordHash.h"
#include "Translation.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <stdexcept>

UsersRecordSet::UsersRecordSet(const QString& connectionName, QObject* parent)
    : TableRecordSet(connectionName, QStringLiteral("Users"), userFields(), QStringLiteral("C0"), parent)
{
}

QList<FieldInfo> UsersRecordSet::userFields()
{
    const auto text = FieldType::WideString;
    return {
        { QStringLiteral("C0"), text, QStringLiteral("Utilizator"), 20, true, false },
        { QStringLiteral("C1"), text, QStringLiteral("Parolă"), 20, false, false },
        { QStringLiteral("C2"), text, QStringLiteral("Tip Utilizator"), 20, true, false },
        { QStringLiteral("C3"), text, QStringLiteral("Nume Utilizator"), 20, true, false },
        { QStringLiteral("C4"), text, QStringLiteral("Interior"), 20, true, false },
        { QStringLiteral("C5"), FieldType::Boolean, QStringLiteral("Utilizator distant"), 20, true, false },
        { QStringLiteral("CNP"), text, QStringLiteral("CNP"), 25, false, false },
    };
}

QStringList UsersRecordSet::roles()
{
    return { QStringLiteral("Administrator"), QStringLiteral("Supervisor"), QStringLiteral("User") };
}

bool UsersRecordSet::setFieldValue(const QString& field, const QVariant& value)
{
    // A password field emptied again stands for no new password: the row gets
    // its stored one back, as if nothing had been typed.
    const bool password = fieldIndex(field) == C1;
    const bool emptied = password && value.toString().isEmpty();
    if (!TableRecordSet::setFieldValue(field, emptied ? storedValue(currentRow(), field) : value)) {
        return false;
    }
    if (password) {
        m_passwordTyped = !emptied;
    }
    return true;
}

void UsersRecordSet::initNewRow(QVariantList& values)
{
    for (int c = C0; c <= C4; ++c) {
        values[c] = QString();
    }
    values[C5] = false;
    values[CNP] = CodRec();
}

QString UsersRecordSet::text(const QString& id) const
{
    if (m_translator) {
        return m_translator->GetTranslation(id);
    }
    Translator own(connectionName());
    own.open();
    return own.GetTranslation(id);
}

bool UsersRecordSet::nameTaken(const QString& name, QString* error) const
{
    const QString operation = EventTexts::text("ID0801");
    try {
        QSqlQuery q(QSqlDatabase::database(connectionName(), false));
        q.setForwardOnly(true);
        DbWrite::prepare(q, QStringLiteral("SELECT 1 FROM \"Users\" WHERE C0 = ? AND rowid <> ? LIMIT 1"), operation);
        // The login compares with "=" too; a null name would match nothing.
        q.addBindValue(name.isNull() ? QString(QLatin1String("")) : name);
        q.addBindValue(currentRowid());
        DbWrite::exec(q, operation);
        return q.next();
    } catch (const DbError& e) {
        *error = e.message();
        return false;
    }
}

bool UsersRecordSet::prepareRow(QVariantList& values, QString* error)
{
    // A second row of the same name could never log in: the login takes the first.
    // A row that keeps its stored name is not held back by rows stored before.
    const QString name = values.value(C0).toString();
    const bool nameKept = state() == State::Edit && name == storedValue(currentRow(), QStringLiteral("C0")).toString();
    QString checkError;
    if (!nameKept && nameTaken(name, &checkError)) {
        *error = text(QStringLiteral("ID0500")) + QStringLiteral(" : \"") + name + QLatin1Char('"');
        return false;
    }
    if (!checkError.isEmpty()) {
        *error = checkError;
        return false;
    }
    const QString password = values.value(C1).toString();
    // Typed: hashed. Untouched: kept, but a legacy plain-text password is hashed
    // now; an empty one stays empty (the shipped administrator logs in with it).
    if (!m_passwordTyped && (password.isEmpty() || isPasswordHash(password))) {
        return true;
    }
    try {
        values[C1] = hashPassword(password);
    } catch (const std::exception& e) {
        *error = Translator::activeText("ID0432").arg(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

QVariant UsersRecordSet::shown(int column, const QVariant& value, bool pending) const
{
    if (column == C1) {
        return pending && m_passwordTyped ? value : QVariant(QString());
    }
    return value;
}
