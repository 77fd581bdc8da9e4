/*
 * Drives the intake timer over a temporary program folder with a fake clock. The tests check which
 * source each tick takes (call records, queued mail, leftover mail in Messages, recorder drops),
 * the interval it leaves, retries with growing pauses, and nudges from producer threads. Each test
 * gets a fresh folder, work queues, store and call-log doubles, a MessageIntake and an
 * IntakeTimer, built in init and torn down in cleanup. Ticks are run by hand through
 * TMVerificaTimer or drain, so time moves only when a test advances the clock. Only the last test
 * starts the real QTimer and lets the event loop fire it.
 */
#include "Clock.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "Globals.h"
#include "IntakeTestSupport.h"
#include "IntakeTimer.h"
#include "MessageIntake.h"
#include "Translation.h"
#include "WorkQueues.h"

#include <QDir>
#include <QTest>
#include <QThread>
#include <memory>

// The intake timer's tick on a temporary program folder: which source each tick
// takes, the interval it leaves, and the producers' nudge from other threads.
class TestIntakeTimer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void callRecordsBeforeMail();
    void roundDrainsBacklog_data();
    void roundDrainsBacklog();
    void leftoversDrainInRounds_data();
    void leftoversDrainInRounds();
    void intervals_data();
    void intervals();
    void upperCaseNamesAreTaken();
    void passingFailureIsTriedAgain();
    void stuckItemIsTriedAgain();
    void retryPause_data();
    void retryPause();
    void waitingDropDoesNotBlockOthers_data();
    void waitingDropDoesNotBlockOthers();
    void mailWrittenSlowlyIsJudgedOnceSettled_data();
    void mailWrittenSlowlyIsJudgedOnceSettled();
    void queuedNameWithSeparatorIsRefused();
    void nudge_data();
    void nudge();
    void startedTimerRunsTicks();

private:
    void addLeftoverMail(const QString& name);
    void addDrop(const QString& base);
    // Counts store calls whether the double accepted them or refused them.
    int stored() const { return m_store->stored.size(); }
    // Fixed start time. init sets the clock back to it before every test, so an advance made in
    // one test never carries into the next.
    FakeClock m_clock{ QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)) };
    // Created once in initTestCase from m_clock and kept for the whole test case.
    std::unique_ptr<ScopedClock> m_scopedClock;
    std::unique_ptr<TempProgramFolder> m_folder;
    AppPaths m_paths;
    RuntimeGlobals m_globals;
    Translator m_translator{ QStringLiteral("no-database") };
    std::unique_ptr<WorkQueues> m_queues;
    std::unique_ptr<RecordingStoreDouble> m_store;
    std::unique_ptr<CallLogDouble> m_calls;
    std::unique_ptr<MessageIntake> m_intake;
    std::unique_ptr<IntakeTimer> m_timer;
    // Sample voice mail built once in initTestCase. The settling test checks that its audio comes
    // back as wavBytes(10).
    QByteArray m_mail;
};

void TestIntakeTimer::initTestCase()
{
    // Turned off once for the whole case. The tests still read logged events back through
    // EventLog::instance().
    EventLog::instance().setEcho(false);
    // Two translated message texts, set once. They persist across tests because init never
    // rebuilds the translator member.
    m_translator.MessageTexts[48] = QStringLiteral("Mesaj nou");
    m_translator.MessageTexts[49] = QStringLiteral("Casuta necunoscuta");
    m_scopedClock = std::make_unique<ScopedClock>(&m_clock);
    m_mail = IntakeTest::simpleVoiceMail(10);
}

