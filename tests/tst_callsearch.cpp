/*
 * Tests how CallLog finds the call a recording belongs to (cautaapel), finds the mailbox that
 * lists an extension (CautaMailbox), and matches an extension against a list (extensionListed).
 * Each case builds day and main databases with CallLogFixture, applies short settings such as
 * "P=90" or "MR=1", and seeds the day's call log with pipe-separated rows keyed by their first
 * field. cautaapel returns the key of the row it picks. It also fills FoundLegs and the Found*
 * fields, and the cautaapel cases check all of them. The search only reads, so each case also
 * checks that the day's rows are unchanged.
 */
#include "CallLogFixture.h"

#include <QSqlQuery>

// The search of a recording's call in the day's call log, and the mailbox of an
// extension, on real temporary databases.
class TestCallSearch : public QObject
{
    Q_OBJECT
private slots:
    void cautaapel_data();
    void cautaapel();
    void searchWithoutDayDatabase();
    // The search looks only at the latest thirty call rows of the mailbox, so older fitting rows
    // can be hidden.
    void onlyTheLatestThirtyCallRows();

    void cautaMailbox_data();
    void cautaMailbox();
    void cautaMailboxWithoutTable();
    void extensionListed_data();
    void extensionListed();
};

namespace {
// A caller number shared by the seeded rows. The legs cases need calls that share a number.
const QString N = QStringLiteral("0721000111");
// A recording id put in a row's recording column, which marks that call as already holding a
// recording.
const QString Id1 = CallLogFixture::recordingId(QStringLiteral("11111111"));
} // namespace

