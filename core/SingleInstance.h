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
// Two things mark the copy that serves a folder. The lock file Data/Orvendal.lock
// is created exclusively and names the owner's process, and the owner keeps an
// exclusive flock() on it for its whole life (QLockFile's own way). A lock whose
// process is gone (a killed copy) is taken over: replaced by a new file, or, where
// no new file can be made (a full disk), rewritten in place under that flock.
// Where neither works, the start waits and tries again (see isDuplicate()).
// The owner also listens on a local socket whose name derives from the canonical
// program folder, and answers the hand-shake of a starting copy:
//
//   client -> "10 <client id>"   server -> "11 <server id>"
//   client -> "12 <client id>"   server -> "13 <server id>"
//   client -> "14 <client id>"   (only when the server id is not the client's own copy)
//
// On step 14 the server emits bringToFront().
//
// A start asks first: while a live process listens on the name, the copy takes
// neither the lock nor the name and meets that copy through the hand-shake. The
// name is bound under a fresh name and linked into place, which fails while any
// file holds it, and a name is only removed once a connect to it is refused
// (nobody listens). Every step that takes or removes the lock or the name runs
// under an flock() on the program folder itself (it needs no space on any disk),
// so copies starting at once take turns. A running copy's lock or name is never
// taken. A copy that runs without its lock (a full disk) or without its name
// tries again on registrationTimer with a growing pause, and steps aside
// (stepAside()) once another copy holds the folder.
class AppDubluServer : public QObject
{
    Q_OBJECT
public:
    enum class Registration {
        None, // not checked yet
        Own, // this copy holds the lock
        OtherCopy, // a live process holds the lock, or listens on the name
        Unprotected, // the lock file cannot be written: only the hand-shake can tell
        Unwritable, // a lock left by an ended copy (or a broken one) can be neither replaced nor taken over in place
        Unfinished, // an unreadable lock nobody holds, too young to call stale: it may still be written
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
    // somebody holds its flock, its process runs, or it is another computer's),
    // is stale (Unwritable), or is unreadable, held by nobody and too young to
    // judge (Unfinished: a copy killed between creating and writing it leaves
    // one; the start waits until it is written or old). A stale lock that names
    // its process is what may be taken over in place.
    static Registration blockedBy(const BlockingLock& lock);

    // What a running copy holds after one try to take what it lacks.
    struct Holding
    {
        bool ownLock = false; // this copy holds the lock
        bool ownName = false; // ... and the hand-shake name
        bool otherHoldsLock = false; // a live process holds the lock
        bool otherAnswers = false; // a live process listens on the name
    };
    enum class Standing {
        Serves, // holds both
        TriesAgain, // lacks one, and nobody else holds the folder: tried again later
        StepsAside, // another copy holds the folder: this one closes
    };
    Q_ENUM(Standing)
    // The running copy's decision. A live listener on the name is a copy that
    // runs, and one that holds the lock runs too unless this copy answers on the
    // name (it is then a starting copy, which meets this one and ends).
    static Standing standing(const Holding& holding);

    static constexpr const char* LockFileName = "Orvendal.lock";

    explicit AppDubluServer(const AppPaths& paths, QObject* parent = nullptr);
    ~AppDubluServer() override;

    // Asks the name first: while a live process listens on it, OtherCopy and
    // nothing is touched. Otherwise takes the lock when no live copy holds it (a
    // stale lock is replaced, or taken over in place) and then listens at once, so
    // copies starting meanwhile can be answered. Never throws; a lock that cannot
    // be written is logged and gives Unprotected (the copy listens all the same).
    Registration Verifica();

    // Registers this copy for its whole life: holds the lock and listens (taking
    // what the check could not, where nobody else holds it). What is still
    // missing is logged and tried again on registrationTimer. False when the copy
    // does not listen (later copies cannot find it).
    bool Start();

    // One try of a running copy that lacks its lock or its name (a full disk at
    // the start, a name a cleaner removed): takes what it can, logs what it got
    // or why not and when the next try comes (arming registrationTimer), and on
    // StepsAside logs it and emits stepAside(). Serves at once when it holds both.
    Standing retryRegistration();
    // Whether this copy may take in and serve now: one retryRegistration() unless
    // it holds both; false when it steps aside.
    bool mayServe() { return retryRegistration() != Standing::StepsAside; }
    void registrationTimerTimer() { retryRegistration(); }
    QTimer registrationTimer;

