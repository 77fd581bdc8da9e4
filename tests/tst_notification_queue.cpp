/*
 * Runs NotificationQueue end to end on a real main database in a temporary program folder, with a
 * FakeClock installed through ScopedClock and the real mail and SMS senders pointed at 127.0.0.1.
 * There, NotifyPeer either starts script-driven peers or hands out a closed port. Each test queues
 * records through queueRecord, moves the fake clock and runs whole ticks through tick(). It then
 * reads the Notification table back through rows(), checks the timer interval the queue chose, or
 * inspects the files the peers wrote. livePrepared looks into SQLite's list of live statements to
 * show that lookups are reused rather than prepared again. init builds everything fresh for each
 * test, and cleanup tears it down in dependency order.
 */
#include "Clock.h"
#include "Database.h"
#include "EventLog.h"
#include "MailSender.h"
#include "NotificationQueue.h"
#include "RecordStore.h"
#include "RuntimeOptions.h"
#include "SmsSender.h"
#include "TestSupport.h"
#include "Translation.h"
#include "notify_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sqlite3.h>

// Table `Notification` and its timer on a real main database, with the real
// senders talking to loopback peers (or to closed ports) and a fake clock.
class TestNotificationQueue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queueing_data();
    void queueing();
    void mailboxLookupStaysPrepared();
    void emptyTickReadsStayPrepared();
    void rearmReplacesDetailsAndHurries();
    void waitingRowGoesOutAfterTheDelay();
    void attemptsThenPurge_data();
    void attemptsThenPurge();
    void expiredRowsAreDroppedUnsent();
    void rearmDuringASendIsKept();
    void smsOnlyMailboxWithMailOn();
    void stopLetsTheSendFinishAndStartsNoOther();
    void lockedDatabaseGivesUpSoonAndTriesAgain();

private:
    // One Notification row as rows() reads it: the text columns and the integer C4, which the
    // tests compare with attempt numbers, and the flags C5 to C7 as booleans.
    struct Row
    {
        QString C0, C1, C2, C3, P3, P4, P7;
        int C4 = 0;
        bool C5 = false, C6 = false, C7 = false;
    };
    QList<Row> rows() const;
    // The statements the engine holds prepared on the main connection whose text has `fragment`.
    QList<sqlite3_stmt*> livePrepared(const QString& fragment) const;
    void queueRecord(const QString& id, const QString& mailbox, const QString& number = QStringLiteral("<012>"),
                     const QString& recordingLength = QStringLiteral("00:00:40"));
    void tick();
    void addMailbox(const QString& number, const QString& mail, const QString& sms);

    // Held by pointer so init can build fresh objects for every test and cleanup can destroy them
    // in a chosen order; m_scoped is reset before the clock it was given.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    std::unique_ptr<TempProgramFolder> m_folder;
    QSqlDatabase m_main;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RuntimeOptions> m_options;
    // Held by value and handed to the queue by reference; tests change NumberOfRetrys and the
    // notification times on it after the queue is built and rely on the queue seeing those
    // changes.
    RuntimeGlobals m_globals;
    std::unique_ptr<NotificationQueue> m_queue;
    // Scratch space for peer transcripts and output folders, apart from the program folder; it
    // lives as long as the test object, so each test uses its own subfolder names.
    QTemporaryDir m_work;
};

// The fake clock's start in every test; queued rows stamp C3 with this time, which is why queueing
// expects 10:05:00 rather than the 10:04:00 passed by queueRecord.
static const QDateTime Start(QDate(2024, 3, 5), QTime(10, 5, 0));

// Echo stays off for the whole run; tests read the log's lines directly instead.
void TestNotificationQueue::initTestCase() { EventLog::instance().setEcho(false); }

