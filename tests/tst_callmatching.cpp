/*
 * Unit-checks the matching functions of CallMatching with hand-built CallRecord rows and no
 * database. Small helpers turn compact strings into rows and Settings. Each test calls one
 * function (searchWindow, recordingsForCall, legToInherit, latestCallStart, callForRecording or
 * furtherLegs) and compares the indexes, times or ids it returns. Times are seconds since
 * midnight, and the functions that read times from rows are given 10:00:00 as the current time,
 * which is where an unreadable start ends up.
 */
#include "CallMatching.h"

#include <QtTest>

using CallMatching::Call;
using CallMatching::Settings;

namespace {

// Converts an hh:mm:ss literal to seconds since midnight; for example, 09:58:30 gives 35910.
int sec(const char* hms)
{
    return QTime::fromString(QString::fromLatin1(hms), QStringLiteral("hh:mm:ss")).msecsSinceStartOfDay() / 1000;
}

// "start/length" per candidate recording row.
QList<CallRecord> recordings(const QStringList& rows)
{
    QList<CallRecord> out;
    for (const QString& r : rows) {
        const QStringList f = r.split(QLatin1Char('/'));
        CallRecord row;
        row.C2 = f.value(0);
        row.C7 = f.value(1);
        // Every candidate gets code 0 and an id from its position (R0, R1 and so on), so returned
        // indexes map back to the order of the strings.
        row.C10 = QStringLiteral("0");
        row.C9 = QStringLiteral("R") + QString::number(out.size());
        out << row;
    }
    return out;
}

// "start/length/recording id/type code/type text" per leg row.
QList<CallRecord> legRows(const QStringList& rows)
{
    QList<CallRecord> out;
    for (const QString& r : rows) {
        const QStringList f = r.split(QLatin1Char('/'));
        CallRecord row;
        // Fields are taken as given, so an empty id or a type text starting with * reaches the
        // function unchanged.
        row.C2 = f.value(0);
        row.C7 = f.value(1);
        row.C9 = f.value(2);
        row.C10 = f.value(3);
        row.C8 = f.value(4);
        out << row;
    }
    return out;
}

// "id|start|talk|recording id|type text|number|trunk" per call row, newest first.
QList<CallRecord> callRows(const QStringList& rows)
{
    QList<CallRecord> out;
    for (const QString& r : rows) {
        const QStringList f = r.split(QLatin1Char('|'));
        CallRecord row;
        row.CNP = f.value(0);
        row.C2 = f.value(1);
        row.C6 = f.value(2);
        row.C9 = f.value(3);
        // Missing trailing fields fall back to Incoming, the fixed number and trunk 5. A field
        // that is present but empty stays empty, which is how the no-number and no-trunk cases are
        // built.
        row.C8 = f.size() > 4 ? f.value(4) : QStringLiteral("Incoming");
        row.C4 = f.size() > 5 ? f.value(5) : QStringLiteral("0721000111");
        row.C5 = f.size() > 6 ? f.value(6) : QStringLiteral("5");
        // Every call row gets code 1.
        row.C10 = QStringLiteral("1");
        out << row;
    }
    return out;
}

// The settings with "name=value" overrides, comma separated: searchM, searchP,
// maxDiff, mDiv, pDiv, mDiv2, pDiv2 (seconds), calls, records (0/1).
Settings settingsFrom(const QString& text)
{
    Settings s;
    // Empty items are skipped, so an empty text gives the defaults. A value that is not a number
    // reads as 0 through toInt.
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0).trimmed();
        const int v = item.section(QLatin1Char('='), 1).toInt();
        if (name == QLatin1String("searchM")) {
            s.searchM = v;
        } else if (name == QLatin1String("searchP")) {
            s.searchP = v;
        } else if (name == QLatin1String("maxDiff")) {
            s.maxLengthDiff = v;
        } else if (name == QLatin1String("mDiv")) {
            s.searchMDiv = v;
        } else if (name == QLatin1String("pDiv")) {
            s.searchPDiv = v;
        } else if (name == QLatin1String("mDiv2")) {
            s.searchMDiv2 = v;
        } else if (name == QLatin1String("pDiv2")) {
            s.searchPDiv2 = v;
        } else if (name == QLatin1String("calls")) {
            s.multipleCalls = v != 0;
        } else if (name == QLatin1String("records")) {
            s.multipleRecords = v != 0;
        } else {
            // An unknown name aborts the run, so a misspelt override cannot pass silently as the
            // defaults.
            qFatal("unknown setting %s", qPrintable(name));
        }
    }
    return s;
}