    // The verdict after the wait: a copy that was answered by another copy, or whose
    // lock or name is still held by a live process, is a duplicate; the check is
    // made again first, so a holder that ended during the wait leaves the folder
    // to this copy. A stale lock that still can be neither replaced nor taken over
    // in place (a read-only disk, a lock file that cannot be written), or an
    // unfinished one, does not end this copy: the lock wait begins
    // (waitsForLock()). Only a folder in the lock's place, which does not pass by
    // itself, ends it as an error (endsOnLockError()).
    bool isDuplicate(bool answeredByOtherCopy);
    // True when isDuplicate() ended this copy because the lock could not be written,
    // not because another copy runs; the event log says why.
    bool endsOnLockError() const { return m_lockError; }

    // The lock wait: the copy tries to take the stale lock again after the main
    // database's growing pause (StartupDatabase::pauseMs; an unfinished lock is
    // tried again no later than when it turns stale), each failed try saying why
    // and when the next comes (lockWaitText()). Each try asks the name first, as
    // a start does. It ends with lockWaitEnded() once the lock is this copy's
    // (Own), a live copy holds the lock or the name (OtherCopy), the lock is gone
    // but cannot be written (Unprotected, as at a start), or it turns out to be a
    // folder (endsOnLockError()). Nothing of the server starts meanwhile.
    bool waitsForLock() const { return lockRetryTimer.isActive(); }
    void lockRetryTimerTimer();
    void stopLockWait() { lockRetryTimer.stop(); }
    // Tries of the lock wait so far (the one in isDuplicate() included).
    int lockTries() const { return m_lockTries; }
    QTimer lockRetryTimer;
    // The last failed try's event-log line, for the wait window.
    QString lockWaitText() const { return m_lockWaitText; }

    Registration registration() const { return m_registration; }
    bool holdsLock() const { return m_lock.isLocked() || m_heldFd >= 0; }
    // Whether this copy listens on its name, and the name in the temporary
    // directory still leads to it (not removed, not replaced).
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
    // A try of the lock wait failed; lockWaitText() says why and when the next comes.
    void lockWaitChanged();
    // Another copy holds the folder: this running copy closes as it would at a
    // termination (what it took in is on the disk).
    void stepAside();

private:
    enum class NameState {
        None, // no file of that name
        Live, // a process listens on it
        Stale, // a connect is refused: nobody listens
        Unusable, // it cannot be asked (another user's, an I/O error)
    };

    bool tryTakeLock();
    bool removeUnreadableLock();
    // Rewrites a stale lock that names its ended process with this copy's data,
    // in its own file: it has its blocks already, so no new space is needed.
    bool takeOverInPlace();
    // What the lock file in the way says; `pid` its process (0 when unreadable).
    BlockingLock readBlockingLock(qint64* pid) const;
    // OtherCopy, Unwritable or Unfinished for the lock that tryTakeLock() could not take.
    Registration classifyBlockingLock();
    // After a failed try of the lock wait (or before the first): the error end for
    // a lasting cause, else the event-log line and the next try armed.
    void lockTryFailed();
    // Why the stale lock cannot be replaced, for the event log.
    QString lockWriteProblem() const;
    // The name's file in the temporary directory.
    QString namePath() const;
    // Who listens on the name; `pid` the listener's process when it can be told,
    // `error` the errno of a name that cannot be asked.
    NameState probeName(qint64* pid, int* error = nullptr) const;
    // Listens on the name unless a live process does: a stale name is removed
    // first. Call under the folder's guard.
    bool takeName();
    // Binds and listens under a fresh name and links it into place, which fails
    // while any file holds the name.
    bool bindName();
    // Stops listening; the name's file goes only while it is still this copy's.
    void closeName();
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
    // The name's file as this copy linked it; 0 when it has none.
    quint64 m_nameDevice = 0;
    quint64 m_nameInode = 0;
    Registration m_registration = Registration::None;
    bool m_pornit = false;
    bool m_lockError = false;
    bool m_blockedByName = false; // OtherCopy: a live process listens on the name
    qint64 m_blockingPid = 0;
    qint64 m_blockingAgeMs = 0; // of an unfinished lock
    int m_lockTries = 0;
    int m_registrationTries = 0;
    QString m_lockWaitText;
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
