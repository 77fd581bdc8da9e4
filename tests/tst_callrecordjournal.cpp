#include "CallRecordJournal.h"
#include "Database.h"
#include "EventLog.h"
#include "WorkQueues.h"

#include <QSqlDatabase>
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

private:
    QTemporaryDir m_dir;
    const QString m_connection = QStringLiteral("journalTest");
};

void TestCallRecordJournal::init()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(Database::open(m_connection, m_dir.filePath(QStringLiteral("main.dbe")),
                 Database::OpenMode::CreateIfMissing, &error)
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

    queues.queueCallRecords({ QStringLiteral("kept in memory") });
    QCOMPARE(queues.PendingCallRecords, QStringList{ "kept in memory" });
    QVERIFY(!EventLog::instance().lines().isEmpty());
    QVERIFY(!journal.append({ QStringLiteral("x") }));
    QCOMPARE(journal.count(), qint64(-1));
}

QTEST_GUILESS_MAIN(TestCallRecordJournal)
#include "tst_callrecordjournal.moc"