void TestCallSearch::cautaapel_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("recording"); // "start|length|mailbox"
    QTest::addColumn<QString>("found");
    // The keys expected in FoundLegs, each followed by '#', latest start first. Cases without legs
    // expect an empty string.
    QTest::addColumn<QString>("legs");
    QTest::addColumn<QString>("foundCall"); // "" or "C4|C5|C8|type"

    // ---- pass 1: nearest call of matching length
    QTest::newRow("equal distance: the later call")
        << QString()
        << QStringList{ "A|10:00:00|201|" + N + "|5|00:01:55||IN||1", "B|10:00:40|201|" + N + "|5|00:01:55||IN||1" }
        << "10:00:20|00:02:00|201"
        << "B"
        << ""
        << "";
    // The recording starts at 10:00:20. A is 10 seconds before it and B is 20 seconds after it, so
    // A is nearer and wins. In the case above, both calls are 20 seconds away and the later one,
    // B, wins.
    QTest::newRow("the nearer call") << QString()
                                     << QStringList{ "A|10:00:10|201|" + N + "|5|00:01:55||IN||1",
                                            "B|10:00:40|201|" + N + "|5|00:01:55||IN||1" }
                                     << "10:00:20|00:02:00|201"
                                     << "A"
                                     << ""
                                     << "";
    // Only calls of the recording's mailbox are searched, so a call on 305 is never picked for
    // 201.
    QTest::newRow("call of another mailbox")
        << QString() << QStringList{ "A|10:00:00|305|" + N + "|5|00:02:00||IN||1" } << "10:00:00|00:02:00|201"
        << ""
        << ""
        << "";
    // A row of type VM with call type 0 is a recording without a call, and the search never
    // returns it.
    QTest::newRow("untied recording is no call")
        << QString() << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:00||VM||0" } << "10:00:00|00:02:00|201"
        << ""
        << ""
        << "";
    // The call starts at 10:00:00 and the recording 90 seconds later, which equals P, so the call
    // is still found. The next case is 91 seconds later, and it fails.
    QTest::newRow("recording starts SearchP after the call")
        << "P=90" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:00||IN||1" } << "10:01:30|00:02:00|201"
        << "A"
        << ""
        << "";
    QTest::newRow("recording starts past SearchP after the call")
        << "P=90" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:00||IN||1" } << "10:01:31|00:02:00|201"
        << ""
        << ""
        << "";
    // Here the call starts 30 seconds after the recording, which equals M, so it is found. At 31
    // seconds, in the next case, no pass finds it, even with P and F set to 40.
    QTest::newRow("recording starts SearchM before the call")
        << "M=30 P=30 F=30" << QStringList{ "A|10:00:30|201|" + N + "|5|00:02:00||IN||1" } << "10:00:00|00:02:00|201"
        << "A"
        << ""
        << "";
    QTest::newRow("recording starts past SearchM before the call")
        << "M=30 P=40 F=40" << QStringList{ "A|10:00:31|201|" + N + "|5|00:02:00||IN||1" } << "10:00:00|00:02:00|201"
        << ""
        << ""
        << "";

    // ---- strict length bounds (passes 1 and 2)
    QTest::newRow("talk longer by MDS") << "MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:15||IN||1" }
                                        << "10:00:00|00:02:00|201"
                                        << ""
                                        << ""
                                        << "";
    // The talk time is 1:45 and the recording is 2:00, a gap of exactly MDS (15 seconds), so the
    // call is rejected in either direction. A gap of 14 seconds is accepted.
    QTest::newRow("talk shorter by MDS") << "MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:01:45||IN||1" }
                                         << "10:00:00|00:02:00|201"
                                         << ""
                                         << ""
                                         << "";
    QTest::newRow("talk longer by MDS-1")
        << "MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:14||IN||1" } << "10:00:00|00:02:00|201"
        << "A"
        << ""
        << "";
    QTest::newRow("talk shorter by MDS-1")
        << "MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:01:46||IN||1" } << "10:00:00|00:02:00|201"
        << "A"
        << ""
        << "";

    // ---- pass 2: the narrow window
    QTest::newRow("too far for pass 1, inside for pass 2")
        << "P=10 F=1 MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:01:00||IN||1" } << "10:00:20|00:00:50|201"
        << "A"
        << ""
        << "";
    // The call ends at 10:01:00. In the case above, the recording ends at 10:01:10 and is found.
    // Here it ends at 10:01:15, and with P=10 the 25-second start gap also rules out pass 1, so
    // nothing is found.
    QTest::newRow("ends past the narrow window")
        << "P=10 F=1 MDS=15" << QStringList{ "A|10:00:00|201|" + N + "|5|00:01:00||IN||1" } << "10:00:25|00:00:50|201"
        << ""
        << ""
        << "";

    // ---- pass 3: a call that already holds a recording
    const QStringList held{ "A|10:00:00|201|" + N + "|5|00:05:00|00:05:00|IN|" + Id1 + "|1" };
    // The recording runs from 10:01 to 10:03, inside call A, which already holds Id1 from 10:00 to
    // 10:05. Only with MR=1 is such a held call taken. Only these pass-3 hits fill FoundCall,
    // FoundNumber, FoundTrunk and the type fields from the call's row.
    QTest::newRow("held call, multiple records off") << "MR=0" << held << "10:01:00|00:02:00|201"
                                                     << ""
                                                     << ""
                                                     << "";
    QTest::newRow("held call, multiple records on") << "MR=1" << held << "10:01:00|00:02:00|201"
                                                    << "A"
                                                    << "" << N + "|5|IN|1";
    // The recording starts at 10:04:00 and would end at 10:06:00, which is past the held call's
    // end at 10:05:00, so the call is not used.
    QTest::newRow("held call, recording runs past its end") << "MR=1" << held << "10:04:00|00:02:00|201"
                                                            << ""
                                                            << ""
                                                            << "";
    QTest::newRow("held call, recording starts before it") << "MR=1" << held << "09:59:59|00:02:00|201"
                                                           << ""
                                                           << ""
                                                           << "";
    // A held call is used only when the recording is shorter than the call, so a 2:00 recording in
    // a 2:00 call is rejected.
    QTest::newRow("held call as long as the recording")
        << "MR=1" << QStringList{ "A|10:00:00|201|" + N + "|5|00:02:00|00:02:00|IN|" + Id1 + "|1" }
        << "10:00:00|00:02:00|201"
        << ""
        << ""
        << "";
    // Held calls whose type starts with '*', and rows with '>>:>>:>>' in place of a talk time, are
    // not candidates for pass 3.
    QTest::newRow("held call marked with *")
        << "MR=1" << QStringList{ "A|10:00:00|201|" + N + "|5|00:05:00|00:05:00|* IN|" + Id1 + "|1" }
        << "10:01:00|00:02:00|201"
        << ""
        << ""
        << "";
    QTest::newRow("further recording is no call")
        << "MR=1" << QStringList{ "A|10:00:00|201|" + N + "|5|>>:>>:>>|00:05:00|* IN|" + Id1 + "|1" }
        << "10:01:00|00:02:00|201"
        << ""
        << ""
        << "";

    // ---- leg search
    const QStringList transfer{
        "A|10:00:05|201|" + N + "|3|00:03:50||IN||1", // the call
        "B|10:02:20|305|" + N + "|3|00:01:30||IN||1", // a further leg
        "C|10:03:00|305|" + N + "|3|00:01:00||* IN||1", // shares another recording
        "D|10:03:10|305|" + N + "|3|00:01:00||IN|" + Id1 + "|1", // has a recording
        "E|10:04:36|305|" + N + "|3|00:01:00||IN||1", // after the window
        "F|10:03:20|305|" + N + "|3|00:04:00||IN||1", // not shorter than the recording
        "G|10:03:30|305|" + N + "|4|00:01:00||IN||1", // other trunk
        "H|10:03:40|305|" + N + "|3|00:01:00||VM||0", // untied recording
    };
    // The recording runs 10:00:05 to 10:04:05, past call A's end at 10:03:55, so further legs are
    // searched. Only B passes. C to H each fail for the reason noted in its row.
    QTest::newRow("legs, multiple calls on") << "MC=1" << transfer << "10:00:05|00:04:00|201"
                                             << "A"
                                             << "B#"
                                             << "";
    QTest::newRow("legs, multiple calls off") << "MC=0" << transfer << "10:00:05|00:04:00|201"
                                              << "A"
                                              << ""
                                              << "";
    // The recording is 4:00 and A's talk time is also 4:00. The recording is not longer than the
    // call, so no leg search is done.
    QTest::newRow("legs, recording not longer than the call")
        << "MC=1"
        << QStringList{ "A|10:00:05|201|" + N + "|3|00:04:00||IN||1", "B|10:02:20|305|" + N + "|3|00:01:30||IN||1" }
        << "10:00:05|00:04:00|201"
        << "A"
        << ""
        << "";
    QTest::newRow("legs, call without number")
        << "MC=1" << QStringList{ "A|10:00:05|201||3|00:03:50||IN||1", "B|10:02:20|305||3|00:01:30||IN||1" }
        << "10:00:05|00:04:00|201"
        << "A"
        << ""
        << "";
    // The legs are listed by start: B at 10:02:20 comes before C at 10:01:00.
    QTest::newRow("two legs, latest first")
        << "MC=1"
        << QStringList{ "A|10:00:05|201|" + N + "|3|00:03:50||IN||1", "B|10:02:20|305|" + N + "|3|00:01:30||IN||1",
               "C|10:01:00|400|" + N + "|3|00:00:30||IN||1" }
        << "10:00:05|00:04:00|201"
        << "A"
        << "B#C#"
        << "";

    // ---- bounds clamped into the day
    QTest::newRow("up clamped at midnight")
        << QString() << QStringList{ "A|23:59:30|201|" + N + "|5|00:01:00||IN||1" } << "23:59:00|00:01:00|201"
        << "A"
        << ""
        << "";
    // The leg window would start before 00:00:00. It is clamped to midnight instead, so B at
    // 00:00:00 still falls inside it.
    QTest::newRow("leg window start clamped at midnight")
        << "MC=1"
        << QStringList{ "A|00:00:10|201|" + N + "|3|00:03:50||IN||1", "B|00:00:00|305|" + N + "|3|00:01:00||IN||1" }
        << "00:00:10|00:04:00|201"
        << "A"
        << "B#"
        << "";
    // A runs from 23:58:00 past midnight, so the leg window's end is clamped to the day's end, and
    // B at 23:59:50 is still inside it.
    QTest::newRow("leg window end clamped at midnight")
        << "MC=1"
        << QStringList{ "A|23:58:00|201|" + N + "|3|00:03:50||IN||1", "B|23:59:50|305|" + N + "|3|00:01:00||IN||1" }
        << "23:58:00|00:04:00|201"
        << "A"
        << "B#"
        << "";
    // The recording would end at 24:00:00. Clamped into the day, it no longer runs past the held
    // call's end at 23:59:59, so pass 3 takes the call.
    QTest::newRow("held call, end clamped at midnight")
        << "MR=1" << QStringList{ "A|23:58:00|201|" + N + "|5|00:01:59|00:01:59|IN|" + Id1 + "|1" }
        << "23:59:00|00:01:00|201"
        << "A"
        << "" << N + "|5|IN|1";
}

