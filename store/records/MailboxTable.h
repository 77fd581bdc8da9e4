#pragma once

#include "CallRecord.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

// Table `Mailbox` of the main database as the mailbox list edits it: rows in a
// chosen order, a mailbox added, the operator's fields of one row changed, a row
// deleted. The order comes from the fixed column list only; values are bound.
//
// Errors follow DbWrite's policy: each write is one transaction, rolled back on
// failure with one event-log line, and DbError reaches the caller. Reads that fail
// write one line and throw DbError too. GUI thread only.
class MailboxTable
{
public:
    explicit MailboxTable(const QString& connectionName);

    // True for a number that may name a mailbox: not empty, no "|" (the separator
    // of the admitted list, which would admit two neighbours at once), no blank at
    // either end, and no separator of a folder name.
    static bool isValidNumber(const QString& number);

    // The first mailbox of number `number` in stored order; nullopt when none.
    // Asked for every stored record (its notification), so its statement stays
    // prepared with the connection.
    std::optional<Mailbox> find(const QString& number) const;
    // Every row ordered by `column` (one of Mailbox::columns(), else "C1"), then
    // by rowid.
    QList<Mailbox> rows(const QString& column = QStringLiteral("C1"), bool descending = false) const;
    // Appends a mailbox; returns its rowid.
    qint64 insert(const Mailbox& m) const;
    // Appends every mailbox in one transaction: all or none.
    void insertAll(const QList<Mailbox>& rows) const;
    // Writes the operator's fields (C0, C1, C1n, C2, C3, C6, C7) of row m.rowId; the
    // counters C4 and C5, which intake moves meanwhile, are left as stored. Throws
    // DbError when the row is gone.
    void updateFields(const Mailbox& m) const;
    // Deletes row `rowId`; false when it was gone already.
    bool remove(qint64 rowId) const;

private:
    QSqlDatabase database() const;
    QString m_connection;
};
