/*
 * Checks the call log end to end on temporary databases built by CallLogFixture. Each test seeds
 * rows, feeds one or more call-accounting lines to adaugaapel (or to finishLogged), then compares
 * the day table, the `Records` table, the notifications, the recordsChanged signal and the event
 * log. Rows are pipe-separated dumps with a tag first, so a seeded row that gets a call tied to it
 * keeps its tag, while a row written for the call shows "new". The later cases cover deferred
 * signals, trimming of `Records`, a refused day write and a locked main database, where a line
 * stays unfinished until finishLogged completes it.
 */
#include "CallLogFixture.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

// The call log built from call-accounting records, on real temporary databases:
// each case seeds the day (both `Records` and the day table), hands one line to
// adaugaapel and compares both tables, the notifications and the event log.
class TestCallLog : public QObject
{
    Q_OBJECT
private slots:
    void adaugaapel_data();
    void adaugaapel();
    void heldChangesAreToldOnce();
    void unreadableDateGoesToToday();
    void trimOnceAtTheEnd_data();
    void trimOnceAtTheEnd();
    void notificationCarriesTheRow();
    void failedDayWriteLeavesNothing_data();
    void failedDayWriteLeavesNothing();
    void lockedRecordsLeaveTheLineToComplete();
};

namespace {
// The outside number used on every line and in every expected row.
const QString N = QStringLiteral("0721000111");
// Two distinct recording ids from the fixture, so that cases with two recordings can tell which
// one got tied.
const QString Id1 = CallLogFixture::recordingId(QStringLiteral("11111111"));
const QString Id2 = CallLogFixture::recordingId(QStringLiteral("22222222"));
QString line(const QString& time, const QString& p3, const QString& p4, const QString& seconds, const QString& type,
    const QString& trunk = QStringLiteral("5"))
{
    // Every line is dated 2024-03-15, the day failedDayWriteLeavesNothing opens by name, and uses
    // trunk 5 unless a case passes another.
    return CallLogFixture::smdr(QStringLiteral("2024-03-15"), time, p3, p4, seconds, type, trunk);
}
} // namespace