void TestIntakeTimer::init()
{
    // A fresh temporary folder per test, so files left by one test never reach the next.
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    QVERIFY(m_folder->isValid());
    // Undoes any clock advance an earlier test made.
    m_clock.setNow(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
    m_paths = m_folder->paths();
    // Only Messages is created here. Tests that need the drops folder make it themselves, because
    // several cases check behaviour when it is absent.
    QVERIFY(QDir().mkpath(m_paths.MessagesPath));
    // Mailbox 305 is the extension named in the drops' .inf files.
    m_globals.ActiveMailboxes = QStringLiteral("|305|");
    m_queues = std::make_unique<WorkQueues>();
    m_store = std::make_unique<RecordingStoreDouble>();
    m_calls = std::make_unique<CallLogDouble>();
    // Rebuilt for each test, so retry counts, failed tries and intervals start clean.
    m_intake = std::make_unique<MessageIntake>(m_paths, m_globals, m_translator, *m_store);
    m_timer = std::make_unique<IntakeTimer>(m_paths, *m_queues, *m_calls, *m_intake);
    // Cleared after construction so only lines logged by the test itself count. The separator test
    // expects exactly one.
    EventLog::instance().clear();
}

void TestIntakeTimer::cleanup()
{
    // Torn down in reverse dependence order. The timer refers to the queues, call log and intake,
    // and the intake refers to the store, so each object goes before what it uses. The folder goes
    // last.
    m_timer.reset();
    m_intake.reset();
    m_calls.reset();
    m_store.reset();
    m_queues.reset();
    m_folder.reset();
}

void TestIntakeTimer::addLeftoverMail(const QString& name)
{
    // Writes the sample mail straight into Messages without queueing it, as a stop or a crash
    // would leave it.
    QVERIFY(IntakeTest::writeFile(m_paths.MessagesPath + name, m_mail));
}

void TestIntakeTimer::addDrop(const QString& base)
{
    // A drop is a .wav and an .inf sharing one base name. mkpath first creates the drops folder if
    // it is missing.
    QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    QVERIFY(IntakeTest::writeFile(m_paths.AudioRecordsPath + base + ".wav", IntakeTest::wavBytes(1)));
    QVERIFY(IntakeTest::writeFile(m_paths.AudioRecordsPath + base + ".inf", "EXT=305\nDURATION=00:00:10\n"));
}

void TestIntakeTimer::callRecordsBeforeMail()
{
    // The spaces around the first record are expected to be trimmed before it reaches the call
    // log.
    m_queues->PendingCallRecords << "  ^C_SMDR|1@|first  "
                                 << "second"
                                 << "third";
    addLeftoverMail("MSG1.msg");
    m_queues->appendPendingMessage("MSG1.msg");

    // Each tick takes exactly one call record and leaves Fast. The queued mail waits until all the
    // records are gone.
    for (int tick = 1; tick <= 3; ++tick) {
        m_timer->TMVerificaTimer();
        QCOMPARE(m_calls->lines.size(), tick);
        QCOMPARE(stored(), 0);
        QCOMPARE(m_timer->interval(), int(IntakeTimer::Fast));
    }
    QCOMPARE(m_calls->lines, (QStringList{ "^C_SMDR|1@|first", "second", "third" }));
    QVERIFY(m_queues->PendingCallRecords.isEmpty());

    // Fourth tick: no records are left, so the queued mail is stored and its file removed, still
    // leaving Fast.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 1);
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Fast));
    QVERIFY(m_queues->PendingMessages.isEmpty());
    QVERIFY(!QFileInfo::exists(m_paths.MessagesPath + "MSG1.msg"));

    // Only a tick that finds nothing to do sets Idle, on both the timer's own interval and its
    // QTimer.
    m_timer->TMVerificaTimer();
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));
    QCOMPARE(m_timer->TMVerifica.interval(), int(IntakeTimer::Idle));
    QCOMPARE(stored(), 1);
}

void TestIntakeTimer::roundDrainsBacklog_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("costMs");
    QTest::addColumn<int>("mails");
    QTest::addColumn<bool>("allRecords"); // every record stored in the rounds run

    // Quick items: rounds run back to back store the whole backlog.
    QTest::newRow("backlog") << 40 << 0 << 3 << true;
    // Records that keep the round busy past its time: the mail still gets its
    // turn, and the round ends with records left for the next one.
    QTest::newRow("steady records") << 300 << 2 << 1 << false;
    // One record alone takes the round past its whole time (a slow durable
    // write): the mail still gets its turn in that round.
    QTest::newRow("slow record") << 5 << int(IntakeTimer::BudgetMs) + 5 << 1 << false;
}

