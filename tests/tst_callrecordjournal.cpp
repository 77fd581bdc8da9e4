#include "CallRecordJournal.h"
#include "CallRecordSpill.h"
#include "Clock.h"
#include "Database.h"
#include "E2eSupport.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "TestSupport.h"
#include "WorkQueues.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One run of the server as far as call records go: the journal, the kept file
// and the work queues, wired as the server wires them.
struct Run
{
    Run(const QString& connection, const QString& keptFile)
        : journal(connection)
        , spill(keptFile)
    {
        queues.callJournal = &journal;
        queues.callSpill = &spill;
    }
    CallRecordJournal journal;
    CallRecordSpill spill;
    WorkQueues queues;
};

QStringList logLinesWith(const QString& part) { return EventLog::instance().lines().filter(part); }

// A disk that takes no file beyond `bytes` (a full disk, as far as a file that
// grows goes) until lifted: a write past it fails, with SIGXFSZ ignored.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
        : m_oldHandler(::signal(SIGXFSZ, SIG_IGN))
    {
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit small = m_old;
        small.rlim_cur = rlim_t(bytes);
        m_set = m_set && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        lift();
        ::signal(SIGXFSZ, m_oldHandler);
    }
    bool isSet() const { return m_set; }
    void lift()
    {
        if (m_set) {
            ::setrlimit(RLIMIT_FSIZE, &m_old);
            m_set = false;
        }
    }

private:
    sighandler_t m_oldHandler;
    rlimit m_old{};
    bool m_set = false;
};

} // namespace

// The queued call-accounting lines and their journal in a real SQLite file:
// what is queued is journalled, what the call log took leaves it, and a new
// start finds the rest in arrival order. What cannot be journalled at a stop
// is kept in a file that the next start takes in first, each line once.
class TestCallRecordJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();

    void queuedLinesAreJournalledUntilDone();
    void failedJournalStillQueues();
    void lockedJournalIsWrittenLater();
    void linesAreMarkedTakenAhead();
    void markingAheadWritesOncePerRun();
    void journalIsReadWhileLockedElsewhere();
    void closeKeepsWhatCannotBeJournalled();
    void keptPartIsTakenOnce_data();
    void keptPartIsTakenOnce();
    void damagedKeptFile_data();
    void damagedKeptFile();
    void lineTextSurvivesTheKeptFile();
    void keptFileIsReplacedWholeOrNotAtAll();
    void linkLinesWaitInTheFile_data();
    void linkLinesWaitInTheFile();
    void readsWithoutAJournalTry_data();
    void readsWithoutAJournalTry();
    void appendKeepsACutLineLast();
    void temporaryFileOfACutReplace_data();
    void temporaryFileOfACutReplace();
    void unreadableTemporaryIsSetAsideOnce();
    void mergeOfATemporaryFileFails_data();
    void mergeOfATemporaryFileFails();
    void lateFailureCountsByTheDisk_data();
    void lateFailureCountsByTheDisk();
    void linkLinesKeptOnceWhenTheDiskFailsLate_data();
    void linkLinesKeptOnceWhenTheDiskFailsLate();
    void unreadableTemporaryKeepsThePartIds_data();
    void unreadableTemporaryKeepsThePartIds();
    void cutLineIsKeptOnce_data();
    void cutLineIsKeptOnce();
    void cutLineThatCannotBeKeptAside_data();
    void cutLineThatCannotBeKeptAside();

private:
    std::unique_ptr<Run> newRun() { return std::make_unique<Run>(m_connection, keptFile()); }
    QString database() const { return m_dir.filePath(QStringLiteral("main.dbe")); }
    QString keptFile() const { return m_dir.filePath(QLatin1String(CallRecordSpill::FileName)); }
    // The files beside the kept file whose names match `pattern` (after the kept file's name).
    QStringList keptFiles(const QString& pattern) const
    {
        return QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + pattern }, QDir::Files);
    }
    // A start's take-in of the temporary files, in a process of its own that is
    // killed: before the rename of a cut line's copy (`beforeRename`, once it
    // is closed), else once the take-in is over, before the temporary files go.
    void killedTakeIn(bool beforeRename);

    QTemporaryDir m_dir;
    const QString m_connection = QStringLiteral("journalTest");
};

void TestCallRecordJournal::init()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(Database::open(
                 m_connection, m_dir.filePath(QStringLiteral("main.dbe")), Database::OpenMode::CreateIfMissing, &error)
                 .isOpen(),
        qPrintable(error));
}

void TestCallRecordJournal::cleanup()
{
    Database::close(m_connection);
    QDir dir(m_dir.path());
    for (const QString& name : dir.entryList(QDir::Files)) {
        dir.remove(name);
    }
}

void TestCallRecordJournal::queuedLinesAreJournalledUntilDone()
{
    CallRecordJournal journal(m_connection);
    WorkQueues queues;
    queues.callJournal = &journal;

    // Two reads; the same record twice (a repeat of the peer) is two entries.
    queues.queueCallRecords({ QStringLiteral("  one "), QStringLiteral("two") });
    queues.queueCallRecords({ QStringLiteral("two"), QStringLiteral("three") });
    QCOMPARE(queues.PendingCallRecords, (QStringList{ "  one ", "two", "two", "three" }));
    QCOMPARE(journal.count(), qint64(4));

    // The intake takes the first two; each leaves the journal once, as queued.
    queues.callRecordDone(queues.PendingCallRecords.takeFirst());
    queues.callRecordDone(queues.PendingCallRecords.takeFirst());
    QCOMPARE(journal.load(), (QStringList{ "two", "three" }));

    // A new run: the journal's lines come back first, in order, and new ones follow.
    WorkQueues next;
    CallRecordJournal reopened(m_connection);
    next.callJournal = &reopened;
    next.PendingCallRecords << QStringLiteral("stale");
    next.restoreCallRecords();
    QCOMPARE(next.PendingCallRecords, (QStringList{ "two", "three" }));
    next.queueCallRecords({ QStringLiteral("four") });
    QCOMPARE(next.PendingCallRecords, (QStringList{ "two", "three", "four" }));
    QCOMPARE(reopened.load(), next.PendingCallRecords);
}