// A data row gives the settings text, the seeded rows, the line, the rows both tables must hold
// afterwards, the tags expected in the notifications, and the expected event.
void TestCallLog::adaugaapel_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("notified");
    // The event is the text the single event-log line must end with after "= ", or empty when no
    // entry may be written. The first case drops the line's first character, and a line without
    // that marker is ignored without an event.
    QTest::addColumn<QString>("event");

    // ---- what is taken, and for which mailbox
    QTest::newRow("no marker") << QString() << QStringList()
                               << QString(line("10:00:00", "201", N, "60", "1")).remove(0, 1) << QStringList()
                               << QStringList() << "";
    // With MIN=5, a talk of 5 s is logged and 4 s is not, so the minimum is inclusive. The row
    // shows 00:00:05 and has no recording.
    QTest::newRow("exactly the minimum talk time")
        << "MIN=5" << QStringList() << line("10:00:00", "201", N, "5", "1")
        << QStringList{ "new|10:00:00|201|" + N + "|5|00:00:05||OUT||2" } << QStringList{ "new" } << "Logged : 201";
    QTest::newRow("a second short of the minimum")
        << "MIN=5" << QStringList() << line("10:00:00", "201", N, "4", "1") << QStringList() << QStringList() << "";
    // A talk time with trailing letters, or of 86400 s, leaves no row and no event, the same as a
    // short call.
    QTest::newRow("talk time not a number")
        << QString() << QStringList() << line("10:00:00", "201", N, "6x", "1") << QStringList() << QStringList() << "";
    QTest::newRow("talk time of a whole day") << QString() << QStringList() << line("10:00:00", "201", N, "86400", "1")
                                              << QStringList() << QStringList() << "";
    // OUT=0 and the unknown type code 4 are dropped the same quiet way. Codes 1, 2 and 3 give OUT,
    // IN and INT rows whose last field is 2, 1 and 3.
    QTest::newRow("outgoing call switched off")
        << "OUT=0" << QStringList() << line("10:00:00", "201", N, "60", "1") << QStringList() << QStringList() << "";
    QTest::newRow("unknown call type") << QString() << QStringList() << line("10:00:00", "201", N, "60", "4")
                                       << QStringList() << QStringList() << "";
    // On an incoming line the number and extension swap places, yet the stored row still puts the
    // extension 201 third and the number fourth.
    QTest::newRow("incoming: number in field 3, extension in field 4")
        << "OUT=0 INTERN=0" << QStringList() << line("10:00:00", N, "201", "60", "2")
        << QStringList{ "new|10:00:00|201|" + N + "|5|00:01:00||IN||1" } << QStringList{ "new" } << "Logged : 201";
    // On an internal call the third field, 305, is the mailbox named in the row and the event, and
    // 201 stays as the other party.
    QTest::newRow("internal call") << "IN=0 OUT=0" << QStringList() << line("10:00:00", "305", "201", "60", "3")
                                   << QStringList{ "new|10:00:00|305|201|5|00:01:00||INT||3" } << QStringList{ "new" }
                                   << "Logged : 305";
    // Extension 202 has no mailbox of its own but is found in the list of mailbox 201, so both the
    // row and the event name 201.
    QTest::newRow("extension found in a mailbox's list")
        << QString() << QStringList() << line("10:00:00", "202", N, "60", "1")
        << QStringList{ "new|10:00:00|201|" + N + "|5|00:01:00||OUT||2" } << QStringList{ "new" } << "Logged : 201";
    // A mailbox that is not admitted leaves no row, but unlike the silent drops above it writes
    // one Inactive event naming the extension.
    QTest::newRow("mailbox not admitted") << QString() << QStringList() << line("10:00:00", "400", N, "60", "1")
                                          << QStringList() << QStringList() << "Inactive : 400";
    QTest::newRow("extension without mailbox, not admitted")
        << QString() << QStringList() << line("10:00:00", "999", N, "60", "1") << QStringList() << QStringList()
        << "Inactive : 999";

    // ---- the candidate window of the example: 10:14:00, 255 s, M = P = 90 gives 10:12:30 .. 10:19:45
    const QString example = line("10:14:00", "201", N, "255", "1");
    // The seeded recording row is completed in place. It takes the call's start, number, trunk,
    // talk time, type and code, keeps its tag R and its recording length, and no new row is added.
    QTest::newRow("candidate at the window's start")
        << "M=90 P=90" << QStringList{ "R|10:12:30|201||||00:04:15|VM|" + Id1 + "|0" } << example
        << QStringList{ "R|10:14:00|201|" + N + "|5|00:04:15|00:04:15|OUT|" + Id1 + "|2" } << QStringList{ "R" }
        << "Logged : 201";
    // At 10:12:29 the recording stays as seeded, and the call is written as its own new row
    // without a recording.
    QTest::newRow("candidate a second before the window")
        << "M=90 P=90" << QStringList{ "R|10:12:29|201||||00:04:20|VM|" + Id1 + "|0" } << example
        << QStringList{ "R|10:12:29|201||||00:04:20|VM|" + Id1 + "|0", "new|10:14:00|201|" + N + "|5|00:04:15||OUT||2" }
        << QStringList{ "new" } << "Logged : 201";
    // M is widened to 600 here, so the start 10:19:45 is judged against the window's end, 10:14:00
    // + 255 + 90. One second later, in the next case, the recording is left out.
    QTest::newRow("candidate at the window's end")
        << "M=600 P=90" << QStringList{ "R|10:19:45|201||||00:04:15|VM|" + Id1 + "|0" } << example
        << QStringList{ "R|10:14:00|201|" + N + "|5|00:04:15|00:04:15|OUT|" + Id1 + "|2" } << QStringList{ "R" }
        << "Logged : 201";
    QTest::newRow("candidate a second after the window")
        << "M=600 P=90" << QStringList{ "R|10:19:46|201||||00:04:15|VM|" + Id1 + "|0" } << example
        << QStringList{ "R|10:19:46|201||||00:04:15|VM|" + Id1 + "|0", "new|10:14:00|201|" + N + "|5|00:04:15||OUT||2" }
        << QStringList{ "new" } << "Logged : 201";
    // A recording in mailbox 305 is not tied to a call of 201, even with the same start and
    // length.
    QTest::newRow("recording of another mailbox")
        << QString() << QStringList{ "R|10:14:00|305||||00:04:15|VM|" + Id1 + "|0" } << example
        << QStringList{ "R|10:14:00|305||||00:04:15|VM|" + Id1 + "|0", "new|10:14:00|201|" + N + "|5|00:04:15||OUT||2" }
        << QStringList{ "new" } << "Logged : 201";

    // ---- strict length bounds: talk 00:01:00, MDS 15
    const QString minute = line("10:00:00", "201", N, "60", "1");
    // A 60 s talk is paired with recordings of 75, 74, 45 and 46 s. With MDS=15 only a difference
    // under 15 s ties, so 74 and 46 fit while 75 and 45 do not.
    for (const auto& [length, fits] : { std::pair{ "00:01:15", false }, std::pair{ "00:01:14", true },
             std::pair{ "00:00:45", false }, std::pair{ "00:00:46", true } }) {
        // When the length fits, the recording row is completed and keeps its own length. Otherwise
        // it stays as seeded and a new row follows it.
        const QString rec = QStringLiteral("R|10:00:00|201||||%1|VM|%2|0").arg(QLatin1String(length), Id1);
        QStringList after;
        if (fits) {
            after << QStringLiteral("R|10:00:00|201|%1|5|00:01:00|%2|OUT|%3|2").arg(N, QLatin1String(length), Id1);
        } else {
            after << rec << "new|10:00:00|201|" + N + "|5|00:01:00||OUT||2";
        }
        // addRow builds the row name from the length, so each bound is its own data row.
        QTest::addRow("recording of %s", length)
            << "MDS=15" << QStringList{ rec } << minute << after << QStringList{ fits ? "R" : "new" } << "Logged : 201";
    }

    // ---- bounds clamped into the day
    QTest::newRow("window from midnight")
        << "M=90" << QStringList{ "R|00:00:00|201||||00:01:00|VM|" + Id1 + "|0" }
        << line("00:01:00", "201", N, "60", "1")
        << QStringList{ "R|00:01:00|201|" + N + "|5|00:01:00|00:01:00|OUT|" + Id1 + "|2" } << QStringList{ "R" }
        << "Logged : 201";
    // The previous case pulls the low bound, 00:01:00 − 90, up to 00:00:00, so the recording at
    // midnight ties. Here 23:59:00 + 60 + 90 is held at 23:59:59, and the 50 s recording from
    // 23:59:30 still ties.
    QTest::newRow("window up to 23:59:59")
        << "P=90" << QStringList{ "R|23:59:30|201||||00:00:50|VM|" + Id1 + "|0" }
        << line("23:59:00", "201", N, "60", "1")
        << QStringList{ "R|23:59:00|201|" + N + "|5|00:01:00|00:00:50|OUT|" + Id1 + "|2" } << QStringList{ "R" }
        << "Logged : 201";
    // With M=0, a recording that starts at 23:59:20 and runs 60 s is left apart, and the call gets
    // its own row.
    QTest::newRow("recording running past midnight is not inside the window")
        << "M=0 P=90" << QStringList{ "R|23:59:20|201||||00:01:00|VM|" + Id1 + "|0" }
        << line("23:59:00", "201", N, "60", "1")
        << QStringList{ "R|23:59:20|201||||00:01:00|VM|" + Id1 + "|0", "new|23:59:00|201|" + N + "|5|00:01:00||OUT||2" }
        << QStringList{ "new" } << "Logged : 201";
    // The 201 leg at 23:59:10 holds a 2-minute recording, and the 305 call at 23:59:00 inherits
    // it. Its new row shows the mailbox as 305 (201), marks the type with *, and copies the leg's
    // recording length and id.
    QTest::newRow("leg search up to 23:59:59")
        << "MC=1 P=90" << QStringList{ "A|23:59:10|201|" + N + "|5|00:02:00|00:02:00|OUT|" + Id1 + "|2" }
        << line("23:59:00", "305", N, "60", "1")
        << QStringList{ "A|23:59:10|201|" + N + "|5|00:02:00|00:02:00|OUT|" + Id1 + "|2",
               "new|23:59:00|305 (201)|" + N + "|5|00:01:00|00:02:00|* OUT|" + Id1 + "|2" }
        << QStringList{ "new" } << "Logged : 305";

    // ---- several recordings
    const QStringList two{ "R|10:00:00|201||||00:01:00|VM|" + Id1 + "|0",
        "S|10:00:05|201||||00:01:00|VM|" + Id2 + "|0" };
    // With MC=1, both recordings tie to the one call. The first gets the talk time; the second
    // gets >>:>>:>> instead and its start moved to the call's 10:00:00. Both are notified, in
    // order.
    QTest::newRow("two recordings, multiple calls on")
        << "MC=1" << two << minute
        << QStringList{ "R|10:00:00|201|" + N + "|5|00:01:00|00:01:00|OUT|" + Id1 + "|2",
               "S|10:00:00|201|" + N + "|5|>>:>>:>>|00:01:00|OUT|" + Id2 + "|2" }
        << QStringList{ "R", "S" } << "Logged : 201";
    // With MC=0 only the first recording ties, and the second keeps its seeded form.
    QTest::newRow("two recordings, multiple calls off")
        << "MC=0" << two << minute
        << QStringList{ "R|10:00:00|201|" + N + "|5|00:01:00|00:01:00|OUT|" + Id1 + "|2",
               "S|10:00:05|201||||00:01:00|VM|" + Id2 + "|0" }
        << QStringList{ "R" } << "Logged : 201";

    // ---- transferred calls: leg A (201) holds a recording of 00:03:00; leg B reaches 305
    const QString legA = "A|10:00:00|201|" + N + "|5|00:02:50|00:03:00|IN|" + Id1 + "|1";
    // Leg B is the 305 side: incoming, starting 40 s after leg A and talking 120 s. It ends at
    // 10:02:40, before leg A's recording ends at 10:03:00.
    const QString legB = line("10:00:40", N, "305", "120", "2");
    // Inheriting writes a new row and leaves leg A's row unchanged; only the new row is notified.
    QTest::newRow("next leg inherits the recording")
        << "MC=1" << QStringList{ legA } << legB
        << QStringList{ legA, "new|10:00:40|305 (201)|" + N + "|5|00:02:00|00:03:00|* IN|" + Id1 + "|1" }
        << QStringList{ "new" } << "Logged : 305";
    // When the leg already belongs to 305, the mailbox is written plain, but the * marker and the
    // copied recording stay.
    QTest::newRow("leg of the same mailbox keeps a plain mailbox")
        << "MC=1" << QStringList{ "A|10:00:00|305|" + N + "|5|00:02:50|00:03:00|IN|" + Id1 + "|1" } << legB
        << QStringList{ "A|10:00:00|305|" + N + "|5|00:02:50|00:03:00|IN|" + Id1 + "|1",
               "new|10:00:40|305|" + N + "|5|00:02:00|00:03:00|* IN|" + Id1 + "|1" }
        << QStringList{ "new" } << "Logged : 305";
    QTest::newRow("no inheritance with multiple calls off")
        << "MC=0" << QStringList{ legA } << legB << QStringList{ legA, "new|10:00:40|305|" + N + "|5|00:02:00||IN||1" }
        << QStringList{ "new" } << "Logged : 305";
    // A talk of 180 s equals leg A's recording length, so nothing is inherited and the row is
    // plain.
    QTest::newRow("talk as long as the leg's recording")
        << "MC=1" << QStringList{ legA } << line("10:00:40", N, "305", "180", "2")
        << QStringList{ legA, "new|10:00:40|305|" + N + "|5|00:03:00||IN||1" } << QStringList{ "new" }
        << "Logged : 305";
    // Leg A does not lend when its type already carries *, when it is untied with code 0, or when
    // its talk column holds >>:>>:>>.
    QTest::newRow("leg that shares another leg's recording")
        << "MC=1" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:50|00:03:00|* IN|" + Id1 + "|1" } << legB
        << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:50|00:03:00|* IN|" + Id1 + "|1",
               "new|10:00:40|305|" + N + "|5|00:02:00||IN||1" }
        << QStringList{ "new" } << "Logged : 305";
    QTest::newRow("untied recording never lends")
        << "MC=1" << QStringList{ "A|10:00:00|201|" + N + "|5||00:03:00|VM|" + Id1 + "|0" } << legB
        << QStringList{ "A|10:00:00|201|" + N + "|5||00:03:00|VM|" + Id1 + "|0",
               "new|10:00:40|305|" + N + "|5|00:02:00||IN||1" }
        << QStringList{ "new" } << "Logged : 305";
    QTest::newRow("further recording never lends")
        << "MC=1" << QStringList{ "A|10:00:00|201|" + N + "|5|>>:>>:>>|00:03:00|* IN|" + Id1 + "|1" } << legB
        << QStringList{ "A|10:00:00|201|" + N + "|5|>>:>>:>>|00:03:00|* IN|" + Id1 + "|1",
               "new|10:00:40|305|" + N + "|5|00:02:00||IN||1" }
        << QStringList{ "new" } << "Logged : 305";
    // A leg on trunk 6 instead of 5 does not lend.
    QTest::newRow("leg of another trunk")
        << "MC=1" << QStringList{ legA } << line("10:00:40", N, "305", "120", "2", "6")
        << QStringList{ legA, "new|10:00:40|305|" + N + "|6|00:02:00||IN||1" } << QStringList{ "new" }
        << "Logged : 305";
    // Started at 10:01:20 and talking 120 s, this leg ends at 10:03:20, after leg A's recording,
    // and inherits nothing.
    QTest::newRow("leg's recording ends too early")
        << "MC=1" << QStringList{ legA } << line("10:01:20", N, "305", "120", "2")
        << QStringList{ legA, "new|10:01:20|305|" + N + "|5|00:02:00||IN||1" } << QStringList{ "new" }
        << "Logged : 305";
    // An untied recording in 305's own mailbox is tied first. The call completes that R row, and
    // no inherited row is written.
    QTest::newRow("untied recording of the mailbox comes first")
        << "MC=1" << QStringList{ legA, "R|10:00:40|305||||00:02:00|VM|" + Id2 + "|0" } << legB
        << QStringList{ legA, "R|10:00:40|305|" + N + "|5|00:02:00|00:02:00|IN|" + Id2 + "|1" } << QStringList{ "R" }
        << "Logged : 305";
}