void TestIntakeTimer::roundDrainsBacklog()
{
    QFETCH(int, records);
    QFETCH(int, costMs);
    QFETCH(int, mails);
    QFETCH(bool, allRecords);
    // Makes each record cost costMs milliseconds in the call-log double, so a round can run past
    // its time budget.
    m_calls->costMs = costMs;
    for (int i = 0; i < records; ++i) {
        m_queues->PendingCallRecords << QStringLiteral("record %1").arg(i);
    }
    for (int i = 0; i < mails; ++i) {
        const QString name = QStringLiteral("MSG%1.msg").arg(i);
        addLeftoverMail(name);
        m_queues->appendPendingMessage(name);
    }

    // One round. In the rows where not every record fits, the checks below show that each mail was
    // still stored within it.
    m_timer->drain();
    if (allRecords) {
        // However busy the machine, the rounds that follow finish the backlog.
        for (int round = 0; round < 100 && m_timer->interval() == int(IntakeTimer::Fast); ++round) {
            m_timer->drain();
        }
    }

    QCOMPARE(stored(), mails);
    QVERIFY(m_queues->PendingMessages.isEmpty());
    QCOMPARE(m_calls->lines.first(), QStringLiteral("record 0"));
    if (allRecords) {
        QCOMPARE(m_calls->lines.size(), records);
        QVERIFY(m_queues->PendingCallRecords.isEmpty());
        QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));
    } else {
        // No record is lost or repeated: the ones written plus the ones still queued add up to the
        // original count.
        QVERIFY(m_calls->lines.size() < records);
        QCOMPARE(m_calls->lines.size() + m_queues->PendingCallRecords.size(), records);
        // Back at once for the rest.
        QCOMPARE(m_timer->interval(), int(IntakeTimer::Fast));
        QCOMPARE(m_timer->TMVerifica.interval(), int(IntakeTimer::Fast));
    }
}

void TestIntakeTimer::leftoversDrainInRounds_data()
{
    QTest::addColumn<int>("leftovers");
    QTest::addColumn<int>("dropCount");

    // Left in Messages/ by a stop or a crash, beside the recorder's folder.
    QTest::newRow("leftover mail, empty drops folder") << 30 << 0;
    QTest::newRow("leftover mail and drops") << 10 << 5;
    QTest::newRow("drops only") << 0 << 5;
}

// Only drain() rounds run here, with nothing queued. Leftover mail and drops are found by scanning
// the two folders.
void TestIntakeTimer::leftoversDrainInRounds()
{
    QFETCH(int, leftovers);
    QFETCH(int, dropCount);
    QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    for (int i = 0; i < leftovers; ++i) {
        addLeftoverMail(QStringLiteral("MSG%1.msg").arg(i, 2, 10, QLatin1Char('0')));
    }
    for (int i = 0; i < dropCount; ++i) {
        addDrop(QStringLiteral("rec%1").arg(i));
    }

    // Rounds run back to back while the timer asks to come back at once; each
    // round takes at least one item, so the backlog is gone within as many.
    const int items = leftovers + dropCount;
    // Bounded at items + 1 rounds. Each round takes at least one item, so a timer still at Fast
    // after that many rounds fails the checks rather than looping.
    int rounds = 0;
    do {
        m_timer->drain();
        ++rounds;
    } while (m_timer->interval() == int(IntakeTimer::Fast) && rounds <= items);

    QCOMPARE(stored(), items);
    QCOMPARE(QDir(m_paths.MessagesPath).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_paths.AudioRecordsPath).entryList(QDir::Files), QStringList());
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));
}