void TestCallRecordJournal::failedJournalStillQueues()
{
    CallRecordJournal journal(m_connection);
    WorkQueues queues;
    queues.callJournal = &journal;
    Database::close(m_connection);
    EventLog::instance().clear();

    // The line is kept in memory (not lost), out of the intake's reach until
    // its journal write succeeds; the failure is on the event log.
    QVERIFY(!queues.queueCallRecords({ QStringLiteral("kept in memory") }));
    QCOMPARE(queues.UnjournalledCallRecords, QStringList{ "kept in memory" });
    QVERIFY(queues.PendingCallRecords.isEmpty());
    QVERIFY(!EventLog::instance().lines().isEmpty());
    QVERIFY(!journal.append({ QStringLiteral("x") }));
    QCOMPARE(journal.count(), qint64(-1));
    // The close sequence cannot write it either and names it.
    QVERIFY(!queues.journalBeforeClose(0));
    QVERIFY(EventLog::instance().lines().join('\n').contains(EventTexts::text("ID0663").arg("kept in memory")));
    QVERIFY(queues.UnjournalledCallRecords.isEmpty());
}

void TestCallRecordJournal::lockedJournalIsWrittenLater()
{
    // Another connection holds the write lock, as another program would.
    const QString other = QStringLiteral("journalLocker");
    {
        QSqlDatabase locker
            = Database::open(other, m_dir.filePath(QStringLiteral("main.dbe")), Database::OpenMode::OpenExisting);
        QVERIFY(locker.isOpen());
        CallRecordJournal journal(m_connection);
        QCOMPARE(journal.count(), qint64(0)); // the table exists before the lock
        QSqlQuery lock(locker);
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

        WorkQueues queues;
        queues.callJournal = &journal;
        // The link's all-or-nothing write keeps nothing and leaves the lines to the caller.
        QVERIFY(!queues.journalCallRecords({ QStringLiteral("read") }));
        QVERIFY(queues.UnjournalledCallRecords.isEmpty());
        // Another producer's lines wait in memory; each failed try doubles the pause.
        QVERIFY(!queues.queueCallRecords({ QStringLiteral("a"), QStringLiteral("b") }));
        QVERIFY(!queues.queueCallRecords({ QStringLiteral("c") }));
        QCOMPARE(queues.UnjournalledCallRecords, (QStringList{ "a", "b", "c" }));
        QVERIFY(queues.PendingCallRecords.isEmpty());
        const int tries = queues.journalFailedTries();
        QVERIFY(tries >= 2);
        QVERIFY(!queues.retryJournal(true));
        QCOMPARE(queues.journalFailedTries(), tries + 1);
        // A close while the lock stays tries for its time, then names what is lost.
        EventLog::instance().clear();
        QVERIFY(!queues.journalBeforeClose(150));
        QCOMPARE(EventLog::instance().lines().filter(TestSupport::eventTextPart("ID0663", 0)).size(), 3);

        // The lock goes: waiting lines are written first, in their order, then the new one.
        QVERIFY(!queues.queueCallRecords({ QStringLiteral("d") }));
        QVERIFY(lock.exec(QStringLiteral("COMMIT")));
        QVERIFY(queues.journalCallRecords({ QStringLiteral("e") }));
        QCOMPARE(queues.PendingCallRecords, (QStringList{ "d", "e" }));
        QVERIFY(queues.UnjournalledCallRecords.isEmpty());
        QCOMPARE(journal.load(), (QStringList{ "d", "e" }));
        QCOMPARE(queues.journalFailedTries(), 0);
    }
    Database::close(other);
}

void TestCallRecordJournal::linesAreMarkedTakenAhead()
{
    CallRecordJournal journal(m_connection);
    WorkQueues queues;
    queues.callJournal = &journal;
    QVERIFY(queues.queueCallRecords({ "same", "same", "other", "last" }));

    // The first three in one write; identical lines mark rows of their own.
    QVERIFY(queues.markCallRecordsAhead(3));
    QCOMPARE(journal.load(true), (QStringList{ "same", "same", "other" }));
    QVERIFY(queues.markCallRecordsAhead(2)); // already marked: nothing more
    QCOMPARE(journal.load(true).size(), 3);

    // Taking them off the front writes no mark of its own; the fourth is marked as taken.
    bool marked = false;
    for (const QString line : { "same", "same", "other" }) {
        QCOMPARE(queues.PendingCallRecords.takeFirst(), line);
        QVERIFY(!queues.callRecordTaken(line, &marked, true));
        QVERIFY(marked);
        queues.callRecordDone(line);
    }
    QCOMPARE(journal.load(), QStringList{ "last" });
    QCOMPARE(journal.load(true), QStringList());
    QCOMPARE(queues.PendingCallRecords.takeFirst(), QStringLiteral("last"));
    QVERIFY(!queues.callRecordTaken("last", &marked, true));
    QVERIFY(marked);
    QCOMPARE(journal.load(true), QStringList{ "last" });
}

void TestCallRecordJournal::markingAheadWritesOncePerRun()
{
    CallRecordJournal journal(m_connection);
    WorkQueues queues;
    queues.callJournal = &journal;
    QVERIFY(queues.queueCallRecords({ "a", "b", "c", "d", "e", "f", "g" }));
    // As the intake asks before each line it takes: the marks in the journal
    // then. A run is marked once, and marked anew only when it is used up.
    const QList<QStringList> marks
        = { { "a", "b", "c" }, { "b", "c" }, { "c" }, { "d", "e", "f" }, { "e", "f" }, { "f" }, { "g" } };
    for (const QStringList& expected : marks) {
        QVERIFY(queues.markCallRecordsAhead(3));
        QCOMPARE(journal.load(true), expected);
        const QString line = queues.PendingCallRecords.takeFirst();
        bool marked = false;
        QVERIFY(!queues.callRecordTaken(line, &marked, true));
        QVERIFY(marked);
        queues.callRecordDone(line);
    }
    QCOMPARE(journal.load(), QStringList());
}

void TestCallRecordJournal::journalIsReadWhileLockedElsewhere()
{
    {
        CallRecordJournal journal(m_connection);
        QVERIFY(journal.append({ "a", "b" }));
        QVERIFY(journal.markTaken(QStringLiteral("a")));
    }
    // A start while another program holds the lock reads the journal all the same.
    E2eDatabaseLock lock;
    QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->queues.PendingCallRecords, (QStringList{ "a", "b" }));
    QCOMPARE(run->queues.TakenCallRecords, QStringList{ "a" });
}

