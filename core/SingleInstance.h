#pragma once

#include "Globals.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

class QLocalServer;
class QLocalSocket;

// Keeps one running server per program folder (the folder whose database it guards).
//
// The lock file Data/Orvendal.lock decides atomically which copy runs: it is created
// exclusively and names the owner's process, and the owner keeps an exclusive flock()
// on it for its whole life (QLockFile's own way). A lock whose process is gone (a
// killed copy) is taken over: replaced by a new file, or, where no new file can be
// made (a full disk), rewritten in place under that flock. Whoever removes or
// rewrites a lock holds its flock first, so two starting copies never both take it.
// Where neither works, the start waits and tries again (see isDuplicate()).
// The owner also listens on a local socket whose name derives
// from the canonical program folder, and answers the hand-shake of a starting copy:
//
//   client -> "10 <client id>"   server -> "11 <server id>"
//   client -> "12 <client id>"   server -> "13 <server id>"
//   client -> "14 <client id>"   (only when the server id is not the client's own copy)
//
// On step 14 the server emits bringToFront(). A duplicate never touches the lock or
// the socket name of the copy that runs.
class AppDubluServer : public QObject
{
    Q_OBJECT
public:
    enum class Registration {
        None, // not checked yet
        Own, // this copy holds the lock
        OtherCopy, // a live process holds the lock
        Unprotected, // the lock file cannot be written: only the hand-shake can tell
        Unwritable, // a lock left by an ended copy (or a broken one) can be neither replaced nor taken over in place
    };
    Q_ENUM(Registration)

    // What is known of a lock file that could not be taken.
    struct BlockingLock
    {
        bool readable = false; // it names its process
        bool sameHost = true; // ... on this computer (or names no computer)
        bool processRunning = false; // ... and that process still runs the program that wrote it
        qint64 ageMs = 0; // since the file was last written
        bool held = false; // a live process holds the file's flock
    };
    // Whether a lock that could not be taken belongs to another copy (OtherCopy:
    // somebody holds its flock, its process runs, it is another computer's, or it
    // is unreadable and too fresh to judge) or is stale (Unwritable). A stale
    // lock that names its process is what may be taken over in place.
    static Registration blockedBy(const BlockingLock& lock);

    static constexpr const char* LockFileName = "Orvendal.lock";

    explicit AppDubluServer(const AppPaths& paths, QObject* parent = nullptr);
    ~AppDubluServer() override;

    // Takes the lock when no live copy holds it (a stale lock is replaced, or taken
    // over in place) and then listens at once, so copies starting meanwhile can be answered. Never
    // throws; a lock that cannot be written is logged and gives Unprotected.
    Registration Verifica();

    // Registers this copy for its whole life: holds the lock (taking it when the check
    // could not) and listens. Runs once; a failure is logged and leaves Pornit() false.
    bool Start();

    // For a copy that runs without its lock because the lock file could not be
    // written at the start (a full disk, a folder not writable yet): takes it now.
    // Until then a copy started later finds no lock, takes it and runs beside this
    // one; from here on it is turned away. True when this copy holds the lock
    // (also when it always did); a failure is logged, and registration() tells
    // OtherCopy when a live process took the lock meanwhile.
    bool retakeLock();

    // The verdict after the wait: a copy that was answered by another copy, or whose
    // lock is still held by a live process, is a duplicate. A holder that ended during
    // the wait leaves its lock to this copy. A stale lock that still can be neither
    // replaced nor taken over in place (a read-only disk, a lock file that cannot be
    // written) does not end this copy: the lock wait begins (waitsForLock()). Only a
    // folder in the lock's place, which does not pass by itself, ends it as an error
    // (endsOnLockError()).
    bool isDuplicate(bool answeredByOtherCopy);
    // True when isDuplicate() ended this copy because the lock could not be written,
    // not because another copy runs; the event log says why.
    bool endsOnLockError() const { return m_lockError; }