void TestNotificationQueue::init()
{
    // The clock is installed before anything else is built, so every time taken during setup and
    // queueing comes from Start.
    m_clock = std::make_unique<FakeClock>(Start);
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QString error;
    m_main = Database::open(QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(),
                            Database::OpenMode::OpenExisting, &error);
    QVERIFY2(m_main.isOpen(), qPrintable(error));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_store->ensureMailboxTable();
    NotificationQueue::createTable(m_main);
    NotificationQueue::createTable(m_main); // a second start finds it
    // Four mailboxes cover the target cases: 305 with a mail target only, 201 with two SMS numbers
    // split by a semicolon, 202 with both, and 400 with neither, which never gets a row.
    addMailbox(QStringLiteral("305"), QStringLiteral("-owner@x.ro"), QString());
    addMailbox(QStringLiteral("201"), QString(), QStringLiteral("0721;0722"));
    addMailbox(QStringLiteral("202"), QStringLiteral("-o2@x.ro"), QStringLiteral("0723"));
    addMailbox(QStringLiteral("400"), QString(), QString());

    m_translator = std::make_unique<Translator>();
    // Index 1 makes the SMS text come out as the English line that smsOnlyMailboxWithMailOn
    // compares on the wire.
    m_translator->LanguageIndex = 1;
    m_translator->fillMessageTexts();
    m_options = std::make_unique<RuntimeOptions>();
    // Both senders aim at loopback; each test that needs a peer sets the port and switches the
    // matching notification flag on itself.
    m_options->MailServer = QStringLiteral("127.0.0.1");
    m_options->MailUser = QStringLiteral("sender@example.ro");
    m_options->MailFormat = false;
    m_options->SMSServer = QStringLiteral("127.0.0.1");
    m_options->SMSAuthentification = false;
    m_globals = RuntimeGlobals();
    m_queue = std::make_unique<NotificationQueue>(*m_store, m_globals, *m_options, *m_translator);
    // Short sender waits keep the closed-port tests quick; the tests whose peer delays its
    // greeting raise the second value to 10000 again.
    m_queue->mailSender().setTimeouts(5000, 1000);
    m_queue->smsSender().setConnectWaitMs(150);
    QVERIFY(m_work.isValid());
    // Cleared last, so the lines that attemptsThenPurge and lockedDatabaseGivesUpSoonAndTriesAgain
    // inspect come only from the test body.
    EventLog::instance().clear();
}

void TestNotificationQueue::cleanup()
{
    // The queue goes first because it was built on references to the store, globals, options and
    // translator. m_main is dropped before the connection is closed by name, so no copy of it
    // stays in use, and the folder is deleted only after that. The options are left for the next
    // init to replace.
    m_queue.reset();
    m_store.reset();
    m_translator.reset();
    m_main = QSqlDatabase();
    Database::close(QString::fromLatin1(Database::MainConnection));
    m_folder.reset();
    m_scoped.reset();
    m_clock.reset();
}

void TestNotificationQueue::addMailbox(const QString& number, const QString& mail, const QString& sms)
{
    // The mail and sms strings are what a queued row later carries in C1 and C2, as queueing
    // checks; the other fields get fixed values.
    Mailbox m;
    m.C0 = QStringLiteral("Owner ") + number;
    m.C1 = number;
    m.C2 = 100;
    m.C3 = 100;
    m.C6 = mail;
    m.C7 = sms;
    m_store->appendMailbox(m);
}

QList<TestNotificationQueue::Row> TestNotificationQueue::rows() const
{
    QList<Row> out;
    // Reads the whole table in insertion order through the main connection; a failed query gives
    // an empty list, so a missing table looks like an empty queue.
    QSqlQuery q(m_main);
    if (!q.exec(QStringLiteral("SELECT * FROM \"Notification\" ORDER BY rowid"))) {
        return out;
    }
    while (q.next()) {
        const QSqlRecord r = q.record();
        Row row;
        row.C0 = r.value(QStringLiteral("C0")).toString();
        row.C1 = r.value(QStringLiteral("C1")).toString();
        row.C2 = r.value(QStringLiteral("C2")).toString();
        row.C3 = r.value(QStringLiteral("C3")).toString();
        row.P3 = r.value(QStringLiteral("P3")).toString();
        row.P4 = r.value(QStringLiteral("P4")).toString();
        row.P7 = r.value(QStringLiteral("P7")).toString();
        row.C4 = r.value(QStringLiteral("C4")).toInt();
        // A flag counts as set for any nonzero value.
        row.C5 = r.value(QStringLiteral("C5")).toInt() != 0;
        row.C6 = r.value(QStringLiteral("C6")).toInt() != 0;
        row.C7 = r.value(QStringLiteral("C7")).toInt() != 0;
        out << row;
    }
    return out;
}