void TestCallRecordJournal::closeKeepsWhatCannotBeJournalled()
{
    auto first = newRun();
    QCOMPARE(first->journal.count(), qint64(0));
    E2eDatabaseLock lock;
    QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
    EventLog::instance().clear();

    // A stop during the lock keeps what is held in memory, in order.
    QVERIFY(!first->queues.queueCallRecords({ "a", "b" }));
    QVERIFY(first->queues.journalBeforeClose(0));
    QVERIFY(first->queues.UnjournalledCallRecords.isEmpty());
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).size(), 0);
    CallRecordSpill::Contents kept;
    QVERIFY(first->spill.read(kept));
    QCOMPARE(kept.parts.size(), 1);
    QCOMPARE(kept.parts.at(0).lines, (QStringList{ "a", "b" }));
    const QString firstPart = kept.parts.at(0).id;
    first.reset();

    // The next start is locked out too: the lines wait, out of the intake's
    // reach, and its stop keeps them under their part's id with its own.
    // A temporary file a crash left behind changes nothing.
    QFile leftover(keptFile() + QStringLiteral(".tmp"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("#PendingCallRecords " + firstPart.toLatin1() + "\na\n"); // a replace cut short
    leftover.close();
    auto second = newRun();
    second->queues.restoreCallRecords();
    QVERIFY(second->queues.PendingCallRecords.isEmpty());
    QCOMPARE(second->queues.UnjournalledCallRecords, (QStringList{ "a", "b" }));
    QCOMPARE(second->queues.keptCallRecords(), 2);
    QVERIFY(!second->queues.queueCallRecords({ "c" }));
    QVERIFY(second->queues.journalBeforeClose(100));
    QVERIFY(second->spill.read(kept));
    QCOMPARE(kept.parts.size(), 2);
    QCOMPARE(kept.parts.at(0).id, firstPart);
    QCOMPARE(kept.parts.at(0).lines, (QStringList{ "a", "b" }));
    QCOMPARE(kept.parts.at(1).lines, QStringList{ "c" });
    QVERIFY(kept.parts.at(1).id != firstPart);
    second.reset();

    // Once the lock is gone they are journalled ahead of anything new, and the file goes.
    lock.release();
    auto third = newRun();
    third->queues.restoreCallRecords();
    QCOMPARE(third->queues.PendingCallRecords, (QStringList{ "a", "b", "c" }));
    QVERIFY(third->queues.UnjournalledCallRecords.isEmpty());
    QCOMPARE(third->queues.keptCallRecords(), 0);
    QVERIFY(!QFile::exists(keptFile()));
    QCOMPARE(third->journal.fileParts(), qint64(2));
    QVERIFY(third->queues.journalCallRecords({ "d" }));
    QCOMPARE(third->journal.load(), (QStringList{ "a", "b", "c", "d" }));
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).size(), 0);
    third.reset();
    // A start that finds the file gone forgets the parts' ids.
    auto fourth = newRun();
    fourth->queues.restoreCallRecords();
    QCOMPARE(fourth->queues.PendingCallRecords, (QStringList{ "a", "b", "c", "d" }));
    QCOMPARE(fourth->journal.fileParts(), qint64(0));
}

void TestCallRecordJournal::keptPartIsTakenOnce_data()
{
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("laterPart");
    QTest::newRow("its rows still journalled") << false << false;
    QTest::newRow("its rows in the call log already") << true << false;
    QTest::newRow("a later stop added a part") << false << true;
}

void TestCallRecordJournal::keptPartIsTakenOnce()
{
    QFETCH(bool, taken);
    QFETCH(bool, laterPart);
    {
        auto run = newRun();
        QCOMPARE(run->journal.count(), qint64(0));
        E2eDatabaseLock lock;
        QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
        QVERIFY(!run->queues.queueCallRecords({ "a", "b" }));
        QVERIFY(run->queues.journalBeforeClose(0));
    }
    QFile file(keptFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray keptBytes = file.readAll();
    file.close();

    // The next start journals the kept lines and removes the file...
    {
        auto run = newRun();
        run->queues.restoreCallRecords();
        QCOMPARE(run->queues.PendingCallRecords, (QStringList{ "a", "b" }));
        QVERIFY(!QFile::exists(keptFile()));
        if (taken) {
            while (!run->queues.PendingCallRecords.isEmpty()) {
                const QString line = run->queues.PendingCallRecords.takeFirst();
                run->queues.callRecordTaken(line);
                run->queues.callRecordDone(line);
            }
            QCOMPARE(run->journal.count(), qint64(0));
        }
    }
    // ...but a crash came before the removal reached the disk.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(keptBytes);
    file.close();
    QStringList expected = taken ? QStringList() : QStringList{ "a", "b" };
    if (laterPart) {
        // A run that can write nothing puts the part back under its id, with its own behind it.
        E2eDatabaseLock lock;
        QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
        auto run = newRun();
        run->queues.restoreCallRecords();
        QCOMPARE(run->queues.UnjournalledCallRecords, (QStringList{ "a", "b" }));
        QVERIFY(!run->queues.queueCallRecords({ "c" }));
        QVERIFY(run->queues.journalBeforeClose(0));
        expected << "c";
    }

    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->queues.PendingCallRecords, expected);
    QVERIFY(run->queues.UnjournalledCallRecords.isEmpty());
    QCOMPARE(run->journal.load(), expected);
    QVERIFY(!QFile::exists(keptFile()));
}

void TestCallRecordJournal::damagedKeptFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("journalled");
    QTest::addColumn<QByteArray>("left"); // what stays in the file
    QTest::addColumn<bool>("setAside");
    const QByteArray part = "#PendingCallRecords 00000000000000a1\n";
    QTest::newRow("torn last line") << part + "a\nb\nhalf of c" << QStringList{ "a", "b" } << QByteArray("half of c")
                                    << false;
    QTest::newRow("torn second part") << part + "a\n#PendingCallRecords 00000000000000a2\nb\n#Pending"
                                      << QStringList{ "a", "b" } << QByteArray("#Pending") << false;
    QTest::newRow("torn inside an appended part")
        << part + "a\n#PendingCallRecords 00000000000000a2\nb\n^C_SMDR_|1@|2017" << QStringList{ "a", "b" }
        << QByteArray("^C_SMDR_|1@|2017") << false;
    QTest::newRow("torn first header") << QByteArray("#PendingCallRec") << QStringList()
                                       << QByteArray("#PendingCallRec") << false;
    QTest::newRow("lines outside a part") << QByteArray("a\nb\n") << QStringList() << QByteArray() << true;
    QTest::newRow("a header of another kind") << part + "a\n#Other 1\nb\n" << QStringList() << QByteArray() << true;
}

