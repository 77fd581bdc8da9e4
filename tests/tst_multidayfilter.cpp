/*
 * Tests MultiDayFilter against real day call-log files in a temporary program folder, checking
 * which record ids (CNP) end up in RecordStore's temp table. init builds a fresh folder and store
 * before each test and writes seven records across four days. cleanup drops the store before the
 * folder. Several tests compare SHA-256 hashes of a day file before and after a run to show the
 * filter only reads it. Beyond the criteria table, the tests cover unreadable day files, repeated
 * runs that replace the result, day files the store keeps open, unusual folder names, sliced runs
 * with progress and cancel, and statements whose typed texts are bound as values.
 */
#include "Database.h"
#include "EventLog.h"
#include "MultiDayFilter.h"
#include "RecordStore.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The multi-day filter over real day call-log files in a temporary program folder.
class TestMultiDayFilter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filter_data();
    void filter();
    void unreadableDays_data();
    void unreadableDays();
    void newFilterReplacesTheOld();
    void keptDayFilesStayWritable();
    void programFolderNames_data();
    void programFolderNames();
    void slicedRunReportsProgress();
    void criteriaDefaults();

private:
    // Fills only the CallRecord fields the filter is checked on and appends the record to the day
    // file for its date. Voice records get a .wav extension and the others .tif.
    void addRecord(const QString& cnp, const QString& date, const QString& time, const QString& ext,
        const QString& number, const QString& trunk, const QString& type, bool voice);
    // Sorted so that comparisons with the expected lists do not depend on the order in which the
    // filter inserted rows.
    QStringList tempIds() const;

    // Rebuilt for every test function by init, so no test sees rows or files left by another.
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
};