void TestIntakeTimer::intervals_data()
{
    QTest::addColumn<bool>("messagesFolder");
    QTest::addColumn<bool>("dropsFolder");
    QTest::addColumn<int>("leftovers");
    QTest::addColumn<int>("dropCount");
    QTest::addColumn<QString>("queuedMissing");
    QTest::addColumn<QList<int>>("expected"); // interval after each tick
    QTest::addColumn<int>("storedAfterFirst");

    using I = IntakeTimer;
    QTest::newRow("idle, no drops folder") << true << false << 0 << 0 << "" << QList<int>{ I::Idle } << 0;
    QTest::newRow("idle, both folders") << true << true << 0 << 0 << "" << QList<int>{ I::Idle } << 0;
    // Without a drops folder, the tick that takes the last leftover mail leaves MailsDone. With an
    // empty drops folder, the same backlog ends in Idle, as a row below shows.
    QTest::newRow("two leftovers, no drops folder")
        << true << false << 2 << 0 << "" << QList<int>{ I::Fast, I::MailsDone, I::Idle } << 1;
    QTest::newRow("one leftover, empty drops folder") << true << true << 1 << 0 << "" << QList<int>{ I::Idle } << 1;
    QTest::newRow("one drop") << true << true << 0 << 1 << "" << QList<int>{ I::Idle } << 1;
    // Only one drop is stored per tick, so the second drop keeps the interval at Fast.
    QTest::newRow("two drops") << true << true << 0 << 2 << "" << QList<int>{ I::Fast, I::Idle, I::Idle } << 1;
    QTest::newRow("leftover and drop in one tick")
        << true << true << 1 << 1 << "" << QList<int>{ I::Idle, I::Idle } << 2;
    // Leftover mail still waiting brings the next step at once, whatever the
    // drops' folder holds.
    QTest::newRow("two leftovers and a drop")
        << true << true << 2 << 1 << "" << QList<int>{ I::Fast, I::Idle, I::Idle } << 2;
    QTest::newRow("two leftovers, empty drops folder")
        << true << true << 2 << 0 << "" << QList<int>{ I::Fast, I::Idle, I::Idle } << 1;
    QTest::newRow("leftover and two drops")
        << true << true << 1 << 2 << "" << QList<int>{ I::Fast, I::Idle, I::Idle } << 2;
    QTest::newRow("drops only, no messages folder") << false << true << 0 << 1 << "" << QList<int>{ I::Idle } << 1;
    // With neither folder present, the tick leaves Stalled.
    QTest::newRow("neither folder") << false << false << 0 << 0 << "" << QList<int>{ I::Stalled } << 0;
    // A queued name whose file is gone uses up the first tick and leaves Stalled. Nothing is
    // stored for it.
    QTest::newRow("queued file missing") << true << true << 0 << 0 << "MSG404.msg" << QList<int>{ I::Stalled, I::Idle }
                                         << 0;
    // The mails queued behind a missing one are taken at once, not after the long pause.
    QTest::newRow("queued file missing, more queued")
        << true << true << 2 << 0 << "MSG404.msg" << QList<int>{ I::Fast, I::Fast, I::Fast, I::Idle } << 0;
}

void TestIntakeTimer::intervals()
{
    QFETCH(bool, messagesFolder);
    QFETCH(bool, dropsFolder);
    QFETCH(int, leftovers);
    QFETCH(int, dropCount);
    QFETCH(QString, queuedMissing);
    QFETCH(QList<int>, expected);
    QFETCH(int, storedAfterFirst);

    for (int i = 0; i < leftovers; ++i) {
        addLeftoverMail(QStringLiteral("MSG%1.msg").arg(i));
    }
    if (dropsFolder) {
        QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    }
    for (int i = 0; i < dropCount; ++i) {
        addDrop(QStringLiteral("rec%1").arg(i));
    }
    // Removed after init made it, for the rows that need Messages absent.
    if (!messagesFolder) {
        QVERIFY(QDir(m_paths.MessagesPath).removeRecursively());
    }
    // An empty name means nothing is queued. Otherwise the missing name goes first in the queue,
    // ahead of the leftovers.
    if (!queuedMissing.isEmpty()) {
        m_queues->appendPendingMessage(queuedMissing);
        // The leftovers are queued behind it.
        for (int i = 0; i < leftovers; ++i) {
            m_queues->appendPendingMessage(QStringLiteral("MSG%1.msg").arg(i));
        }
    }

    // One tick per expected interval. After each tick, both the timer's value and its QTimer must
    // match.
    for (int tick = 0; tick < expected.size(); ++tick) {
        m_timer->TMVerificaTimer();
        QCOMPARE(m_timer->interval(), expected.at(tick));
        QCOMPARE(m_timer->TMVerifica.interval(), expected.at(tick));
        if (tick == 0) {
            QCOMPARE(stored(), storedAfterFirst);
        }
    }
    // By the last tick every leftover and drop has been stored, the queue is empty, and neither
    // folder keeps a file.
    QCOMPARE(stored(), leftovers + dropCount);
    QVERIFY(m_queues->PendingMessages.isEmpty());
    if (messagesFolder) {
        QCOMPARE(QDir(m_paths.MessagesPath).entryList(QDir::Files), QStringList());
    }
    if (dropsFolder) {
        QCOMPARE(QDir(m_paths.AudioRecordsPath).entryList(QDir::Files), QStringList());
    }
}

