#include "CallLogFixture.h"
#include "CallRecordJournal.h"
#include "EventTexts.h"
#include "IntakeTimer.h"
#include "MessageIntake.h"

#include <QScopeGuard>

// A call-accounting line the last run had taken when it was killed, on real
// temporary main and day databases: the restart takes it in again only when the
// day's call log has none of the rows it writes, so every record is logged once.
// A line whose rows could not be written stays journalled and is tried again.
class TestCallReplay : public QObject
{
    Q_OBJECT
private slots:
    void takenLineIsLoggedOnce_data();
    void takenLineIsLoggedOnce();
    void unwritableLineStaysJournalled();
};

namespace {
const QString N = QStringLiteral("0721000111");
const QString Id1 = CallLogFixture::recordingId(QStringLiteral("11111111"));
QString line(const QString& time, const QString& p3, const QString& p4, const QString& seconds, const QString& type)
{
    return CallLogFixture::smdr(QStringLiteral("2024-03-15"), time, p3, p4, seconds, type, QStringLiteral("5"));
}
} // namespace

void TestCallReplay::takenLineIsLoggedOnce_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("taken"); // the last run had marked the line taken
    QTest::addColumn<bool>("stored"); // ... and written its rows
    QTest::addColumn<bool>("dayOnly"); // ... but a new row reached the day table only
    QTest::addColumn<QStringList>("after");

    const QString plain = line("10:00:00", "201", N, "60", "1");
    const QString plainRow = "new|10:00:00|201|" + N + "|5|00:01:00||OUT||2";
    QTest::newRow("taken, its plain row stored: not again")
        << QString() << QStringList() << "  " + plain + " " << true << true << false << QStringList{ plainRow };
    QTest::newRow("taken, its plain row in the day table only: completed")
        << QString() << QStringList() << plain << true << true << true << QStringList{ plainRow };
    QTest::newRow("taken, nothing stored: taken in")
        << QString() << QStringList() << plain << true << false << false << QStringList{ plainRow };
    QTest::newRow("never taken: taken in as ever, a repeat too")
        << QString() << QStringList() << plain << false << true << false << QStringList{ plainRow, plainRow };
    QTest::newRow("taken, the same call on another trunk stored: taken in")
        << QString() << QStringList{ "A|10:00:00|201|" + N + "|7|00:01:00||OUT||2" } << plain << true << false << false
        << QStringList{ "A|10:00:00|201|" + N + "|7|00:01:00||OUT||2", plainRow };

    const QString example = line("10:14:00", "201", N, "255", "1");
    const QStringList untied{ "R|10:12:30|201||||00:04:15|VM|" + Id1 + "|0" };
    const QStringList tied{ "R|10:14:00|201|" + N + "|5|00:04:15|00:04:15|OUT|" + Id1 + "|2" };
    QTest::newRow("taken, tied into its recording: not again")
        << QString() << untied << example << true << true << false << tied;
    QTest::newRow("taken, its recording still untied: tied now")
        << QString() << untied << example << true << false << false << tied;

    const QStringList leg{ "A|10:00:00|201|" + N + "|5|00:02:50|00:03:00|IN|" + Id1 + "|1" };
    const QString transferred = line("10:00:40", N, "305", "120", "2");
    const QString inherited = "new|10:00:40|305 (201)|" + N + "|5|00:02:00|00:03:00|* IN|" + Id1 + "|1";
    QTest::newRow("taken, its inherited row stored: not again")
        << "MC=1" << leg << transferred << true << true << false << (leg + QStringList{ inherited });
    QTest::newRow("taken, its inherited row in the day table only: completed")
        << "MC=1" << leg << transferred << true << true << true << (leg + QStringList{ inherited });
    QTest::newRow("taken, nothing inherited yet: taken in")
        << "MC=1" << leg << transferred << true << false << false << (leg + QStringList{ inherited });
}

