#pragma once

#include <QString>
#include <optional>

// The rights a role gives: administrator, supervisor and user rights. A role
// text other than the three known ones (compared exactly, case-sensitive)
// gives none, the same as nobody logged in.
struct RoleRights
{
    bool administrator = false;
    bool supervisor = false;
    bool user = false;

    static RoleRights forRole(const QString& role);
    bool any() const { return administrator || supervisor || user; }
    bool operator==(const RoleRights&) const = default;
};

// The row of table `Users` a login matched.
struct UserAccount
{
    QString name; // C0
    QString role; // C2
    QString displayName; // C3
    QString extension; // C4, empty for every extension
};

// Looks users up in table `Users` of the main database (C0 user name, C1
// password, C2 role, C3 display name, C4 extension, C5 remote flag, CNP id).
// The typed name is a bound value and the typed password is checked with
// PasswordHash against the stored one, so neither ever becomes part of a
// statement. GUI thread (the main connection's thread).
class UserAccounts
{
public:
    explicit UserAccounts(const QString& connectionName);

    // The first row, in stored order, whose C0 equals `user` exactly and whose C1
    // holds `password`; nullopt when none does. Throws DbError when the table
    // cannot be read (missing table, closed database).
    std::optional<UserAccount> find(const QString& user, const QString& password) const;

private:
    QString m_connection;
};
