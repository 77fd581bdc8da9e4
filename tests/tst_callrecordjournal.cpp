#include "CallRecordJournal.h"
#include "Database.h"
#include "EventLog.h"
#include "WorkQueues.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The queued call-accounting lines and their journal in a real SQLite file:
// what is queued is journalled, what the call log took leaves it, and a new
// start finds the rest in arrival order.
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

private:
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
    QFile::remove(m_dir.filePath(QStringLiteral("main.dbe")));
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
    QVERIFY(EventLog::instance().lines().join('\n').contains(
        "Call record lost at the close, it could not be journalled: kept in memory"));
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
        QCOMPARE(EventLog::instance().lines().filter("Call record lost at the close").size(), 3);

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

QTEST_GUILESS_MAIN(TestCallRecordJournal)
#include "tst_callrecordjournal.moc"