void TestIntakeTimer::upperCaseNamesAreTaken()
{
    // Upper-case .MSG, .WAV and .INF names must be recognised like lower-case ones. Both items are
    // taken in a single tick, the mail first (index 0) and then the drop (index 1).
    addLeftoverMail("MSG2.MSG");
    QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    const QByteArray wav = IntakeTest::wavBytes(1);
    QVERIFY(IntakeTest::writeFile(m_paths.AudioRecordsPath + "X.WAV", wav));
    QVERIFY(IntakeTest::writeFile(m_paths.AudioRecordsPath + "X.INF", "EXT=305\nDURATION=00:00:10\n"));

    m_timer->TMVerificaTimer();

    QCOMPARE(stored(), 2);
    QCOMPARE(m_store->stored.at(1).args.at(6), m_paths.AudioRecordsPath + "X.WAV");
    QCOMPARE(m_store->stored.at(1).audio, wav);
    QCOMPARE(QDir(m_paths.MessagesPath).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_paths.AudioRecordsPath).entryList(QDir::Files), QStringList());
}

void TestIntakeTimer::passingFailureIsTriedAgain()
{
    // The store refuses for a while (a read-only database, a full disk).
    m_store->accept = false;
    addLeftoverMail("MSG3.msg");
    m_queues->appendPendingMessage("MSG4.msg");
    addLeftoverMail("MSG4.msg");
    addDrop("rec");
    const QString mail3 = m_paths.MessagesPath + "MSG3.msg";
    const QString drop = m_paths.AudioRecordsPath + "rec.inf";

    m_timer->TMVerificaTimer(); // the queued mail
    m_timer->TMVerificaTimer(); // the leftover mail and the drop
    QCOMPARE(stored(), 3);
    // Each of the three items now has one failed try and a pending retry. MSG3's logged line
    // carries the next try as 2 and the pause as 5 s.
    QCOMPARE(m_timer->retriesPending(), 3);
    QCOMPARE(m_timer->failedTries(mail3), 1);
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0675").arg("MSG3.msg", EventTexts::text("ID0694"), "2", "5 s")));

    // Nothing is tried again before its pause is over, and nothing went aside.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 3);
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));
    QVERIFY(!QFileInfo::exists(m_paths.MessagesPath + "Failed"));
    QVERIFY(!QFileInfo::exists(m_paths.AudioRecordsPath + "Failed"));
    QCOMPARE(QDir(m_paths.MessagesPath).entryList(QDir::Files), (QStringList{ "MSG3.msg", "MSG4.msg" }));

    // The pause grows with each failed try.
    m_clock.advanceMs(IntakeTimer::FirstRetryMs);
    // One first pause later, MSG3 and the drop are due and fail a second time. Their next pause is
    // logged as 10 s, for try 3.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 5); // MSG3 and the drop
    QCOMPARE(m_timer->failedTries(mail3), 2);
    QCOMPARE(m_timer->failedTries(drop), 2);
    QVERIFY(TestSupport::eventLogContains(
        TestSupport::eventTextPart("ID0675", 2) + "3" + TestSupport::eventTextPart("ID0675", 3) + "10 s"));
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 6); // MSG4, which was due as well
    // Only one first pause has passed since the three second failures, less than the longer pause
    // those failures set, so nothing is tried.
    m_clock.advanceMs(IntakeTimer::FirstRetryMs);
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 6);

    // The store takes writes again: everything is stored once, in the same run.
    m_store->accept = true;
    // After another first pause all three items are due. Three ticks store them, making 9 calls: 6
    // refused and 3 accepted.
    m_clock.advanceMs(IntakeTimer::FirstRetryMs);
    for (int i = 0; i < 3; ++i) {
        m_timer->TMVerificaTimer();
    }
    QCOMPARE(stored(), 9);
    QCOMPARE(m_timer->retriesPending(), 0);
    QCOMPARE(QDir(m_paths.MessagesPath).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_paths.AudioRecordsPath).entryList(QDir::Files), QStringList());
    QVERIFY(TestSupport::eventLogContains(EventTexts::text("ID0683").arg("MSG3.msg")));
}

