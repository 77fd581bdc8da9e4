/*
 * Maps role names to rights and finds the account for a typed user name and password. find() reads
 * every Users row with exactly that name in stored order and returns the first one whose stored
 * password passwordMatches accepts.
 */
#include "UserAccounts.h"

#include "DbWrite.h"
#include "EventTexts.h"
#include "PasswordHash.h"

#include <QSqlDatabase>
#include <QSqlQuery>

RoleRights RoleRights::forRole(const QString& role)
{
    if (role == QLatin1String("Administrator")) {
        return { true, true, true };
    }
    if (role == QLatin1String("Supervisor")) {
        return { false, true, true };
    }
    if (role == QLatin1String("User")) {
        return { false, false, true };
    }
    return {};
}

UserAccounts::UserAccounts(const QString& connectionName)
    : m_connection(connectionName)
{
}

std::optional<UserAccount> UserAccounts::find(const QString& user, const QString& password) const
{
    const QString operation = QStringLiteral("Users lookup");
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // A closed connection throws instead of giving nullopt, so a database fault is told apart from
    // a wrong login.
    if (!db.isOpen()) {
        throw DbError(operation, EventTexts::text("ID0576"));
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    DbWrite::prepare(q, QStringLiteral("SELECT C1, C2, C3, C4 FROM \"Users\" WHERE C0 = ? ORDER BY rowid"), operation);
    // A null QString would be bound as NULL, which equals nothing.
    q.addBindValue(user.isNull() ? QString(QLatin1String("")) : user);
    DbWrite::exec(q, operation);
    while (q.next()) {
        // A NULL password reads as the empty one.
        if (passwordMatches(q.value(0).toString(), password)) {
            // The name returned is the typed one, which equals C0 since the match is exact.
            return UserAccount{ user, q.value(1).toString(), q.value(2).toString(), q.value(3).toString() };
        }
    }
    return std::nullopt;
}