void TestNotificationQueue::queueRecord(const QString& id, const QString& mailbox, const QString& number,
                                        const QString& recordingLength)
{
    // Every record uses the same call date and time, a call length of 00:00:50 and the same fixed
    // values in the other slots; only the id, mailbox, caller number and recording length vary,
    // and the mailbox string goes in twice.
    m_queue->adauganotificare(id, mailbox, QStringLiteral("2024-03-05"), QStringLiteral("10:04:00"), mailbox, number,
                              QStringLiteral("7"), QStringLiteral("00:00:50"), recordingLength, QString(),
                              QStringLiteral("1"), QString());
}

// One whole tick; the timer it starts again is stopped so only the test ticks.
void TestNotificationQueue::tick()
{
    // The tick may still be running when this call returns, so the helper waits up to 60 s for it
    // to end.
    m_queue->TMNotificareTimer();
    QVERIFY(QTest::qWaitFor([&]() { return !m_queue->tickRunning(); }, 60000));
    // A finished tick must have restarted the timer; after the stop, only the interval it chose is
    // left for tests to compare.
    QVERIFY(m_queue->TMNotificare.isActive());
    m_queue->TMNotificare.stop();
}

void TestNotificationQueue::queueing_data()
{
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("sms");
    QTest::newRow("mailbox with mail targets") << "305" << true << "-owner@x.ro" << "";
    QTest::newRow("mailbox with SMS targets") << "201" << true << "" << "0721;0722";
    // The targets expected are those of 202, so only the leading number is looked up, while P3
    // keeps the whole string.
    QTest::newRow("extension with the audio in another mailbox") << "202 (305)" << true << "-o2@x.ro" << "0723";
    // An unknown mailbox and one without targets both leave the table empty.
    QTest::newRow("no such mailbox") << "999" << false << "" << "";
    QTest::newRow("mailbox without targets") << "400" << false << "" << "";
}

void TestNotificationQueue::queueing()
{
    QFETCH(QString, mailbox);
    QFETCH(bool, queued);
    QFETCH(QString, mail);
    QFETCH(QString, sms);
    queueRecord(QStringLiteral("A1"), mailbox);
    const QList<Row> all = rows();
    if (!queued) {
        QVERIFY(all.isEmpty());
        return;
    }
    QCOMPARE(all.size(), 1);
    const Row& r = all.first();
    QCOMPARE(r.C0, QStringLiteral("A1"));
    QCOMPARE(r.C1, mail);
    QCOMPARE(r.C2, sms);
    QCOMPARE(r.C3, QStringLiteral("2024-03-05 10:05:00"));
    QCOMPARE(r.P3, mailbox);
    // The caller number was passed as <012>; the stored copy has square brackets in place of the
    // angle brackets.
    QCOMPARE(r.P4, QStringLiteral("[012]"));
    QCOMPARE(r.C4, 0);
    QVERIFY(!r.C5 && !r.C6 && !r.C7);
    // A freshly queued row still waits for its delay, so the queue stays on its idle interval.
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::IdleIntervalMs);
}

// Every stored record asks for its mailbox, though most mailboxes notify nobody:
// the lookup stays prepared with the connection rather than being prepared for
// each record, and still reads the mailbox as it is now.
QList<sqlite3_stmt*> TestNotificationQueue::livePrepared(const QString& fragment) const
{
    // Walks SQLite's list of every statement still prepared on the main connection's engine handle
    // and keeps those whose SQL contains the fragment. The pointers show statement identity, so an
    // equal list means the same statements were reused and none was added.
    QList<sqlite3_stmt*> found;
    sqlite3* engine = Database::engineHandle(m_main);
    // A null engine handle gives an empty list.
    for (sqlite3_stmt* st = engine ? sqlite3_next_stmt(engine, nullptr) : nullptr; st;
         st = sqlite3_next_stmt(engine, st)) {
        if (QString::fromUtf8(sqlite3_sql(st)).contains(fragment)) {
            found << st;
        }
    }
    return found;
}