// Runs one case. It seeds the rows, presets stale results, runs the search, and checks every
// output field and that the day's rows are unchanged.
void TestCallSearch::cautaapel()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, rows);
    QFETCH(QString, recording);
    QFETCH(QString, found);
    QFETCH(QString, legs);
    QFETCH(QString, foundCall);

    CallLogFixture fx;
    fx.applySettings(settings);
    fx.seed(rows);
    // This snapshot is taken before the search, so the final compare can show that the search only
    // read the rows.
    const QStringList before = fx.dumpDay();
    // Leftovers of an earlier search must not survive.
    fx.log->FoundCall = true;
    fx.log->FoundNumber = QStringLiteral("x");
    fx.log->FoundLegs = QStringLiteral("x#");

    const QStringList r = recording.split(QLatin1Char('|'));
    // The columns are ordered start|length|mailbox, but cautaapel takes the start, then the
    // mailbox, then the length, hence r[0], r[2], r[1].
    QCOMPARE(fx.log->cautaapel(QString::fromLatin1(CallLogFixture::Day), r[0], r[2], r[1]), found);
    QCOMPARE(fx.log->FoundLegs, legs);
    // An empty foundCall splits into one empty item. That is harmless, because call[...] is only
    // read when foundCall is not empty.
    const QStringList call = foundCall.split(QLatin1Char('|'));
    QCOMPARE(fx.log->FoundCall, !foundCall.isEmpty());
    QCOMPARE(fx.log->FoundNumber, foundCall.isEmpty() ? QString() : call[0]);
    QCOMPARE(fx.log->FoundTrunk, foundCall.isEmpty() ? QString() : call[1]);
    QCOMPARE(fx.log->FoundCallTypeText, foundCall.isEmpty() ? QString() : call[2]);
    QCOMPARE(fx.log->FoundCallType, foundCall.isEmpty() ? 0 : call[3].toInt());
    QCOMPARE(fx.dumpDay(), before); // reads only
}