void TestCallRecordJournal::damagedKeptFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, journalled);
    QFETCH(QByteArray, left);
    QFETCH(bool, setAside);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    QFile file(keptFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    EventLog::instance().clear();

    // Whole lines are journalled once; a torn one is never taken, and stays.
    for (int start = 0; start < 2; ++start) {
        auto run = newRun();
        run->queues.restoreCallRecords();
        QCOMPARE(run->journal.load(), journalled);
        QVERIFY(run->queues.UnjournalledCallRecords.isEmpty());
        QCOMPARE(QFile::exists(keptFile()), !setAside);
        if (!setAside) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), left);
            file.close();
            QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0666", 2)).size(), start + 1);
        }
        // A stop with nothing to keep leaves the file as it is.
        QVERIFY(run->queues.journalBeforeClose(0));
    }
    // A file that is none of ours is set aside whole, never taken, never overwritten.
    const QStringList aside = QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + "*" });
    if (setAside) {
        QCOMPARE(aside.size(), 1);
        QVERIFY(aside.first().startsWith(QLatin1String(CallRecordSpill::FileName) + ".unreadable-"));
        QFile moved(m_dir.filePath(aside.first()));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), contents);
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0665", 2)).size(), 1);
    } else {
        QCOMPARE(aside, QStringList{ QLatin1String(CallRecordSpill::FileName) });
    }
}

void TestCallRecordJournal::lineTextSurvivesTheKeptFile()
{
    const QStringList lines{ QStringLiteral("#begins like a header"),
        QStringLiteral("back\\slash and \\n not a line end"), QStringLiteral("inner\nline\r\nends\r"),
        QStringLiteral("trailing backslash\\"), QString(), QStringLiteral("\u00fcber 20 \u20ac, \u0103\u0219\u021b") };
    for (const QString& line : lines) {
        const QByteArray encoded = CallRecordSpill::encodeLine(line);
        QVERIFY(!encoded.contains('\n') && !encoded.contains('\r') && !encoded.startsWith('#'));
        QCOMPARE(CallRecordSpill::decodeLine(encoded), line);
    }
    {
        auto run = newRun();
        QCOMPARE(run->journal.count(), qint64(0));
        E2eDatabaseLock lock;
        QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
        QVERIFY(!run->queues.queueCallRecords(lines));
        QVERIFY(run->queues.journalBeforeClose(0));
    }
    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->queues.PendingCallRecords, lines);
    QCOMPARE(run->journal.load(), lines);
}

void TestCallRecordJournal::keptFileIsReplacedWholeOrNotAtAll()
{
    const QString folder = m_dir.filePath(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QLatin1Char('/') + QLatin1String(CallRecordSpill::FileName);
    const auto runKeepingIn = [&] {
        auto run = std::make_unique<Run>(m_connection, path);
        return run;
    };
    QCOMPARE(newRun()->journal.count(), qint64(0));
    QByteArray before;
    {
        E2eDatabaseLock lock;
        QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));
        auto run = runKeepingIn();
        QVERIFY(!run->queues.queueCallRecords({ "a" }));
        QVERIFY(run->queues.journalBeforeClose(0));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();

        // The next stop cannot write in the folder: the file stays as it was,
        // and only the line that is in no file is named as lost.
        auto next = runKeepingIn();
        next->queues.restoreCallRecords();
        QVERIFY(!next->queues.queueCallRecords({ "b" }));
        ImmutablePath frozen(folder);
        if (!frozen.isSet()) {
            QSKIP("chattr +i is not available here");
        }
        EventLog::instance().clear();
        QVERIFY(!next->queues.journalBeforeClose(0));
        QVERIFY(frozen.release());
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).size(), 1);
        QVERIFY(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).first().endsWith(": b"));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{ QLatin1String(CallRecordSpill::FileName) });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    auto run = runKeepingIn();
    run->queues.restoreCallRecords();
    QCOMPARE(run->queues.PendingCallRecords, QStringList{ "a" });
}

void TestCallRecordJournal::linkLinesWaitInTheFile_data()
{
    QTest::addColumn<QString>("end"); // how the run ends
    QTest::newRow("the next journal write takes them") << QStringLiteral("journal");
    QTest::newRow("killed, the next start takes them") << QStringLiteral("kill");
    QTest::newRow("killed after the journal took them, before the file went") << QStringLiteral("crash");
    QTest::newRow("stopped, the next start takes them") << QStringLiteral("stop");
}

void TestCallRecordJournal::linkLinesWaitInTheFile()
{
    QFETCH(QString, end);
    auto run = newRun();
    QCOMPARE(run->journal.count(), qint64(0));
    auto lock = std::make_unique<E2eDatabaseLock>();
    QVERIFY2(lock->take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock->error()));
    EventLog::instance().clear();

    // Another producer's line waits in memory; the link's reads go to the file
    // on the disk at once, the line in memory ahead of them.
    QVERIFY(!run->queues.queueCallRecords({ "cti" }));
    QVERIFY(run->queues.takeCallRecords({ "a", "b" }));
    QVERIFY(run->queues.takeCallRecords({ "c" }));
    QVERIFY(run->queues.takeCallRecords({}));
    const QStringList all{ "cti", "a", "b", "c" };
    QCOMPARE(run->queues.UnjournalledCallRecords, all);
    QVERIFY(run->queues.PendingCallRecords.isEmpty());
    QCOMPARE(run->queues.keptCallRecords(), 4);
    CallRecordSpill::Contents kept;
    QVERIFY(run->spill.read(kept));
    QCOMPARE(kept.parts.size(), 2);
    QCOMPARE(kept.parts.at(0).lines, (QStringList{ "cti", "a", "b" }));
    QCOMPARE(kept.parts.at(1).lines, QStringList{ "c" });
    QVERIFY(kept.unfinished.isEmpty());
    QVERIFY(!logLinesWith(TestSupport::eventTextPart("ID0810", 1)).isEmpty());

    QByteArray keptBytes;
    if (end == QLatin1String("journal") || end == QLatin1String("crash")) {
        lock.reset();
        QVERIFY(run->queues.retryJournal(true));
        QCOMPARE(run->queues.PendingCallRecords, all);
        QVERIFY(!QFile::exists(keptFile()));
        if (end == QLatin1String("crash")) {
            // The removal never reached the disk.
            QFile file(keptFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(CallRecordSpill::serialize(kept));
        }
    } else if (end == QLatin1String("stop")) {
        // All is in the file already: the stop leaves it as it is.
        keptBytes = E2e::readFile(keptFile());
        QVERIFY(run->queues.journalBeforeClose(0));
        QCOMPARE(E2e::readFile(keptFile()), keptBytes);
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).size(), 0);
    }
    run.reset();
    lock.reset();

    auto next = newRun();
    next->queues.restoreCallRecords();
    QCOMPARE(next->queues.PendingCallRecords, all);
    QCOMPARE(next->journal.load(), all);
    QVERIFY(next->queues.UnjournalledCallRecords.isEmpty());
    QVERIFY(!QFile::exists(keptFile()));
}