void TestCallReplay::takenLineIsLoggedOnce()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, rows);
    QFETCH(QString, record);
    QFETCH(bool, taken);
    QFETCH(bool, stored);
    QFETCH(bool, dayOnly);
    QFETCH(QStringList, after);

    CallLogFixture fx;
    fx.applySettings(settings);
    fx.seed(rows);
    const QString connection = QString::fromLatin1(Database::MainConnection);

    // The run that was killed: the line journalled, perhaps marked, perhaps logged.
    {
        CallRecordJournal journal(connection);
        fx.queues.callJournal = &journal;
        fx.queues.queueCallRecords({ record });
        if (taken) {
            QVERIFY(!fx.queues.callRecordTaken(fx.queues.PendingCallRecords.takeFirst()));
        }
        if (stored) {
            QSqlQuery q(QSqlDatabase::database(connection));
            QVERIFY(q.exec(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM \"Records\"")) && q.next());
            const qint64 before = q.value(0).toLongLong();
            QVERIFY(fx.log->adaugaapel(record.trimmed()));
            if (dayOnly) {
                // Killed between the day row and its `Records` row.
                QVERIFY(q.prepare(QStringLiteral("DELETE FROM \"Records\" WHERE rowid > ?")));
                q.addBindValue(before);
                QVERIFY(q.exec());
                QVERIFY(q.numRowsAffected() > 0);
            }
        }
        fx.queues.callJournal = nullptr;
        fx.queues.PendingCallRecords.clear();
    }

    // The restart: the journal's line comes back, marked as it was.
    CallRecordJournal journal(connection);
    fx.queues.callJournal = &journal;
    fx.queues.restoreCallRecords();
    QCOMPARE(fx.queues.PendingCallRecords, QStringList{ record });
    QCOMPARE(fx.queues.TakenCallRecords, taken ? QStringList{ record } : QStringList());

    const AppPaths paths = fx.folder.paths(); // the intake keeps a reference
    MessageIntake intake(paths, fx.globals, fx.translator, *fx.log);
    IntakeTimer timer(paths, fx.queues, *fx.log, intake);
    timer.TMVerificaTimer();

    QCOMPARE(fx.dumpDay(), after);
    QCOMPARE(fx.dumpRecords(), after);
    QVERIFY(fx.queues.PendingCallRecords.isEmpty());
    QVERIFY(fx.queues.TakenCallRecords.isEmpty());
    QCOMPARE(journal.count(), qint64(0));
    fx.queues.callJournal = nullptr;
}

void TestCallReplay::unwritableLineStaysJournalled()
{
    CallLogFixture fx;
    const QString records = fx.folder.paths().RecordsPath;
    QVERIFY(QDir().mkpath(records));
    ImmutablePath readOnly(records);
    if (!readOnly.isSet()) {
        QSKIP("needs chattr and the immutable flag to make the store read-only");
    }

    CallRecordJournal journal(QString::fromLatin1(Database::MainConnection));
    fx.queues.callJournal = &journal;
    auto detach = qScopeGuard([&] { fx.queues.callJournal = nullptr; });
    const QString record = line("10:00:00", "201", N, "60", "1");
    const QString other = line("11:00:00", "305", N, "60", "1");
    fx.queues.queueCallRecords({ record, other });

    // The day's folder cannot be made: neither line is logged, both stay
    // journalled, and neither holds up the other.
    const AppPaths paths = fx.folder.paths(); // the intake keeps a reference
    MessageIntake intake(paths, fx.globals, fx.translator, *fx.log);
    IntakeTimer timer(paths, fx.queues, *fx.log, intake);
    timer.TMVerificaTimer();
    timer.TMVerificaTimer();
    QVERIFY(fx.queues.PendingCallRecords.isEmpty());
    QCOMPARE(timer.retriesPending(), 2);
    QCOMPARE(journal.count(), qint64(2));
    QVERIFY(fx.dumpRecords().isEmpty());
    QVERIFY(!fx.dayFileExists());
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0675", 1)));

    // Not before its pause is over.
    timer.TMVerificaTimer();
    QCOMPARE(timer.retriesPending(), 2);

    // Writable again: each line logged once, in its order, and out of the journal.
    QVERIFY(readOnly.release());
    fx.clock.advanceMs(IntakeTimer::FirstRetryMs);
    timer.TMVerificaTimer();
    timer.TMVerificaTimer();
    QCOMPARE(timer.retriesPending(), 0);
    const QStringList rows{ "new|10:00:00|201|" + N + "|5|00:01:00||OUT||2",
        "new|11:00:00|305|" + N + "|5|00:01:00||OUT||2" };
    QCOMPARE(fx.dumpDay(), rows);
    QCOMPARE(fx.dumpRecords(), rows);
    QCOMPARE(journal.count(), qint64(0));
    QVERIFY(TestSupport::eventLogContains(TestSupport::eventTextPart("ID0681", 0)));
}

QTEST_GUILESS_MAIN(TestCallReplay)
#include "tst_callreplay.moc"