// No rows are seeded, so there is no day database. The search must still clear every preset Found*
// field and return an empty key.
void TestCallSearch::searchWithoutDayDatabase()
{
    CallLogFixture fx;
    fx.applySettings(QStringLiteral("MC=1 MR=1"));
    fx.log->FoundCall = true;
    fx.log->FoundNumber = QStringLiteral("x");
    fx.log->FoundTrunk = QStringLiteral("x");
    fx.log->FoundCallTypeText = QStringLiteral("x");
    fx.log->FoundCallType = 3;
    fx.log->FoundLegs = QStringLiteral("x#");
    QCOMPARE(fx.log->cautaapel(QStringLiteral("2024-03-15"), QStringLiteral("10:00:00"), QStringLiteral("201"),
                 QStringLiteral("00:01:00")),
        QString());
    QCOMPARE(fx.log->FoundCall, false);
    QCOMPARE(fx.log->FoundNumber, QString());
    QCOMPARE(fx.log->FoundTrunk, QString());
    QCOMPARE(fx.log->FoundCallTypeText, QString());
    QCOMPARE(fx.log->FoundCallType, 0);
    QCOMPARE(fx.log->FoundLegs, QString());
    // A failed search must not create the day's database file as a side effect.
    QVERIFY(!fx.dayFileExists()); // nothing created
}

// The fitting call A is followed by rows X1 to X29 or X30. They start at 10:00:01 to 10:00:30 and
// have 10-minute talk times, which never fit the 2:00 recording.
void TestCallSearch::onlyTheLatestThirtyCallRows()
{
    // 30 later calls of the mailbox that do not fit hide the fitting one.
    for (int later : { 29, 30 }) {
        CallLogFixture fx;
        QStringList rows{ "A|10:00:00|201|" + N + "|5|00:02:00||IN||1" };
        for (int i = 1; i <= later; ++i) {
            rows << QStringLiteral("X%1|10:00:%2|201|%3|5|00:10:00||IN||1")
                        .arg(i)
                        .arg(i, 2, 10, QLatin1Char('0'))
                        .arg(N);
        }
        fx.seed(rows);
        const QString found = fx.log->cautaapel(QString::fromLatin1(CallLogFixture::Day), QStringLiteral("10:00:00"),
            QStringLiteral("201"), QStringLiteral("00:02:00"));
        // With 29 later rows, A is still within the latest thirty rows and is found. With 30, it
        // is pushed out and the search returns nothing.
        QCOMPARE(found, later == 29 ? QStringLiteral("A") : QString());
    }
}

