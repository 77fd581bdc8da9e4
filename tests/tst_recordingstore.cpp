/*
 * Tests CallLog::SalvareInregistrare end to end through CallLogFixture, on day tables, the Records
 * table and day audio files on disk. Each case builds a fresh fixture, writes a real WAV with
 * libsndfile and may seed day rows in the pipe-separated form that dumpDay prints. It then stores
 * one recording and compares the day dump, the Records dump, the audio read back through get_file,
 * the notifications and the mailbox counters. Later cases break one stage or interrupt the store
 * through the storeStepDone hook, then call again with the same key and check that the item is
 * completed exactly once. The last cases call adaugalamailbox directly to check the counters and
 * the clear queue.
 */
#include "CallLogFixture.h"
#include "E2eSupport.h"
#include "Helpers.h"
#include "Random.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <sndfile.h>

// Storing a recording or voice message: the call search, the new and the update
// path in `Records` and the day table, the audio in the mailbox's day audio
// database and the mailbox counters, on a real temporary program folder.
class TestRecordingStore : public QObject
{
    Q_OBJECT
private slots:
    void voiceMessageWithoutCall();
    void drawnIdInUseIsDrawnAgain();
    void recordingIntoItsCall();
    void furtherRecordingOfACall();
    void recordingCoversLegs();
    void recorderDropDirection_data();
    void recorderDropDirection();
    void unreadableTimeKeepsTheAudioReachable();
    void failedStageIsNoSuccess_data();
    void failedStageIsNoSuccess();
    void interruptedStoreIsCompletedOnce_data();
    void interruptedStoreIsCompletedOnce();
    void trimAfterTheWrite();

    void mailboxCounters_data();
    void mailboxCounters();
    void fullMailboxQueuedOnce();
};