    // The lock wait: the copy tries to take the stale lock again after the main
    // database's growing pause (StartupDatabase::pauseMs), each failed try saying
    // why and when the next comes. It ends with lockWaitEnded() once the lock is
    // this copy's (Own), a live copy holds it (OtherCopy), the lock is gone but
    // cannot be written (Unprotected, as at a start), or it turns out to be a
    // folder (endsOnLockError()). Nothing of the server starts meanwhile.
    bool waitsForLock() const { return lockRetryTimer.isActive(); }
    void lockRetryTimerTimer();
    void stopLockWait() { lockRetryTimer.stop(); }
    // Tries of the lock wait so far (the one in isDuplicate() included).
    int lockTries() const { return m_lockTries; }
    QTimer lockRetryTimer;

    Registration registration() const { return m_registration; }
    bool holdsLock() const { return m_lock.isLocked() || m_heldFd >= 0; }
    bool isListening() const;
    bool Pornit() const { return m_pornit; }

    // Where a starting copy says hello, and this copy's server id (sent in steps 11 and 13).
    QString serverName() const { return m_serverName; }
    QString AppHandle() const { return m_appHandle; }
    QString lockFilePath() const { return m_lockPath; }

    // The local-socket name for a program folder: the same for every path that
    // leads to that folder.
    static QString serverNameFor(const QString& programFolder);

signals:
    // A starting copy asked this one to come to the front (step 14).
    void bringToFront();
    // The lock wait is over; registration() and endsOnLockError() tell how.
    void lockWaitEnded();

private:
    bool tryTakeLock();
    bool removeUnreadableLock();
    // Rewrites a stale lock that names its ended process with this copy's data,
    // in its own file: it has its blocks already, so no new space is needed.
    bool takeOverInPlace();
    // What the lock file in the way says; `pid` its process (0 when unreadable).
    BlockingLock readBlockingLock(qint64* pid) const;
    // OtherCopy or Unwritable for the lock that tryTakeLock() could not take.
    Registration classifyBlockingLock();
    // After a failed try of the lock wait (or before the first): the error end for
    // a lasting cause, else the event-log line and the next try armed.
    void lockTryFailed();
    // Why the stale lock cannot be replaced, for the event log.
    QString lockWriteProblem() const;
    bool listen(bool holdingLock);
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_programFolder;
    QString m_dataPath;
    QString m_lockPath;
    QString m_serverName;
    QString m_appHandle;
    QLockFile m_lock;
    int m_heldFd = -1; // the lock taken over in place, flock()ed
    QLocalServer* m_server = nullptr;
    Registration m_registration = Registration::None;
    bool m_pornit = false;
    bool m_lockError = false;
    qint64 m_blockingPid = 0;
    int m_lockTries = 0;
};

// The starting copy's side of the hand-shake. Start() says hello to the registered
// copy's socket; Restart() says it again (reconnecting when the first attempt found
// nobody). When step 13 arrives from a server that is not this copy's own, the client
// sends step 14, sets `dublat` and emits Dublura(); in every case `AppRaspuns` becomes
// true. Nothing here waits: the wait window's tick reads the two flags.
class AppDubluClient : public QObject
{
    Q_OBJECT
public:
    explicit AppDubluClient(QObject* parent = nullptr);
    ~AppDubluClient() override;

    // RHApp: the registered copy's socket name (empty: nobody to ask);
    // HApp: this copy's own server id.
    void Start(const QString& RHApp, const QString& HApp);
    void Restart();

    QString AppHandle() const { return m_appHandle; }
    bool Pornit() const { return m_pornit; }
    // Hellos attempted so far (Start and each Restart that had somebody to ask).
    int hellosSent() const { return m_hellos; }

    QString RemAppHandle; // socket name of the registered copy
    QString ServerAppHandle; // id of this copy's own server
    bool dublat = false; // another copy answered: this copy is a duplicate
    bool AppRaspuns = false; // the hand-shake came to its end (step 13 arrived)

signals:
    void Dublura();

protected:
    virtual void DoDublura();

private:
    void sendHello();
    void send(int step);
    void onReadyRead();

    QString m_appHandle;
    QLocalSocket* m_socket = nullptr;
    bool m_pornit = false;
    int m_hellos = 0;
};