namespace {
// Four consecutive days. Most ranges run from D1 to D3, so record g on D0 falls outside them and
// only wider ranges pick it up.
const QDate D0(2024, 1, 14);
const QDate D1(2024, 1, 15);
const QDate D2(2024, 1, 16);
const QDate D3(2024, 1, 17);

// The same date text is stored in C1 and passed to dayLogFile to locate a day's file.
QString iso(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    // An unopenable or missing file hashes to an empty array, so two checks of an absent file
    // still compare equal.
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

// Keeps event-log lines out of the test output; they are still collected and read through lines().
void TestMultiDayFilter::initTestCase() { EventLog::instance().setEcho(false); }

void TestMultiDayFilter::init()
{
    m_folder = std::make_unique<TempProgramFolder>(TempProgramFolder::WithoutDatabase);
    QVERIFY(m_folder->isValid());
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    // a at 07:59:59 and b at 08:00:00 straddle an 08:00 start. e at 17:00:00 and f at 17:00:01
    // straddle a 17:00 end. c is the only non-voice record, d has an empty number and trunk, and
    // e's number holds a literal percent sign.
    addRecord("a", iso(D1), "07:59:59", "201", "0722111", "005", "1", true);
    addRecord("b", iso(D1), "08:00:00", "202", "0213", "006", "2", true);
    addRecord("c", iso(D2), "03:00:00", "201", "40722123", "005", "3", false);
    addRecord("d", iso(D2), "23:00:00", "203", "", "", "0", true);
    addRecord("e", iso(D3), "17:00:00", "201", "5%5", "007", "1", true);
    addRecord("f", iso(D3), "17:00:01", "202", "0722999", "006", "1", true);
    addRecord("g", iso(D0), "12:00:00", "201", "0722000", "005", "1", true);
    // Cleared after setup so each test sees only the lines written by the filter itself.
    EventLog::instance().clear();
}

void TestMultiDayFilter::cleanup()
{
    // The store goes first because it uses files inside the folder that reset() then removes.
    m_store.reset();
    m_folder.reset();
}

void TestMultiDayFilter::addRecord(const QString& cnp, const QString& date, const QString& time, const QString& ext,
    const QString& number, const QString& trunk, const QString& type, bool voice)
{
    CallRecord r;
    r.C1 = date;
    r.C2 = time;
    r.C3 = ext;
    r.C4 = number;
    r.C5 = trunk;
    r.C10 = type;
    r.C11 = voice;
    r.C12 = voice ? QStringLiteral(".wav") : QStringLiteral(".tif");
    r.CNP = cnp;
    m_store->appendDayRecord(r);
}

QStringList TestMultiDayFilter::tempIds() const
{
    QStringList ids;
    for (const CallRecord& r : RecordStore::tempTable().all()) {
        ids << r.CNP;
    }
    ids.sort();
    return ids;
}

void TestMultiDayFilter::filter_data()
{
    QTest::addColumn<FilterCriteria>("criteria");
    QTest::addColumn<QString>("userExtension");
    QTest::addColumn<QStringList>("expected");

    // D1 to D3 with every other field at its FilterCriteria default. The "several whole days" row
    // shows these defaults let all six records through.
    const FilterCriteria all = [] {
        FilterCriteria c;
        c.from = D1;
        c.to = D3;
        return c;
    }();
    // Copies the base criteria and applies one change, so each row differs from `all` only in what
    // it sets.
    auto with = [&](const std::function<void(FilterCriteria&)>& change) {
        FilterCriteria c = all;
        change(c);
        return c;
    };
    // g is left out because its day, D0, lies before the range.
    const QStringList everyone = { "a", "b", "c", "d", "e", "f" };

    // Times bound only the ends of the range, not each day. a (D1 07:59:59) and f (D3 17:00:01)
    // drop out, while c at 03:00 and d at 23:00 on the middle day stay.
    QTest::newRow("three days 08:00 to 17:00") << with([](FilterCriteria& c) {
        c.startTime = QTime(8, 0);
        c.endTime = QTime(17, 0);
    }) << QString() << QStringList{ "b", "c", "d", "e" };
    QTest::newRow("several whole days") << all << QString() << everyone;
    // With only a start time, the end defaults to the end of the last day, so f at 17:00:01 stays
    // and only a drops.
    QTest::newRow("start time only") << with([](FilterCriteria& c) { c.startTime = QTime(8, 0); }) << QString()
                                     << QStringList{ "b", "c", "d", "e", "f" };
    // On a single day a start after the end matches nothing; it is not read as wrapping past
    // midnight.
    QTest::newRow("one day 17:00 to 08:00") << with([](FilterCriteria& c) {
        c.to = D1;
        c.startTime = QTime(17, 0);
        c.endTime = QTime(8, 0);
    }) << QString() << QStringList{};
    // The end time is inclusive: a at exactly 07:59:59 is kept.
    QTest::newRow("one day, up to 07:59:59") << with([](FilterCriteria& c) {
        c.to = D1;
        c.endTime = QTime(7, 59, 59);
    }) << QString() << QStringList{ "a" };
    // A range whose first day is after its last is not swapped; it yields an empty result.
    QTest::newRow("first day after the last") << with([](FilterCriteria& c) {
        c.from = D3;
        c.to = D1;
    }) << QString() << QStringList{};
    // Matches anywhere in the number, not only at the start: c's 40722123 matches, and g's 0722000
    // is excluded only by its date.
    QTest::newRow("number part") << with([](FilterCriteria& c) { c.number = "0722"; }) << QString()
                                 << QStringList{ "a", "c", "f" };
    // The percent sign matches only itself, so only e's "5%5" qualifies.
    QTest::newRow("number percent is literal")
        << with([](FilterCriteria& c) { c.number = "%"; }) << QString() << QStringList{ "e" };
    // Were the underscore a wildcard, "07_2" would match a and f; as a literal it matches nothing.
    QTest::newRow("number underscore is literal")
        << with([](FilterCriteria& c) { c.number = "07_2"; }) << QString() << QStringList{};
    QTest::newRow("extension") << with([](FilterCriteria& c) { c.extension = "201"; }) << QString()
                               << QStringList{ "a", "c", "e" };
    QTest::newRow("trunk") << with([](FilterCriteria& c) { c.trunk = "005"; }) << QString() << QStringList{ "a", "c" };
    // These texts would widen the match if they were spliced into the SQL text. An empty result
    // shows they are compared only as values.
    QTest::newRow("quote in extension") << with([](FilterCriteria& c) { c.extension = "201\" or \"1\"=\"1"; })
                                        << QString() << QStringList{};
    QTest::newRow("single quote in number")
        << with([](FilterCriteria& c) { c.number = "' OR 1=1 --"; }) << QString() << QStringList{};
    QTest::newRow("crafted number text") << with([](FilterCriteria& c) { c.number = "%\") or (c3 like \"%"; })
                                         << QString() << QStringList{};
    // The user's own extension overrides the typed one: typing 201 as user 202 returns 202's
    // records b and f.
    QTest::newRow("restricted user sees only its extension")
        << with([](FilterCriteria& c) { c.extension = "201"; }) << QString("202") << QStringList{ "b", "f" };
    QTest::newRow("restricted user, crafted number")
        << with([](FilterCriteria& c) { c.number = "%\") or (c3 like \"%"; }) << QString("202") << QStringList{};
    // The user's extension alone limits the result even when no extension is typed.
    QTest::newRow("restricted user, no extension typed") << all << QString("203") << QStringList{ "d" };
    // With every box cleared, no type filter applies and all records in the range come back.
    QTest::newRow("every box off") << with([](FilterCriteria& c) {
        c.incoming = c.outgoing = c.internal = c.messages = c.voice = c.data = false;
    }) << QString() << everyone;
    // Direction boxes all off leave every direction in, so only the data record c is removed by
    // the voice-only setting.
    QTest::newRow("only voice") << with([](FilterCriteria& c) {
        c.incoming = c.outgoing = c.internal = c.messages = c.data = false;
    }) << QString() << QStringList{ "a", "b", "d", "e", "f" };
    // With voice off, only the non-voice record c is left.
    QTest::newRow("only data") << with([](FilterCriteria& c) { c.voice = false; }) << QString() << QStringList{ "c" };
    // Keeping incoming (type 1: a, e, f) and messages (type 0: d) drops b (type 2) and c (type 3).
    QTest::newRow("incoming and messages") << with([](FilterCriteria& c) { c.outgoing = c.internal = false; })
                                           << QString() << QStringList{ "a", "d", "e", "f" };
    // The range covers days with no file at all. They are skipped without a failure, and D0's g
    // and D1's a and b are found.
    QTest::newRow("range with days without files") << with([](FilterCriteria& c) {
        c.from = QDate(2023, 12, 30);
        c.to = QDate(2024, 1, 15);
    }) << QString() << QStringList{ "a", "b", "g" };
}

void TestMultiDayFilter::filter()
{
    QFETCH(FilterCriteria, criteria);
    QFETCH(QString, userExtension);
    QFETCH(QStringList, expected);

    // Hashed before the run so the comparison afterwards shows the filter left the middle day's
    // file untouched.
    const QByteArray before = fileHash(m_store->dayLogFile(iso(D2)));
    MultiDayFilter f(*m_store);
    // Runs synchronously. An empty userExtension means no per-user restriction.
    QVERIFY(f.run(criteria, userExtension));
    QCOMPARE(tempIds(), expected);
    QCOMPARE(f.rowsFound(), qint64(expected.size()));
    QVERIFY(f.failures().isEmpty());
    QVERIFY(EventLog::instance().lines().isEmpty());
    // Read-only: the day files stay as they were, and no connection stays behind.
    QCOMPARE(fileHash(m_store->dayLogFile(iso(D2))), before);
    // Checks that the filter removed its report connection after the run.
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(RecordStore::ReportConnection)));
}

