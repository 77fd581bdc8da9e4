#pragma once

#include "Database.h"

#include <QObject>
#include <QString>
#include <QTimer>

// Opens the main database at program start. While a fault that may pass by
// itself keeps it shut (a full disk, an I/O error, a lock another program holds),
// it tries again with a growing pause: FirstPauseMs, doubled after each failed
// try, at most MaxPauseMs; each failed try writes what failed and when the next
// try comes to the event log, and the try that opens it emits opened(). A fault
// that does not pass by itself (a damaged file, a file that is no database, a
// folder in its place) is written once and never tried again: the file is left
// as it is, never created anew over it.
//
// Open means writable too: the start-up writes at once, and a database another
// program holds the write lock of opens for reading all the same. A try begins
// a write transaction and rolls it back; a write lock still held makes it one
// more failed try of a passing fault, with the connection closed again.
//
// GUI thread only: the connection belongs to the thread that opens it.
class StartupDatabase : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int MaxPauseMs = 60000;

    enum class State {
        NotTried,
        Open,
        Waiting, // a passing fault: the next try is armed
        Failed, // a lasting fault: no further try
    };

    StartupDatabase(const QString& connectionName, const QString& file, QObject* parent = nullptr);

    // The first try, waiting for another program's lock as long as any open does.
    // True when the database is open.
    bool open();
    // One later try, the retry timer's tick. The window is up by now: it waits
    // only briefly for a lock, and a lock still held is one more failed try.
    void retryTimerTimer();
    // Right before the start-up's first write: whether the open database can
    // still be written (another program may have taken its write lock since the
    // try that opened it), waiting for a lock as long as any write does. When it
    // cannot, this counts as a failed try like any other: the connection is
    // closed, and a passing fault arms the next try. True when open and writable.
    bool confirmWritable();

    // The pause after `failedTries` failed tries.
    static int pauseMs(int failedTries);

    State state() const { return m_state; }
    // Tries made so far.
    int tries() const { return m_tries; }
    // The last failure's text; empty once open.
    QString error() const { return m_error; }

    // Single shot, armed after each failed try of a passing fault.
    QTimer retryTimer;

signals:
    // A later try opened the database (not the first one).
    void opened();
    // A later try met a fault that does not pass: no further try comes.
    void gaveUp();

private:
    void attempt(int lockWaitMs);
    // After a failed try: closes the connection, writes the fault and, for one
    // that may pass, arms the next try.
    void failed(Database::Fault fault, const QString& error);

    QString m_connection;
    QString m_file;
    State m_state = State::NotTried;
    int m_tries = 0;
    QString m_error;
};