namespace {
// Caller number used by most cases; the expected dumps splice it into their rows.
const QString N = QStringLiteral("0721000111");
// A ready recording id for seeded rows that already carry a recording, used where a call is
// already covered.
const QString Id1 = CallLogFixture::recordingId(QStringLiteral("11111111"));

QByteArray contents(const QString& path)
{
    QFile f(path);
    // An unreadable or absent file gives an empty array, so comparing two such files passes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A 3-second WAV in the fixture's folder.
QString wav(const CallLogFixture& fx, const QString& name = QStringLiteral("in.wav"), double seconds = 3.0)
{
    const QString path = fx.folder.path() + QLatin1Char('/') + name;
    // On a write failure the path is empty, and it is the store call that follows that fails.
    if (!TestSupport::writeWav(path, seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
        return QString();
    }
    return path;
}

// Audio rows of day `day` in mailbox `mailbox`'s file, read on a connection of its own.
int audioRows(const CallLogFixture& fx, const QString& day, const QString& mailbox)
{
    // The probe is built on the same program paths as the store, so it counts rows in the same day
    // audio file.
    return E2eProbe(fx.store->paths()).audioRows(day, mailbox);
}

// The stored audio of a recording, read back through the store.
QByteArray storedAudio(const CallLogFixture& fx, const QString& recordingId, const QString& mailboxText)
{
    // get_file writes a temporary copy; it is read and then removed so copies do not pile up
    // within one test, and an empty path reads as an empty array.
    const QString copy = fx.store->get_file(recordingId, mailboxText, QStringLiteral(".wav"));
    const QByteArray bytes = contents(copy);
    QFile::remove(copy);
    return bytes;
}
} // namespace

void TestRecordingStore::voiceMessageWithoutCall()
{
    CallLogFixture fx;
    const QString file = wav(fx);
    QSignalSpy changed(fx.log.get(), &CallLog::recordsChanged);
    // No call is seeded, so the recording becomes a row of its own tagged new, with type VM and
    // last field 0; its id is the digits of date and time, 20240315100000, followed by eight more,
    // 22 characters in all.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QString(), QString()));

    const QList<CallRecord> rows = fx.dayRows();
    QCOMPARE(rows.size(), 1);
    const CallRecord& r = rows.first();
    QCOMPARE(fx.dumpDay(), QStringList{ "new|10:00:00|201|" + N + "|||00:00:03|VM|" + r.C9 + "|0" });
    QVERIFY(r.C9.startsWith(QStringLiteral("20240315100000")));
    QCOMPARE(r.C9.size(), 22);
    QCOMPARE(r.C11, true);
    QCOMPARE(r.C12, QStringLiteral(".wav"));
    QCOMPARE(fx.store->records().all(), rows);
    QCOMPARE(storedAudio(fx, r.C9, QStringLiteral("201")), contents(file));
    // One notification, carrying the row's CNP, the mailbox twice, date, time, number, two empty
    // fields, the length, the id, the code 0 and the extension, in that order.
    QCOMPARE(fx.notifications.calls,
        (QList<QStringList>{ { r.CNP, QStringLiteral("201"), QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"),
            QStringLiteral("201"), N, QString(), QString(), QStringLiteral("00:00:03"), r.C9, QStringLiteral("0"),
            QStringLiteral(".wav") } }));
    const auto box = fx.store->mailbox(QStringLiteral("201"));
    QVERIFY(box);
    QCOMPARE(box->C4, 1);
    // Used space grows by the input file's size in millions of bytes: a file of 500000 bytes would
    // add 0.5.
    QCOMPARE(box->C5, QFileInfo(file).size() / 1e6);
    // One recordsChanged for the whole store, and mailbox 201 is not queued for clearing.
    QCOMPARE(changed.size(), 1);
    QVERIFY(fx.queues.MailboxesToClear.isEmpty());
}

void TestRecordingStore::drawnIdInUseIsDrawnAgain()
{
    CallLogFixture fx;
    // Two messages of one minute whose ids draw the same digits: the second must
    // not pass for the first one's earlier try.
    SequenceRandom random({ 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 });
    ScopedRandom useRandom(&random);
    const QString first = wav(fx, QStringLiteral("first.wav"), 3.0);
    const QString second = wav(fx, QStringLiteral("second.wav"), 4.0);
    const QString other = QStringLiteral("0721999888");
    // The trailing keys differ, so the second store cannot be taken for a retry of the first.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), first, N, QString(), QString(),
        QStringLiteral("mail:first")));
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
        QStringLiteral("00:00:04"), QStringLiteral("Voice"), QStringLiteral(".wav"), second, other, QString(),
        QString(), QStringLiteral("mail:second")));

    const QList<CallRecord> rows = fx.dayRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).C4, N);
    QCOMPARE(rows.at(1).C4, other);
    QCOMPARE(rows.at(0).C9, QStringLiteral("2024031510000001020304"));
    QCOMPARE(rows.at(1).C9, QStringLiteral("2024031510000009101112"));
    QCOMPARE(fx.store->records().all(), rows);
    QCOMPARE(storedAudio(fx, rows.at(0).C9, QStringLiteral("201")), contents(first));
    QCOMPARE(storedAudio(fx, rows.at(1).C9, QStringLiteral("201")), contents(second));
    // Two audio rows in the one day audio file of mailbox 201, each returned by its own id.
    QCOMPARE(audioRows(fx, QStringLiteral("2024-03-15"), QStringLiteral("201")), 2);
}

void TestRecordingStore::recordingIntoItsCall()
{
    CallLogFixture fx;
    // The call row without a number (an internal call of the exchange, say) gets the caller's.
    fx.seed({ "A|10:00:00|201||5|00:00:05||IN||1" });
    const QString file = wav(fx);
    // The recording starts at 10:00:02, inside the five-second call on 201 that began at 10:00:00,
    // so it goes into that row: the empty number field gets N, the seventh field the recording
    // length and the ninth the new id.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:02"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QString(), QString()));

    const QList<CallRecord> rows = fx.dayRows();
    QCOMPARE(rows.size(), 1);
    const QString id = rows.first().C9;
    // The id carries the recording's own time, 10:00:02, not the call's start.
    QVERIFY(id.startsWith(QStringLiteral("20240315100002")));
    const QStringList expected{ "A|10:00:00|201|" + N + "|5|00:00:05|00:00:03|IN|" + id + "|1" };
    QCOMPARE(fx.dumpDay(), expected);
    QCOMPARE(fx.dumpRecords(), expected);
    fx.checkRowInvariants(fx.dayRows());
    // Only call A is notified; no row was added.
    QCOMPARE(fx.notifiedTags(), QStringList{ "A" });
    QCOMPARE(storedAudio(fx, id, QStringLiteral("201")), contents(file));
    QCOMPARE(fx.log->FoundCall, false);
}