// CautaMailbox returns the mailbox whose list holds the extension as a whole item. When no list
// holds it, the extension itself comes back, so "999" gives "999".
void TestCallSearch::cautaMailbox_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("mailbox");
    // Mailboxes in stored order: 201 "201, 202", 305 "305", 400 "400", 500 "120;12", 600 "%_", 700 "7a/B8".
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("first extension of a list") << "201"
                                               << "201";
    QTest::newRow("later extension of a list") << "202"
                                               << "201";
    QTest::newRow("part of an extension is none") << "20"
                                                  << "20";
    QTest::newRow("5 is not in 305") << "5"
                                     << "5";
    QTest::newRow("30 is not in 305") << "30"
                                      << "30";
    QTest::newRow("05 is not in 305") << "05"
                                      << "05";
    QTest::newRow("3 is not in 305") << "3"
                                     << "3";
    // "12" matches only the second item of "120;12". The string contains "12" at its start, but
    // that is not a whole item.
    QTest::newRow("listed by a later row only") << "12"
                                                << "500";
    QTest::newRow("letters and digits, any separator") << "B8"
                                                       << "700";
    // Matching is case-sensitive, so "b8" does not match the item "B8" in "7a/B8".
    QTest::newRow("letter case counts") << "b8"
                                        << "b8";
    QTest::newRow("listed nowhere") << "999"
                                    << "999";
    QTest::newRow("quote is plain text") << "1'0"
                                         << "1'0";
    // SQL pattern characters are matched as plain text. "%" is not an item of 600's "%_" and so
    // comes back unchanged.
    QTest::newRow("percent is no item") << "%"
                                        << "%";
    QTest::newRow("underscore is plain text") << "3_5"
                                              << "3_5";
}

void TestCallSearch::cautaMailbox()
{
    QFETCH(QString, extension);
    QFETCH(QString, mailbox);
    CallLogFixture fx;
    // These mailboxes are added after the fixture's own 201, 305 and 400, so they come later in
    // stored order.
    fx.addMailbox(QStringLiteral("500"), QStringLiteral("120;12"));
    fx.addMailbox(QStringLiteral("600"), QStringLiteral("%_"));
    fx.addMailbox(QStringLiteral("700"), QStringLiteral("7a/B8"));
    QCOMPARE(fx.log->CautaMailbox(extension), mailbox);
}

// An item is a run of letters and digits between separators such as a comma, semicolon, blank or
// slash. A match must cover the whole item.
void TestCallSearch::extensionListed_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("listed");
    QTest::newRow("the only item") << "305"
                                   << "305" << true;
    QTest::newRow("a head of the item") << "305"
                                        << "30" << false;
    QTest::newRow("a tail of the item") << "305"
                                        << "05" << false;
    QTest::newRow("one digit of the item") << "305"
                                           << "5" << false;
    QTest::newRow("longer than the item") << "305"
                                          << "3050" << false;
    QTest::newRow("comma and blank") << "201, 202"
                                     << "202" << true;
    QTest::newRow("semicolon") << "201;202"
                               << "202" << true;
    QTest::newRow("blanks around") << "  201  "
                                   << "201" << true;
    QTest::newRow("slash") << "201/202"
                           << "201" << true;
    // Letters belong to the item, so "A201" is one item and does not list "201".
    QTest::newRow("letters belong to the item") << "A201"
                                                << "201" << false;
    QTest::newRow("empty list") << ""
                                << "201" << false;
    QTest::newRow("empty extension") << "201"
                                     << "" << false;
}

void TestCallSearch::extensionListed()
{
    QFETCH(QString, list);
    QFETCH(QString, extension);
    QFETCH(bool, listed);
    QCOMPARE(CallLog::extensionListed(list, extension), listed);
}

// Without a Mailbox table, CautaMailbox returns an empty string. Contrast an unlisted extension,
// which comes back unchanged.
void TestCallSearch::cautaMailboxWithoutTable()
{
    CallLogFixture fx;
    QSqlQuery(fx.main).exec(QStringLiteral("DROP TABLE \"Mailbox\""));
    QCOMPARE(fx.log->CautaMailbox(QStringLiteral("201")), QString());
}

QTEST_GUILESS_MAIN(TestCallSearch)
#include "tst_callsearch.moc"
