#include "Database.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace Database {

QSqlDatabase open(const QString& connectionName, const QString& path, OpenMode mode, QString* error, int newPageSize)
{
    auto fail = [&](const QString& message) {
        if (error) {
            *error = message;
        }
        if (QSqlDatabase::contains(connectionName)) {
            QSqlDatabase::removeDatabase(connectionName);
        }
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
    return QSqlDatabase::database(connectionName, false);
}

void close(const QString& connectionName)
{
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
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?)"));
    q.addBindValue(table);
    return q.exec() && q.next();
}

} // namespace Database