void TestRecordingStore::furtherRecordingOfACall()
{
    CallLogFixture fx;
    // With MR=1, a second recording for call A, whose row already holds Id1, is stored as a new
    // row and A keeps its id.
    fx.applySettings(QStringLiteral("MR=1"));
    const QString held = "A|10:00:00|201|" + N + "|5|00:05:00|00:05:00|IN|" + Id1 + "|1";
    fx.seed({ held });
    const QString file = wav(fx);
    // The drop passes number 999, yet the new row takes N and trunk 5 from the held call; its
    // duration field shows >>:>>:>> and its type gets the * prefix.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:01:00"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, QStringLiteral("999"),
        QString(), QString()));

    const QString id = fx.dayRows().last().C9;
    const QStringList expected{ held, "new|10:01:00|201|" + N + "|5|>>:>>:>>|00:00:03|* IN|" + id + "|1" };
    QCOMPARE(fx.dumpDay(), expected);
    QCOMPARE(fx.dumpRecords(), expected);
    fx.checkRowInvariants(fx.dayRows());
    QCOMPARE(fx.notifiedTags(), QStringList{ "new" });
    // The found-call results are cleared once stored.
    QCOMPARE(fx.log->FoundCall, false);
    QCOMPARE(fx.log->FoundNumber, QString());
    QCOMPARE(fx.log->FoundTrunk, QString());
    QCOMPARE(fx.log->FoundCallTypeText, QString());
    QCOMPARE(fx.log->FoundCallType, 0);
}

void TestRecordingStore::recordingCoversLegs()
{
    CallLogFixture fx;
    // With MC=1 the recording, four minutes from 10:00:05 on mailbox 305, is tied to call A and to
    // the legs B at 10:02:20 and C at 10:03:00 that start within that span.
    fx.applySettings(QStringLiteral("MC=1"));
    fx.seed({
        "A|10:00:05|305|" + N + "|3|00:03:50||IN||1", // the call of mailbox 305
        "B|10:02:20|201|" + N + "|3|00:01:30||IN||1", // a leg at extension 201
        "C|10:03:00|305|" + N + "|3|00:01:00||IN||1", // a leg at 305 itself
    });
    const QString file = wav(fx);
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:05"), QStringLiteral("305"),
        QStringLiteral("00:04:00"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QStringLiteral("3"),
        QString()));
    // The legs found, C before B, each followed by #.
    QCOMPARE(fx.log->FoundLegs, QStringLiteral("C#B#"));

    const QString id = fx.dayRows().first().C9;
    // Leg rows keep their own times and durations, get the recording length, the * prefix and the
    // one id, and B's mailbox text becomes 201 (305).
    const QStringList expected{
        "A|10:00:05|305|" + N + "|3|00:03:50|00:04:00|IN|" + id + "|1",
        "B|10:02:20|201 (305)|" + N + "|3|00:01:30|00:04:00|* IN|" + id + "|1",
        "C|10:03:00|305|" + N + "|3|00:01:00|00:04:00|* IN|" + id + "|1",
    };
    QCOMPARE(fx.dumpDay(), expected);
    QCOMPARE(fx.dumpRecords(), expected);
    fx.checkRowInvariants(fx.dayRows());
    // Only A is notified; the legs are updated without a notification.
    QCOMPARE(fx.notifiedTags(), QStringList{ "A" });
    // Every leg reaches the one stored audio.
    QCOMPARE(storedAudio(fx, id, QStringLiteral("201 (305)")), contents(file));
    QCOMPARE(storedAudio(fx, id, QStringLiteral("305")), contents(file));
}

