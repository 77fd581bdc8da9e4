#include "Database.h"

#include "EventTexts.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <sqlite3.h>

namespace Database {

// A statement of the engine kept with its connection; finalized with it.
struct KeptEngineStatement
{
    // Owned by this struct and finalized by its destructor.
    sqlite3_stmt* stmt = nullptr;
    // True while an EngineStatement holds it; a nested use of the same text then prepares a
    // statement of its own.
    bool busy = false;
    ~KeptEngineStatement() { sqlite3_finalize(stmt); }
};

namespace {

    // What one connection keeps prepared, by statement text.
    using KeptStatements = QHash<QString, std::shared_ptr<KeptEngineStatement>>;

    // The kept statements of each connection open() opened, by connection name.
    // Qt connections belong to one thread, so each thread keeps its own.
    QHash<QString, KeptStatements>& keptStatements()
    {
        // Entries exist only for connections openFile registered on this thread, so
        // EngineStatement keeps nothing for any other connection.
        thread_local QHash<QString, KeptStatements> map;
        return map;
    }

    QString engineMessage(sqlite3* db)
    {
        // Without a handle there is no engine message, so a fixed event text stands in.
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : EventTexts::text("ID0576");
    }

} // namespace

Fault faultOf(int engineCode)
{
    // The low byte of an extended code is its primary code, e.g. SQLITE_IOERR_READ (266) gives 10,
    // SQLITE_IOERR, so extended and primary codes sort alike.
    switch (engineCode & 0xFF) {
    case SQLITE_OK:
        return Fault::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
        // Conditions that may clear by themselves, with nothing done to the file.
        return Fault::Passing;
    default:
        // Everything else, including SQLITE_ERROR, which engineCode returns when the driver kept
        // no code.
        return Fault::Lasting;
    }
}

namespace {

    // The engine's result code that Qt's driver keeps with an error; SQLITE_ERROR when it kept none.
    int engineCode(const QSqlError& e)
    {
        bool ok = false;
        // Qt's driver keeps the engine code as text; empty or non-numeric text falls back to
        // SQLITE_ERROR and so to a Lasting fault.
        const int code = e.nativeErrorCode().toInt(&ok);
        return ok ? code : SQLITE_ERROR;
    }

    QSqlDatabase openFile(const QString& connectionName, const QString& path, OpenMode mode, QString* error,
        Fault* fault, int lockWaitMs, int newPageSize)
    {
        // Fills the optional outputs, removes the half-made connection by name and returns an
        // invalid database; every failure below ends through it.
        auto fail = [&](const QString& message, Fault kind) {
            if (error) {
                *error = message;
            }
            if (fault) {
                *fault = kind;
            }
            close(connectionName);
            return QSqlDatabase();
        };
        // Reset first so that a successful open reports None.
        if (fault) {
            *fault = Fault::None;
        }

        // Replaces any earlier connection of this name, together with its kept statements.
        close(connectionName);
        const QFileInfo info(path);
        if (!info.exists()) {
            // A missing file is created by the engine only in CreateIfMissing mode; OpenExisting
            // and ReadOnly fail here.
            if (mode != OpenMode::CreateIfMissing) {
                return fail(EventTexts::text("ID0599").arg(path), Fault::Lasting);
            }
        } else if (!info.isFile()) {
            // The path exists but names a directory or some other non-file.
            return fail(EventTexts::text("ID0807").arg(path), Fault::Lasting);
        }
        // The file's content is checked by the engine (the schema read below), never
        // by reading it here: closing any descriptor of a file drops every lock this
        // process holds on it, also those of a connection that keeps the file open.

        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            db.setDatabaseName(path);
            QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWaitMs);
            if (mode == OpenMode::ReadOnly) {
                options += QStringLiteral(";QSQLITE_OPEN_READONLY");
            }
            db.setConnectOptions(options);
            if (!db.open()) {
                const QString message = QStringLiteral("%1: %2").arg(path, db.lastError().text());
                const Fault kind = faultOf(engineCode(db.lastError()));
                // The local handle is dropped before fail() removes the connection, since Qt's
                // removeDatabase expects no handle or query still using it.
                db = QSqlDatabase();
                return fail(message, kind);
            }
            QSqlQuery q(db);
            // The schema read fails on a file that is not a database after all.
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
                const QString message = QStringLiteral("%1: %2").arg(path, q.lastError().text());
                const Fault kind = faultOf(engineCode(q.lastError()));
                // The query and handle are released for the same reason before the connection is
                // removed.
                q = QSqlQuery();
                db.close();
                db = QSqlDatabase();
                return fail(message, kind);
            }
            if (mode != OpenMode::ReadOnly) {
                // The page size holds only until the first write, which switching to WAL is.
                if (newPageSize > 0 && q.next() && q.value(0).toInt() == 0) {
                    q.finish();
                    q.exec(QStringLiteral("PRAGMA page_size=%1").arg(newPageSize));
                }
                q.finish();
                q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            }
            // For example, a lockWaitMs of 100 covers the open only, and the connection is then
            // put back to 5000 ms.
            if (lockWaitMs != BusyTimeoutMs) {
                sqlite3_busy_timeout(engineHandle(db), BusyTimeoutMs);
            }
        }
        // An empty table marks the connection as one whose statements EngineStatement keeps
        // prepared.
        keptStatements().insert(connectionName, KeptStatements());
        // Fetched without reopening, since the connection is already open.
        return QSqlDatabase::database(connectionName, false);
    }

} // namespace

