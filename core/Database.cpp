#include "Database.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace Database {

namespace {
// SQLite writes this header at the start of every database file.
bool looksLikeSqlite(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    if (f.size() == 0) {
        return true; // an empty file is a database without tables
    }
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}
} // namespace

QSqlDatabase open(const QString& connectionName, const QString& path, OpenMode mode, QString* error)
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
    } else if (!info.isFile() || !looksLikeSqlite(path)) {
        return fail(QStringLiteral("%1: not a database file").arg(path));
    }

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