// Formats seconds back to hh:mm:ss; QTime::addSecs wraps past midnight.
QString hms(int s) { return QTime(0, 0).addSecs(s).toString(QStringLiteral("hh:mm:ss")); }

} // namespace

class TestCallMatching : public QObject
{
    Q_OBJECT

private slots:
    void searchWindow_data();
    void searchWindow();
    void recordingsForCall_data();
    void recordingsForCall();
    void legToInherit_data();
    void legToInherit();
    void latestCallStart_data();
    void latestCallStart();
    void callForRecording_data();
    void callForRecording();
    void furtherLegs_data();
    void furtherLegs();
};

void TestCallMatching::searchWindow_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("talk");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    // Default Settings put 90 s before the start and 90 s after the end: 10:00:00 with a 60 s talk
    // gives 09:58:30 to 10:02:30.
    QTest::newRow("midday") << sec("10:00:00") << 60 << sec("09:58:30") << sec("10:02:30");
    // 00:00:30 − 90 would be negative and is held at 0; the high side is 00:00:30 + 20 + 90 =
    // 00:02:20.
    QTest::newRow("just after midnight: low held at 00:00:00") << sec("00:00:30") << 20 << 0 << sec("00:02:20");
    // 23:59:00 + 60 + 90 passes midnight and is held at 23:59:59.
    QTest::newRow("late evening: high held at 23:59:59") << sec("23:59:00") << 60 << sec("23:57:30") << sec("23:59:59");
}

void TestCallMatching::searchWindow()
{
    QFETCH(int, start);
    QFETCH(int, talk);
    QFETCH(int, low);
    QFETCH(int, high);
    // Only the call's start and talk time are given; the defaults of Settings supply the margins.
    const CallMatching::Window w = CallMatching::searchWindow(Call{ start, talk }, Settings{});
    QCOMPARE(w.low, low);
    QCOMPARE(w.high, high);
}

