#pragma once

#include "CallRecord.h"

#include <QString>
#include <QStringList>
#include <optional>

// What storing one received item (a voice message or a recorder drop) has
// decided and done so far: table `IntakeProgress` of the main database, one row
// per item key. The first try of an item writes its row before anything else:
// whether the recording is tied to an existing call (and its legs), the record
// and recording ids and the row to be written. A later try of the same item
// (after a crash, or after a passing write failure) reads them back, so it
// completes the earlier try with the same ids instead of repeating it; whether
// the mailbox counters were raised is kept here too, in the transaction that
// raises them. The row goes once the item's input files are gone.
//
// insert commits to the disk before it returns (synchronous=FULL, outside any
// open transaction): whatever a power cut keeps of the writes that follow it, a
// later try finds the row. find, keys, insert and markCounted throw DbError (on
// the event log); remove never throws. Thread of the main connection only.
class IntakeProgress
{
public:
    static constexpr const char* Table = "IntakeProgress";

    struct Entry
    {
        bool update = false; // tied to the existing call row row.CNP
        QString legs; // further legs of that call, each followed by "#"
        bool counted = false; // the mailbox counters were raised
        CallRecord row; // the row to write (new path), or the recording's values (update path)
    };

    explicit IntakeProgress(const QString& connection);

    std::optional<Entry> find(const QString& key);
    // Every item's key, oldest first.
    QStringList keys();
    void insert(const QString& key, const Entry& entry);
    void markCounted(const QString& key);
    void remove(const QString& key);

private:
    void ensureTable();

    QString m_connection;
    bool m_tableReady = false;
};
