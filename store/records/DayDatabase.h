#pragma once

#include "CallRecordTable.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>

// A per-day database file, reached in one of two ways:
// - opened by open() under one logical connection name ("VMRavikLog3",
//   "VMRavikRaport", ...) for the length of one operation; the connection is
//   closed and removed when the handle goes away. A connection name serves one
//   handle at a time: opening a new handle under the same name closes the older
//   one, whose later close() then does nothing. Every QSqlQuery on the connection
//   must be gone before the handle closes.
// - borrowed from OpenDayFiles, which keeps the connection open between
//   operations and owns what its handles know of it (open or closed, the tables
//   seen on it); closing or dropping such a handle leaves the connection to its
//   owner, and the handle reads as closed once the owner has closed it.
class DayDatabase
{
public:
    DayDatabase() = default;
    ~DayDatabase();
    DayDatabase(DayDatabase&& other) noexcept;
    DayDatabase& operator=(DayDatabase&& other) noexcept;
    DayDatabase(const DayDatabase&) = delete;
    DayDatabase& operator=(const DayDatabase&) = delete;

    // Opens `file` under `connectionName`. A file that exists but cannot be opened
    // or is no database is left untouched; `error` gets the reason. With `create`
    // false a missing file gives a closed handle and creates nothing.
    static DayDatabase open(const QString& connectionName, const QString& file, const QString& table, bool create,
        QString* error = nullptr);

    // False for a handle that was closed or whose connection name a newer handle took.
    bool isOpen() const;
    QString connectionName() const { return m_connection; }
    QString file() const { return m_file; }
    // "Rec_" + yyyyMMdd or "Msg_" + yyyyMMdd.
    QString table() const { return m_table; }
    QSqlDatabase database() const;
    // On a kept connection, a table once seen is remembered for the connection's life.
    bool hasTable() const;
    // Runs `create` when the handle's table is missing; on a kept connection the
    // table is remembered from then on. `create` throws when it fails.
    //
    // On a kept connection `create` also runs once for a table that is there, so a
    // file written by an older version gains what a new one is created with (an
    // index added since); it must then add only what is missing. The table serves
    // without it, so a failure there (on the event log) is passed over, and tried
    // again on the file's next connection.
    void ensureTable(const std::function<void()>& create) const;
    // The day's call-log table (for a "Rec_" file).
    CallRecordTable callRecords() const;

    // True for a handle borrowed from OpenDayFiles.
    bool isKept() const { return m_kept; }

    void close();

private:
    friend class OpenDayFiles;
    // What the handles on one connection share with whoever closes it.
    struct Shared
    {
        bool open = true;
        // The tables seen on a kept connection: a table the server has, it keeps,
        // so the schema is read once per connection.
        QSet<QString> tables;
        // The tables ensureTable brought up to date on the connection.
        QSet<QString> current;
    };
    // The state of the handle that currently holds each name opened by open().
    static QHash<QString, std::weak_ptr<Shared>>& holders();
    static DayDatabase borrowed(
        std::shared_ptr<Shared> state, const QString& connectionName, const QString& file, const QString& table);

    QString m_connection;
    QString m_file;
    QString m_table;
    std::shared_ptr<Shared> m_state;
    bool m_kept = false;
};