// Runs one data row on a fresh fixture. The spy is attached and the event log cleared only after
// seeding, so only adaugaapel's own effects are counted.
void TestCallLog::adaugaapel()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, rows);
    QFETCH(QString, record);
    QFETCH(QStringList, after);
    QFETCH(QStringList, notified);
    QFETCH(QString, event);

    CallLogFixture fx;
    fx.applySettings(settings);
    fx.seed(rows);
    QSignalSpy changed(fx.log.get(), &CallLog::recordsChanged);
    EventLog::instance().clear();

    fx.log->adaugaapel(record);

    // Both tables must hold the same rows in the same order after the one line.
    QCOMPARE(fx.dumpDay(), after);
    QCOMPARE(fx.dumpRecords(), after);
    fx.checkRowInvariants(fx.dayRows());
    fx.checkRowInvariants(fx.store->records().all());
    QCOMPARE(fx.notifiedTags(), notified);
    // The day's file must exist exactly when rows are expected, so a dropped line leaves no empty
    // day behind.
    QCOMPARE(fx.dayFileExists(), !after.isEmpty());
    const QStringList lines = EventLog::instance().lines();
    if (event.isEmpty()) {
        QCOMPARE(lines.size(), 0);
    } else {
        QCOMPARE(lines.size(), 1);
        // Only the end of the entry, after "= ", is compared, which leaves the rest of the
        // event-log line free.
        QVERIFY2(lines.first().endsWith(QStringLiteral("= ") + event), qPrintable(lines.first()));
    }
    // recordsChanged is emitted once for the line, even when two rows change.
    QCOMPARE(changed.size(), notified.isEmpty() ? 0 : 1);
}