void TestCallRecordJournal::readsWithoutAJournalTry_data()
{
    QTest::addColumn<bool>("journalWhenDue");
    QTest::addColumn<int>("tries"); // failed journal tries once the next read is kept
    QTest::newRow("a running link's read, the try due") << true << 2;
    QTest::newRow("a stop's read, the try due") << false << 1;
}

// While lines wait in the file, a stop's read goes to the file at once even
// when the journal's next try is due: that try would wait for the lock while
// the exchange's records pile up unread.
void TestCallRecordJournal::readsWithoutAJournalTry()
{
    QFETCH(bool, journalWhenDue);
    QFETCH(int, tries);
    FakeClock clock;
    ScopedClock scoped(&clock);
    auto run = newRun();
    E2eDatabaseLock lock;
    QVERIFY2(lock.take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock.error()));

    QVERIFY(run->queues.takeCallRecords({ "a" }));
    QCOMPARE(run->queues.journalFailedTries(), 1);
    clock.advanceMs(WorkQueues::MaxJournalRetryMs);
    QVERIFY(run->queues.takeCallRecords({ "b" }, nullptr, journalWhenDue));
    QCOMPARE(run->queues.journalFailedTries(), tries);
    QCOMPARE(run->queues.keptCallRecords(), 2);
    CallRecordSpill::Contents kept;
    QVERIFY(run->spill.read(kept));
    QCOMPARE(kept.parts.size(), 2);
    QCOMPARE(kept.parts.at(1).lines, QStringList{ "b" });

    // Once the lock is gone, the next try takes both, in order.
    lock.release();
    QVERIFY(run->queues.retryJournal(true));
    QCOMPARE(run->queues.PendingCallRecords, (QStringList{ "a", "b" }));
}

void TestCallRecordJournal::appendKeepsACutLineLast()
{
    // A file whose last write was cut: a part added later goes ahead of the cut line.
    {
        QFile file(keptFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#PendingCallRecords 00000000000000a1\na\nhalf of b");
    }
    CallRecordSpill spill(keptFile());
    QVERIFY(spill.append({ QStringLiteral("00000000000000a2"), { "c", "d" } }));
    QVERIFY(spill.append({ QStringLiteral("00000000000000a3"), { "e" } }));
    CallRecordSpill::Contents kept;
    QVERIFY(spill.read(kept));
    QCOMPARE(kept.parts.size(), 3);
    QCOMPARE(kept.parts.at(1).lines, (QStringList{ "c", "d" }));
    QCOMPARE(kept.parts.at(2).id, QStringLiteral("00000000000000a3"));
    QCOMPARE(kept.unfinished, QByteArray("half of b"));

    // A write the disk cuts short (a file size limit stands in for a full disk)
    // takes nothing back: the file's lines are as before, none of the part's.
    {
        CallRecordSpill clean(m_dir.filePath(QStringLiteral("clean.txt")));
        QVERIFY(clean.append({ QStringLiteral("00000000000000c1"), { "f" } }));
        const QByteArray before = E2e::readFile(clean.path());
        FileSizeLimit limit(before.size() + 60);
        QVERIFY(limit.isSet());
        QString error;
        const bool appended
            = clean.append({ QStringLiteral("00000000000000c2"), QStringList(20, "a line long enough") }, &error);
        limit.lift();
        QVERIFY(!appended);
        QVERIFY(!error.isEmpty());
        QCOMPARE(E2e::readFile(clean.path()), before);
    }
    // A folder that is not there takes nothing, and leaves nothing.
    CallRecordSpill nowhere(m_dir.filePath(QStringLiteral("missing/")) + QLatin1String(CallRecordSpill::FileName));
    QString error;
    QVERIFY(!nowhere.append({ CallRecordSpill::newId(), { "x" } }, &error));
    QVERIFY(!error.isEmpty());
}

void TestCallRecordJournal::temporaryFileOfACutReplace_data()
{
    QTest::addColumn<QByteArray>("file"); // the kept file
    QTest::addColumn<QByteArray>("temporary"); // what the replace left under the temporary name
    QTest::addColumn<bool>("firstPartJournalled"); // the kept file's part was taken in already
    QTest::addColumn<QStringList>("journalled");
    QTest::addColumn<QByteArray>("cut"); // kept aside
    QTest::addColumn<QString>("name"); // of the temporary file, after the kept file's
    const QByteArray p1 = "#PendingCallRecords 00000000000000b1\n";
    const QByteArray p2 = "#PendingCallRecords 00000000000000b2\n";
    const QString earlier = QStringLiteral(".tmp"); // the name earlier versions wrote under
    const QString own = QStringLiteral(".tmp-00000000000000f1");
    QTest::newRow("no kept file") << QByteArray() << p1 + "a\nb\n"
                                  << false << QStringList{ "a", "b" } << QByteArray() << earlier;
    QTest::newRow("the kept file and a new part") << p1 + "a\n"
                                                  << p1 + "a\n" + p2 + "b\nc\n"
                                                  << false << QStringList{ "a", "b", "c" } << QByteArray() << earlier;
    QTest::newRow("a temporary name of its own") << p1 + "a\n"
                                                 << p1 + "a\n" + p2 + "b\nc\n"
                                                 << false << QStringList{ "a", "b", "c" } << QByteArray() << own;
    QTest::newRow("its old part journalled already") << p1 + "a\n"
                                                     << p1 + "a\n" + p2 + "b\nc\n"
                                                     << true << QStringList{ "a", "b", "c" } << QByteArray() << earlier;
    QTest::newRow("the kept file's cut line copied last")
        << p1 + "a\nhal" << p1 + "a\n" + p2 + "b\nhal" << false << QStringList{ "a", "b" } << QByteArray() << earlier;
    QTest::newRow("cut short in its new part")
        << p1 + "a\n"
        << p1 + "a\n" + p2 + "b\nc-cu" << false << QStringList{ "a", "b" } << QByteArray("c-cu") << own;
    QTest::newRow("cut short in the old part") << p1 + "a\nb\n"
                                               << p1 + "a\n"
                                               << false << QStringList{ "a", "b" } << QByteArray() << earlier;
    QTest::newRow("only the cut line of a removal")
        << QByteArray() << QByteArray("hal") << false << QStringList() << QByteArray("hal") << earlier;
}

void TestCallRecordJournal::temporaryFileOfACutReplace()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, temporary);
    QFETCH(bool, firstPartJournalled);
    QFETCH(QStringList, journalled);
    QFETCH(QByteArray, cut);
    QFETCH(QString, name);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    };
    if (firstPartJournalled) {
        // Taken in at an earlier start that was killed before the file's removal reached the disk.
        put(keptFile(), file);
        auto run = newRun();
        run->queues.restoreCallRecords();
        QVERIFY(!QFile::exists(keptFile()));
    }
    if (!file.isEmpty()) {
        put(keptFile(), file);
    }
    put(keptFile() + name, temporary);
    EventLog::instance().clear();

    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->journal.load(), journalled);
    QCOMPARE(run->queues.PendingCallRecords, journalled);
    QVERIFY(run->queues.UnjournalledCallRecords.isEmpty());
    QVERIFY(!QFile::exists(keptFile() + name));
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0811", 1)).size(), 1);
    const QStringList cutFiles
        = QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral(".cut-*") });
    if (cut.isEmpty()) {
        QVERIFY(cutFiles.isEmpty());
    } else {
        QCOMPARE(cutFiles.size(), 1);
        QCOMPARE(E2e::readFile(m_dir.filePath(cutFiles.first())), cut);
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0812", 2)).size(), 1);
    }
    run.reset();

    // The next start finds nothing more to take.
    auto next = newRun();
    next->queues.restoreCallRecords();
    QCOMPARE(next->journal.load(), journalled);
    QCOMPARE(
        QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral(".cut-*") }).size(),
        cutFiles.size());
}