void TestIntakeTimer::stuckItemIsTriedAgain()
{
    // A file that is no mail, which cannot be moved aside: "Failed" is taken by a file.
    QVERIFY(IntakeTest::writeFile(m_paths.MessagesPath + "MSG5.msg", "no mail at all"));
    QVERIFY(IntakeTest::writeFile(m_paths.MessagesPath + "Failed", "in the way"));
    const QString path = m_paths.MessagesPath + "MSG5.msg";

    // The file is neither taken as a mail nor moved into Failed, so it stays where it is with one
    // failed try recorded.
    m_timer->TMVerificaTimer();
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(m_timer->failedTries(path), 1);
    QVERIFY(TestSupport::eventLogContains(
        EventTexts::text("ID0675").arg("MSG5.msg", EventTexts::text("ID0685"), "2", "5 s")));
    // A tick before the pause has passed leaves the count at one.
    m_timer->TMVerificaTimer();
    QCOMPARE(m_timer->failedTries(path), 1);

    // Once the way is clear it goes aside at its next try, without a restart.
    QVERIFY(QFile::remove(m_paths.MessagesPath + "Failed"));
    // After the pause the file is tried again and, with the way clear, goes into the Failed
    // folder. A non-mail is never handed to the store.
    m_clock.advanceMs(IntakeTimer::FirstRetryMs);
    m_timer->TMVerificaTimer();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(m_paths.MessagesPath + "Failed").entryList(QDir::Files), QStringList{ "MSG5.msg" });
    QCOMPARE(m_timer->retriesPending(), 0);
    QCOMPARE(stored(), 0);
}

void TestIntakeTimer::retryPause_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<qint64>("pauseMs");
    // The expected pauses fit 5000 ms doubled per failed try. 2 tries give 10000, 6 give 5000·2^5
    // = 160000, and 10 give 5000·2^9 = 2560000. Try 11 would give 5120000, so it is capped at
    // 3600000 ms, one hour.
    QTest::newRow("first") << 1 << qint64(5000);
    QTest::newRow("second") << 2 << qint64(10000);
    QTest::newRow("minutes") << 6 << qint64(160000);
    QTest::newRow("last below the hour") << 10 << qint64(2560000);
    QTest::newRow("an hour at most") << 11 << qint64(3600000);
    QTest::newRow("and stays there") << 1000 << qint64(3600000);
}

void TestIntakeTimer::retryPause()
{
    QFETCH(int, tries);
    QFETCH(qint64, pauseMs);
    QCOMPARE(IntakeTimer::retryPauseMs(tries), pauseMs);
}

// Sets the modification time of an existing file.
static bool setModified(const QString& path, const QDateTime& when)
{
    // ReadWrite opens the file without truncating it, and setFileTime needs an open file. Either
    // failure returns false.
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

void TestIntakeTimer::waitingDropDoesNotBlockOthers_data()
{
    QTest::addColumn<bool>("wavLands"); // else the grace period runs out without it

    QTest::newRow("WAV lands later") << true;
    QTest::newRow("WAV never comes") << false;
}

void TestIntakeTimer::waitingDropDoesNotBlockOthers()
{
    QFETCH(bool, wavLands);

    // "a" is first by name but its WAV has not been written yet; "b" is complete.
    const QString drops = m_paths.AudioRecordsPath;
    // File ages are set relative to the fake clock's now, which is the time the intake is expected
    // to compare them against.
    const QDateTime now = m_clock.now();
    QVERIFY(QDir().mkpath(drops));
    QVERIFY(IntakeTest::writeFile(drops + "a.inf", "EXT=305\nDURATION=00:00:10\n"));
    QVERIFY(setModified(drops + "a.inf", now.addSecs(-5)));
    addDrop("b");
    QVERIFY(setModified(drops + "b.inf", now.addSecs(-10)));
    QVERIFY(setModified(drops + "b.wav", now.addSecs(-10)));

    // b is stored even though a sorts first. The incomplete a is passed over rather than waited
    // on, and Fast follows because a is still there.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 1);
    QCOMPARE(m_store->stored.at(0).args.at(6), drops + "b.wav");
    QCOMPARE(QDir(drops).entryList(QDir::Files), QStringList{ "a.inf" });
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Fast));

    // Only the waiting drop is left: it stays, untouched, and the timer idles.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 1);
    QCOMPARE(QDir(drops).entryList(QDir::Files), QStringList{ "a.inf" });
    QVERIFY(!QFileInfo::exists(drops + "Failed"));
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));

    const QByteArray wav = IntakeTest::wavBytes(1);
    if (wavLands) {
        QVERIFY(IntakeTest::writeFile(drops + "a.wav", wav));
        QVERIFY(setModified(drops + "a.wav", now));
        // The WAV's time was set to now, so advancing by the Idle interval makes it that old
        // before the next tick.
        m_clock.advanceMs(IntakeTimer::Idle);
    } else {
        // With no WAV, running out the grace period lets a be stored from its .inf alone, without
        // audio.
        m_clock.advanceMs(MessageIntake::DropGraceMs);
    }
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 2);
    QCOMPARE(m_store->stored.at(1).audioPresent, wavLands);
    QCOMPARE(m_store->stored.at(1).audio, wavLands ? wav : QByteArray());
    QCOMPARE(QDir(drops).entryList(QDir::Files), QStringList());
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Idle));
}