void TestMultiDayFilter::unreadableDays_data()
{
    QTest::addColumn<QByteArray>("content"); // what the file of the middle day holds; empty: no table
    QTest::addColumn<bool>("reported");

    // A valid database that lacks the day table counts as an empty day and is not reported. The
    // two unreadable files are each reported once.
    QTest::newRow("missing table") << QByteArray() << false;
    QTest::newRow("not a database") << QByteArray("this is not a database file at all") << true;
    // A valid 16-byte header followed by 4080 filler bytes, making a 4096-byte file whose body
    // cannot be read.
    QTest::newRow("header, then garbage") << (QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xA5')) << true;
}

void TestMultiDayFilter::unreadableDays()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, reported);

    const QString file = m_store->dayLogFile(iso(D2));
    // The file written by init is removed first, so the day holds only the content under test.
    QVERIFY(QFile::remove(file));
    if (content.isEmpty()) {
        // A database file of the day without its table.
        QString error;
        // Built through a separate connection named "make", which is closed before the filter
        // opens the file.
        QVERIFY(Database::open("make", file, Database::OpenMode::CreateIfMissing, &error).isOpen());
        QSqlQuery(QSqlDatabase::database("make")).exec("CREATE TABLE other (x)");
        Database::close("make");
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QByteArray before = fileHash(file);

    FilterCriteria c;
    c.from = D1;
    c.to = D3;
    MultiDayFilter f(*m_store);
    QVERIFY(f.run(c));
    // The other days are read all the same.
    QCOMPARE(tempIds(), (QStringList{ "a", "b", "e", "f" }));
    QCOMPARE(f.failures().size(), reported ? 1 : 0);
    QCOMPARE(EventLog::instance().lines().size(), reported ? 1 : 0);
    if (reported) {
        // The failure text starts with the table name of the unreadable day, so a report says
        // which day was lost.
        QVERIFY(f.failures().first().startsWith("Rec_20240116: "));
        QVERIFY(EventLog::instance().lines().first().contains("Rec_20240116"));
    }
    QCOMPARE(fileHash(file), before); // never repaired or re-created over
}