void TestCallRecordJournal::unreadableTemporaryIsSetAsideOnce()
{
    QCOMPARE(newRun()->journal.count(), qint64(0));
    {
        QFile f(keptFile() + QStringLiteral(".tmp-00000000000000f2"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a kept file\n");
    }
    const auto leftovers = [this] {
        return QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral("*") });
    };
    EventLog::instance().clear();
    newRun()->queues.restoreCallRecords();
    const QStringList aside = leftovers();
    QCOMPARE(aside.size(), 1);
    QVERIFY(aside.first().contains(QLatin1String(".unreadable-")));
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0665", 2)).size(), 1);

    // The next start leaves it where it is.
    EventLog::instance().clear();
    newRun()->queues.restoreCallRecords();
    QCOMPARE(leftovers(), aside);
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0665", 2)).size(), 0);
}

void TestCallRecordJournal::mergeOfATemporaryFileFails_data()
{
    QTest::addColumn<bool>("stopCanWrite");
    QTest::newRow("the stop cannot write either") << false;
    QTest::newRow("the stop writes the file") << true;
}

void TestCallRecordJournal::mergeOfATemporaryFileFails()
{
    QFETCH(bool, stopCanWrite);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    const QByteArray p1 = "#PendingCallRecords 00000000000000b1\n";
    const QByteArray p2 = "#PendingCallRecords 00000000000000b2\n";
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    };
    put(keptFile(), p1 + "a\n");
    put(keptFile() + QStringLiteral(".tmp"), p1 + "a\n" + p2 + "b\nc\n"); // only it holds b and c
    const QStringList all{ "a", "b", "c" };

    // A start while the journal is locked, on a disk that takes no file longer
    // than the kept file is now (a file size limit stands in for a full disk):
    // the merge cannot be written, and the temporary file stays.
    auto lock = std::make_unique<E2eDatabaseLock>();
    QVERIFY2(lock->take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock->error()));
    EventLog::instance().clear();
    FileSizeLimit limit(p1.size() + 20);
    QVERIFY(limit.isSet());
    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->queues.UnjournalledCallRecords, all);
    QVERIFY(QFile::exists(keptFile() + QStringLiteral(".tmp")));
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0930", 0)).size(), 1);

    if (stopCanWrite) {
        limit.lift();
    }
    // The stop writes what the file lacks, or leaves both files as they are.
    QCOMPARE(run->queues.journalBeforeClose(0), stopCanWrite);
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0663", 0)).size(), 0);
    QCOMPARE(QFile::exists(keptFile() + QStringLiteral(".tmp")), !stopCanWrite);
    run.reset();
    limit.lift();
    lock.reset();

    // The next start journals every line once, and leaves no file behind.
    auto next = newRun();
    next->queues.restoreCallRecords();
    QCOMPARE(next->journal.load(), all);
    QVERIFY(next->queues.UnjournalledCallRecords.isEmpty());
    QCOMPARE(QDir(m_dir.path()).entryList({ QLatin1String(CallRecordSpill::FileName) + QStringLiteral("*") }),
        QStringList());
}

