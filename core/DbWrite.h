#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

class QSqlDatabase;
class QSqlQuery;

// A failed database operation: the operation's name and the engine's message.
// what() reads "operation : message".
class DbError : public std::runtime_error
{
public:
    DbError(const QString& operation, const QString& message, bool reported = false);

    QString operation() const { return m_operation; }
    QString message() const { return m_message; }
    // True once the failure has its line on the event log; callers need not log it again.
    bool reported() const { return m_reported; }

private:
    QString m_operation;
    QString m_message;
    bool m_reported;
};

// The one error policy of every database write.
//
// run() wraps `work` in a transaction: BEGIN IMMEDIATE when none is open on the
// connection, a savepoint inside one that is (so writes compose). When `work`
// returns, the transaction is committed. When `work` throws, or the begin or the
// commit fails, everything `work` changed is rolled back, exactly one event-log
// line "operation : engine message" is written (an inner run's failure is not
// logged again by the outer one), and a DbError reaches the caller, which catches
// it and carries on. Nothing is retried.
//
// Connections are used on the thread that opened them, as Qt requires.
namespace DbWrite {

void run(QSqlDatabase& db, const QString& operation, const std::function<void()>& work);

// Helpers for `work`: they throw DbError(operation, engine message) without
// logging; run() logs and rolls back.
void prepare(QSqlQuery& q, const QString& sql, const QString& operation);
void exec(QSqlQuery& q, const QString& operation);
void exec(QSqlDatabase& db, const QString& sql, const QString& operation);

// The engine's own text of the last error of q (or db), without Qt's wrapper words
// when the engine gave one.
QString engineMessage(const QSqlQuery& q);
QString engineMessage(const QSqlDatabase& db);

// Writes the one event-log line "operation : message" for a failure that did not
// come through run() (a file that cannot be opened, a rejected input).
void report(const QString& operation, const QString& message);

} // namespace DbWrite