void TestMultiDayFilter::newFilterReplacesTheOld()
{
    FilterCriteria c;
    c.from = D1;
    c.to = D3;
    MultiDayFilter f(*m_store);
    QVERIFY(f.run(c));
    // The first run fills all six rows. Each later run must clear them rather than add to them.
    QCOMPARE(tempIds().size(), 6);
    c.extension = "203";
    QVERIFY(f.run(c));
    QCOMPARE(tempIds(), QStringList{ "d" });
    // A range past every record, which checks the case where the new result is empty.
    c.from = D3.addDays(1);
    c.to = D3.addDays(5);
    QVERIFY(f.run(c));
    QVERIFY(tempIds().isEmpty());
    QVERIFY(RecordStore::tempTable().exists()); // an empty result is an empty table
}

// The day files the intake keeps open are read with every committed row, and the
// kept connections go on writing after the filter attached and detached them.
void TestMultiDayFilter::keptDayFilesStayWritable()
{
    // The intake keeps day files open after appendDayRecord, so the filter has to read files that
    // other connections still hold.
    const int kept = m_store->dayFiles().openCount();
    QVERIFY(kept > 0);
    FilterCriteria c;
    c.from = D1;
    c.to = D3;
    MultiDayFilter f(*m_store);
    QVERIFY(f.run(c));
    QCOMPARE(tempIds().size(), 6);
    // Written through a kept connection after the filter has used that file, proving the
    // connection still writes.
    addRecord("h", iso(D2), "12:00:00", "204", "0722", "005", "1", true);
    QCOMPARE(m_store->dayFiles().openCount(), kept);
    QVERIFY(f.run(c));
    QCOMPARE(tempIds(), (QStringList{ "a", "b", "c", "d", "e", "f", "h" }));
    // With every kept file closed, the filter opens the day files itself and still finds all seven
    // rows.
    QVERIFY(m_store->dayFiles().closeAll());
    QVERIFY(f.run(c));
    QCOMPARE(tempIds().size(), 7);
    QVERIFY(EventLog::instance().lines().isEmpty());
}

void TestMultiDayFilter::programFolderNames_data()
{
    QTest::addColumn<QString>("name");
    // Names with a space, '#', '?', '%' and non-ASCII letters, so the folder path must be passed
    // through as it stands.
    QTest::newRow("space") << "Orvendal server";
    QTest::newRow("hash") << "calls#2";
    QTest::newRow("question mark") << "why?mode=rw";
    QTest::newRow("percent") << "100%41";
    QTest::newRow("non-ASCII") << "înregistrări";
}