void TestRecordingStore::recorderDropDirection_data()
{
    // direction is passed as the last argument of the store; code and word are the last field and
    // the type shown in the new row.
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("word");
    QTest::newRow("outgoing") << "1"
                              << "2"
                              << "OUT";
    QTest::newRow("incoming") << "2"
                              << "1"
                              << "IN";
    QTest::newRow("internal") << "0"
                              << "3"
                              << "INT";
    // A value outside those three, such as 7, falls back to VM with code 0.
    QTest::newRow("unknown") << "7"
                             << "0"
                             << "VM";
}

void TestRecordingStore::recorderDropDirection()
{
    QFETCH(QString, direction);
    QFETCH(QString, code);
    QFETCH(QString, word);
    CallLogFixture fx;
    // A call that the recording would fit: a drop with a direction never goes into it.
    const QString call = "A|10:00:00|201|" + N + "|5|00:00:40||IN||1";
    fx.seed({ call });
    const QString file = wav(fx);
    // Time, mailbox, number and trunk all match call A, so only the direction keeps the recording
    // out of it; A stays unchanged and the new row's duration field stays empty.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
        QStringLiteral("00:00:40"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QStringLiteral("5"),
        direction));
    const QString id = fx.dayRows().last().C9;
    // The measured length of the WAV, not the 40 s the drop claims.
    const QStringList expected{ call, "new|10:00:00|201|" + N + "|5||00:00:03|" + word + "|" + id + "|" + code };
    QCOMPARE(fx.dumpDay(), expected);
    QCOMPARE(fx.dumpRecords(), expected);
    QCOMPARE(storedAudio(fx, id, QStringLiteral("201")), contents(file));
}