// A line whose date and time cannot be read is logged at the fixture's clock, 2024-03-20 at
// 12:00:00, rather than dropped.
void TestCallLog::unreadableDateGoesToToday()
{
    CallLogFixture fx(QDateTime(QDate(2024, 3, 20), QTime(12, 0, 0)));
    fx.log->adaugaapel(CallLogFixture::smdr(QStringLiteral("15.03.2024"), QStringLiteral("25:00:00"),
        QStringLiteral("201"), N, QStringLiteral("60"), QStringLiteral("1"), QStringLiteral("5")));
    const QString today = QStringLiteral("2024-03-20");
    QCOMPARE(fx.dumpDay(today), QStringList{ "new|12:00:00|201|" + N + "|5|00:01:00||OUT||2" });
    fx.checkRowInvariants(fx.dayRows(today), today);
    QCOMPARE(fx.dumpRecords(), fx.dumpDay(today));
}

void TestCallLog::trimOnceAtTheEnd_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("left");
    // With ROWS=100, 150 rows are kept as they are, while 151 rows are cut back to 100 in one
    // pass. recordsPacked is emitted only in that second case.
    QTest::newRow("150 rows after the write: kept") << 149 << 150;
    QTest::newRow("151 rows after the write: trimmed") << 150 << 100;
}

