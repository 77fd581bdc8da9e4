#pragma once

#include <QSqlDatabase>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Opening the system's SQLite files. Each logical database has one connection
// name (the main database is "VMRavikDatabase"); files are opened in WAL mode with
// a busy timeout so the server and the launcher can share them.
namespace Database {

inline constexpr const char* MainConnection = "VMRavikDatabase";
inline constexpr int BusyTimeoutMs = 5000;

enum class OpenMode {
    OpenExisting, // fail when the file does not exist
    CreateIfMissing,
    ReadOnly, // never create and never write (the launcher)
};

// Opens `path` under `connectionName` (an existing connection of that name is
// closed and replaced). A file that exists but cannot be opened or is not a
// database is reported through `error` and left untouched: it is never deleted,
// truncated or created anew. Returns the open database, or an invalid one.
// `newPageSize` (a power of two from 512 to 65536, 0 for the engine's default) is
// the page size of a file that this call creates; an existing file keeps its own.
QSqlDatabase open(
    const QString& connectionName, const QString& path, OpenMode mode, QString* error = nullptr, int newPageSize = 0);

// Whether a failure may pass by itself, with nothing done to the file: a full
// disk, an I/O error, a lock another connection holds, a read-only file or file
// system, a file that cannot be opened for now (a disk not mounted, no rights,
// too many open files) or a lack of memory may; a damaged file, a file that is
// no database and anything else do not.
enum class Fault { None, Passing, Lasting };
// The kind of an engine result code, primary or extended.
Fault faultOf(int engineCode);

// open(), also telling the kind of a failure through `fault` (a path that names
// no file, or a missing file not to be created, is Lasting) and waiting at most
// `lockWaitMs` for another connection's lock while it opens; the open connection
// then waits BusyTimeoutMs like any other.
QSqlDatabase open(
    const QString& connectionName, const QString& path, OpenMode mode, QString* error, Fault* fault, int lockWaitMs);

// Whether the open database `db` can be written now: a write transaction is
// begun, waiting at most `lockWaitMs` for another connection's write lock, and
// rolled back at once (nothing is written, so a full disk does not matter here).
// Readers get in while another program holds the write lock, writers do not: a
// database that opened may still refuse every write. Fault::None when it can be
// written; otherwise the kind (a lock still held, a file, file system or
// connection that is read-only: Passing) and the engine's words through `error`.
// The connection's own lock wait is kept.
Fault writeFault(const QSqlDatabase& db, int lockWaitMs, QString* error = nullptr);

// Closes and removes the connection, its kept statements first; safe to call for
// a name that does not exist.
void close(const QString& connectionName);

struct KeptEngineStatement;

// One use of the statement `sql` on `db`, run by the engine itself rather than
// through QSqlQuery, for the statements run for every record (BEGIN and COMMIT,
// a call row's insert, its searches), where Qt's layer cost more than the work.
// A connection opened by open() keeps each statement prepared from its first use
// until close(); any other connection, or a statement that is in use further up
// the stack, gets one prepared for this use. The statement is reset when the use
// ends, so a read holds no snapshot of the file between uses. Values are bound by
// position (text, whole numbers, reals, bytes; an invalid QVariant, a null
// QString or QByteArray binds NULL, as through QSqlQuery) and read back as
// QVariant (NULL as an invalid one). Same thread as the connection; a
// connection whose driver is not SQLite's prepares nothing.
class EngineStatement
{
public:
    EngineStatement(const QSqlDatabase& db, const QString& sql);
    ~EngineStatement();
    EngineStatement(const EngineStatement&) = delete;
    EngineStatement& operator=(const EngineStatement&) = delete;

    bool isPrepared() const { return m_stmt != nullptr; }
    // True when this use holds the statement its connection keeps.
    bool isKept() const { return m_kept != nullptr; }
    // Binds `values` to the parameters 1, 2, ... in order, for a new run.
    void bind(const QVariantList& values);
    // Runs to the first row (true) or to the end (false; error() tells a failure).
    bool next();
    // Runs a statement that returns no rows; false on failure.
    bool exec();
    bool failed() const { return !m_error.isEmpty(); }
    // The engine's message of the failure, or of the prepare that failed.
    QString error() const { return m_error; }

    int columnCount() const;
    QString columnName(int i) const;
    QVariant value(int i) const;
    // Of the last exec() on this connection.
    qint64 lastInsertId() const;
    int changes() const;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::shared_ptr<KeptEngineStatement> m_kept; // the kept statement this use holds busy
    QString m_error;
};

// The engine's handle of an open SQLite connection; null for any other.
sqlite3* engineHandle(const QSqlDatabase& db);

// True while a transaction is open on the SQLite connection `db`. The engine
// ends one by itself on some failures (a full disk, RAISE(ROLLBACK)), after
// which a savepoint's rollback cannot undo anything and later writes would
// commit one by one.
bool inTransaction(const QSqlDatabase& db);

// True when the open database has a table of that name (any case).
bool tableExists(const QSqlDatabase& db, const QString& table);

// How long a write on the window's thread waits for another process's lock
// before it gives up and is tried again later (the event loop never waits longer).
inline constexpr int ShortBusyTimeoutMs = 100;

// For its lifetime, the connection `connectionName` waits at most `busyMs` for a
// lock (a negative `busyMs` leaves the wait as it is) and, with `durable`, commits
// with synchronous=FULL: a commit is on the disk when it returns. The former
// settings come back at the end. Nothing happens for a connection that is not open.
class ConnectionMode
{
public:
    ConnectionMode(const QString& connectionName, int busyMs, bool durable = false);
    ~ConnectionMode();
    ConnectionMode(const ConnectionMode&) = delete;
    ConnectionMode& operator=(const ConnectionMode&) = delete;

private:
    QString m_connection;
    int m_busyMs = -1; // the former busy timeout; -1 when unchanged
    int m_synchronous = -1; // the former synchronous level; -1 when unchanged
};

} // namespace Database
