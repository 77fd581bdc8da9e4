#pragma once

#include "DayDatabase.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

// The day databases (call-log day files and mailbox audio day files) that the
// intake writes, kept open between operations, one connection per file, so a
// record costs one commit instead of an open, a checkpoint and a close.
//
// Each kept connection writes with synchronous=FULL in WAL mode: a commit is on
// the disk when it returns, as it was when every operation closed its file. Reads
// go through the engine's page cache, not a memory map: a map's pages stay with
// the process as long as the connection, which a steady load keeps open all day,
// so every page of a growing day file once read would add to its resident size.
// Other connections and processes keep reading the same files (WAL readers never
// wait for the writer).
//
// A connection is closed (checkpointed first) when it has been idle for
// IdleCloseMs, when the date has changed since it was opened (checked at each
// acquire and at each idle tick), by release() before its file is handed to a
// reader that wants it closed, and by closeAll() at shut-down. A file that was
// removed or replaced behind a kept connection is opened afresh, never written
// through the stale one; a file that exists but is no database is reported and
// never re-created (Database::open).
//
// It is the one owner of everything about a kept file: the connection, whether
// it is still open and the tables seen on it (which the handles it lends out
// read), and the prepared statements (Database::EngineStatement), finalized when the
// connection closes. GUI thread only, as the connections are; the idle
// timer runs only while something is open.
class OpenDayFiles : public QObject
{
    Q_OBJECT
public:
    static constexpr int IdleCloseMs = 60000;
    // A connection's WAL is checkpointed once it holds about this much, and cut
    // back to it afterwards.
    static constexpr qint64 WalBytes = 4 * 1024 * 1024;

    explicit OpenDayFiles(QObject* parent = nullptr);
    ~OpenDayFiles() override;

    // A handle on the kept connection to `file`, opening it when none is. With
    // `create` a missing file (not its folder) is created, with `newPageSize` as its
    // page size (0: the engine's default). Without, a missing file gives a closed
    // handle and creates nothing. On failure the handle is closed and `error`
    // holds the reason.
    DayDatabase acquire(
        const QString& file, const QString& table, bool create, QString* error = nullptr, int newPageSize = 0);

    // Checkpoints and closes the kept connection to `file`, when there is one, so
    // a reader that needs the file closed can take it: one that wants it whole
    // without its WAL, and any code of this process that opens the file other
    // than through SQLite (closing any descriptor of a file drops every lock the
    // process holds on it, the kept connection's too). False when the checkpoint
    // failed (the connection is closed all the same; the WAL keeps the data).
    bool release(const QString& file);
    // Closes the kept connection to `file` when the file was removed or replaced
    // since it was opened: its WAL goes with it rather than be read as the new
    // file's by the next connection. Readers call it before they open `file`.
    void dropStale(const QString& file);
    // The idle tick: closes the connections idle for IdleCloseMs or more, and all
    // of them once the date has changed.
    void closeIdle();
    // Checkpoints and closes every kept connection (shut-down). False when a
    // checkpoint failed (on the event log).
    bool closeAll();

    int openCount() const { return int(m_files.size()); }
    QStringList openFiles() const { return m_files.keys(); }
    // The connection name of the kept connection to `file`, or empty.
    QString connectionOf(const QString& file) const;

private:
    struct Entry;

    void closeEntry(const QString& file, bool checkpoint, bool* ok);
    // True when `file` is still the file the kept connection `e` opened.
    static bool sameFile(const QString& file, const Entry& e);
    void closeDayChange();
    void arm();

    QHash<QString, std::shared_ptr<Entry>> m_files;
    QDate m_day;
    QTimer m_idle;
};
