#include "CallLogFixture.h"
#include "CallRecordJournal.h"
#include "EventTexts.h"
#include "IntakeTimer.h"
#include "MessageIntake.h"

#include <QSqlError>
#include <QSqlQuery>

// Call records taken in batches, on real temporary databases: a call that
// fails inside a batch is undone alone, a failure that ends the day's whole
// transaction undoes the day's calls together, and a lock on the main database
// between a batch's day commit and its `Records` rows leaves every line in the
// journal until its rows are complete, each row once.
class TestCallBatch : public QObject
{
    Q_OBJECT
private slots:
    void failedCallInsideABatch_data();
    void failedCallInsideABatch();
    void lockedMainDatabaseAfterTheDayCommit();
};

namespace {
const QStringList Numbers{ QStringLiteral("0721000001"), QStringLiteral("0721000002"), QStringLiteral("0721000003") };

// An outgoing call of extension 201 to Numbers[i], five minutes after the one before.
QString callLine(int i)
{
    return CallLogFixture::smdr(QStringLiteral("2024-03-15"), QStringLiteral("10:%1:00").arg(i * 5, 2, 10, QChar('0')),
        QStringLiteral("201"), Numbers.at(i), QStringLiteral("60"), QStringLiteral("1"), QStringLiteral("5"));
}

QStringList sortedNumbers(const QList<CallRecord>& rows)
{
    QStringList numbers;
    for (const CallRecord& r : rows) {
        if (!r.C4.isEmpty()) {
            numbers << r.C4;
        }
    }
    numbers.sort();
    return numbers;
}

// A recording of another mailbox, so the day's file and table are there.
const QString Seeded
    = QStringLiteral("A|15:00:00|305||||00:01:00|VM|") + CallLogFixture::recordingId("11111111") + QStringLiteral("|0");
} // namespace

void TestCallBatch::failedCallInsideABatch_data()
{
    // The day table refuses the second call's row: as a failed statement, or by
    // ending the whole transaction (RAISE(ROLLBACK), as a full disk may).
    QTest::addColumn<QString>("raise");
    QTest::addColumn<QList<bool>>("logged");
    QTest::addColumn<QList<int>>("settled"); // the lines whose rows went to `Records`
    QTest::addColumn<QStringList>("written"); // the numbers of the day's calls then
    QTest::newRow("statement fails") << "ABORT" << QList<bool>{ true, false, true } << QList<int>{ 0, 2 }
                                     << QStringList{ Numbers.at(0), Numbers.at(2) };
    QTest::newRow("transaction ends") << "ROLLBACK" << QList<bool>{ false, false, false } << QList<int>()
                                      << QStringList();
}

void TestCallBatch::failedCallInsideABatch()
{
    QFETCH(QString, raise);
    QFETCH(QList<bool>, logged);
    QFETCH(QList<int>, settled);
    QFETCH(QStringList, written);
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MIN=5"));
    fx.seed({ Seeded });
    {
        DayDatabase day = fx.store->openDayLog(QStringLiteral("2024-03-15"), RecordStore::Access::Update);
        QSqlQuery q(day.database());
        QVERIFY2(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.C4='%2' "
                                       "BEGIN SELECT RAISE(%3, 'disk says no'); END")
                            .arg(day.callRecords().quotedName(), Numbers.at(1), raise)),
            qPrintable(q.lastError().text()));
    }
    const QStringList lines{ callLine(0), callLine(1), callLine(2) };

    QList<int> settledNow;
    QCOMPARE(fx.log->logCalls(lines, [&](const QList<int>& at) { settledNow = at; }), logged);
    QCOMPARE(settledNow, settled);
    QCOMPARE(sortedNumbers(fx.dayRows()), written);
    QCOMPARE(fx.dumpRecords(), fx.dumpDay());
    QCOMPARE(fx.notifications.calls.size(), written.size());
    QVERIFY(EventLog::instance().lines().join(QLatin1Char('\n')).contains(QStringLiteral("disk says no")));

    // Once the day can be written, the lines that failed are taken in, once.
    {
        DayDatabase day = fx.store->openDayLog(QStringLiteral("2024-03-15"), RecordStore::Access::Update);
        QSqlQuery q(day.database());
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    QStringList again;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!logged.at(i)) {
            again << lines.at(i);
        }
    }
    QCOMPARE(fx.log->logCalls(again, [](const QList<int>&) {}), QList<bool>(again.size(), true));
    QCOMPARE(sortedNumbers(fx.dayRows()), Numbers);
    QCOMPARE(fx.dumpRecords(), fx.dumpDay());
    fx.checkRowInvariants(fx.dayRows());
    QCOMPARE(fx.notifications.calls.size(), Numbers.size());
}

void TestCallBatch::lockedMainDatabaseAfterTheDayCommit()
{
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MIN=5"));
    CallRecordJournal journal(QString::fromLatin1(Database::MainConnection));
    fx.queues.callJournal = &journal;
    const AppPaths paths = fx.folder.paths(); // the intake keeps a reference
    MessageIntake intake(paths, fx.globals, fx.translator, *fx.log);
    IntakeTimer timer(paths, fx.queues, *fx.log, intake);
    QVERIFY(fx.queues.queueCallRecords({ callLine(0), callLine(1), callLine(2) }));

    // Another program takes the main database the moment a batch's day is on
    // the disk, so the batch's `Records` rows and its journal removals fail.
    const QString lockerName = QStringLiteral("locker");
    {
        QSqlDatabase locker = Database::open(lockerName, fx.folder.mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(locker.isOpen());
        QSqlQuery hold(locker);
        bool locked = false;
        fx.log->callStepDone = [&](CallLog::CallStep step) {
            if (step == CallLog::CallStep::DayLog && !locked) {
                locked = hold.exec(QStringLiteral("BEGIN IMMEDIATE"));
            }
        };
        for (int round = 0; round < 10 && !fx.queues.PendingCallRecords.isEmpty(); ++round) {
            timer.drain();
        }
        QVERIFY(locked);
        QVERIFY(fx.queues.PendingCallRecords.isEmpty());

        // Every call is in its day, none in `Records`: the lines stay journalled
        // and wait for their next try.
        QCOMPARE(sortedNumbers(fx.dayRows()), Numbers);
        QCOMPARE(fx.store->records().all().size(), 0);
        QCOMPARE(journal.count(), qint64(Numbers.size()));
        QCOMPARE(timer.retriesPending(), int(Numbers.size()));
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    }
    Database::close(lockerName);

    // Once the lock is gone, each try completes `Records` from the day rows.
    fx.clock.advanceMs(IntakeTimer::MaxRetryMs);
    for (int round = 0; round < 10 && timer.retriesPending() > 0; ++round) {
        timer.drain();
    }
    QCOMPARE(timer.retriesPending(), 0);
    QCOMPARE(journal.count(), qint64(0));
    QCOMPARE(sortedNumbers(fx.dayRows()), Numbers);
    QCOMPARE(sortedNumbers(fx.store->records().all()), Numbers);
    fx.checkRowInvariants(fx.store->records().all());
    QVERIFY(EventLog::instance().lines().join(QLatin1Char('\n')).contains(TestSupport::eventTextPart("ID0679", 0)));
    fx.log->callStepDone = nullptr;
}

QTEST_GUILESS_MAIN(TestCallBatch)
#include "tst_callbatch.moc"