void TestRecordingStore::unreadableTimeKeepsTheAudioReachable()
{
    // The clock stands at 12:00:00; the row, its recording id and the audio's day
    // folder must agree so that the audio is found again.
    CallLogFixture fx;
    const QString file = wav(fx);
    // Minute 61 makes 10:61:00 unreadable; the date 2024-03-14 is still used for the day table and
    // the time falls back to the clock.
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-14"), QStringLiteral("10:61:00"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QString(), QString()));
    const QList<CallRecord> rows = fx.dayRows(QStringLiteral("2024-03-14"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().C2, QStringLiteral("12:00:00"));
    // The id starts with the same 12:00:00, since get_file finds the day of the audio from the
    // id's leading digits.
    QVERIFY(rows.first().C9.startsWith(QStringLiteral("20240314120000")));
    QCOMPARE(storedAudio(fx, rows.first().C9, QStringLiteral("201")), contents(file));
}

void TestRecordingStore::failedStageIsNoSuccess_data()
{
    QTest::addColumn<QString>("broken");
    QTest::newRow("day call log is no database") << "day";
    QTest::newRow("mailbox cannot name a folder") << "mailbox";
    QTest::newRow("Records missing") << "records";
}

void TestRecordingStore::failedStageIsNoSuccess()
{
    QFETCH(QString, broken);
    CallLogFixture fx;
    const QString day = QStringLiteral("2024-03-15");
    const QString file = wav(fx);
    QString mailbox = QStringLiteral("201");
    QByteArray garbage(4096, 'x');
    if (broken == QLatin1String("day")) {
        // Garbage in place of the day log in an existing day folder, so the store meets a file
        // that is no database.
        QDir().mkpath(fx.store->dirrecord(day));
        QFile f(fx.store->dayLogFile(day));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    } else if (broken == QLatin1String("mailbox")) {
        // A mailbox that climbs up gives no box folder, as the path tests show.
        mailbox = QStringLiteral("../x");
    } else {
        // With Records dropped, the day table stage can succeed and the Records stage fail.
        fx.store->records().drop();
    }
    const QString key = QStringLiteral("mail:MSG1.msg");
    auto store = [&] {
        return fx.log->SalvareInregistrare(day, QStringLiteral("10:00:00"), mailbox, QStringLiteral("00:00:03"),
            QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QString(), QString(), key);
    };

    // The caller hears of the failure and keeps the file; no row points at
    // missing audio and nothing is counted before everything is stored.
    QVERIFY(!store());
    QVERIFY(QFileInfo::exists(file));
    // Mailbox 201's message count is still 0 after the failure, in each case.
    QCOMPARE(fx.store->mailbox(QStringLiteral("201"))->C4, 0);
    // An unusable mailbox fails before anything is written, and a retry with it would fail the
    // same way, so this case ends here.
    if (broken == QLatin1String("mailbox")) {
        QCOMPARE(fx.store->records().all().size(), 0);
        QCOMPARE(fx.dayRows().size(), 0);
        // No audio folder was made for it.
        QCOMPARE(QDir(fx.store->dirrecord(day)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    if (broken == QLatin1String("day")) {
        QCOMPARE(fx.store->records().all().size(), 0);
        // The garbage is neither overwritten nor extended; removing it below stands for the cause
        // passing.
        QCOMPARE(contents(fx.store->dayLogFile(day)), garbage); // left alone
        QVERIFY(fx.notifications.calls.isEmpty());
        QVERIFY(QFile::remove(fx.store->dayLogFile(day)));
    } else {
        // The day row and its notification were committed before Records failed; recreating
        // Records lets the retry carry on from there.
        QCOMPARE(fx.dayRows().size(), 1);
        QCOMPARE(fx.notifications.calls.size(), 1);
        fx.store->ensureRecordsTable();
    }

    // The cause has passed: the next try completes the first, once.
    QVERIFY(store());
    const QList<CallRecord> rows = fx.store->records().all();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(fx.dayRows(), rows);
    QCOMPARE(audioRows(fx, day, mailbox), 1);
    QCOMPARE(storedAudio(fx, rows.first().C9, mailbox), contents(file));
    QCOMPARE(fx.notifications.calls.size(), 1);
    QCOMPARE(fx.store->mailbox(QStringLiteral("201"))->C4, 1);
}

void TestRecordingStore::interruptedStoreIsCompletedOnce_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("intoCall"); // the update path, else a row of its own
    // The input file is gone before the next try (a power cut kept its removal
    // but not the main database's last writes): the store completes the item
    // from what it kept of it.
    QTest::addColumn<bool>("inputGone");
    // Four steps, two paths, with or without input: sixteen rows.
    for (int step = 1; step <= 4; ++step) {
        for (const bool inputGone : { false, true }) {
            const char* how = inputGone ? ", its file gone" : "";
            QTest::addRow("own row, after step %d%s", step, how) << step << false << inputGone;
            QTest::addRow("into its call, after step %d%s", step, how) << step << true << inputGone;
        }
    }
}

void TestRecordingStore::interruptedStoreIsCompletedOnce()
{
    QFETCH(int, step);
    QFETCH(bool, intoCall);
    QFETCH(bool, inputGone);
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MC=1"));
    const QString mailbox = QStringLiteral("305");
    if (intoCall) {
        fx.seed({
            "A|10:00:05|305|" + N + "|3|00:03:50||IN||1", // the call of mailbox 305
            "B|10:02:20|201|" + N + "|3|00:01:30||IN||1", // a leg at extension 201
            "C|10:03:00|305|" + N + "|3|00:01:00||IN||1", // a leg at 305 itself
        });
    }
    const QString day = QStringLiteral("2024-03-15");
    const QString file = wav(fx);
    const QString key = QStringLiteral("drop:rec.inf@1");
    auto store = [&] {
        return fx.log->SalvareInregistrare(day, QStringLiteral("10:00:05"), mailbox, QStringLiteral("00:04:00"),
            QStringLiteral("Voice"), QStringLiteral(".wav"), file, N, QStringLiteral("3"), QString(), key);
    };
    struct Interrupted
    {
    };
    // The hook runs as each step completes; throwing at the chosen step keeps what earlier steps
    // committed, and the store reports failure.
    fx.log->storeStepDone = [step](CallLog::StoreStep reached) {
        if (int(reached) == step) {
            throw Interrupted{};
        }
    };
    // The first try ends after `step` as a crash there would: what it committed stays.
    QVERIFY(!store());
    // Cleared so that the retry and the calls below run to the end.
    fx.log->storeStepDone = nullptr;
    // The audio bytes are taken now, before the inputGone branch deletes the file.
    const QByteArray audio = contents(file);
    QSqlQuery q(QSqlDatabase::database(fx.store->mainConnection()));
    const auto remembered = [&] {
        // Counts the rows of IntakeProgress on the main connection; -1 when the query fails.
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM \"IntakeProgress\"")) && q.next() ? q.value(0).toInt() : -1;
    };
    // After the interruption, the item's key is listed as unfinished.
    QCOMPARE(fx.log->unfinishedItems().value_or(QStringList()), QStringList{ key });

    if (inputGone && step == int(CallLog::StoreStep::Decided)) {
        // Nothing of it was stored, and nothing can be: it is only forgotten.
        QVERIFY(QFile::remove(file));
        QVERIFY(fx.log->finishWithoutInput(key));
        // Records holds only the three seeded rows, or none; the probe gives -1 for the mailbox's
        // audio and the message count stays 0.
        QCOMPARE(fx.store->records().all().size(), intoCall ? 3 : 0);
        QCOMPARE(audioRows(fx, day, mailbox), -1);
        QCOMPARE(fx.store->mailbox(mailbox)->C4, 0);
        QCOMPARE(remembered(), 0);
        return;
    }
    if (inputGone) {
        QVERIFY(QFile::remove(file));
        QVERIFY(fx.log->finishWithoutInput(key));
        // Asked again, it knows nothing of the item any more.
        QCOMPARE(remembered(), 0);
        // A second call on a key already forgotten still succeeds.
        QVERIFY(fx.log->finishWithoutInput(key));
    } else {
        // The intake runs again: the item is complete, and stored once.
        QVERIFY(store());
    }
    const QList<CallRecord> rows = fx.store->records().all();
    QCOMPARE(fx.dayRows(), rows);
    QVERIFY(!rows.isEmpty());
    // On the update path the first row is A; on the other it is the single new row, and either way
    // it carries the one id.
    const QString id = rows.first().C9;
    if (intoCall) {
        const QStringList expected{
            "A|10:00:05|305|" + N + "|3|00:03:50|00:04:00|IN|" + id + "|1",
            "B|10:02:20|201 (305)|" + N + "|3|00:01:30|00:04:00|* IN|" + id + "|1",
            "C|10:03:00|305|" + N + "|3|00:01:00|00:04:00|* IN|" + id + "|1",
        };
        QCOMPARE(fx.dumpDay(), expected);
        QCOMPARE(fx.notifiedTags(), QStringList{ "A" });
    } else {
        QCOMPARE(rows.size(), 1);
        QCOMPARE(fx.notifications.calls.size(), 1);
    }
    QCOMPARE(audioRows(fx, day, mailbox), 1);
    QCOMPARE(storedAudio(fx, id, mailbox), audio);
    // Counted once, by the size of the audio (read back from the store when the file is gone).
    QCOMPARE(fx.store->mailbox(mailbox)->C4, 1);
    // Used space is the audio size in millions of bytes, whichever way the item was completed.
    QCOMPARE(fx.store->mailbox(mailbox)->C5, audio.size() / 1000000.0);

    // Once the input is gone the item is forgotten.
    fx.log->intakeFinished(key);
    QCOMPARE(remembered(), 0);
}

void TestRecordingStore::trimAfterTheWrite()
{
    CallLogFixture fx;
    // With ROWS=100, the 150 old rows plus the stored one exceed packThreshold(100) = 150, so
    // after the write the 51 oldest go and 100 remain, the newest being the message.
    fx.applySettings(QStringLiteral("ROWS=100"));
    for (int i = 0; i < 150; ++i) {
        // Tags 10000 to 10149, all at 09:00:00, earlier than the message at 10:00:00.
        fx.store->records().append(fx.parseRow(
            QStringLiteral("1%1|09:00:00|201|%2|5|00:01:00||OUT||2").arg(i, 4, 10, QLatin1Char('0')).arg(N)));
    }
    QVERIFY(fx.log->SalvareInregistrare(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
        QStringLiteral("00:00:03"), QStringLiteral("Voice"), QStringLiteral(".wav"), wav(fx), N, QString(), QString()));
    const QList<CallRecord> rows = fx.store->records().all();
    QCOMPARE(rows.size(), 100);
    QCOMPARE(rows.last().C2, QStringLiteral("10:00:00"));
}

void TestRecordingStore::mailboxCounters_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<int>("messages");
    QTest::addColumn<double>("used");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("messagesAfter");
    QTest::addColumn<double>("usedAfter");
    QTest::addColumn<bool>("queued");
    // 3 + 1 = 4 messages and 1.5 + 0.25 = 1.75 used stay below 50 and 30.0, so nothing is queued;
    // 49 + 1 = 50 reaches the limit and 29.5 + 0.5 = 30.0 the capacity, so those are queued.
    QTest::newRow("one more") << 50 << 30.0 << 3 << 1.5 << 0.25 << 4 << 1.75 << false;
    QTest::newRow("reaches the message limit") << 50 << 30.0 << 49 << 1.0 << 0.5 << 50 << 1.5 << true;
    QTest::newRow("reaches the capacity") << 50 << 30.0 << 10 << 29.5 << 0.5 << 11 << 30.0 << true;
    // The thousandth message resets both counters to 0; with limits 5000 and 5000.0 the box is
    // then not full, but a limit of 0 counts as full, so those two rows are queued even after the
    // reset.
    QTest::newRow("wraps at 1000") << 5000 << 5000.0 << 999 << 120.0 << 0.5 << 0 << 0.0 << false;
    QTest::newRow("wraps at 1000, no message limit") << 0 << 5000.0 << 999 << 120.0 << 0.5 << 0 << 0.0 << true;
    QTest::newRow("wraps at 1000, no capacity") << 5000 << 0.0 << 999 << 120.0 << 0.5 << 0 << 0.0 << true;
}