void TestCallLog::trimOnceAtTheEnd()
{
    QFETCH(int, before);
    QFETCH(int, left);
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("ROWS=100"));
    // The filler goes straight into `Records`, not the day. Each tag is 1 followed by the index
    // padded to four digits, e.g. 10007 for the eighth row, so all tags differ.
    for (int i = 0; i < before; ++i) {
        CallRecord r = fx.parseRow(
            QStringLiteral("1%1|09:00:00|201|%2|5|00:01:00||OUT||2").arg(i, 4, 10, QLatin1Char('0')).arg(N));
        fx.store->records().append(r);
    }
    QSignalSpy packed(fx.store.get(), &RecordStore::recordsPacked);
    fx.log->adaugaapel(line("10:00:00", "201", N, "60", "1"));
    const QList<CallRecord> rows = fx.store->records().all();
    QCOMPARE(rows.size(), left);
    QCOMPARE(packed.size(), left < before ? 1 : 0);
    // The oldest go first; the call just written stays.
    QCOMPARE(rows.last().C2, QStringLiteral("10:00:00"));
    // Only the new call reached the day table; the filler rows never were there.
    QCOMPARE(fx.dayRows().size(), 1);
}

// The single notification lists the inherited row's fields, with the shown mailbox 305 (201)
// twice, and ends with the audio extension .wav.
void TestCallLog::notificationCarriesTheRow()
{
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MC=1"));
    fx.seed({ "A|10:00:00|201|" + N + "|5|00:02:50|00:03:00|IN|" + Id1 + "|1" });
    fx.log->adaugaapel(line("10:00:40", N, "305", "120", "2"));
    QCOMPARE(fx.notifications.calls.size(), 1);
    const QList<CallRecord> rows = fx.dayRows();
    QCOMPARE(rows.size(), 2);
    const CallRecord& r = rows.last();
    QCOMPARE(fx.notifications.calls.first(),
        (QStringList{ r.CNP, QStringLiteral("305 (201)"), QStringLiteral("2024-03-15"), QStringLiteral("10:00:40"),
            QStringLiteral("305 (201)"), N, QStringLiteral("5"), QStringLiteral("00:02:00"), QStringLiteral("00:03:00"),
            Id1, QStringLiteral("1"), QStringLiteral(".wav") }));
    // The inherited row's audio is found in the folder of the leg that holds it.
    QCOMPARE(fx.store->dirrecordfile(r.C1, r.C3), fx.store->dirrecordfile(r.C1, QStringLiteral("201")));
}

