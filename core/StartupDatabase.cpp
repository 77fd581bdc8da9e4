/*
 * Opens the main database through repeated tries that share one count. open() makes the first try
 * with the long lock wait, and retryTimer makes each later one with a short wait. Each failure
 * goes through failed(), which closes the connection and then either arms the timer or settles on
 * Failed. confirmWritable() sends a late write refusal down the same path, so m_tries drives one
 * pause sequence.
 */
#include "StartupDatabase.h"

#include "EventLog.h"
#include "EventTexts.h"

#include <algorithm>

namespace {
// The failure of a database that opened but refuses to be written.
QString unwritable(const QString& file, const QString& error) { return EventTexts::text("ID0803").arg(file, error); }
} // namespace

StartupDatabase::StartupDatabase(const QString& connectionName, const QString& file, QObject* parent)
    : QObject(parent)
    , m_connection(connectionName)
    , m_file(file)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &StartupDatabase::retryTimerTimer);
}

int StartupDatabase::pauseMs(int failedTries)
{
    qint64 pause = FirstPauseMs;
    // Doubles from FirstPauseMs once for each failed try after the first, stopping at the cap: 1
    // try gives 1000, 3 give 4000, and 7 would give 64000, so 60000 comes back. Zero or negative
    // counts give 1000.
    for (int i = 1; i < failedTries && pause < MaxPauseMs; ++i) {
        pause *= 2;
    }
    return int(std::min<qint64>(pause, MaxPauseMs));
}

bool StartupDatabase::open()
{
    attempt(Database::BusyTimeoutMs);
    return m_state == State::Open;
}

void StartupDatabase::retryTimerTimer()
{
    // A tick that finds no try pending does nothing.
    if (m_state != State::Waiting) {
        return;
    }
    attempt(Database::ShortBusyTimeoutMs);
    if (m_state == State::Open) {
        emit opened();
    } else if (m_state == State::Failed) {
        emit gaveUp();
    }
}

bool StartupDatabase::confirmWritable()
{
    if (m_state != State::Open) {
        return false;
    }
    QString error;
    const Database::Fault fault
        = Database::writeFault(QSqlDatabase::database(m_connection, false), Database::BusyTimeoutMs, &error);
    if (fault == Database::Fault::None) {
        return true;
    }
    // Counted as a try, so the pause and the logged try number continue the same sequence.
    ++m_tries;
    failed(fault, unwritable(m_file, error));
    return false;
}

void StartupDatabase::attempt(int lockWaitMs)
{
    retryTimer.stop();
    ++m_tries;
    Database::Fault fault = Database::Fault::None;
    QString error;
    {
        // The handle lives only in this block, so no copy of it is still held when failed() closes
        // the connection.
        const QSqlDatabase db
            = Database::open(m_connection, m_file, Database::OpenMode::CreateIfMissing, &error, &fault, lockWaitMs);
        if (db.isOpen()) {
            fault = Database::writeFault(db, lockWaitMs, &error);
            if (fault == Database::Fault::None) {
                m_state = State::Open;
                m_error.clear();
                return;
            }
            error = unwritable(m_file, error);
        }
    }
    failed(fault, error);
}

void StartupDatabase::failed(Database::Fault fault, const QString& error)
{
    Database::close(m_connection);
    m_error = error;
    if (fault == Database::Fault::Passing) {
        m_state = State::Waiting;
        const int pause = pauseMs(m_tries);
        EventLog::instance().Evenimente(
            EventTexts::text("ID0654").arg(QString::number(m_tries), error, QString::number(pause / 1000)));
        retryTimer.start(pause);
        return;
    }
    m_state = State::Failed;
    EventLog::instance().Evenimente(EventTexts::text("ID0655").arg(error));
}