namespace {

using Step = CallRecordSpill::Step;

// A disk that reports a failure (EIO) at `step` on the file `path` once that
// call has taken effect, the first `times` times; `hits` counts them.
std::function<int(Step, const QString&)> failsLate(Step step, const QString& path, int* hits, int times = 1)
{
    return [=](Step at, const QString& on) {
        if (at != step || on != path || *hits >= times) {
            return 0;
        }
        ++*hits;
        return EIO;
    };
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

void TestCallRecordJournal::lateFailureCountsByTheDisk_data()
{
    // What the call does, and which of its steps reports a failure after it took place.
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("failing"); // the path the step fails on, after the kept file's name
    QTest::newRow("an append's close") << QStringLiteral("append") << int(Step::Close) << QString();
    QTest::newRow("a replace's rename") << QStringLiteral("write") << int(Step::Rename) << QString();
    QTest::newRow("the removal of the emptied file") << QStringLiteral("empty") << int(Step::Remove) << QString();
    QTest::newRow("the removal of a temporary file")
        << QStringLiteral("removeTemporaries") << int(Step::Remove) << QStringLiteral(".tmp-00000000000000f4");
    QTest::newRow("setting an unreadable file aside") << QStringLiteral("setAside") << int(Step::Rename) << "*";
}

void TestCallRecordJournal::lateFailureCountsByTheDisk()
{
    QFETCH(QString, call);
    QFETCH(int, step);
    QFETCH(QString, failing);
    const QByteArray before = "#PendingCallRecords 00000000000000a1\na\n";
    putFile(keptFile(), before);
    putFile(keptFile() + QStringLiteral(".tmp-00000000000000f4"), before);
    CallRecordSpill spill(keptFile());
    int hits = 0;
    const auto failOn = [&](Step at, const QString& path) {
        // "*": the new name the call makes up.
        const bool match = failing == QLatin1String("*") ? path.startsWith(keptFile() + QStringLiteral(".unreadable-"))
                                                         : path == keptFile() + failing;
        if (at != Step(step) || !match || hits > 0) {
            return 0;
        }
        ++hits;
        return EIO;
    };
    spill.fault = failOn;
    EventLog::instance().clear();

    // The call reports what the disk shows: it took place.
    QString error;
    const CallRecordSpill::Part part{ QStringLiteral("00000000000000a2"), { "b" } };
    CallRecordSpill::Contents contents;
    contents.parts.append(part);
    QByteArray expected;
    if (call == QLatin1String("append")) {
        bool leftInFile = true;
        QVERIFY2(spill.append(part, &error, &leftInFile), qPrintable(error));
        QVERIFY(!leftInFile);
        expected = before + "#PendingCallRecords 00000000000000a2\nb\n";
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0980", 0)).size(), 1);
    } else if (call == QLatin1String("write")) {
        QVERIFY2(spill.write(contents, &error), qPrintable(error));
        expected = CallRecordSpill::serialize(contents);
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0981", 0)).size(), 1);
    } else if (call == QLatin1String("empty")) {
        QVERIFY2(spill.write({}, &error), qPrintable(error));
    } else if (call == QLatin1String("removeTemporaries")) {
        QVERIFY2(spill.removeTemporaries(spill.temporaryPaths(), &error), qPrintable(error));
        expected = before;
        QVERIFY(spill.temporaryPaths().isEmpty());
    } else {
        const QString aside = spill.setAside(&error);
        QVERIFY2(!aside.isEmpty(), qPrintable(error));
        QCOMPARE(E2e::readFile(aside), before);
    }
    QCOMPARE(hits, 1);
    QCOMPARE(QFile::exists(keptFile()), !expected.isEmpty());
    if (!expected.isEmpty()) {
        QCOMPARE(E2e::readFile(keptFile()), expected);
    }
    // Nothing of the call is left under a name of its own.
    QCOMPARE(keptFiles(QStringLiteral(".tmp-*")).size(), call == QLatin1String("removeTemporaries") ? 0 : 1);
}

void TestCallRecordJournal::linkLinesKeptOnceWhenTheDiskFailsLate_data()
{
    QTest::addColumn<QByteArray>("file"); // the kept file before the read; empty: none
    QTest::addColumn<int>("step"); // where the disk fails on it, after the effect
    QTest::addColumn<QStringList>("stored"); // by the next start
    const QByteArray part = "#PendingCallRecords 00000000000000a1\nx\n";
    QTest::newRow("the append's close") << part << int(Step::Close) << QStringList{ "x", "a", "b" };
    QTest::newRow("the close of the append that makes the file")
        << QByteArray() << int(Step::Close) << QStringList{ "a", "b" };
    QTest::newRow("the rename of the file written ahead of its cut line")
        << part + "half" << int(Step::Rename) << QStringList{ "x", "a", "b" };
}

void TestCallRecordJournal::linkLinesKeptOnceWhenTheDiskFailsLate()
{
    QFETCH(QByteArray, file);
    QFETCH(int, step);
    QFETCH(QStringList, stored);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    if (!file.isEmpty()) {
        putFile(keptFile(), file);
    }
    auto lock = std::make_unique<E2eDatabaseLock>();
    QVERIFY2(lock->take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock->error()));
    auto run = newRun();
    run->queues.restoreCallRecords();
    int hits = 0;
    run->spill.fault = failsLate(Step(step), keptFile(), &hits);
    EventLog::instance().clear();

    // A read of the link while the journal is locked; the disk reports a
    // failure once the lines are in the file. Told they are not kept, the link
    // would read the same lines again and keep them once more.
    const QStringList lines{ "a", "b" };
    const bool taken = run->queues.takeCallRecords(lines);
    QCOMPARE(hits, 1);
    if (!taken) {
        QVERIFY(run->queues.takeCallRecords(lines));
    }
    // Killed, and started again once the lock is gone.
    run.reset();
    lock.reset();
    auto next = newRun();
    next->queues.restoreCallRecords();
    QCOMPARE(next->journal.load(), stored);
    QVERIFY2(taken, "the lines in the file were reported as not kept");
    QVERIFY(!logLinesWith(TestSupport::eventTextPart(step == int(Step::Close) ? "ID0980" : "ID0981", 0)).isEmpty());
}

void TestCallRecordJournal::unreadableTemporaryKeepsThePartIds_data()
{
    QTest::addColumn<int>("unreadable"); // the starts that cannot read the temporary file
    QTest::newRow("at the start that takes the kept file in") << 1;
    QTest::newRow("at that start and the next") << 2;
}

void TestCallRecordJournal::unreadableTemporaryKeepsThePartIds()
{
    QFETCH(int, unreadable);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    // A stop's replace that added part b2 was killed before its rename.
    const QByteArray p1 = "#PendingCallRecords 00000000000000b1\na\nb\n";
    const QString temporary = keptFile() + QStringLiteral(".tmp-00000000000000f5");
    putFile(keptFile(), p1);
    putFile(temporary, p1 + "#PendingCallRecords 00000000000000b2\nc\n");

    for (int start = 0; start < unreadable; ++start) {
        EventLog::instance().clear();
        auto run = newRun();
        run->spill.fault
            = [&](Step step, const QString& path) { return step == Step::Read && path == temporary ? EACCES : 0; };
        run->queues.restoreCallRecords();
        QCOMPARE(run->journal.load(), (QStringList{ "a", "b" }));
        QVERIFY(!QFile::exists(keptFile()));
        QVERIFY(QFile::exists(temporary));
        QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0813", 1)).size(), 1);
    }
    // Readable again: only what the kept file lacked is stored.
    auto run = newRun();
    run->queues.restoreCallRecords();
    QCOMPARE(run->journal.load(), (QStringList{ "a", "b", "c" }));
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(!QFile::exists(keptFile()));
    run.reset();
    // Nothing holds a part any more: the next start forgets the ids.
    auto last = newRun();
    last->queues.restoreCallRecords();
    QCOMPARE(last->journal.load(), (QStringList{ "a", "b", "c" }));
    QCOMPARE(last->journal.fileParts(), qint64(0));
}

void TestCallRecordJournal::killedTakeIn(bool beforeRename)
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        CallRecordSpill spill(keptFile());
        spill.fault = [beforeRename](Step step, const QString& path) {
            if (beforeRename && step == Step::Close && path.contains(QLatin1String(".cut-"))) {
                ::kill(::getpid(), SIGKILL);
            }
            return 0;
        };
        CallRecordSpill::Contents contents;
        spill.read(contents);
        spill.takeTemporaries(contents);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

void TestCallRecordJournal::cutLineIsKeptOnce_data()
{
    QTest::addColumn<QString>("temporary"); // its name, after the kept file's; empty: none is left
    QTest::addColumn<QList<bool>>("starts"); // killed starts: before the cut line's rename, or after the take-in
    QTest::addColumn<QByteArray>("copy"); // of a cut line, as a kill or a power cut during its write left it
    QTest::addColumn<QByteArray>("kept"); // the one ".cut-" file at the end
    const QString own = QStringLiteral(".tmp-00000000000000f6");
    const QString earlier = QStringLiteral(".tmp");
    const QByteArray cut = "c-cu"; // the temporary file's own
    const QList<bool> none;
    QTest::newRow("two starts killed after the take-in") << own << QList<bool>{ false, false } << QByteArray() << cut;
    QTest::newRow("killed before the cut line's rename") << own << QList<bool>{ true } << QByteArray() << cut;
    QTest::newRow("killed before the rename, then after the take-in")
        << own << QList<bool>{ true, false } << QByteArray() << cut;
    QTest::newRow("killed before the rename twice") << own << QList<bool>{ true, true } << QByteArray() << cut;
    QTest::newRow("the name of earlier versions")
        << earlier << QList<bool>{ false, true, false } << QByteArray() << cut;
    QTest::newRow("a power cut during the copy's write") << own << none << QByteArray("c-") << cut;
    QTest::newRow("a copy no other file holds") << QString() << none << QByteArray("x-y") << QByteArray("x-y");
}

void TestCallRecordJournal::cutLineIsKeptOnce()
{
    QFETCH(QString, temporary);
    QFETCH(QList<bool>, starts);
    QFETCH(QByteArray, copy);
    QFETCH(QByteArray, kept);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    const QByteArray p1 = "#PendingCallRecords 00000000000000b1\na\n";
    putFile(keptFile(), p1);
    if (!temporary.isEmpty()) {
        putFile(keptFile() + temporary, p1 + "#PendingCallRecords 00000000000000b2\nb\nc-cu");
    }
    if (!copy.isEmpty()) {
        putFile(keptFile() + QStringLiteral(".cut-00000000000000c1.tmp-00000000000000c2"), copy);
    }
    for (const bool beforeRename : starts) {
        killedTakeIn(beforeRename);
    }
    QVERIFY(temporary.isEmpty() || QFile::exists(keptFile() + temporary));

    EventLog::instance().clear();
    auto run = newRun();
    run->queues.restoreCallRecords();
    const QStringList stored = temporary.isEmpty() ? QStringList{ "a" } : QStringList{ "a", "b" };
    QCOMPARE(run->journal.load(), stored);
    // One file holds the cut line, and nothing else is left.
    const QStringList cutFiles = keptFiles(QStringLiteral(".cut-*"));
    QCOMPARE(cutFiles.size(), 1);
    QVERIFY2(!cutFiles.first().contains(QLatin1String(".tmp")), qPrintable(cutFiles.first()));
    QCOMPARE(E2e::readFile(m_dir.filePath(cutFiles.first())), kept);
    QCOMPARE(keptFiles(QStringLiteral("*")), cutFiles);
    const QString said
        = temporary.isEmpty() ? TestSupport::eventTextPart("ID0984", 1) : TestSupport::eventTextPart("ID0812", 2);
    QCOMPARE(logLinesWith(said).size(), 1);
}

void TestCallRecordJournal::cutLineThatCannotBeKeptAside_data()
{
    QTest::addColumn<bool>("locked"); // the journal, during the first start
    QTest::newRow("the journal takes the lines") << false;
    QTest::newRow("the journal is locked") << true;
}

void TestCallRecordJournal::cutLineThatCannotBeKeptAside()
{
    QFETCH(bool, locked);
    QCOMPARE(newRun()->journal.count(), qint64(0));
    const QByteArray cut = "c-cu";
    const QString temporary = keptFile() + QStringLiteral(".tmp-00000000000000f7");
    putFile(keptFile(), "#PendingCallRecords 00000000000000b1\na\n");
    putFile(temporary, "#PendingCallRecords 00000000000000b1\na\n#PendingCallRecords 00000000000000b2\nb\n" + cut);

    // The cut line's copy cannot be written (its close fails): the temporary
    // file, which holds it, stays.
    auto lock = std::make_unique<E2eDatabaseLock>();
    if (locked) {
        QVERIFY2(lock->take(database(), E2eDatabaseLock::Kind::Writes), qPrintable(lock->error()));
    }
    EventLog::instance().clear();
    auto run = newRun();
    run->spill.fault = [](Step step, const QString& path) {
        return step == Step::Close && path.contains(QLatin1String(".cut-")) ? EIO : 0;
    };
    run->queues.restoreCallRecords();
    QVERIFY(QFile::exists(temporary));
    QCOMPARE(keptFiles(QStringLiteral(".cut-*")), QStringList());
    QCOMPARE(logLinesWith(TestSupport::eventTextPart("ID0983", 2)).size(), 1);
    if (locked) {
        QCOMPARE(run->queues.UnjournalledCallRecords, (QStringList{ "a", "b" }));
        QVERIFY(run->queues.journalBeforeClose(0));
    } else {
        QCOMPARE(run->journal.load(), (QStringList{ "a", "b" }));
    }
    run.reset();
    lock.reset();

    // The next start keeps the cut line aside and then lets the temporary file go; each line is stored once.
    auto next = newRun();
    next->queues.restoreCallRecords();
    QCOMPARE(next->journal.load(), (QStringList{ "a", "b" }));
    QVERIFY(!QFile::exists(temporary));
    const QStringList cutFiles = keptFiles(QStringLiteral(".cut-*"));
    QCOMPARE(cutFiles.size(), 1);
    QCOMPARE(E2e::readFile(m_dir.filePath(cutFiles.first())), cut);
}

QTEST_GUILESS_MAIN(TestCallRecordJournal)
#include "tst_callrecordjournal.moc"