// Held (an intake round), the writes of several calls reach the window once, at the release.
void TestCallLog::heldChangesAreToldOnce()
{
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MIN=5"));
    QSignalSpy changed(fx.log.get(), &CallLog::recordsChanged);

    // While held, recordsChanged is deferred, but both writes still reach `Records` at once.
    fx.log->holdChanges(true);
    QVERIFY(fx.log->adaugaapel(line("10:00:00", "201", N, "60", "1")));
    QVERIFY(fx.log->adaugaapel(line("10:05:00", "201", N, "60", "1")));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(fx.store->records().all().size(), 2);
    // The release emits one signal for both writes.
    fx.log->holdChanges(false);
    QCOMPARE(changed.size(), 1);
    // Nothing written while held: nothing told.
    fx.log->holdChanges(true);
    fx.log->holdChanges(false);
    QCOMPARE(changed.size(), 1);
    // Not held: every write is told at once, as before.
    QVERIFY(fx.log->adaugaapel(line("10:10:00", "201", N, "60", "1")));
    QCOMPARE(changed.size(), 2);
}

void TestCallLog::failedDayWriteLeavesNothing_data()
{
    // The engine refuses the tie of the second recording: as a failed statement
    // (ABORT), or by ending the whole transaction (ROLLBACK, as on a full disk).
    QTest::addColumn<QString>("raise");
    QTest::newRow("statement fails") << "ABORT";
    QTest::newRow("transaction ends") << "ROLLBACK";
}