QSqlDatabase open(const QString& connectionName, const QString& path, OpenMode mode, QString* error, int newPageSize)
{
    // Reports no fault kind and waits the default time.
    return openFile(connectionName, path, mode, error, nullptr, BusyTimeoutMs, newPageSize);
}

QSqlDatabase open(
    const QString& connectionName, const QString& path, OpenMode mode, QString* error, Fault* fault, int lockWaitMs)
{
    // New files get the engine's default page size on this path.
    return openFile(connectionName, path, mode, error, fault, lockWaitMs, 0);
}

Fault writeFault(const QSqlDatabase& db, int lockWaitMs, QString* error)
{
    // A closed or non-SQLite connection has no handle and counts as Lasting.
    sqlite3* handle = engineHandle(db);
    if (!handle) {
        if (error) {
            *error = engineMessage(nullptr);
        }
        return Fault::Lasting;
    }
    // Opened for reading only (the file or its file system is read-only): a
    // transaction would still begin, the first write would not.
    if (sqlite3_db_readonly(handle, "main") == 1) {
        if (error) {
            *error = QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY));
        }
        return faultOf(SQLITE_READONLY);
    }
    // The probe waits lockWaitMs; the former wait comes back when this object is destroyed on
    // return.
    const ConnectionMode wait(db.connectionName(), lockWaitMs);
    // BEGIN IMMEDIATE takes the write lock and ROLLBACK releases it without writing; a failure of
    // either ends the probe.
    for (const char* sql : { "BEGIN IMMEDIATE", "ROLLBACK" }) {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const Fault kind = faultOf(sqlite3_extended_errcode(handle));
            if (error) {
                *error = engineMessage(handle);
            }
            // A failed statement must never report None, so a code that maps to None becomes
            // Lasting.
            return kind == Fault::None ? Fault::Lasting : kind;
        }
    }
    return Fault::None;
}

void close(const QString& connectionName)
{
    // Statements first: a connection is closed only without them.
    keptStatements().remove(connectionName);
    if (!QSqlDatabase::contains(connectionName)) {
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen()) {
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
}

sqlite3* engineHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver()) {
        return nullptr;
    }
    const QVariant v = db.driver()->handle();
    // Qt's driver exposes its handle as a QVariant; the type-name check keeps another driver's
    // handle from being read as sqlite3*.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    return *static_cast<sqlite3* const*>(v.constData());
}

bool inTransaction(const QSqlDatabase& db)
{
    sqlite3* h = engineHandle(db);
    // Autocommit mode is off only while a transaction is open.
    return h && sqlite3_get_autocommit(h) == 0;
}

bool tableExists(const QSqlDatabase& db, const QString& table)
{
    if (!db.isOpen()) {
        return false;
    }
    // lower() on both sides makes the match ignore the case of ASCII letters.
    EngineStatement q(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?)"));
    q.bind({ table });
    // Only the first row matters; the statement is reset when q goes out of scope.
    return q.next();
}