void TestCallMatching::recordingsForCall_data()
{
    // Settings: recordings 90 s before / after the call, lengths differing by
    // less than 15 s; unless the row sets its own.
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("talk");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<int>("searchM");
    QTest::addColumn<int>("searchP");
    QTest::addColumn<int>("maxDiff");
    QTest::addColumn<QList<int>>("ties");

    const QString t = QStringLiteral("10:00:00");
    QTest::newRow("none") << t << 60 << QStringList() << 90 << 90 << 15 << QList<int>();
    QTest::newRow("exact time and length")
        << t << 60 << QStringList{ "10:00:00/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0 };
    // Length bounds are strict: 74 and 46 s fit a 60 s call, 75 and 45 s do not, and a maxDiff of
    // 0 rejects even an equal length.
    QTest::newRow("recording 14 s longer fits")
        << t << 60 << QStringList{ "10:00:00/00:01:14" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("recording 15 s longer does not")
        << t << 60 << QStringList{ "10:00:00/00:01:15" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("recording 14 s shorter fits")
        << t << 60 << QStringList{ "10:00:00/00:00:46" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("recording 15 s shorter does not")
        << t << 60 << QStringList{ "10:00:00/00:00:45" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("no length difference allowed: nothing fits")
        << t << 60 << QStringList{ "10:00:00/00:01:00" } << 90 << 90 << 0 << QList<int>();
    // An empty length reads as 0 s, which is within 15 s of a 10 s call.
    QTest::newRow("empty length counts as 0 s")
        << t << 10 << QStringList{ "10:00:00/" } << 90 << 90 << 15 << QList<int>{ 0 };
    // A recording must start at or after the low edge, 09:58:30, and end by the high edge,
    // 10:02:30. Here 10:01:30 + 60 s lands exactly on that edge.
    QTest::newRow("starts at the window's low edge")
        << t << 60 << QStringList{ "09:58:30/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("one second before the low edge")
        << t << 60 << QStringList{ "09:58:29/00:01:00" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("ends at the window's high edge")
        << t << 60 << QStringList{ "10:01:30/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("ends one second past the high edge")
        << t << 60 << QStringList{ "10:01:31/00:01:00" } << 90 << 90 << 15 << QList<int>();
    // Margins of 60 s move the low edge to 09:59:00, which leaves out the recording at 09:58:30.
    QTest::newRow("narrower window leaves it out")
        << t << 60 << QStringList{ "09:58:30/00:01:00" } << 60 << 60 << 15 << QList<int>();
    // Starting 10 s before the edge, this recording would be out. But its own window, 90 s before
    // 09:58:20 to 90 s after its 70 s, runs from 09:56:50 to 10:01:00 and holds the call's
    // 10:00:00 to 10:01:00.
    QTest::newRow("before the window, but its own window covers the call")
        << t << 60 << QStringList{ "09:58:20/00:01:10" } << 90 << 90 << 15 << QList<int>{ 0 };
    // Matches come back in the order the rows were given, not by nearness.
    QTest::newRow("two candidates: both, in stored order")
        << t << 60 << QStringList{ "10:00:40/00:01:05", "09:59:50/00:00:55" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
    QTest::newRow("two candidates: only the one of fitting length")
        << t << 60 << QStringList{ "10:00:00/00:03:00", "10:00:05/00:01:00" } << 90 << 90 << 15 << QList<int>{ 1 };
    // An unreadable length takes the previous candidate's value, 60 s here, so the second row
    // ties. With no previous row it reads as 0 s and fails the length check.
    QTest::newRow("unreadable length keeps the one before")
        << t << 60 << QStringList{ "10:00:00/00:01:00", "10:00:10/xx" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
    QTest::newRow("unreadable first length counts as 0 s")
        << t << 60 << QStringList{ "10:00:00/xx" } << 90 << 90 << 15 << QList<int>();
    // An unreadable start likewise takes the previous row's 10:00:00.
    QTest::newRow("unreadable start keeps the one before")
        << t << 60 << QStringList{ "10:00:00/00:01:00", "bad/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
    // For the call at 23:58:00 lasting 30 s, the high edge is held at 23:59:59, so the recording
    // from 23:59:40 lasting 20 s, which ends at midnight, is out.
    QTest::newRow("late evening: a recording ending at midnight is past the window")
        << QStringLiteral("23:58:00") << 30 << QStringList{ "23:58:00/00:00:30", "23:59:40/00:00:20" } << 90 << 90 << 15
        << QList<int>{ 0 };
}

void TestCallMatching::recordingsForCall()
{
    QFETCH(QString, start);
    QFETCH(int, talk);
    QFETCH(QStringList, candidates);
    QFETCH(int, searchM);
    QFETCH(int, searchP);
    QFETCH(int, maxDiff);
    QFETCH(QList<int>, ties);

    Settings s;
    s.searchM = searchM;
    s.searchP = searchP;
    s.maxLengthDiff = maxDiff;
    // readTime returns an optional; it is dereferenced here because every start in this data is
    // readable.
    const QList<qsizetype> got
        = CallMatching::recordingsForCall(Call{ *CallMatching::readTime(start), talk }, recordings(candidates), s);
    // Indexes come back as qsizetype and are narrowed to int to compare with the data column.
    QList<int> gotInts;
    for (const qsizetype i : got) {
        gotInts << int(i);
    }
    QCOMPARE(gotInts, ties);
}

void TestCallMatching::legToInherit_data()
{
    // Legs: "start/recording length/recording id/type code/type text". The
    // narrow window of a leg runs from mDiv before its start to its recording
    // length plus pDiv after it.
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("talk");
    QTest::addColumn<QStringList>("legs");
    QTest::addColumn<int>("mDiv");
    QTest::addColumn<int>("pDiv");
    QTest::addColumn<int>("expected"); // index, -1 for none

    // The leg starts at 10:00:00 with a 2-minute recording, so with 15 s margins its narrow window
    // runs from 09:59:45 to 10:02:15.
    const QString leg = QStringLiteral("10:00:00/00:02:00/M1/1/Incoming");
    QTest::newRow("no legs") << QStringLiteral("10:01:00") << 30 << QStringList() << 15 << 15 << -1;
    QTest::newRow("inside the leg's recording")
        << QStringLiteral("10:01:00") << 30 << QStringList{ leg } << 15 << 15 << 0;
    // 09:59:45 is the earliest start taken; one second earlier is out unless mDiv grows to 16.
    QTest::newRow("starts at the leg's start minus mDiv")
        << QStringLiteral("09:59:45") << 30 << QStringList{ leg } << 15 << 15 << 0;
    QTest::newRow("starts one second earlier")
        << QStringLiteral("09:59:44") << 30 << QStringList{ leg } << 15 << 15 << -1;
    QTest::newRow("a larger mDiv takes it") << QStringLiteral("09:59:44") << 30 << QStringList{ leg } << 16 << 15 << 0;
    // 10:01:00 + 75 s ends at 10:02:15, the last second allowed; 76 s needs a pDiv of 16.
    QTest::newRow("ends at the narrow window's end")
        << QStringLiteral("10:01:00") << 75 << QStringList{ leg } << 15 << 15 << 0;
    QTest::newRow("ends one second past it")
        << QStringLiteral("10:01:00") << 76 << QStringList{ leg } << 15 << 15 << -1;
    QTest::newRow("a larger pDiv takes it") << QStringLiteral("10:01:00") << 76 << QStringList{ leg } << 15 << 16 << 0;
    // A talk as long as the leg's recording never inherits, even with wide 60 s margins.
    QTest::newRow("talked as long as the leg recorded")
        << QStringLiteral("10:00:00") << 120 << QStringList{ leg } << 60 << 60 << -1;
    // A leg without a recording id, with code 0, or with a type text starting with * does not
    // lend.
    QTest::newRow("leg without a recording")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00//1/Incoming" } << 15 << 15 << -1;
    QTest::newRow("a recording row is no leg")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00/M1/0/Message" } << 15 << 15 << -1;
    QTest::newRow("an inherited row is no leg")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00/M1/1/* Incoming" } << 15 << 15 << -1;
    // The first fitting row in the given order wins, index 1 here, although index 2 fits too.
    QTest::newRow("two legs: the first that fits")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:05:00/00:02:00/M2/1/Incoming", leg, leg } << 15 << 15
        << 1;
    // An unreadable leg start is read as the current time passed in, 10:00:00, which gives the
    // same window as the plain leg.
    QTest::newRow("unreadable leg start counts as now (10:00:00)")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "--/00:02:00/M1/1/Incoming" } << 15 << 15 << 0;
}

void TestCallMatching::legToInherit()
{
    QFETCH(QString, start);
    QFETCH(int, talk);
    QFETCH(QStringList, legs);
    QFETCH(int, mDiv);
    QFETCH(int, pDiv);
    QFETCH(int, expected);

    Settings s;
    s.searchMDiv = mDiv;
    s.searchPDiv = pDiv;
    // The last argument is the current time used for unreadable starts.
    const auto got
        = CallMatching::legToInherit(Call{ *CallMatching::readTime(start), talk }, legRows(legs), s, sec("10:00:00"));
    QCOMPARE(got ? int(*got) : -1, expected);
}

void TestCallMatching::latestCallStart_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("searchP");
    QTest::addColumn<QString>("latest");
    // The latest call start is the recording's start plus searchP, 10:00:00 + 90 = 10:01:30, held
    // at 23:59:59.
    QTest::newRow("midday") << QStringLiteral("10:00:00") << 90 << QStringLiteral("10:01:30");
    QTest::newRow("late evening: held at 23:59:59") << QStringLiteral("23:59:00") << 90 << QStringLiteral("23:59:59");
}

void TestCallMatching::latestCallStart()
{
    QFETCH(QString, start);
    QFETCH(int, searchP);
    QFETCH(QString, latest);
    Settings s;
    s.searchP = searchP;
    // The recording's length does not move the bound.
    QCOMPARE(hms(CallMatching::latestCallStart({ sec(qPrintable(start)), 600 }, s)), latest);
}

void TestCallMatching::callForRecording_data()
{
    // Recording "start/length"; calls "id|start|talk|recording id|type text|
    // number|trunk", newest start first; settings as overrides of 90 s before
    // and after, lengths differing by less than 15 s, narrow windows of 15 s,
    // leg windows of 30 s, both multiple switches off. "now" is 10:00:00.
    // Expected: the id chosen, whether it holds a recording already, whether
    // the search stopped at an unreadable talk time, the legs to read
    // ("from-to number trunk").
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("legs");

    // The recording starts at 10:00:00 and runs 2 minutes. With 90 s margins, pass 1 takes calls
    // starting from 09:58:30 to 10:01:30 whose talk is under 15 s off.
    const QString rec = QStringLiteral("10:00:00/00:02:00");
    const QString none;

    // ---- pass 1: the nearest call of fitting length
    QTest::newRow("no calls") << rec << QStringList() << none << none << false << false << none;
    QTest::newRow("exact start and length")
        << rec << QStringList{ "A|10:00:00|00:02:00|" } << none << "A" << false << false << none;
    // Pass 1 picks the call whose start is nearest the recording's: 20 s away beats 50 s.
    QTest::newRow("the nearer of two") << rec << QStringList{ "A|10:00:50|00:02:00|", "B|10:00:20|00:02:00|" } << none
                                       << "B" << false << false << none;
    // Both calls are 30 s away. The one listed first wins, which is the later start, since rows
    // come newest first.
    QTest::newRow("equal distance: the later call")
        << rec << QStringList{ "A|10:00:30|00:02:00|", "B|09:59:30|00:02:00|" } << none << "A" << false << false
        << none;
    QTest::newRow("talked 14 s longer fits")
        << rec << QStringList{ "A|10:00:00|00:02:14|" } << none << "A" << false << false << none;
    QTest::newRow("talked 15 s longer does not")
        << rec << QStringList{ "A|10:00:00|00:02:15|" } << none << none << false << false << none;
    QTest::newRow("talked 14 s shorter fits")
        << rec << QStringList{ "A|10:00:00|00:01:46|" } << none << "A" << false << false << none;
    QTest::newRow("talked 15 s shorter does not")
        << rec << QStringList{ "A|10:00:00|00:01:45|" } << none << none << false << false << none;
    // A starts at the exact time but talks 3 minutes too long, so B is chosen: 60 s away, with a 5
    // s difference.
    QTest::newRow("a nearer call of unfitting length is passed over")
        << rec << QStringList{ "A|10:00:00|00:05:00|", "B|09:59:00|00:02:05|" } << none << "B" << false << false
        << none;
    // An empty talk time reads as 0 s, which is 10 s from a 10 s recording.
    QTest::newRow("empty talk time counts as 0 s")
        << "10:00:00/00:00:10" << QStringList{ "A|10:00:02||" } << none << "A" << false << false << none;
    // searchP bounds a call that started before the recording, searchM one after it.
    const QString asym = QStringLiteral("searchM=60,searchP=90,mDiv=0,pDiv=0");
    // With searchM=60 and searchP=90, a call may start up to 90 s before the recording (09:58:30)
    // or up to 60 s after it (10:01:00), each bound inclusive.
    QTest::newRow("call searchP before the recording")
        << rec << QStringList{ "A|09:58:30|00:02:00|" } << asym << "A" << false << false << none;
    QTest::newRow("call a second earlier")
        << rec << QStringList{ "A|09:58:29|00:02:00|" } << asym << none << false << false << none;
    QTest::newRow("call searchM after the recording")
        << rec << QStringList{ "A|10:01:00|00:02:00|" } << asym << "A" << false << false << none;
    QTest::newRow("call a second later") << rec << QStringList{ "A|10:01:01|00:02:00|" } << asym << none << false
                                         << false << none;
    // Pass 1 skips a call that already holds a recording id, or whose start is unreadable, even
    // when that call is nearer.
    QTest::newRow("a recorded call is passed over")
        << rec << QStringList{ "A|10:00:00|00:02:00|M1", "B|10:00:40|00:02:00|" } << none << "B" << false << false
        << none;
    QTest::newRow("an unreadable start is passed over")
        << rec << QStringList{ "A|xx|00:02:00|", "B|10:00:40|00:02:00|" } << none << "B" << false << false << none;

    // ---- further legs (multiple calls)
    QTest::newRow("legs: around the chosen call, the recording's length on")
        << rec << QStringList{ "A|10:00:05|00:01:50|" } << "calls=1"
        << "A" << false << false << "09:59:35-10:02:35 0721000111 5";
    // With calls=1 and A talking 110 s of a 120 s recording, legs are searched from A's start less
    // mDiv2 to A's start plus the recording's length plus pDiv2. The 30 s defaults gave 09:59:35
    // to 10:02:35 in the previous case; 10 and 50 s give 09:59:55 to 10:02:55 here.
    QTest::newRow("legs: the windows' own settings")
        << rec << QStringList{ "A|10:00:05|00:01:50|" } << "calls=1,mDiv2=10,pDiv2=50"
        << "A" << false << false << "09:59:55-10:02:55 0721000111 5";
    // No leg window is reported when A talked as long as the recording, when multiple calls is
    // off, or when A has no number or no trunk.
    QTest::newRow("legs: not when the call talked as long as recorded")
        << rec << QStringList{ "A|10:00:05|00:02:00|" } << "calls=1"
        << "A" << false << false << none;
    QTest::newRow("legs: not with multiple calls off")
        << rec << QStringList{ "A|10:00:05|00:01:50|" } << none << "A" << false << false << none;
    QTest::newRow("legs: not without a number") << rec << QStringList{ "A|10:00:05|00:01:50||Incoming||5" } << "calls=1"
                                                << "A" << false << false << none;
    QTest::newRow("legs: not without a trunk")
        << rec << QStringList{ "A|10:00:05|00:01:50||Incoming|0721000111|" } << "calls=1"
        << "A" << false << false << none;
    // 23:59:10 − 30 gives 23:58:40, while 23:59:10 + 110 + 30 passes midnight and is held at
    // 23:59:59.
    QTest::newRow("legs: window held at 23:59:59")
        << "23:59:00/00:01:50" << QStringList{ "A|23:59:10|00:01:40|" } << "calls=1"
        << "A" << false << false << "23:58:40-23:59:59 0721000111 5";
    // 00:00:05 − 30 is held at 00:00:00, and the end is 00:00:05 + 110 + 30 = 00:02:25.
    QTest::newRow("legs: window held at 00:00:00")
        << "00:00:10/00:01:50" << QStringList{ "A|00:00:05|00:01:40|" } << "calls=1"
        << "A" << false << false << "00:00:00-00:02:25 0721000111 5";

    // ---- pass 2: a narrow window that holds the recording (pass 1 kept to 5 s)
    const QString narrow = QStringLiteral("searchM=5,searchP=5");
    // Pass 2 looks for a call whose narrow window, from mDiv before its start to pDiv after its
    // end, holds the whole recording. A call at 09:59:50 talking 120 s, with 15 s margins, gives
    // 09:59:35 to 10:02:05.
    QTest::newRow("pass 2: window holds it")
        << rec << QStringList{ "A|09:59:50|00:02:00|" } << narrow << "A" << false << false << none;
    // 09:59:50 + 115 + 15 ends at 10:02:00, exactly the recording's end; a start one second
    // earlier ends the window at 10:01:59.
    QTest::newRow("pass 2: recording ends at the window's end")
        << rec << QStringList{ "A|09:59:50|00:01:55|" } << narrow << "A" << false << false << none;
    QTest::newRow("pass 2: a second past it")
        << rec << QStringList{ "A|09:59:49|00:01:55|" } << narrow << none << false << false << none;
    // 10:00:15 − 15 is 10:00:00, the recording's start; at 10:00:16 the window opens a second too
    // late.
    QTest::newRow("pass 2: recording starts at the window's start")
        << rec << QStringList{ "A|10:00:15|00:02:00|" } << "searchM=5,searchP=5,pDiv=30"
        << "A" << false << false << none;
    QTest::newRow("pass 2: a second before it") << rec << QStringList{ "A|10:00:16|00:02:00|" }
                                                << "searchM=5,searchP=5,pDiv=30" << none << false << false << none;
    // All three windows hold the recording, and the first listed, which has the latest start, is
    // taken.
    QTest::newRow("pass 2: the first (later) that holds it")
        << rec << QStringList{ "A|10:00:10|00:02:00|", "B|09:59:54|00:02:00|", "C|09:59:52|00:02:00|" } << narrow << "A"
        << false << false << none;
    QTest::newRow("pass 2: length must fit")
        << rec << QStringList{ "A|09:59:50|00:03:00|" } << narrow << none << false << false << none;
    // An unreadable start reads as now, 10:00:00, and the 2-minute window with 15 s margins holds
    // 10:00:05 to 10:02:05. The next case's recording at 11:00:00 is not held.
    QTest::newRow("pass 2: unreadable start counts as now")
        << "10:00:05/00:02:00" << QStringList{ "A|xx|00:02:00|" } << none << "A" << false << false << none;
    QTest::newRow("pass 2: unreadable start, recording long after now")
        << "11:00:00/00:02:00" << QStringList{ "A|xx|00:02:00|" } << none << none << false << false << none;
    // A window of no width, 10:00:00 to 10:00:00, is taken to reach the day's end, so a recording
    // at 10:00:05 still falls inside.
    QTest::newRow("pass 2: an empty window runs to the day's end")
        << "10:00:05/00:00:00" << QStringList{ "A|xx||" } << "mDiv=0,pDiv=0"
        << "A" << false << false << none;
    // The recording's end, 23:59:00 + 120, is held at 23:59:59, which 23:58:49 + 115 + 15 reaches
    // exactly.
    QTest::newRow("pass 2: recording end held at 23:59:59")
        << "23:59:00/00:02:00" << QStringList{ "A|23:58:49|00:01:55|" } << narrow << "A" << false << false << none;

    // ---- pass 3: a recorded call wholly containing the recording (multiple records)
    QTest::newRow("pass 3: inside a recorded call") << rec << QStringList{ "A|09:59:00|00:05:00|M1" } << "records=1"
                                                    << "A" << true << false << none;
    // Pass 3 runs only with records=1. It takes a recorded call whose span holds the recording and
    // sets recorded: 09:59:00 + 5 minutes holds 10:00:00 to 10:02:00.
    QTest::newRow("pass 3: not with multiple records off")
        << rec << QStringList{ "A|09:59:00|00:05:00|M1" } << none << none << false << false << none;
    // Both ends are inclusive: a call ending at 10:02:00, or starting at 10:00:00, still holds the
    // recording, but one second off either way does not.
    QTest::newRow("pass 3: ends at the call's end") << rec << QStringList{ "A|09:59:00|00:03:00|M1" } << "records=1"
                                                    << "A" << true << false << none;
    QTest::newRow("pass 3: ends a second past it")
        << rec << QStringList{ "A|09:59:00|00:02:59|M1" } << "records=1" << none << false << false << none;
    QTest::newRow("pass 3: starts with the call") << rec << QStringList{ "A|10:00:00|00:02:01|M1" } << "records=1"
                                                  << "A" << true << false << none;
    QTest::newRow("pass 3: starts a second before it")
        << rec << QStringList{ "A|10:00:01|00:05:00|M1" } << "records=1" << none << false << false << none;
    // A recorded call at the same start and exactly as long as the recording is not taken.
    QTest::newRow("pass 3: call exactly as long as the recording")
        << rec << QStringList{ "A|10:00:00|00:02:00|M1" } << "records=1" << none << false << false << none;
    // A row whose type starts with * is passed over, so the next recorded call, B, is taken.
    QTest::newRow("pass 3: an inherited row is not taken")
        << rec << QStringList{ "A|09:59:00|00:05:00|M1|* Incoming", "B|09:58:00|00:05:00|M2" } << "records=1"
        << "B" << true << false << none;
    // A call without a recording found by an earlier pass wins over pass 3, so recorded stays
    // false.
    QTest::newRow("pass 3: a call without a recording goes first")
        << rec << QStringList{ "A|09:59:00|00:05:00|M1", "B|09:59:50|00:02:00|" } << "records=1"
        << "B" << false << false << none;
    // An unreadable start reads as now, and 10:00:00 + 5 minutes holds the recording from 10:01:00
    // to 10:03:00.
    QTest::newRow("pass 3: unreadable start counts as now")
        << "10:01:00/00:02:00" << QStringList{ "A|xx|00:05:00|M1" } << "records=1"
        << "A" << true << false << none;
    // The recording's end is held at 23:59:59, which lies inside 23:58:00 + 5:30.
    QTest::newRow("pass 3: recording end held at 23:59:59")
        << "23:59:00/00:05:00" << QStringList{ "A|23:58:00|00:05:30|M1" } << "records=1"
        << "A" << true << false << none;

    // ---- an unreadable talk time ends the search with what it has
    QTest::newRow("stop: keeps the call chosen before it")
        << rec << QStringList{ "A|10:00:10|00:02:00|", "B|10:00:05|xx|", "C|10:00:00|00:02:00|" } << none << "A"
        << false << true << none;
    // Rows are read in order, and the first unreadable talk time ends the whole search with
    // unreadable set. In the previous case A had been chosen and B stopped the scan before the
    // nearer C. Here B comes first, so nothing is chosen.
    QTest::newRow("stop: before any call fits")
        << rec << QStringList{ "B|10:00:20|xx|", "A|10:00:00|00:02:00|" } << none << none << false << true << none;
    // After a stop, no leg window is reported and no later pass runs, even where pass 2 would have
    // taken A.
    QTest::newRow("stop: no legs then") << rec << QStringList{ "A|10:00:05|00:01:50|", "B|09:00:00|xx|" } << "calls=1"
                                        << "A" << false << true << none;
    QTest::newRow("stop: no second pass")
        << rec << QStringList{ "A|09:59:50|00:02:00|", "B|09:00:00|xx|" } << narrow << none << false << true << none;
    // Pass 3 reads the recorded A's talk time and stops before B. Pass 1 skips that recorded row
    // unread, so in the next case B is found with no stop.
    QTest::newRow("stop: in the third pass") << rec << QStringList{ "A|10:00:00|xx|M1", "B|09:59:00|00:05:00|M2" }
                                             << "records=1" << none << false << true << none;
    QTest::newRow("no stop: a recorded row's talk time is not read before the third pass")
        << rec << QStringList{ "A|10:00:00|xx|M1", "B|10:00:00|00:02:00|" } << "records=1"
        << "B" << false << false << none;
}

void TestCallMatching::callForRecording()
{
    QFETCH(QString, recording);
    QFETCH(QStringList, calls);
    QFETCH(QString, settings);
    QFETCH(QString, found);
    QFETCH(bool, recorded);
    QFETCH(bool, unreadable);
    QFETCH(QString, legs);

    const QList<CallRecord> rows = callRows(calls);
    const CallMatching::Recording rec{ *CallMatching::readTime(recording.section(QLatin1Char('/'), 0, 0)),
        *CallMatching::readTime(recording.section(QLatin1Char('/'), 1, 1)) };
    // The recording is read as start/length, and now is 10:00:00 for unreadable starts.
    const CallMatching::CallForRecording got
        = CallMatching::callForRecording(rec, rows, settingsFrom(settings), sec("10:00:00"));
    // got.row is an index into rows and is turned back into the call's id for the comparison.
    QCOMPARE(got.row ? rows[*got.row].CNP : QString(), found);
    QCOMPARE(got.recorded, recorded);
    QCOMPARE(got.unreadable, unreadable);
    // Legs are compared as one "from-to number trunk" text, empty when none are reported.
    const QString gotLegs = got.legs ? hms(got.legs->from) + QLatin1Char('-') + hms(got.legs->to) + QLatin1Char(' ')
            + got.legs->number + QLatin1Char(' ') + got.legs->trunk
                                     : QString();
    QCOMPARE(gotLegs, legs);
}

void TestCallMatching::furtherLegs_data()
{
    // Recording length; legs "id|talk|recording id|type code|type text" as read
    // for the leg window; the chosen call is "A". Expected: the leg ids, in order.
    QTest::addColumn<QString>("length");
    QTest::addColumn<QStringList>("legs");
    QTest::addColumn<QStringList>("further");

    // The recording lasts 2 minutes, and A is the chosen call. Further legs are rows other than A
    // without a recording, without code 0 and without *, that talked strictly less than the
    // recording: 00:01:59 counts, 00:02:00 does not.
    const QString len = QStringLiteral("00:02:00");
    QTest::newRow("none") << len << QStringList() << QStringList();
    QTest::newRow("a leg that talked less") << len << QStringList{ "B|00:01:00||1|Incoming" } << QStringList{ "B" };
    QTest::newRow("talked a second less") << len << QStringList{ "B|00:01:59||1|Incoming" } << QStringList{ "B" };
    QTest::newRow("talked as long as recorded") << len << QStringList{ "B|00:02:00||1|Incoming" } << QStringList();
    QTest::newRow("the chosen call is no further leg")
        << len << QStringList{ "A|00:01:00||1|Incoming", "B|00:00:30||1|Incoming" } << QStringList{ "B" };
    QTest::newRow("a leg with a recording") << len << QStringList{ "B|00:01:00|M1|1|Incoming" } << QStringList();
    QTest::newRow("a recording row") << len << QStringList{ "B|00:01:00||0|Message" } << QStringList();
    QTest::newRow("an inherited row") << len << QStringList{ "B|00:01:00||1|* Incoming" } << QStringList();
    // An empty or unreadable talk time reads as 0 s, so such a leg counts as shorter.
    QTest::newRow("empty talk time counts as 0 s") << len << QStringList{ "B|||1|Incoming" } << QStringList{ "B" };
    QTest::newRow("unreadable talk time counts as 0 s")
        << len << QStringList{ "B|>>:>>:>>||1|Incoming" } << QStringList{ "B" };
    // An empty recording length reads as 0 s, and no leg talks less than that.
    QTest::newRow("a recording of no length has no legs") << "" << QStringList{ "B|||1|Incoming" } << QStringList();
    // Legs come back in the order read: C (code 2) and B qualify, A is the chosen call, and D
    // talked 3 minutes.
    QTest::newRow("several, in the order read") << len
                                                << QStringList{ "C|00:00:40||2|Outgoing", "A|00:01:50||1|Incoming",
                                                       "D|00:03:00||1|Incoming", "B|00:01:00||1|Incoming" }
                                                << QStringList{ "C", "B" };
}

void TestCallMatching::furtherLegs()
{
    QFETCH(QString, length);
    QFETCH(QStringList, legs);
    QFETCH(QStringList, further);

    QList<CallRecord> rows;
    for (const QString& l : legs) {
        const QStringList f = l.split(QLatin1Char('|'));
        CallRecord row;
        row.CNP = f.value(0);
        row.C6 = f.value(1);
        row.C9 = f.value(2);
        row.C10 = f.value(3);
        row.C8 = f.value(4);
        rows << row;
    }
    // value() needs readLength to yield a value, including for one row's empty length.
    const CallMatching::Recording rec{ sec("10:00:00"), CallMatching::readLength(length).value() };
    QStringList got;
    // The chosen call is passed by its id, A, so its own row is left out.
    for (const qsizetype i : CallMatching::furtherLegs(rec, QStringLiteral("A"), rows)) {
        got << rows[i].CNP;
    }
    QCOMPARE(got, further);
}

QTEST_GUILESS_MAIN(TestCallMatching)
#include "tst_callmatching.moc"