// Two untied recordings are seeded with MC=1, so one line must update both. The trigger refuses
// any update of the day table whose new C9 is Id2, which is the S row.
void TestCallLog::failedDayWriteLeavesNothing()
{
    QFETCH(QString, raise);
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MC=1"));
    const QStringList two{ "R|10:00:00|201||||00:01:00|VM|" + Id1 + "|0",
        "S|10:00:05|201||||00:01:00|VM|" + Id2 + "|0" };
    fx.seed(two);
    {
        // The day is opened in its own block, so this handle is gone before adaugaapel works on
        // the same day.
        DayDatabase day = fx.store->openDayLog(QStringLiteral("2024-03-15"), RecordStore::Access::Update);
        QSqlQuery q(day.database());
        QVERIFY2(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON %1 WHEN NEW.C9='%2' "
                                       "BEGIN SELECT RAISE(%3, 'disk says no'); END")
                            .arg(day.callRecords().quotedName(), Id2, raise)),
            qPrintable(q.lastError().text()));
    }
    const QString minute = line("10:00:00", "201", N, "60", "1");

    // Neither recording row of the day is tied, and no row of the call's own is
    // written: the line is not logged and comes again.
    QVERIFY(!fx.log->adaugaapel(minute));
    // The R row's tie is undone as well: the day holds exactly the seeded rows, and nothing is
    // notified.
    QCOMPARE(fx.dumpDay(), two);
    QVERIFY(fx.notifiedTags().isEmpty());
    QVERIFY(EventLog::instance().lines().join(QLatin1Char('\n')).contains(QStringLiteral("disk says no")));

    // Once the day can be written, the same line ties both, once.
    {
        DayDatabase day = fx.store->openDayLog(QStringLiteral("2024-03-15"), RecordStore::Access::Update);
        QSqlQuery q(day.database());
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    // The same line, sent again, now succeeds, and the result equals the multiple-calls case of
    // adaugaapel_data.
    QVERIFY(fx.log->adaugaapel(minute));
    const QStringList after{ "R|10:00:00|201|" + N + "|5|00:01:00|00:01:00|OUT|" + Id1 + "|2",
        "S|10:00:00|201|" + N + "|5|>>:>>:>>|00:01:00|OUT|" + Id2 + "|2" };
    QCOMPARE(fx.dumpDay(), after);
    QCOMPARE(fx.dumpRecords(), after);
    QCOMPARE(fx.notifiedTags(), (QStringList{ "R", "S" }));
}

void TestCallLog::lockedRecordsLeaveTheLineToComplete()
{
    CallLogFixture fx;
    fx.seed({});
    const QString minute = line("10:00:00", "201", N, "60", "1");

    // Another program holds the main database: the call's day row is written,
    // its `Records` row cannot be. The line is not done: were it to leave the
    // journal now, the live view would never get the row.
    const QString lockerName = QStringLiteral("locker");
    {
        // A second connection takes the write lock with BEGIN IMMEDIATE, so writes to the main
        // database through other connections must wait.
        QSqlDatabase locker = Database::open(lockerName, fx.folder.mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(locker.isOpen());
        QSqlQuery hold(locker);
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        {
            // Inside this block the main connection waits only ShortBusyTimeoutMs for the lock, so
            // adaugaapel returns false soon instead of hanging.
            const Database::ConnectionMode shortWaits(
                QString::fromLatin1(Database::MainConnection), Database::ShortBusyTimeoutMs);
            QVERIFY(!fx.log->adaugaapel(minute));
        }
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    }
    // The connection is closed by name only after the locker handle has left its block.
    Database::close(lockerName);
    QCOMPARE(fx.dumpDay().size(), 1);
    QVERIFY(fx.dumpRecords().isEmpty());
    // The notification went out with the day row, even though the line as a whole did not
    // complete.
    QCOMPARE(fx.notifications.calls.size(), 1);

    // The next try finds the day row and adds only the `Records` row, once.
    QVERIFY(fx.log->finishLogged(minute));
    // A second finishLogged also returns true and changes nothing: there is no duplicate `Records`
    // row and no second notification.
    QVERIFY(fx.log->finishLogged(minute));
    QCOMPARE(fx.dumpRecords(), fx.dumpDay());
    QCOMPARE(fx.notifications.calls.size(), 1);
}

QTEST_GUILESS_MAIN(TestCallLog)
#include "tst_calllog.moc"