void TestIntakeTimer::mailWrittenSlowlyIsJudgedOnceSettled_data()
{
    QTest::addColumn<bool>("queued"); // named in PendingMessages, as the SMTP server hands its files over
    QTest::addColumn<bool>("dropsFolder");

    QTest::newRow("another program's mail") << false << false;
    QTest::newRow("another program's mail, recorder folder there") << false << true;
    QTest::newRow("our server's mail") << true << false;
}

void TestIntakeTimer::mailWrittenSlowlyIsJudgedOnceSettled()
{
    QFETCH(bool, queued);
    QFETCH(bool, dropsFolder);

    if (dropsFolder) {
        QVERIFY(QDir().mkpath(m_paths.AudioRecordsPath));
    }
    const QString path = m_paths.MessagesPath + "MSG1.msg";
    const qsizetype half = m_mail.size() / 2;
    if (queued) {
        // Our own server's file is whole and synced before its name is queued:
        // it is taken at once, however fresh.
        QVERIFY(IntakeTest::writeFile(path, m_mail));
        QVERIFY(setModified(path, m_clock.now()));
        m_queues->appendPendingMessage("MSG1.msg", false);
        m_timer->TMVerificaTimer();
        QCOMPARE(stored(), 1);
        QVERIFY(!QFileInfo::exists(path));
        return;
    }

    // The first half, then a pause, then the rest.
    QVERIFY(IntakeTest::writeFile(path, m_mail.left(half)));
    QVERIFY(setModified(path, m_clock.now()));
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 0);
    QVERIFY(QFileInfo::exists(path));
    // A fresh file that was never queued is left alone, and the timer comes back after the
    // Settling interval.
    QCOMPARE(m_timer->interval(), int(IntakeTimer::Settling));

    // Just short of the settle time, the rest of the mail is appended and the file's time is moved
    // to now.
    m_clock.advanceMs(MessageIntake::DropSettleMs - 1000);
    {
        // The braces close the file before its modification time is set, so the appended bytes are
        // written before the time is stamped.
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(m_mail.mid(half)), m_mail.size() - half);
    }
    QVERIFY(setModified(path, m_clock.now()));
    // Only DropSettleMs − 1000 ms have passed since the append, so the file is still unsettled
    // even though it first appeared earlier.
    m_clock.advanceMs(MessageIntake::DropSettleMs - 1000);
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 0);

    // Settled: stored once, whole, and nothing set aside.
    m_clock.advanceMs(1000);
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 1);
    QCOMPARE(m_store->stored.at(0).audio, IntakeTest::wavBytes(10));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(m_paths.MessagesPath + "Failed"));
    // A further tick finds nothing, so the mail is never stored twice.
    m_timer->TMVerificaTimer();
    QCOMPARE(stored(), 1);
}

void TestIntakeTimer::queuedNameWithSeparatorIsRefused()
{
    // A real mail one level above Messages, which the queued name below would reach through its
    // separator.
    const QString outside = m_folder->path() + "/outside.msg";
    QVERIFY(IntakeTest::writeFile(outside, m_mail));
    m_queues->appendPendingMessage("../outside.msg");

    // The name is dropped from the queue without touching the file.
    m_timer->TMVerificaTimer();

    QVERIFY(QFileInfo::exists(outside));
    QCOMPARE(stored(), 0);
    QVERIFY(m_queues->PendingMessages.isEmpty());
    QCOMPARE(EventLog::instance().lines().size(), 1);
    QVERIFY(!QFileInfo::exists(m_folder->path() + "/Failed"));
}