// Whatever characters the program folder holds, the day files are found, and read only.
void TestMultiDayFilter::programFolderNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(name);
    QVERIFY(QDir().mkpath(folder));
    RecordStore store(AppPaths::fromProgramFolder(folder));
    CallRecord r;
    r.C1 = iso(D1);
    r.C2 = "10:00:00";
    r.C3 = "201";
    r.C10 = "1";
    r.C11 = true;
    r.CNP = "x1";
    store.appendDayRecord(r);
    // Closes the kept connection so the filter reaches the file only by its path.
    QVERIFY(store.dayFiles().closeAll());
    const QByteArray before = fileHash(store.dayLogFile(iso(D1)));
    FilterCriteria c;
    c.from = D1;
    c.to = D1;
    MultiDayFilter f(store);
    QVERIFY(f.run(c));
    QCOMPARE(f.failures(), QStringList());
    QCOMPARE(tempIds(), QStringList{ "x1" });
    QCOMPARE(fileHash(store.dayLogFile(iso(D1))), before);
    // Nothing was made beside the program folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{ name });
}

void TestMultiDayFilter::slicedRunReportsProgress()
{
    FilterCriteria c;
    // Forty days before D0 through D3 is 44 days (41 up to D0, plus D1 to D3), and the last
    // progress signal reports 44 of 44.
    c.from = D0.addDays(-40);
    c.to = D3;
    MultiDayFilter f(*m_store);
    QSignalSpy progress(&f, &MultiDayFilter::progress);
    QSignalSpy finished(&f, &MultiDayFilter::finished);
    // start returns at once and works in slices, so the test waits on finished instead of on a
    // return value.
    f.start(c, QString(), 1);
    QVERIFY(f.isRunning());
    // Waits up to five seconds for the sliced run to reach its end.
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!f.isRunning());
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.last().at(0).toInt(), 44);
    QCOMPARE(progress.last().at(1).toInt(), 44);
    QCOMPARE(tempIds(), (QStringList{ "a", "b", "c", "d", "e", "f", "g" }));

    // A cancelled run ends with finished(false) and reads no further day.
    f.start(c, QString(), 1);
    // finished(false) is already recorded when cancel returns, as the count of 2 on the next check
    // shows.
    f.cancel();
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.last().first().toBool(), false);
    // Lets the event loop run, so a slice still pending would show up as a third finished signal
    // or a nonzero daysDone.
    QTest::qWait(20);
    QCOMPARE(finished.size(), 2);
    QCOMPARE(f.daysDone(), 0);
    QVERIFY(f.wasCancelled());
}

void TestMultiDayFilter::criteriaDefaults()
{
    // Defaults cover one whole day, 00:00:00 through 23:59:59, with every box on and no typed
    // text.
    const FilterCriteria c = FilterCriteria::defaults(D2);
    QCOMPARE(c.from, D2);
    QCOMPARE(c.to, D2);
    QCOMPARE(c.startTime, QTime(0, 0, 0));
    QCOMPARE(c.endTime, QTime(23, 59, 59));
    QVERIFY(c.incoming && c.outgoing && c.internal && c.messages && c.voice && c.data);
    QVERIFY(c.extension.isEmpty() && c.number.isEmpty() && c.trunk.isEmpty());
    // Every typed text is bound, never written into the statement.
    FilterCriteria hostile = c;
    hostile.extension = "\"x";
    hostile.number = "'y";
    hostile.trunk = "z";
    // Takes the criteria, the day's table name and the user's extension, and returns the SQL text
    // together with the values bound to it.
    const FilterStatement st = MultiDayFilter::statement(hostile, "Rec_20240116", "w");
    // None of the typed texts may appear in the SQL. The table name "Rec_20240116" contains
    // neither x nor z, so the check holds.
    QVERIFY(!st.sql.contains("x") && !st.sql.contains("'y") && !st.sql.contains("z"));
    // The user's extension "w" is bound as a value as well.
    QVERIFY(st.values.contains(QVariant("w")) && !st.values.contains(QVariant("\"x")));
    // Each '?' placeholder needs exactly one bound value.
    QCOMPARE(st.sql.count('?'), st.values.size());
}

QTEST_GUILESS_MAIN(TestMultiDayFilter)
#include "tst_multidayfilter.moc"
