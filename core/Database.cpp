#include "Database.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace Database {

// A prepared statement kept with its connection; busy while a Statement uses it.
struct KeptStatement
{
    std::shared_ptr<QSqlQuery> query;
    bool busy = false;
};

namespace {

    using KeptStatements = QHash<QString, std::shared_ptr<KeptStatement>>;

    // The kept statements of each connection open() opened, by connection name.
    // Qt connections belong to one thread, so each thread keeps its own.
    QHash<QString, KeptStatements>& keptStatements()
    {
        thread_local QHash<QString, KeptStatements> map;
        return map;
    }

} // namespace

QSqlDatabase open(const QString& connectionName, const QString& path, OpenMode mode, QString* error, int newPageSize)
{
    auto fail = [&](const QString& message) {
        if (error) {
            *error = message;
        }
        close(connectionName);
        return QSqlDatabase();
    };

    close(connectionName);
    const QFileInfo info(path);
    if (!info.exists()) {
        if (mode != OpenMode::CreateIfMissing) {
            return fail(QStringLiteral("%1: file not found").arg(path));
        }
    } else if (!info.isFile()) {
        return fail(QStringLiteral("%1: not a database file").arg(path));
    }
    // The file's content is checked by the engine (the schema read below), never
    // by reading it here: closing any descriptor of a file drops every lock this
    // process holds on it, also those of a connection that keeps the file open.

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
        if (mode == OpenMode::ReadOnly) {
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            const QString message = QStringLiteral("%1: %2").arg(path, db.lastError().text());
            db = QSqlDatabase();
            return fail(message);
        }
        QSqlQuery q(db);
        // The schema read fails on a file that is not a database after all.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            const QString message = QStringLiteral("%1: %2").arg(path, q.lastError().text());
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            return fail(message);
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
    }
    keptStatements().insert(connectionName, KeptStatements());
    return QSqlDatabase::database(connectionName, false);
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

bool tableExists(const QSqlDatabase& db, const QString& table)
{
    if (!db.isOpen()) {
        return false;
    }
    Statement q(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?)"));
    if (!q.isPrepared()) {
        return false;
    }
    q->addBindValue(table);
    return q->exec() && q->next();
}

Statement::Statement(const QSqlDatabase& db, const QString& sql)
{
    auto& all = keptStatements();
    const auto it = all.find(db.connectionName());
    if (it != all.end() && db.isOpen()) {
        std::shared_ptr<KeptStatement>& kept = (*it)[sql];
        if (!kept) {
            auto q = std::make_shared<QSqlQuery>(db);
            q->setForwardOnly(true);
            if (!q->prepare(sql)) {
                it->remove(sql);
                m_query = q; // holds the engine's error
                return;
            }
            kept = std::make_shared<KeptStatement>();
            kept->query = q;
        }
        if (!kept->busy) {
            kept->busy = true;
            m_kept = kept;
            m_query = kept->query;
            m_prepared = true;
            return;
        }
    }
    // Not kept, or in use further up: one of this use's own.
    m_query = std::make_shared<QSqlQuery>(db);
    m_query->setForwardOnly(true);
    m_prepared = m_query->prepare(sql);
}

Statement::~Statement()
{
    m_query->finish();
    if (m_kept) {
        m_kept->busy = false;
    }
}

namespace {

    int pragmaValue(QSqlDatabase& db, const char* name)
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !q.next()) {
            return -1;
        }
        return q.value(0).toInt();
    }

    void setPragma(QSqlDatabase& db, const char* name, int value)
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name)).arg(value));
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
    const int busy = pragmaValue(db, "busy_timeout");
    if (busy >= 0 && busy != busyMs) {
        setPragma(db, "busy_timeout", busyMs);
        m_busyMs = busy;
    }
    if (durable) {
        const int level = pragmaValue(db, "synchronous");
        if (level >= 0 && level < 2) {
            setPragma(db, "synchronous", 2);
            m_synchronous = level;
        }
    }
}

ConnectionMode::~ConnectionMode()
{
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
