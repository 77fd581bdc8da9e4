#include "CallMatching.h"

#include <QtTest>

using CallMatching::Call;
using CallMatching::Settings;

namespace {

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
        row.C2 = f.value(0);
        row.C7 = f.value(1);
        row.C9 = f.value(2);
        row.C10 = f.value(3);
        row.C8 = f.value(4);
        out << row;
    }
    return out;
}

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
};

void TestCallMatching::searchWindow_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("talk");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("midday") << sec("10:00:00") << 60 << sec("09:58:30") << sec("10:02:30");
    QTest::newRow("just after midnight: low held at 00:00:00") << sec("00:00:30") << 20 << 0 << sec("00:02:20");
    QTest::newRow("late evening: high held at 23:59:59") << sec("23:59:00") << 60 << sec("23:57:30") << sec("23:59:59");
}

void TestCallMatching::searchWindow()
{
    QFETCH(int, start);
    QFETCH(int, talk);
    QFETCH(int, low);
    QFETCH(int, high);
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
    QTest::newRow("empty length counts as 0 s")
        << t << 10 << QStringList{ "10:00:00/" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("starts at the window's low edge")
        << t << 60 << QStringList{ "09:58:30/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("one second before the low edge")
        << t << 60 << QStringList{ "09:58:29/00:01:00" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("ends at the window's high edge")
        << t << 60 << QStringList{ "10:01:30/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("ends one second past the high edge")
        << t << 60 << QStringList{ "10:01:31/00:01:00" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("narrower window leaves it out")
        << t << 60 << QStringList{ "09:58:30/00:01:00" } << 60 << 60 << 15 << QList<int>();
    QTest::newRow("before the window, but its own window covers the call")
        << t << 60 << QStringList{ "09:58:20/00:01:10" } << 90 << 90 << 15 << QList<int>{ 0 };
    QTest::newRow("two candidates: both, in stored order")
        << t << 60 << QStringList{ "10:00:40/00:01:05", "09:59:50/00:00:55" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
    QTest::newRow("two candidates: only the one of fitting length")
        << t << 60 << QStringList{ "10:00:00/00:03:00", "10:00:05/00:01:00" } << 90 << 90 << 15 << QList<int>{ 1 };
    QTest::newRow("unreadable length keeps the one before")
        << t << 60 << QStringList{ "10:00:00/00:01:00", "10:00:10/xx" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
    QTest::newRow("unreadable first length counts as 0 s")
        << t << 60 << QStringList{ "10:00:00/xx" } << 90 << 90 << 15 << QList<int>();
    QTest::newRow("unreadable start keeps the one before")
        << t << 60 << QStringList{ "10:00:00/00:01:00", "bad/00:01:00" } << 90 << 90 << 15 << QList<int>{ 0, 1 };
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
    const QList<qsizetype> got
        = CallMatching::recordingsForCall(Call{ *CallMatching::readTime(start), talk }, recordings(candidates), s);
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

    const QString leg = QStringLiteral("10:00:00/00:02:00/M1/1/Incoming");
    QTest::newRow("no legs") << QStringLiteral("10:01:00") << 30 << QStringList() << 15 << 15 << -1;
    QTest::newRow("inside the leg's recording")
        << QStringLiteral("10:01:00") << 30 << QStringList{ leg } << 15 << 15 << 0;
    QTest::newRow("starts at the leg's start minus mDiv")
        << QStringLiteral("09:59:45") << 30 << QStringList{ leg } << 15 << 15 << 0;
    QTest::newRow("starts one second earlier")
        << QStringLiteral("09:59:44") << 30 << QStringList{ leg } << 15 << 15 << -1;
    QTest::newRow("a larger mDiv takes it") << QStringLiteral("09:59:44") << 30 << QStringList{ leg } << 16 << 15 << 0;
    QTest::newRow("ends at the narrow window's end")
        << QStringLiteral("10:01:00") << 75 << QStringList{ leg } << 15 << 15 << 0;
    QTest::newRow("ends one second past it")
        << QStringLiteral("10:01:00") << 76 << QStringList{ leg } << 15 << 15 << -1;
    QTest::newRow("a larger pDiv takes it") << QStringLiteral("10:01:00") << 76 << QStringList{ leg } << 15 << 16 << 0;
    QTest::newRow("talked as long as the leg recorded")
        << QStringLiteral("10:00:00") << 120 << QStringList{ leg } << 60 << 60 << -1;
    QTest::newRow("leg without a recording")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00//1/Incoming" } << 15 << 15 << -1;
    QTest::newRow("a recording row is no leg")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00/M1/0/Message" } << 15 << 15 << -1;
    QTest::newRow("an inherited row is no leg")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:00:00/00:02:00/M1/1/* Incoming" } << 15 << 15 << -1;
    QTest::newRow("two legs: the first that fits")
        << QStringLiteral("10:01:00") << 30 << QStringList{ "10:05:00/00:02:00/M2/1/Incoming", leg, leg } << 15 << 15
        << 1;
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
    const auto got
        = CallMatching::legToInherit(Call{ *CallMatching::readTime(start), talk }, legRows(legs), s, sec("10:00:00"));
    QCOMPARE(got ? int(*got) : -1, expected);
}

QTEST_GUILESS_MAIN(TestCallMatching)
#include "tst_callmatching.moc"
