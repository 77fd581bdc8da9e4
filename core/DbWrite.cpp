/*
 * Runs database writes inside transactions that nest. run() begins a write transaction at the
 * outermost level and a named savepoint at deeper levels, counted per thread and connection name.
 * It then runs the work and commits or releases; on any exception it rolls back its own level,
 * logs once and rethrows a DbError marked as reported. The prepare and exec helpers throw
 * unreported DbErrors, so the run() that encloses them logs the failure.
 */
#include "DbWrite.h"

#include "Database.h"
#include "EventLog.h"
#include "EventTexts.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// what() gives "operation : message".
DbError::DbError(const QString& operation, const QString& message, bool reported)
    : std::runtime_error((operation + QStringLiteral(" : ") + message).toStdString())
    , m_operation(operation)
    , m_message(message)
    , m_reported(reported)
{
}

namespace DbWrite {

namespace {

    // Open transaction levels per connection name. Qt connections belong to one
    // thread, so each thread keeps its own count.
    QHash<QString, int>& depths()
    {
        thread_local QHash<QString, int> map;
        return map;
    }

    QString errorText(const QSqlError& e)
    {
        QString text = e.databaseText().trimmed();
        if (text.isEmpty()) {
            text = e.text().trimmed();
        }
        // The engine's own words come first, then Qt's full text, then a fixed text, so the
        // message is never empty.
        return text.isEmpty() ? EventTexts::text("ID0577") : text;
    }

    // Runs `sql`, kept prepared with the connection (BEGIN, COMMIT and the like
    // run for every write).
    bool execText(QSqlDatabase& db, const QString& sql, QString* error = nullptr)
    {
        // Runs through EngineStatement, so the text stays prepared with the connection.
        Database::EngineStatement q(db, sql);
        if (q.exec()) {
            return true;
        }
        if (error) {
            *error = q.error();
        }
        return false;
    }

} // namespace

void run(QSqlDatabase& db, const QString& operation, const std::function<void()>& work)
{
    const QString name = db.connectionName();
    const int level = depths().value(name, 0);
    // For example, a run nested two deep sees level 2 and uses dbwrite_2, so each level has its
    // own savepoint.
    const QString savepoint = QStringLiteral("dbwrite_%1").arg(level);

    QString error;
    if (!db.isOpen()) {
        report(operation, EventTexts::text("ID0576"));
        throw DbError(operation, EventTexts::text("ID0576"), true);
    }
    // IMMEDIATE takes the write lock at once, so a lock held elsewhere fails here rather than
    // partway through the work.
    const bool begun = level == 0 ? execText(db, QStringLiteral("BEGIN IMMEDIATE"), &error)
                                  : execText(db, QStringLiteral("SAVEPOINT ") + savepoint, &error);
    if (!begun) {
        report(operation, error);
        throw DbError(operation, error, true);
    }
    // Raised before the work, so a run() nested inside it uses a savepoint.
    depths().insert(name, level + 1);

    // Restores the count, then undoes only this level; ROLLBACK TO keeps the savepoint open and
    // RELEASE removes it. Rollback failures are ignored.
    auto undo = [&]() {
        depths().insert(name, level);
        if (level == 0) {
            execText(db, QStringLiteral("ROLLBACK"));
        } else {
            execText(db, QStringLiteral("ROLLBACK TO ") + savepoint);
            execText(db, QStringLiteral("RELEASE ") + savepoint);
        }
        if (level == 0) {
            depths().remove(name);
        }
    };

    try {
        work();
    } catch (const DbError& e) {
        undo();
        if (!e.reported()) {
            report(e.operation(), e.message());
        }
        throw DbError(e.operation(), e.message(), true);
    } catch (const std::exception& e) {
        undo();
        const QString message = QString::fromUtf8(e.what());
        report(operation, message);
        throw DbError(operation, message, true);
    } catch (...) {
        undo();
        report(operation, EventTexts::text("ID0577"));
        throw DbError(operation, EventTexts::text("ID0577"), true);
    }

    // A failed commit or release is undone and reported like a failure of the work.
    const bool committed = level == 0 ? execText(db, QStringLiteral("COMMIT"), &error)
                                      : execText(db, QStringLiteral("RELEASE ") + savepoint, &error);
    if (!committed) {
        undo();
        report(operation, error);
        throw DbError(operation, error, true);
    }
    if (level == 0) {
        depths().remove(name);
    } else {
        depths().insert(name, level);
    }
}

void prepare(QSqlQuery& q, const QString& sql, const QString& operation)
{
    if (!q.prepare(sql)) {
        // Unreported: the enclosing run() logs it when it is thrown inside that run's work.
        throw DbError(operation, engineMessage(q));
    }
}

void exec(QSqlQuery& q, const QString& operation)
{
    if (!q.exec()) {
        throw DbError(operation, engineMessage(q));
    }
}

void exec(QSqlDatabase& db, const QString& sql, const QString& operation)
{
    QString error;
    if (!execText(db, sql, &error)) {
        // Unreported, as with the helpers above.
        throw DbError(operation, error);
    }
}

QString engineMessage(const QSqlQuery& q) { return errorText(q.lastError()); }

QString engineMessage(const QSqlDatabase& db) { return errorText(db.lastError()); }

void report(const QString& operation, const QString& message)
{
    EventLog::instance().Evenimente(operation + QStringLiteral(" : ") + message);
}

} // namespace DbWrite