void TestNotificationQueue::mailboxLookupStaysPrepared()
{
    const QString lookup = QStringLiteral("FROM \"Mailbox\"");
    // Mailbox 400 has no targets, so this record prepares the lookup but queues nothing.
    queueRecord(QStringLiteral("A0"), QStringLiteral("400"));
    const QList<sqlite3_stmt*> kept = livePrepared(lookup);
    QCOMPARE(kept.size(), 1);
    // Odd i uses 400 and even i the unknown 999: twenty more lookups, none ending in a row.
    for (int i = 1; i <= 20; ++i) {
        queueRecord(QStringLiteral("A%1").arg(i), i % 2 ? QStringLiteral("400") : QStringLiteral("999"));
    }
    // The same pointers in the same order.
    QCOMPARE(livePrepared(lookup), kept);
    QVERIFY(rows().isEmpty());

    QSqlQuery q(m_main);
    // Changing the mailbox behind the queue shows that the kept statement is run again against the
    // current data rather than answering from an earlier read.
    QVERIFY(q.exec(QStringLiteral("UPDATE \"Mailbox\" SET C7='0730' WHERE C1='400'")));
    queueRecord(QStringLiteral("B1"), QStringLiteral("400"));
    const QList<Row> all = rows();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().C2, QStringLiteral("0730"));
    QCOMPARE(livePrepared(lookup), kept);
}

// The tick reads the table every 30 s, rows or none: its reads stay prepared too,
// and still see a row queued between two ticks.
void TestNotificationQueue::emptyTickReadsStayPrepared()
{
    // The first tick runs on an empty table and prepares the reads.
    const QString reads = QStringLiteral("FROM \"Notification\"");
    tick();
    const QList<sqlite3_stmt*> kept = livePrepared(reads);
    QVERIFY(!kept.isEmpty());
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::IdleIntervalMs);
    tick();
    // A second empty tick reuses exactly those statements.
    QCOMPARE(livePrepared(reads), kept);
    queueRecord(QStringLiteral("A1"), QStringLiteral("305"));
    tick();
    // The kept statements see the row queued between ticks, and its presence switches the next
    // interval to busy although the row is not yet due.
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::BusyIntervalMs);
}

void TestNotificationQueue::rearmReplacesDetailsAndHurries()
{
    queueRecord(QStringLiteral("A1"), QStringLiteral("202"));
    QSqlQuery q(m_main);
    // C5 and C4 are set directly, so the re-arm below can be seen keeping the one and resetting
    // the other.
    QVERIFY(q.exec(QStringLiteral("UPDATE \"Notification\" SET C5=1, C4=2")));
    m_clock->advanceMs(10000);
    // The call record completes the details of the recording queued before.
    queueRecord(QStringLiteral("A1"), QStringLiteral("202"), QStringLiteral("0744"), QStringLiteral("00:01:00"));
    // Ten seconds later, the same id updated the row instead of adding one: the new number and
    // length replaced the old, C3 kept the first queueing time and C4 restarted at 0.
    QList<Row> all = rows();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].P4, QStringLiteral("0744"));
    QCOMPARE(all[0].P7, QStringLiteral("00:01:00"));
    QCOMPARE(all[0].C3, QStringLiteral("2024-03-05 10:05:00"));
    QCOMPARE(all[0].C1, QStringLiteral("-o2@x.ro"));
    QVERIFY(all[0].C5);  // a side already done stays done
    QVERIFY(!all[0].C6);
    QCOMPARE(all[0].C4, 0);
    QVERIFY(all[0].C7);
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::RearmIntervalMs);

    // Sent at once without waiting for the delay; both sides done (notification off): gone.
    tick();
    QVERIFY(rows().isEmpty());
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::IdleIntervalMs);

    // Queued again after the row is gone: a new waiting row.
    queueRecord(QStringLiteral("A1"), QStringLiteral("202"));
    all = rows();
    QCOMPARE(all.size(), 1);
    QVERIFY(!all[0].C7);
    // The new row's C3 is the clock's time now, 10 s after Start.
    QCOMPARE(all[0].C3, QStringLiteral("2024-03-05 10:05:10"));
}