void TestIntakeTimer::nudge_data()
{
    QTest::addColumn<int>("leftovers");
    QTest::addColumn<bool>("messagesFolder");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    using I = IntakeTimer;
    // Only Idle and Settling are shortened to Nudged. The other rows check that the interval is
    // left as it is.
    QTest::newRow("idle is sped up") << 0 << true << int(I::Idle) << int(I::Nudged);
    // A leftovers value of -1 stands for a fresh mail that another program is still writing.
    QTest::newRow("waiting for a mail being written is sped up") << -1 << true << int(I::Settling) << int(I::Nudged);
    QTest::newRow("busy is left") << 2 << true << int(I::Fast) << int(I::Fast);
    // One leftover without a drops folder leaves MailsDone, as in the intervals test.
    QTest::newRow("mails done is left") << 1 << true << int(I::MailsDone) << int(I::MailsDone);
    // Stalled comes from removing the Messages folder, as in the intervals test.
    QTest::newRow("stalled is left") << 0 << false << int(I::Stalled) << int(I::Stalled);
}

void TestIntakeTimer::nudge()
{
    QFETCH(int, leftovers);
    QFETCH(bool, messagesFolder);
    QFETCH(int, before);
    QFETCH(int, after);

    for (int i = 0; i < leftovers; ++i) {
        addLeftoverMail(QStringLiteral("MSG%1.msg").arg(i));
    }
    if (leftovers < 0) {
        // Another program is still writing a mail.
        addLeftoverMail(QStringLiteral("MSGw.msg"));
        QVERIFY(setModified(m_paths.MessagesPath + "MSGw.msg", m_clock.now()));
    }
    if (!messagesFolder) {
        QVERIFY(QDir(m_paths.MessagesPath).removeRecursively());
    }
    // One tick sets the interval that the nudge starts from.
    m_timer->TMVerificaTimer();
    QCOMPARE(m_timer->interval(), before);

    // Two mails queued from the SMTP server's threads: only the first can change
    // the interval.
    for (int mail = 0; mail < 2; ++mail) {
        // Each producer runs on its own thread and is joined before the checks.
        std::unique_ptr<QThread> producer(
            QThread::create([this, mail] { m_queues->appendPendingMessage(QStringLiteral("MSGq%1.msg").arg(mail)); }));
        producer->start();
        QVERIFY(producer->wait());
        // interval() already shows the change once the producer returns. The QTimer's own interval
        // is read only after processEvents, so the change can reach it through the event loop.
        QCOMPARE(m_timer->interval(), after);
        QCoreApplication::processEvents();
        QCOMPARE(m_timer->TMVerifica.interval(), after);
    }
    // Both names stay queued, because the nudge changes only the interval and no tick runs here.
    QCOMPARE(m_queues->PendingMessages.size(), 2);
}

void TestIntakeTimer::startedTimerRunsTicks()
{
    // start() arms the real QTimer at the Idle interval.
    m_timer->start();
    QVERIFY(m_timer->TMVerifica.isActive());
    QCOMPARE(m_timer->TMVerifica.interval(), int(IntakeTimer::Idle));

    // The link queues a line on the GUI thread and nudges: the tick comes within
    // the nudged second.
    m_queues->PendingCallRecords << "line";
    m_queues->nudgeIntake();
    QCOMPARE(m_timer->TMVerifica.interval(), int(IntakeTimer::Nudged));
    // QTRY_COMPARE spins the event loop until the timer fires and the line reaches the call log,
    // or fails the test at its timeout.
    QTRY_COMPARE(m_calls->lines, QStringList{ "line" });
    // Once a tick finds nothing more to do, the interval goes back to Idle.
    QTRY_COMPARE(m_timer->interval(), int(IntakeTimer::Idle));
}

// Runs without a GUI. QTEST_GUILESS_MAIN still creates the QCoreApplication that the QTimer and
// processEvents need.
QTEST_GUILESS_MAIN(TestIntakeTimer)
#include "tst_intake.moc"