void TestRecordingStore::mailboxCounters()
{
    QFETCH(int, limit);
    QFETCH(double, capacity);
    QFETCH(int, messages);
    QFETCH(double, used);
    QFETCH(double, size);
    QFETCH(int, messagesAfter);
    QFETCH(double, usedAfter);
    QFETCH(bool, queued);
    CallLogFixture fx;
    fx.addMailbox(QStringLiteral("500"), QStringLiteral("500"), limit, capacity, messages, used);
    QSignalSpy changed(fx.log.get(), &CallLog::mailboxesChanged);
    // Adds one message and `size` to the used space, then queues the mailbox when it is full.
    fx.log->adaugalamailbox(QStringLiteral("500"), size);
    const auto box = fx.store->mailbox(QStringLiteral("500"));
    QVERIFY(box);
    QCOMPARE(box->C4, messagesAfter);
    QCOMPARE(box->C5, usedAfter);
    QCOMPARE(fx.queues.MailboxesToClear, queued ? QStringList{ "500" } : QStringList());
    // mailboxesChanged fires once per call, queued or not.
    QCOMPARE(changed.size(), 1);
}

void TestRecordingStore::fullMailboxQueuedOnce()
{
    CallLogFixture fx;
    fx.addMailbox(QStringLiteral("500"), QStringLiteral("500"), 50, 30.0, 49, 0.0);
    // The first call brings 49 to 50 and queues 500; the second, at 51, finds it full again but
    // does not queue it twice.
    fx.log->adaugalamailbox(QStringLiteral("500"), 0.1);
    fx.log->adaugalamailbox(QStringLiteral("500"), 0.1);
    fx.log->adaugalamailbox(QStringLiteral("999"), 0.1); // no such mailbox: not counted
    QCOMPARE(fx.queues.MailboxesToClear, QStringList{ "500" });
    QCOMPARE(fx.store->mailbox(QStringLiteral("500"))->C4, 51);
    // Counting for an unknown mailbox creates none.
    QVERIFY(!fx.store->mailbox(QStringLiteral("999")));
}

QTEST_GUILESS_MAIN(TestRecordingStore)
#include "tst_recordingstore.moc"