void TestNotificationQueue::waitingRowGoesOutAfterTheDelay()
{
    tick();
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::IdleIntervalMs);

    queueRecord(QStringLiteral("A1"), QStringLiteral("305"));
    // Queued at 10:05:00, a tick at +29 s finds the row not yet due; the tick at +30 s below takes
    // it, and the row is gone after that.
    m_clock->advanceMs(29000);
    tick();
    QCOMPARE(rows().size(), 1);
    QCOMPARE(rows().first().C4, 0); // not yet due: untouched
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::BusyIntervalMs);

    m_clock->advanceMs(1000); // exactly "Notification delay" old
    tick();
    QVERIFY(rows().isEmpty());
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::IdleIntervalMs);
}

void TestNotificationQueue::attemptsThenPurge_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("attempts");
    // The stored count is clamped into 1 to 10 before use: 0 and -5 give one attempt, 15 gives
    // ten.
    QTest::newRow("0 is taken as 1") << 0 << 1;
    QTest::newRow("-5 is taken as 1") << -5 << 1;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("15 is taken as 10") << 15 << 10;
}

void TestNotificationQueue::attemptsThenPurge()
{
    QFETCH(int, stored);
    QFETCH(int, attempts);
    m_globals.NumberOfRetrys = stored;
    m_options->MailNotification = true;
    // Mail goes to a closed port, so every attempt is refused and that side never gets done.
    m_options->MailPort = QString::number(NotifyPeer::closedPort());

    queueRecord(QStringLiteral("A1"), QStringLiteral("305"));
    // A tick before the row is due leaves it waiting, whatever the stored count.
    m_clock->advanceMs(5000);
    tick();
    QCOMPARE(rows().size(), 1);
    QCOMPARE(rows().first().C4, 0);

    // At 35 s after queueing the row is due. Each tick but the last adds one to C4 and keeps the
    // row, and the tick that uses the last attempt removes it; for 3, C4 reads 1, then 2, then the
    // row is gone.
    m_clock->advanceMs(30000);
    for (int k = 1; k < attempts; ++k) {
        tick();
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows().first().C4, k);
        QVERIFY(!rows().first().C5);
    }
    tick();
    QVERIFY(rows().isEmpty());
    QVERIFY(EventLog::instance().lines().isEmpty()); // a refused connection is retried, not logged
}