EngineStatement::EngineStatement(const QSqlDatabase& db, const QString& sql)
    : m_db(engineHandle(db))
{
    // m_stmt stays null, so bind() does nothing and next() fails with this message.
    if (!m_db) {
        m_error = EventTexts::text("ID0576");
        return;
    }
    auto& all = keptStatements();
    const auto it = all.find(db.connectionName());
    if (it != all.end()) {
        // operator[] adds an empty slot for new text; the slot is filled below, or removed if the
        // prepare fails.
        std::shared_ptr<KeptEngineStatement>& kept = (*it)[sql];
        if (kept && !kept->busy) {
            kept->busy = true;
            m_kept = kept;
            m_stmt = kept->stmt;
            return;
        }
        if (!kept) {
            auto fresh = std::make_shared<KeptEngineStatement>();
            if (sqlite3_prepare_v3(m_db, sql.toUtf8().constData(), -1, SQLITE_PREPARE_PERSISTENT, &fresh->stmt, nullptr)
                != SQLITE_OK) {
                m_error = engineMessage(m_db);
                // Removing the empty slot lets a later use try the prepare again.
                it->remove(sql);
                return;
            }
            fresh->busy = true;
            kept = fresh;
            m_kept = fresh;
            m_stmt = fresh->stmt;
            return;
        }
    }
    // Not kept, or in use further up: one of this use's own.
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &m_stmt, nullptr) != SQLITE_OK) {
        m_error = engineMessage(m_db);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

EngineStatement::~EngineStatement()
{
    if (!m_stmt) {
        return;
    }
    if (m_kept) {
        // Resetting ends the run and releases its read snapshot, clearing the bindings gives the
        // next user NULL parameters, and clearing busy lets the next use take the statement.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_kept->busy = false;
    } else {
        sqlite3_finalize(m_stmt);
    }
}

void EngineStatement::bind(const QVariantList& values)
{
    if (!m_stmt) {
        return;
    }
    // Bound again for another run: the last one is put back first.
    sqlite3_reset(m_stmt);
    // Clearing the error lets a statement whose previous run failed run again; a failed prepare
    // has already returned above.
    m_error.clear();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        // Engine parameters are numbered from 1.
        const int at = i + 1;
        int rc = SQLITE_OK;
        // A null text binds NULL, as Qt's driver binds it: the columns keep the
        // values they always had.
        const bool null = v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull())
            || (v.typeId() == QMetaType::QByteArray && v.toByteArray().isNull());
        if (null) {
            rc = sqlite3_bind_null(m_stmt, at);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(m_stmt, at, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(m_stmt, at, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes the engine copy the bytes, because the local array dies
                // at the break.
                rc = sqlite3_bind_blob64(m_stmt, at, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QString text = v.toString();
                // The length is in bytes of UTF-16, e.g. "abc" gives 6.
                rc = sqlite3_bind_text16(
                    m_stmt, at, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK && m_error.isEmpty()) {
            m_error = engineMessage(m_db);
        }
    }
}

bool EngineStatement::next()
{
    // Nothing is stepped without a statement or after a bind failure; a generic message is set
    // only if none is kept already.
    if (!m_stmt || !m_error.isEmpty()) {
        if (m_error.isEmpty()) {
            m_error = EventTexts::text("ID0808");
        }
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // SQLITE_DONE returns false with no error set, which tells the end of the rows apart from a
    // failure.
    if (rc != SQLITE_DONE) {
        m_error = engineMessage(m_db);
    }
    return false;
}

bool EngineStatement::exec()
{
    // One step only: a statement that yields a row still counts as success.
    next();
    return m_error.isEmpty();
}

int EngineStatement::columnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

QString EngineStatement::columnName(int i) const
{
    return m_stmt ? QString::fromUtf8(sqlite3_column_name(m_stmt, i)) : QString();
}

QVariant EngineStatement::value(int i) const
{
    // The storage class of the current row's column picks the QVariant type; SQLITE_TEXT takes the
    // default branch.
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(m_stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, i);
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(m_stmt, i);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, i));
    }
    case SQLITE_NULL:
        return QVariant();
    default: {
        const void* text = sqlite3_column_text16(m_stmt, i);
        // The byte count divided by 2 gives the number of UTF-16 units.
        return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(m_stmt, i) / int(sizeof(QChar)));
    }
    }
}

// Both read the connection, so they describe its last statement, whichever use ran it.
qint64 EngineStatement::lastInsertId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int EngineStatement::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

namespace {

    // Kept prepared: a journal write sets and restores them for every line.
    int pragmaValue(QSqlDatabase& db, const char* name)
    {
        EngineStatement q(db, QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
        // -1 when no row comes back, which ConnectionMode treats as unknown and leaves untouched.
        return q.next() ? q.value(0).toInt() : -1;
    }

    void setPragma(QSqlDatabase& db, const char* name, int value)
    {
        // The value is part of the text, so each distinct value is kept as a separate statement.
        EngineStatement q(db, QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name)).arg(value));
        q.exec();
    }

} // namespace

ConnectionMode::ConnectionMode(const QString& connectionName, int busyMs, bool durable)
    : m_connection(connectionName)
{
    if (!QSqlDatabase::contains(connectionName)) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen()) {
        return;
    }
    // A negative busyMs skips the read, and busy is then -1, so the wait is left as it is.
    const int busy = busyMs >= 0 ? pragmaValue(db, "busy_timeout") : -1;
    if (busy >= 0 && busy != busyMs) {
        setPragma(db, "busy_timeout", busyMs);
        // The former value is stored only when it was changed, so the destructor restores only
        // what this object set.
        m_busyMs = busy;
    }
    if (durable) {
        const int level = pragmaValue(db, "synchronous");
        // Levels run 0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA; for example NORMAL (1) is raised to 2 and
        // restored to 1 later, while EXTRA is left as it is.
        if (level >= 0 && level < 2) {
            setPragma(db, "synchronous", 2);
            m_synchronous = level;
        }
    }
}

ConnectionMode::~ConnectionMode()
{
    // Nothing to restore, or the connection is gone.
    if ((m_busyMs < 0 && m_synchronous < 0) || !QSqlDatabase::contains(m_connection)) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen()) {
        return;
    }
    if (m_busyMs >= 0) {
        setPragma(db, "busy_timeout", m_busyMs);
    }
    if (m_synchronous >= 0) {
        setPragma(db, "synchronous", m_synchronous);
    }
}

} // namespace Database