void TestNotificationQueue::expiredRowsAreDroppedUnsent()
{
    const QString transcript = m_work.filePath(QStringLiteral("expired.txt"));
    const QString outdir = m_work.filePath(QStringLiteral("expired"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    QVERIFY2(peer.start(QStringLiteral("notify_smtp_script.py"),
                        { QStringLiteral("--transcript"), transcript, QStringLiteral("--outdir"), outdir }),
             qPrintable(peer.error()));
    m_options->MailNotification = true;
    m_options->MailPort = QString::number(peer.port());
    // After the 61 s below, both rows are older than the one-minute NotificationTime. The waiting
    // one has not reached its two-minute delay, and the re-armed one would go out at once, yet the
    // tick drops both without connecting.
    m_globals.NotificationDelay = QTime(0, 2, 0);
    m_globals.NotificationTime = QTime(0, 1, 0);

    queueRecord(QStringLiteral("waiting"), QStringLiteral("305"));
    // Queueing the same id again re-arms its row, so the table holds two rows, not three.
    queueRecord(QStringLiteral("rearmed"), QStringLiteral("305"));
    queueRecord(QStringLiteral("rearmed"), QStringLiteral("305"));
    QCOMPARE(rows().size(), 2);
    m_clock->advanceMs(61000);
    tick();
    QVERIFY(rows().isEmpty());
    QVERIFY(!QFile::exists(transcript)); // nobody connected
}

void TestNotificationQueue::rearmDuringASendIsKept()
{
    const QString transcript = m_work.filePath(QStringLiteral("slow.txt"));
    const QString outdir = m_work.filePath(QStringLiteral("slow"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    // The SMTP peer holds its greeting for 1.5 s, long enough to queue a re-arm while the tick is
    // still sending.
    QVERIFY2(peer.start(QStringLiteral("notify_smtp_script.py"),
                        { QStringLiteral("--greeting-delay"), QStringLiteral("1.5"), QStringLiteral("--transcript"),
                          transcript, QStringLiteral("--outdir"), outdir }),
             qPrintable(peer.error()));
    m_options->MailNotification = true;
    m_options->MailPort = QString::number(peer.port());
    m_options->SMSNotification = true;
    m_options->SMSPort = QString::number(NotifyPeer::closedPort()); // the SMS side stays open
    m_queue->mailSender().setTimeouts(5000, 10000);

    queueRecord(QStringLiteral("A1"), QStringLiteral("202"));
    m_clock->advanceMs(31000);
    m_queue->TMNotificareTimer();
    // The tick waits for the send without holding the thread.
    QVERIFY(m_queue->tickRunning());
    // The attempt is counted in the table before the send finishes.
    QCOMPARE(rows().first().C4, 1);
    queueRecord(QStringLiteral("A1"), QStringLiteral("202"), QStringLiteral("0744"), QStringLiteral("00:01:00"));
    QVERIFY(QTest::qWaitFor([&]() { return !m_queue->tickRunning(); }, 60000));
    m_queue->TMNotificare.stop();
    // The row remains, so the tick re-armed the timer with the busy interval.
    QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::BusyIntervalMs);

    QList<Row> all = rows();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].P4, QStringLiteral("0744"));      // the re-arm's details stay
    QCOMPARE(all[0].P7, QStringLiteral("00:01:00"));
    QCOMPARE(all[0].C4, 0);                           // and its fresh count
    QVERIFY(all[0].C7);
    QVERIFY(all[0].C5);                               // the mail went out
    QVERIFY(!all[0].C6);                              // the gateway was down
    QCOMPARE(QDir(outdir).entryList({ QStringLiteral("*.eml") }, QDir::Files).size(), 1);

    // The next tick takes it at once; the mail side is not sent again.
    tick();
    all = rows();
    QCOMPARE(all.size(), 1);
    // C4 counts from the fresh 0, and the single .eml below shows the peer received nothing new.
    QCOMPARE(all[0].C4, 1);
    QCOMPARE(QDir(outdir).entryList({ QStringLiteral("*.eml") }, QDir::Files).size(), 1);
}

void TestNotificationQueue::smsOnlyMailboxWithMailOn()
{
    const QString outdir = m_work.filePath(QStringLiteral("gateway"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer gateway;
    QVERIFY2(gateway.start(QStringLiteral("notify_sms_gateway.py"), { QStringLiteral("--outdir"), outdir }),
             qPrintable(gateway.error()));
    m_options->MailNotification = true; // the mailbox has no e-mail target: that side never gets done
    m_options->MailPort = QString::number(NotifyPeer::closedPort());
    m_options->SMSNotification = true;
    m_options->SMSPort = QString::number(gateway.port());

    // Mailbox 201 has two SMS numbers and no mail target.
    queueRecord(QStringLiteral("A1"), QStringLiteral("201"));
    m_clock->advanceMs(30000);
    // The first tick delivers both SMS lines over one gateway connection and sets C6, while C5
    // stays unset.
    tick();
    QCOMPARE(rows().size(), 1);
    QVERIFY(rows().first().C6);
    QVERIFY(!rows().first().C5);
    // The row stays while attempts remain; these ticks do not reconnect to the gateway, as the
    // missing conn2.bin shows.
    tick();
    tick();
    QVERIFY(rows().isEmpty()); // three attempts used up

    QVERIFY(QTest::qWaitFor([&]() { return QFile::exists(outdir + QStringLiteral("/conn1.bin")); }, 30000));
    QFile f(outdir + QStringLiteral("/conn1.bin"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray wire = f.readAll();
    // Each number gets its own line: the number, a comma, the text and CR LF, with no login since
    // SMSAuthentification is off.
    const QByteArray text = "Date: 2024-03-05|Time: 10:04:00|Type: Incoming call|Extension: 201|Caller number: [012]|"
                            "Call duration: 00:00:50|Recording duration: 00:00:40\r\n";
    QCOMPARE(wire, QByteArray("0721,") + text + QByteArray("0722,") + text);
    QVERIFY(!QFile::exists(outdir + QStringLiteral("/conn2.bin")));
}


// Closing the program while a mail is on its way: that send still reports and is
// written to its row, but no further row is sent.
void TestNotificationQueue::stopLetsTheSendFinishAndStartsNoOther()
{
    const QString outdir = m_work.filePath(QStringLiteral("closing"));
    QVERIFY(QDir().mkpath(outdir));
    NotifyPeer peer;
    QVERIFY2(peer.start(QStringLiteral("notify_smtp_script.py"),
                        { QStringLiteral("--greeting-delay"), QStringLiteral("1.0"), QStringLiteral("--transcript"),
                          m_work.filePath(QStringLiteral("closing.txt")), QStringLiteral("--outdir"), outdir }),
             qPrintable(peer.error()));
    m_options->MailNotification = true;
    m_options->MailPort = QString::number(peer.port());
    m_queue->mailSender().setTimeouts(5000, 10000);

    queueRecord(QStringLiteral("A1"), QStringLiteral("305"));
    queueRecord(QStringLiteral("A2"), QStringLiteral("305"));
    m_clock->advanceMs(31000);
    m_queue->TMNotificareTimer();
    QVERIFY(m_queue->tickRunning());
    // After stop() the running tick ends once the send reports, but the timer is not restarted,
    // which tick() would reject; hence the manual wait.
    m_queue->stop();
    QVERIFY(QTest::qWaitFor([&]() { return !m_queue->tickRunning(); }, 60000));
    QVERIFY(!m_queue->TMNotificare.isActive());

    QCOMPARE(QDir(outdir).entryList({ QStringLiteral("*.eml") }, QDir::Files).size(), 1);
    const QList<Row> all = rows();
    QCOMPARE(all.size(), 2);
    int sent = 0;
    // Which row went first is not asserted: exactly one has C5 and one attempt.
    for (const Row& r : all) {
        if (r.C5) {
            ++sent;
            QCOMPARE(r.C4, 1);
        } else {
            QCOMPARE(r.C4, 0); // never tried
        }
    }
    QCOMPARE(sent, 1);
}

void TestNotificationQueue::lockedDatabaseGivesUpSoonAndTriesAgain()
{
    m_options->MailNotification = true;
    m_options->MailPort = QString::number(NotifyPeer::closedPort());
    queueRecord(QStringLiteral("A1"), QStringLiteral("305"));
    m_clock->advanceMs(30000); // due
    const QString other = QStringLiteral("notificationLocker");
    {
        // Another connection holds the write lock, as another program would.
        QSqlDatabase locker = Database::open(other, m_folder->mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(locker.isOpen());
        QSqlQuery lock(locker);
        // BEGIN IMMEDIATE takes the write lock at once, so every write from the main connection
        // meets a busy database until ROLLBACK.
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));

        // The tick does not wait out the connection's long busy timeout on the
        // window's thread: the attempt's write fails soon and the row stays as it was.
        QElapsedTimer took;
        took.start();
        tick();
        // A tick that waited out the full busy timeout would exceed half of it.
        QVERIFY2(took.elapsed() < Database::BusyTimeoutMs / 2, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows().first().C4, 0);
        QVERIFY(!rows().first().C5);
        // The failed write is logged with the word locked.
        QVERIFY(EventLog::instance().lines().join(QLatin1Char('\n')).contains(QLatin1String("locked")));
        // The row is still pending, so the queue checks again on the busy interval.
        QCOMPARE(m_queue->TMNotificare.interval(), NotificationQueue::BusyIntervalMs);

        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    Database::close(other);
    // Other writers keep the connection's long wait.
    QSqlQuery busy(m_main);
    QVERIFY(busy.exec(QStringLiteral("PRAGMA busy_timeout")) && busy.next());
    QCOMPARE(busy.value(0).toInt(), Database::BusyTimeoutMs);

    // The next tick sends it: the attempt is counted.
    tick();
    QCOMPARE(rows().size(), 1);
    QCOMPARE(rows().first().C4, 1);
}

// Runs without a GUI application; the queue's timer and sockets still get their events from the
// loop that QTest::qWaitFor spins.
QTEST_GUILESS_MAIN(TestNotificationQueue)
#include "tst_notification_queue.moc"
