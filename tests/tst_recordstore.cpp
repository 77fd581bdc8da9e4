/*
 * Tests RecordStore directly on the files it manages, with real SQLite files in a temporary
 * program folder. The cases cover the Year/month/Day/VMBox path and file names, the day call log
 * and day audio databases, the Records table with its trim (PackTable, packDue, recordCount), the
 * Mailbox table and its counters, and how failing or corrupt databases are reported. init builds a
 * fresh folder before each test, opens the main connection on its existing database and ensures
 * Records, then clears the event log. cleanup releases the store and the handle before closing the
 * connection and deleting the folder. Most checks rest on two witnesses: treeListing proves that
 * nothing was created or removed on disk, and logLines shows what was logged.
 */
#include "Clock.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "RecordStore.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <memory>
#include <sndfile.h>

// The record databases on a temporary program folder with real SQLite files.
class TestRecordStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void monthFolders();
    void paths_data();
    void paths();
    void dayFileNames();

    void dayWriterCreatesFolderFileAndTable();
    void readersOfMissingDayCreateNothing();
    void callRecordRoundTrip();
    void olderDayFileGainsIndexes_data();
    void olderDayFileGainsIndexes();

    void audioRoundTrip();
    void audioWithoutContent();
    void getFileFindsNothing_data();
    void getFileFindsNothing();
    void unsafeNamesWriteNothing_data();
    void unsafeNamesWriteNothing();

    void packThreshold_data();
    void packThreshold();
    void packTable_data();
    void packTable();
    void packTableWorksOffALargeTable();
    void recordCountFollowsEveryWriter();

    void mailboxTableCreatedWhenMissing();
    void isFull_data();
    void isFull();
    void countMessage();
    void fullMailboxesAtStart();

    void failingWriteLeavesNoRow_data();
    void failingWriteLeavesNoRow();
    void garbageDayFileIsLeftAlone_data();
    void garbageDayFileIsLeftAlone();

    void memoryTempTable();

private:
    CallRecord sampleRecord(const QString& date, const QString& cnp) const;
    QStringList treeListing() const;
    QStringList logLines() const;
    void fillRecords(const QList<int>& cnpOrder);
    QString writeWav(const QString& name, double seconds) const;

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
    // The main connection's handle; cleanup drops it before Database::close so no copy still
    // refers to the connection when it is removed.
    QSqlDatabase m_main;
};

// SHA-256 of a file's content, empty when the file cannot be opened, so two unreadable files
// compare equal.
static QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

void TestRecordStore::initTestCase() { EventLog::instance().setEcho(false); }

void TestRecordStore::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    // TempPath is made up front, as get_file writes its copies there.
    QVERIFY(QDir().mkpath(m_folder->paths().TempPath));
    QString error;
    // OpenExisting: the temporary folder already holds the main database, and if it did not, the
    // test would fail here instead of creating one.
    m_main = Database::open(QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(),
        Database::OpenMode::OpenExisting, &error);
    QVERIFY2(m_main.isOpen(), qPrintable(error));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    m_store->ensureRecordsTable();
    // Cleared last, so lines logged during setup never count in a test's log checks.
    EventLog::instance().clear();
}

void TestRecordStore::cleanup()
{
    // The store goes first and m_main is emptied before the close; the folder is deleted only
    // after every connection on it is gone.
    m_store.reset();
    m_main = QSqlDatabase();
    Database::close(QString::fromLatin1(Database::MainConnection));
    m_folder.reset();
}

CallRecord TestRecordStore::sampleRecord(const QString& date, const QString& cnp) const
{
    // Every field is filled, with a non-ASCII character in C8, so a round trip shows any field
    // lost or altered in storage.
    CallRecord r;
    r.C1 = date;
    r.C2 = QStringLiteral("10:00:05");
    r.C3 = QStringLiteral("201 (305)");
    r.C4 = QStringLiteral("0721000111");
    r.C5 = QStringLiteral("5");
    r.C6 = QStringLiteral("00:03:50");
    r.C7 = QStringLiteral("00:04:00");
    r.C8 = QStringLiteral("* Apel primit ţ");
    r.C9 = QStringLiteral("2017100310000512345678");
    r.C10 = QStringLiteral("1");
    r.C11 = true;
    r.C12 = QStringLiteral(".wav");
    r.CNP = cnp;
    return r;
}

QStringList TestRecordStore::treeListing() const
{
    QStringList out;
    // Hidden entries and every level below the folder, sorted, so two listings are equal only when
    // nothing was added or removed.
    QDirIterator it(
        m_folder->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    out.sort();
    return out;
}

QStringList TestRecordStore::logLines() const
{
    QStringList lines = EventLog::instance().lines();
    for (QString& l : lines) {
        // Keeps only the text after the first "] = " marker, dropping the prefix before it.
        l = l.mid(l.indexOf(QLatin1String("] = ")) + 4);
    }
    return lines;
}

QString TestRecordStore::writeWav(const QString& name, double seconds) const
{
    const QString path = m_folder->path() + QLatin1Char('/') + name;
    // Empty path when the WAV cannot be written.
    if (!TestSupport::writeWav(path, seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
        return QString();
    }
    return path;
}

// ---------------------------------------------------------------- paths

void TestRecordStore::monthFolders()
{
    // Month folder names as the store spells them, each also checked to be at most ten characters.
    const QStringList expected = {
        QStringLiteral("January"),
        QStringLiteral("February"),
        QStringLiteral("March"),
        QStringLiteral("April"),
        QStringLiteral("May"),
        QStringLiteral("June"),
        QStringLiteral("July"),
        QStringLiteral("August"),
        QStringLiteral("September"),
        QStringLiteral("Octomber"),
        QStringLiteral("Noiember"),
        QStringLiteral("December"),
    };
    for (int m = 1; m <= 12; ++m) {
        QCOMPARE(RecordStore::monthFolderName(m), expected.at(m - 1));
        QVERIFY(RecordStore::monthFolderName(m).size() <= 10);
    }
    // Months outside 1 to 12, down to the smallest int, give an empty name.
    QVERIFY(RecordStore::monthFolderName(0).isEmpty());
    QVERIFY(RecordStore::monthFolderName(13).isEmpty());
    QVERIFY(RecordStore::monthFolderName(-2147483647 - 1).isEmpty());
    // calcluna gives the year and month part with a trailing slash; an invalid month gives an
    // empty string.
    QCOMPARE(RecordStore::calcluna(QStringLiteral("2017-10-03")), QStringLiteral("Year_2017/Octomber/"));
    QVERIFY(RecordStore::calcluna(QStringLiteral("2017-13-03")).isEmpty());
}

void TestRecordStore::paths_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("dayFolder"); // relative to Records/, "-" for an empty path
    QTest::addColumn<QString>("boxFolder");

    QTest::newRow("October") << "2017-10-03"
                             << "305"
                             << "Year_2017/Octomber/Day_03/"
                             << "Year_2017/Octomber/Day_03/VMBox_305/";
    QTest::newRow("November") << "2017-11-30"
                              << "305"
                              << "Year_2017/Noiember/Day_30/"
                              << "Year_2017/Noiember/Day_30/VMBox_305/";
    // In a mailbox text with brackets only the part inside them names the box folder: blanks
    // around it are trimmed and a closing bracket is not required.
    QTest::newRow("transferred call") << "2017-11-30"
                                      << "201 (305)"
                                      << "Year_2017/Noiember/Day_30/"
                                      << "Year_2017/Noiember/Day_30/VMBox_305/";
    QTest::newRow("blanks inside the brackets") << "2024-01-09"
                                                << "201 ( 305 )"
                                                << "Year_2024/January/Day_09/"
                                                << "Year_2024/January/Day_09/VMBox_305/";
    QTest::newRow("no closing bracket") << "2024-12-31"
                                        << "201 (305"
                                        << "Year_2024/December/Day_31/"
                                        << "Year_2024/December/Day_31/VMBox_305/";
    // Dates that break the four-digit, two-digit, two-digit form, or carry month 00 or 13, give
    // empty paths for both folders.
    QTest::newRow("month 00") << "2017-00-03"
                              << "305"
                              << "-"
                              << "-";
    QTest::newRow("month 13") << "2017-13-03"
                              << "305"
                              << "-"
                              << "-";
    QTest::newRow("month not a number") << "2017-1x-03"
                                        << "305"
                                        << "-"
                                        << "-";
    QTest::newRow("empty date") << ""
                                << "305"
                                << "-"
                                << "-";
    QTest::newRow("short date") << "2017-10"
                                << "305"
                                << "-"
                                << "-";
    QTest::newRow("separator in the year") << "20/7-10-03"
                                           << "305"
                                           << "-"
                                           << "-";
    QTest::newRow("dots in the day") << "2017-10-.."
                                     << "305"
                                     << "-"
                                     << "-";
    QTest::newRow("trailing line break") << "2017-10-03\n"
                                         << "305"
                                         << "-"
                                         << "-";
    // A mailbox with a separator or dots keeps the day folder but yields no box folder, so nothing
    // can be written outside the day.
    QTest::newRow("mailbox climbs up") << "2017-10-03"
                                       << "../../Data"
                                       << "Year_2017/Octomber/Day_03/"
                                       << "-";
    QTest::newRow("mailbox with a separator") << "2017-10-03"
                                              << "30/5"
                                              << "Year_2017/Octomber/Day_03/"
                                              << "-";
    QTest::newRow("mailbox with a backslash") << "2017-10-03"
                                              << "30\\5"
                                              << "Year_2017/Octomber/Day_03/"
                                              << "-";
    QTest::newRow("dots inside the brackets") << "2017-10-03"
                                              << "201 (..)"
                                              << "Year_2017/Octomber/Day_03/"
                                              << "-";
    // Text before the bracket is ignored, even text that would be refused on its own.
    QTest::newRow("unsafe text before the bracket") << "2017-10-03"
                                                    << "../x (305)"
                                                    << "Year_2017/Octomber/Day_03/"
                                                    << "Year_2017/Octomber/Day_03/VMBox_305/";
}

void TestRecordStore::paths()
{
    QFETCH(QString, date);
    QFETCH(QString, mailbox);
    QFETCH(QString, dayFolder);
    QFETCH(QString, boxFolder);
    const QString root = m_folder->paths().RecordsPath;
    // Maps the "-" marker to an empty path and anything else to a path under Records/.
    auto expected = [&](const QString& rel) { return rel == QLatin1String("-") ? QString() : root + rel; };

    QCOMPARE(m_store->dirrecord(date), expected(dayFolder));
    QCOMPARE(m_store->dirrecordfile(date, mailbox), expected(boxFolder));
    if (boxFolder == QLatin1String("-")) {
        // Without a box folder there is no audio file name either.
        QVERIFY(m_store->dayAudioFile(date, mailbox).isEmpty());
    }
    // Path functions never touch the disk.
    QVERIFY(!QFileInfo::exists(root));
}

void TestRecordStore::dayFileNames()
{
    const QString root = m_folder->paths().RecordsPath;
    // The day log sits in the day folder as Rec_ plus the date digits with .dbe; the audio file
    // sits one level lower, in the box folder, as Msg_ plus the date digits.
    QCOMPARE(m_store->dayLogFile(QStringLiteral("2017-03-07")),
        root + QStringLiteral("Year_2017/March/Day_07/Rec_20170307.dbe"));
    QCOMPARE(RecordStore::dayLogTable(QStringLiteral("2017-03-07")), QStringLiteral("Rec_20170307"));
    QCOMPARE(m_store->dayAudioFile(QStringLiteral("2017-11-30"), QStringLiteral("305")),
        root + QStringLiteral("Year_2017/Noiember/Day_30/VMBox_305/Msg_20171130.dbe"));
    QCOMPARE(RecordStore::dayAudioTable(QStringLiteral("2017-11-30")), QStringLiteral("Msg_20171130"));
    // Table names are refused for an invalid month just as folders are.
    QVERIFY(RecordStore::dayLogTable(QStringLiteral("2017-13-07")).isEmpty());
}

// ---------------------------------------------------------------- day call logs

void TestRecordStore::dayWriterCreatesFolderFileAndTable()
{
    const CallRecord first = sampleRecord(QStringLiteral("2017-10-03"), QStringLiteral("2017100310000500012345678"));
    // The second row differs in CNP, has C11 false and an empty C9, so those values round-trip
    // too.
    CallRecord second = first;
    second.CNP = QStringLiteral("2017100310000600012345678");
    second.C11 = false;
    second.C9.clear();

    // Records/ does not exist yet: the first day write makes the whole folder chain, the file and
    // the table.
    QVERIFY(!QFileInfo::exists(m_folder->paths().RecordsPath));
    m_store->appendDayRecord(first);
    const QString file = m_store->dayLogFile(first.C1);
    QVERIFY(QFileInfo(file).isFile());
    m_store->appendDayRecord(second);

    DayDatabase day = m_store->openDayLog(first.C1, RecordStore::Access::Search);
    QVERIFY(day.isOpen());
    QCOMPARE(day.connectionName(), QStringLiteral("VMRavikLog3"));
    QCOMPARE(day.table(), QStringLiteral("Rec_20171003"));
    QVERIFY(day.hasTable());
    const QList<CallRecord> rows = day.callRecords().all();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), first);
    QCOMPARE(rows.at(1), second);
    {
        QSqlQuery q(day.database());
        // The bool C11 is stored as an SQLite integer, 1 for true, and C1 as text.
        QVERIFY(q.exec(QStringLiteral("SELECT typeof(C1), typeof(C11), C11 FROM Rec_20171003 ORDER BY rowid")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("text"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("integer"));
        QCOMPARE(q.value(2).toInt(), 1);
        QVERIFY(q.exec(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='Rec_20171003'")));
        QVERIFY(q.next());
        // A day table created now carries four indexes.
        QCOMPARE(q.value(0).toInt(), 4);
    }
    // Closing the DayDatabase removes its connection, and the writes left no VMRavikLog1
    // connection behind.
    day.close();
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("VMRavikLog3")));
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("VMRavikLog1")));
}

void TestRecordStore::olderDayFileGainsIndexes_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<bool>("gains");
    // Write and Update opens add the index that is not there yet; Search and Report opens leave
    // the file as it is.
    QTest::newRow("write") << int(RecordStore::Access::Write) << true;
    QTest::newRow("update") << int(RecordStore::Access::Update) << true;
    QTest::newRow("search") << int(RecordStore::Access::Search) << false;
    QTest::newRow("report") << int(RecordStore::Access::Report) << false;
}

// A day file written before the mailbox-type-time index existed: the writer's
// connection adds it (once), readers leave the file alone, and the rows stay
// as they were. With it the search for a call's untied recordings reads only
// those, not every call of the mailbox in the window.
void TestRecordStore::olderDayFileGainsIndexes()
{
    QFETCH(int, access);
    QFETCH(bool, gains);
    const QString date = QStringLiteral("2017-10-03");
    const QString file = m_store->dayLogFile(date);
    QVERIFY(QDir().mkpath(m_store->dirrecord(date)));
    const QList<CallRecord> rows = { sampleRecord(date, QStringLiteral("2017100310000500012345678")),
        sampleRecord(date, QStringLiteral("2017100310000600012345678")) };
    const QString older = QStringLiteral("older");
    // The query whose plan is examined, bound to mailbox 305 and a window from 09:58:00 to
    // 10:03:00.
    const QString search = QStringLiteral("SELECT rowid, * FROM Rec_20171003 WHERE C3=? AND C2>=? AND C2<=? "
                                          "AND C10='0' ORDER BY rowid");
    // The plan of the search (its details) and the indexes of the file.
    const auto inspect = [&](QString* plan, QStringList* indexes) {
        QSqlDatabase db = Database::open(older, file, Database::OpenMode::OpenExisting);
        {
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + search));
            for (const char* value : { "305", "09:58:00", "10:03:00" }) {
                q.addBindValue(QString::fromLatin1(value));
            }
            QVERIFY(q.exec());
            while (q.next()) {
                *plan += q.value(3).toString() + QLatin1Char('\n');
            }
            // One entry per index: its columns joined by commas, for example C3,C2.
            QVERIFY(q.exec(QStringLiteral("SELECT il.name, group_concat(ii.name, ',') FROM "
                                          "pragma_index_list('Rec_20171003') il, pragma_index_info(il.name) ii "
                                          "GROUP BY il.name")));
            while (q.next()) {
                *indexes << q.value(1).toString();
            }
        }
        // The handle is dropped before the close so the connection can be removed.
        db = QSqlDatabase();
        Database::close(older);
    };
    {
        QSqlDatabase db = Database::open(older, file, Database::OpenMode::CreateIfMissing);
        {
            QSqlQuery q(db);
            // The older layout: the same columns with only three indexes, named Rec_20171003_C3C2,
            // Rec_20171003_C9 and Rec_20171003_C4C5C2.
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE Rec_20171003 (%1)").arg(CallRecordTable::columnDefinitions())));
            for (const QString& cols :
                { QStringLiteral("C3, C2"), QStringLiteral("C9"), QStringLiteral("C4, C5, C2") }) {
                QVERIFY(q.exec(QStringLiteral("CREATE INDEX \"Rec_20171003_%1\" ON Rec_20171003 (%2)")
                                   .arg(QString(cols).remove(QLatin1Char(',')).remove(QLatin1Char(' ')), cols)));
            }
        }
        for (const CallRecord& r : rows) {
            CallRecordTable(older, QStringLiteral("Rec_20171003"), CallRecordTable::Kind::Day).append(r);
        }
        db = QSqlDatabase();
        Database::close(older);
    }
    QString planBefore;
    QStringList indexesBefore;
    inspect(&planBefore, &indexesBefore);
    // Before the upgrade no plan step uses C10.
    QVERIFY2(!planBefore.contains(QLatin1String("C10=?")), qPrintable(planBefore));

    // Opened twice, so the index must be added once and the second open must neither fail nor add
    // another.
    for (int i = 0; i < 2; ++i) {
        DayDatabase day = m_store->openDayLog(date, RecordStore::Access(access));
        QVERIFY(day.isOpen());
        QVERIFY(day.hasTable());
        QCOMPARE(day.callRecords().all(), rows);
    }
    // closeAll releases the store's day connections so inspect can open the file on its own.
    m_store->dayFiles().closeAll();

    QString plan;
    QStringList indexes;
    inspect(&plan, &indexes);
    QCOMPARE(indexes.contains(QLatin1String("C3,C10,C2")), gains);
    QCOMPARE(plan.contains(QLatin1String("(C3=? AND C10=? AND C2>? AND C2<?)")), gains);
    // Exactly one index more after a writer's opens, none after a reader's.
    QCOMPARE(indexes.size(), indexesBefore.size() + (gains ? 1 : 0));
    QVERIFY(logLines().isEmpty());
}

void TestRecordStore::readersOfMissingDayCreateNothing()
{
    const QStringList before = treeListing();
    // Each reading access on a day that has no file.
    for (auto access : { RecordStore::Access::Update, RecordStore::Access::Search, RecordStore::Access::Report }) {
        DayDatabase day = m_store->openDayLog(QStringLiteral("2017-10-03"), access);
        QVERIFY(!day.isOpen());
    }
    QCOMPARE(treeListing(), before);
    QVERIFY(logLines().isEmpty());
}

void TestRecordStore::callRecordRoundTrip()
{
    const CallRecordTable records = m_store->records();
    CallRecord rec = sampleRecord(QStringLiteral("2017-10-03"), QStringLiteral("2017100310000500012345678"));
    // append returns the new row's id, kept so that update finds that row.
    rec.rowId = records.append(rec);
    QCOMPARE(records.count(), 1);

    // findFirst by column name returns the first match together with its rowId.
    const auto found = records.findFirst(QStringLiteral("C9"), rec.C9);
    QVERIFY(found);
    QCOMPARE(*found, rec);
    QCOMPARE(found->rowId, rec.rowId);

    CallRecord changed = *found;
    changed.C3 = QStringLiteral("305");
    changed.C6 = QStringLiteral(">>:>>:>>");
    records.update(changed);
    QCOMPARE(records.all(), QList<CallRecord>{ changed });
    // An unmatched value gives an empty result.
    QVERIFY(!records.findFirst(QStringLiteral("CNP"), QStringLiteral("nope")));
    QCOMPARE(CallRecord::displayLabel(QStringLiteral("C4")), QStringLiteral("Numar format / CLIP"));

    // A row that is gone cannot be updated silently.
    QSqlQuery(m_main).exec(QStringLiteral("DELETE FROM Records"));
    QVERIFY_THROWS_EXCEPTION(DbError, records.update(changed));
    // A column name from outside never reaches SQL.
    QVERIFY_THROWS_EXCEPTION(DbError, records.findFirst(QStringLiteral("C1; DROP TABLE Records"), QString()));
    QVERIFY(Database::tableExists(m_main, QStringLiteral("Records")));
}

// ---------------------------------------------------------------- audio

void TestRecordStore::audioRoundTrip()
{
    // The clock is frozen so the two copies below are requested at one moment.
    FakeClock clock;
    ScopedClock scoped(&clock);
    const QString wav = writeWav(QStringLiteral("in.wav"), 3.0);
    QVERIFY(!wav.isEmpty());
    const QString id = QStringLiteral("2017113010000012345678");

    // appendAudio creates the box folder, the Msg_ file and its table on first use.
    QVERIFY(m_store->appendAudio(QStringLiteral("2017-11-30"), QStringLiteral("305"), id, wav));
    const QString file
        = m_folder->paths().RecordsPath + QStringLiteral("Year_2017/Noiember/Day_30/VMBox_305/Msg_20171130.dbe");
    QVERIFY(QFileInfo(file).isFile());
    {
        QString error;
        // Opened by path and table name apart from the store, to show the table is really there.
        DayDatabase day
            = DayDatabase::open(QStringLiteral("check"), file, QStringLiteral("Msg_20171130"), false, &error);
        QVERIFY2(day.hasTable(), qPrintable(error));
    }

    // The mailbox text of a transferred call names the audio's mailbox in brackets.
    const QString first = m_store->get_file(id, QStringLiteral("201 (305)"), QStringLiteral(".wav"));
    // Copies go to TempPath with a Temp_ prefix and the requested extension.
    QVERIFY(first.startsWith(m_folder->paths().TempPath + QStringLiteral("Temp_")));
    QVERIFY(first.endsWith(QStringLiteral(".wav")));
    QCOMPARE(fileHash(first), fileHash(wav));

    // Same tick: the second copy gets a name of its own, the first stays intact.
    const QString second = m_store->get_file(id, QStringLiteral("305"), QStringLiteral(".wav"));
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(fileHash(second), fileHash(wav));
    QCOMPARE(fileHash(first), fileHash(wav));

    // save_file overwrites an existing target.
    const QString target = m_folder->path() + QStringLiteral("/saved");
    {
        QFile old(target + QStringLiteral(".wav"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Old content in the target, so equal hashes afterwards show none of it is left.
        old.write("old content that is longer than nothing");
    }
    // save_file takes the target without extension and adds the given one.
    QVERIFY(m_store->save_file(id, QStringLiteral("305"), QStringLiteral(".wav"), target));
    QCOMPARE(fileHash(target + QStringLiteral(".wav")), fileHash(wav));
    QVERIFY(logLines().isEmpty());
    // No store connection stays open after these calls.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("VMRavikLog1")));
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("VMRavikLog2")));
}

void TestRecordStore::audioWithoutContent()
{
    const QString id = QStringLiteral("2017113010000012345678");
    // A missing source file stores the row without content; an empty one stores an empty file.
    QVERIFY(!m_store->appendAudio(
        QStringLiteral("2017-11-30"), QStringLiteral("305"), id, m_folder->path() + QStringLiteral("/missing.wav")));
    const QStringList before = treeListing();
    // With nothing to copy get_file gives an empty path and leaves the tree as it was.
    QVERIFY(m_store->get_file(id, QStringLiteral("305"), QStringLiteral(".wav")).isEmpty());
    QCOMPARE(treeListing(), before);

    const QString empty = m_folder->path() + QStringLiteral("/empty.gsm");
    // A zero-byte .gsm file as source.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString id2 = QStringLiteral("2017113010000112345678");
    QVERIFY(m_store->appendAudio(QStringLiteral("2017-11-30"), QStringLiteral("305"), id2, empty));
    const QString copy = m_store->get_file(id2, QStringLiteral("305"), QStringLiteral(".gsm"));
    QVERIFY(!copy.isEmpty());
    QCOMPARE(QFileInfo(copy).size(), 0);
}

void TestRecordStore::getFileFindsNothing_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("ext");
    // logged marks the inputs that are refused; plain misses log nothing.
    QTest::addColumn<bool>("logged");
    QTest::newRow("empty recording id") << ""
                                        << "305"
                                        << ".wav" << false;
    // The id's leading digits give the day, and November 31 has no audio file.
    QTest::newRow("day without audio file") << "2017113110000012345678"
                                            << "305"
                                            << ".wav" << false;
    QTest::newRow("mailbox without audio file") << "2017113010000012345678"
                                                << "306"
                                                << ".wav" << false;
    QTest::newRow("no such row") << "2017113010000099999999"
                                 << "305"
                                 << ".wav" << false;
    // Month 13 in the id matches no valid day.
    QTest::newRow("month 13 in the id") << "2017133010000012345678"
                                        << "305"
                                        << ".wav" << false;
    QTest::newRow("separator in the id") << "20171130/../../12345678"
                                         << "305"
                                         << ".wav" << true;
    QTest::newRow("line break after the id") << "2017113010000012345678\n"
                                             << "305"
                                             << ".wav" << true;
    QTest::newRow("mailbox climbs up") << "2017113010000012345678"
                                       << "../305"
                                       << ".wav" << true;
    QTest::newRow("bad extension") << "2017113010000012345678"
                                   << "305"
                                   << "/../../x" << true;
}

void TestRecordStore::getFileFindsNothing()
{
    QFETCH(QString, id);
    QFETCH(QString, mailbox);
    QFETCH(QString, ext);
    QFETCH(bool, logged);
    const QString wav = writeWav(QStringLiteral("in.wav"), 0.5);
    // One audio row, for this id on 2017-11-30 in mailbox 305: the only possible hit.
    QVERIFY(m_store->appendAudio(
        QStringLiteral("2017-11-30"), QStringLiteral("305"), QStringLiteral("2017113010000012345678"), wav));
    EventLog::instance().clear();
    const QStringList before = treeListing();

    QVERIFY(m_store->get_file(id, mailbox, ext).isEmpty());
    QVERIFY(!m_store->save_file(id, mailbox, ext, m_folder->path() + QStringLiteral("/out")));
    QCOMPARE(treeListing(), before);
    // A refused input logs two lines across the two calls; a miss logs none.
    QCOMPARE(logLines().size(), logged ? 2 : 0);
}

void TestRecordStore::unsafeNamesWriteNothing_data()
{
    QTest::addColumn<QString>("ext");
    // The extensions accepted here are a dot followed by up to ten plain letters; each row breaks
    // that form in one way.
    QTest::newRow("no dot") << "wav";
    QTest::newRow("dot only") << ".";
    QTest::newRow("eleven letters") << ".abcdefghijk";
    QTest::newRow("separator") << ".wav/../../x";
    QTest::newRow("two dots") << "..wav";
    QTest::newRow("blank") << ".w v";
    QTest::newRow("non-ASCII letter") << QStringLiteral(".w\u00e4v");
    QTest::newRow("line break") << ".wav\n";
}

void TestRecordStore::unsafeNamesWriteNothing()
{
    QFETCH(QString, ext);
    const QString id = QStringLiteral("2017113010000012345678");
    QVERIFY(m_store->appendAudio(
        QStringLiteral("2017-11-30"), QStringLiteral("305"), id, writeWav(QStringLiteral("in.wav"), 0.5)));
    // Ten letters is still accepted; the file it writes is made before the listing so it belongs
    // to before.
    QVERIFY(m_store->save_file(
        id, QStringLiteral("305"), QStringLiteral(".abcdefghij"), m_folder->path() + QStringLiteral("/ok")));
    const QStringList before = treeListing();

    // Both calls refuse the extension and write nothing.
    QVERIFY(!m_store->save_file(id, QStringLiteral("305"), ext, m_folder->path() + QStringLiteral("/out")));
    QVERIFY(m_store->get_file(id, QStringLiteral("305"), ext).isEmpty());
    QCOMPARE(treeListing(), before);
}

// ---------------------------------------------------------------- PackTable

void TestRecordStore::packThreshold_data()
{
    QTest::addColumn<int>("monitorRows");
    QTest::addColumn<qint64>("threshold");
    // The values match 1.5 times the rows with halves going to the even neighbour: 101 gives
    // 151.5, hence 152; 103 gives 154.5, hence 154; 3 gives 4.5, hence 4.
    QTest::newRow("100") << 100 << qint64(150);
    QTest::newRow("101") << 101 << qint64(152);
    QTest::newRow("103") << 103 << qint64(154);
    QTest::newRow("1") << 1 << qint64(2);
    QTest::newRow("3") << 3 << qint64(4);
}

void TestRecordStore::packThreshold()
{
    QFETCH(int, monitorRows);
    QFETCH(qint64, threshold);
    QCOMPARE(RecordStore::packThreshold(monitorRows), threshold);
}

// Inserts one row per entry with CNP = that number (25 digits), in the given order.
void TestRecordStore::fillRecords(const QList<int>& cnpOrder)
{
    const QString op = QStringLiteral("fill");
    // All inserts run in one DbWrite transaction; each CNP is a 16-digit prefix plus n as nine
    // digits, 25 in all, so CNP order is numeric order.
    DbWrite::run(m_main, op, [&]() {
        QSqlQuery q(m_main);
        DbWrite::prepare(q, QStringLiteral("INSERT INTO Records (C1, C3, CNP) VALUES ('2017-10-03', '305', ?)"), op);
        for (int n : cnpOrder) {
            q.addBindValue(QStringLiteral("2017100310000500%1").arg(n, 9, 10, QLatin1Char('0')));
            DbWrite::exec(q, op);
        }
    });
}

void TestRecordStore::packTable_data()
{
    QTest::addColumn<int>("monitorRows");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("deleted");
    QTest::newRow("149 rows, below the threshold") << 100 << 149 << 0;
    // PackTable trims at the threshold itself: 150 rows against 100 lose 50, down to 100.
    QTest::newRow("150 rows, at the threshold") << 100 << 150 << 50;
    QTest::newRow("151 rows") << 100 << 151 << 51;
    // With 101 the threshold is 152, so 151 rows stay; 152 lose 51, down to 101.
    QTest::newRow("151 rows with 101") << 101 << 151 << 0;
    QTest::newRow("152 rows with 101") << 101 << 152 << 51;
    // One call removes at most 1001 rows.
    QTest::newRow("5000 rows, one call") << 100 << 5000 << 1001;
}

void TestRecordStore::packTable()
{
    QFETCH(int, monitorRows);
    QFETCH(int, rows);
    QFETCH(int, deleted);
    // Stored order differs from CNP order: the oldest by CNP go first.
    QList<int> order;
    for (int i = 0; i < rows; ++i) {
        // 7919 is prime and larger than every row count here, so i * 7919 mod rows visits each of
        // 0 to rows - 1 once, in scrambled order.
        order << (i * 7919) % rows;
    }
    fillRecords(order);
    // recordsPacked is emitted once per call with the deleted count, also when it is 0.
    QSignalSpy spy(m_store.get(), &RecordStore::recordsPacked);

    QCOMPARE(m_store->PackTable(monitorRows), deleted);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), deleted);
    QCOMPARE(m_store->records().count(), qint64(rows - deleted));
    QSqlQuery q(m_main);
    QVERIFY(q.exec(QStringLiteral("SELECT min(CNP) FROM Records")));
    QVERIFY(q.next());
    // The smallest CNP left is number `deleted`, so exactly the lowest went: with 150 rows, 0 to
    // 49 go and the minimum ends in 000000050.
    QCOMPARE(q.value(0).toString(), QStringLiteral("2017100310000500%1").arg(deleted, 9, 10, QLatin1Char('0')));
}

void TestRecordStore::packTableWorksOffALargeTable()
{
    QList<int> order;
    for (int i = 0; i < 5000; ++i) {
        order << i;
    }
    fillRecords(order);
    QList<qint64> counts;
    for (int call = 0; call < 6; ++call) {
        m_store->PackTable(100);
        counts << m_store->records().count();
    }
    // Each call removes 1001 rows while more remain: 5000, 3999, 2998, 1997, 996, then the last
    // 896 above 100 go and the sixth call deletes nothing.
    QCOMPARE(counts, (QList<qint64>{ 3999, 2998, 1997, 996, 100, 100 }));
    // packDue(100) asks whether the count is above packThreshold(100) = 150.
    QVERIFY(m_store->packDue(100) == false);
    fillRecords({ 9000, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009, 9010, 9011, 9012, 9013, 9014, 9015, 9016,
        9017, 9018, 9019, 9020, 9021, 9022, 9023, 9024, 9025, 9026, 9027, 9028, 9029, 9030, 9031, 9032, 9033, 9034,
        9035, 9036, 9037, 9038, 9039, 9040, 9041, 9042, 9043, 9044, 9045, 9046, 9047, 9048, 9049 });
    QVERIFY(!m_store->packDue(100)); // 150 rows: not more than the threshold
    fillRecords({ 9050 });
    // 151 rows: due.
    QVERIFY(m_store->packDue(100));
}

void TestRecordStore::recordCountFollowsEveryWriter()
{
    QList<int> order;
    for (int i = 0; i < 149; ++i) {
        order << i;
    }
    fillRecords(order);
    // recordCount follows rows inserted on the main connection outside the store.
    QCOMPARE(m_store->recordCount(), qint64(149));
    // Rows written on the main connection by any code.
    fillRecords({ 500 });
    QCOMPARE(m_store->recordCount(), qint64(150));
    // A rolled-back transaction.
    QVERIFY_THROWS_EXCEPTION(DbError, DbWrite::run(m_main, QStringLiteral("t"), [&]() {
        DbWrite::exec(m_main, QStringLiteral("INSERT INTO Records (CNP) VALUES ('x')"), QStringLiteral("t"));
        throw DbError(QStringLiteral("t"), QStringLiteral("undone"));
    }));
    // The rolled-back insert is not counted, and 150 is not above the threshold.
    QCOMPARE(m_store->recordCount(), qint64(150));
    QVERIFY(!m_store->packDue(100));
    // A savepoint rolled back inside a transaction that commits: the kept count
    // runs high, the trim check stays exact.
    DbWrite::run(m_main, QStringLiteral("outer"), [&]() {
        try {
            DbWrite::run(m_main, QStringLiteral("inner"), [&]() {
                DbWrite::exec(
                    m_main, QStringLiteral("INSERT INTO Records (CNP) VALUES ('y')"), QStringLiteral("inner"));
                throw DbError(QStringLiteral("inner"), QStringLiteral("undone"));
            });
        } catch (const DbError&) {
        }
    });
    QVERIFY(!m_store->packDue(100));
    // With true the count read is 150.
    QCOMPARE(m_store->recordCount(true), qint64(150));
    // Another connection, as another process writes.
    {
        // A second connection on the same file, as another process would use.
        QSqlDatabase other
            = Database::open(QStringLiteral("other"), m_folder->mainDatabase(), Database::OpenMode::OpenExisting);
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Records (CNP) VALUES ('z')")));
    }
    Database::close(QStringLiteral("other"));
    // The store counts the row written through the other connection.
    QCOMPARE(m_store->recordCount(), qint64(151));
    QVERIFY(m_store->packDue(100));
    // The trim's deletions.
    QCOMPARE(m_store->PackTable(100), 51);
    QCOMPARE(m_store->recordCount(), qint64(100));
    // The main connection opened anew: what was written meanwhile is not lost.
    m_main = QSqlDatabase();
    m_main = Database::open(
        QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(), Database::OpenMode::OpenExisting);
    fillRecords({ 600, 601 });
    // 100 + 2 after the reopen.
    QCOMPARE(m_store->recordCount(), qint64(102));
}

// ---------------------------------------------------------------- Mailbox

void TestRecordStore::mailboxTableCreatedWhenMissing()
{
    // The main database starts without a Mailbox table.
    QVERIFY(!Database::tableExists(m_main, QStringLiteral("Mailbox")));
    m_store->ensureMailboxTable();
    QVERIFY(Database::tableExists(m_main, QStringLiteral("Mailbox")));
    Mailbox m;
    m.C0 = QStringLiteral("Ana Pop");
    m.C1 = QStringLiteral("305");
    m.C1n = QStringLiteral("201, 202");
    m.C2 = 50;
    m.C3 = 30.0;
    m.CNP = QStringLiteral("2017010100000000000000000");
    m_store->appendMailbox(m);
    // A second ensure keeps the row already stored.
    m_store->ensureMailboxTable();
    const auto read = m_store->mailbox(QStringLiteral("305"));
    QVERIFY(read);
    QCOMPARE(read->C0, m.C0);
    QCOMPARE(read->C1n, m.C1n);
    QCOMPARE(read->C2, 50);
    QCOMPARE(read->C3, 30.0);
    QVERIFY(!m_store->mailbox(QStringLiteral("306")));
}

void TestRecordStore::isFull_data()
{
    QTest::addColumn<int>("c4");
    QTest::addColumn<double>("c5");
    QTest::addColumn<int>("c2");
    QTest::addColumn<double>("c3");
    QTest::addColumn<bool>("full");
    // Full when the count reaches the message limit or the used space reaches the capacity; a
    // limit of 0 counts as full whatever the counters.
    QTest::newRow("below both limits") << 49 << 29.99 << 50 << 30.0 << false;
    QTest::newRow("50 messages") << 50 << 1.0 << 50 << 30.0 << true;
    QTest::newRow("30.0 MB") << 3 << 30.0 << 50 << 30.0 << true;
    QTest::newRow("both") << 51 << 31.0 << 50 << 30.0 << true;
    QTest::newRow("no message limit") << 0 << 0.0 << 0 << 30.0 << true;
    QTest::newRow("no capacity") << 0 << 0.0 << 50 << 0.0 << true;
}

void TestRecordStore::isFull()
{
    QFETCH(int, c4);
    QFETCH(double, c5);
    QFETCH(int, c2);
    QFETCH(double, c3);
    QFETCH(bool, full);
    // Arguments in the order count, used, message limit, capacity.
    QCOMPARE(Mailbox::isFull(c4, c5, c2, c3), full);
}

void TestRecordStore::countMessage()
{
    m_store->ensureMailboxTable();
    Mailbox m;
    m.C1 = QStringLiteral("305");
    m.C2 = 50;
    m.C3 = 30.0;
    m.C4 = 49;
    m.C5 = 10.5;
    m_store->appendMailbox(m);
    m.C1 = QStringLiteral("306");
    m.C4 = 999;
    m.C5 = 20.0;
    m_store->appendMailbox(m);

    // countMessage adds one message and the size, writes the row and returns it: 49 + 1 = 50
    // reaches the limit of 50, and 10.5 + 0.25 = 10.75.
    auto r = m_store->countMessage(QStringLiteral("305"), 0.25);
    QVERIFY(r);
    QCOMPARE(r->C4, 50);
    QCOMPARE(r->C5, 10.75);
    QVERIFY(r->isFull());
    QCOMPARE(m_store->mailbox(QStringLiteral("305"))->C4, 50);

    // At 1000 messages both counters go back to 0.
    r = m_store->countMessage(QStringLiteral("306"), 1.0);
    QVERIFY(r);
    QCOMPARE(r->C4, 0);
    QCOMPARE(r->C5, 0.0);
    // After the reset, 0 of 50 and 0.0 of 30.0: not full.
    QVERIFY(!r->isFull());
    QCOMPARE(m_store->mailbox(QStringLiteral("306"))->C5, 0.0);

    // An unknown mailbox gives no result, and resetCounters reports false for it.
    QVERIFY(!m_store->countMessage(QStringLiteral("307"), 1.0));
    QVERIFY(m_store->resetCounters(QStringLiteral("305")));
    QCOMPARE(m_store->mailbox(QStringLiteral("305"))->C4, 0);
    QVERIFY(!m_store->resetCounters(QStringLiteral("307")));
}

void TestRecordStore::fullMailboxesAtStart()
{
    m_store->ensureMailboxTable();
    QSqlQuery q(m_main);
    // C1, C2, C3, C4, C5: empty limits count as 0 and make the mailbox full.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO Mailbox (C1, C2, C3, C4, C5) VALUES "
                                  "('310', 50, 30.0, 10, 5.0), ('305', 50, 30.0, 50, 5.0), "
                                  "('301', NULL, 30.0, 0, 0.0), ('302', 50, NULL, 0, 0.0), "
                                  "('303', 50, 30.0, 1, 30.0), ('305', 50, 30.0, 50, 5.0)")));
    // 305 appears once though inserted twice, 310 is below both limits, 303 is full through its
    // 30.0 used, and the list comes back in ascending order.
    QCOMPARE(m_store->fullMailboxes(),
        QStringList({ QStringLiteral("301"), QStringLiteral("302"), QStringLiteral("303"), QStringLiteral("305") }));
}

// ---------------------------------------------------------------- error policy

void TestRecordStore::failingWriteLeavesNoRow_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("expectedLine");
    // The operation's name in the language in force, then the engine's own message.
    const QString engine = QStringLiteral(" : disk says no");
    // 0 is Records, 1 the day call log, 2 the day audio, 3 the mailbox counters.
    QTest::newRow("Records") << 0 << EventTexts::text("ID0759").arg("Records") + engine;
    QTest::newRow("day call log") << 1 << EventTexts::text("ID0759").arg("Rec_20171003") + engine;
    QTest::newRow("day audio") << 2
                               << EventTexts::text("ID0769").arg("Msg_20171003", "2017100310000512345678") + engine;
    QTest::newRow("mailbox counters") << 3 << EventTexts::text("ID0768").arg("305") + engine;
}

void TestRecordStore::failingWriteLeavesNoRow()
{
    QFETCH(int, target);
    QFETCH(QString, expectedLine);
    const CallRecord rec = sampleRecord(QStringLiteral("2017-10-03"), QStringLiteral("2017100310000500012345678"));
    const QString wav = writeWav(QStringLiteral("in.wav"), 0.5);

    // Create the target table, then make the engine refuse every change to it.
    auto guard = [](QSqlDatabase db, const QString& table, const char* event) {
        QSqlQuery q(db);
        // A BEFORE trigger that aborts with "disk says no", the text that ends each expected log
        // line.
        QVERIFY2(q.exec(QStringLiteral(
                     "CREATE TRIGGER fail_%1 BEFORE %2 ON \"%1\" BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                            .arg(table, QLatin1String(event))),
            qPrintable(q.lastError().text()));
    };
    auto countOf = [](QSqlDatabase db, const QString& table) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table));
        // -1 when the count cannot be read.
        return q.next() ? q.value(0).toInt() : -1;
    };
    if (target == 0) {
        guard(m_main, QStringLiteral("Records"), "INSERT");
        EventLog::instance().clear();
        QVERIFY_THROWS_EXCEPTION(DbError, m_store->records().append(rec));
        QCOMPARE(m_store->records().count(), 0);
    } else if (target == 1) {
        // A first day row is written before the trigger, so the table exists and holds a row to
        // compare against.
        m_store->appendDayRecord(rec);
        {
            DayDatabase day = m_store->openDayLog(rec.C1, RecordStore::Access::Update);
            // The scope ends this DayDatabase before the write under test.
            guard(day.database(), day.table(), "INSERT");
        }
        EventLog::instance().clear();
        CallRecord other = rec;
        other.CNP = QStringLiteral("2017100310000600012345678");
        QVERIFY_THROWS_EXCEPTION(DbError, m_store->appendDayRecord(other));
        DayDatabase day = m_store->openDayLog(rec.C1, RecordStore::Access::Search);
        QCOMPARE(day.callRecords().all(), QList<CallRecord>{ rec });
    } else if (target == 2) {
        // One audio row under another id first, so the file and table exist; afterwards the count
        // must still be 1.
        QVERIFY(m_store->appendAudio(rec.C1, QStringLiteral("305"), QStringLiteral("2017100310000500000000"), wav));
        const QString file = m_store->dayAudioFile(rec.C1, QStringLiteral("305"));
        {
            DayDatabase day = DayDatabase::open(QStringLiteral("check"), file, QStringLiteral("Msg_20171003"), false);
            guard(day.database(), day.table(), "INSERT");
        }
        EventLog::instance().clear();
        QVERIFY_THROWS_EXCEPTION(DbError, m_store->appendAudio(rec.C1, QStringLiteral("305"), rec.C9, wav));
        DayDatabase day = DayDatabase::open(QStringLiteral("check"), file, QStringLiteral("Msg_20171003"), false);
        QCOMPARE(countOf(day.database(), day.table()), 1);
    } else {
        m_store->ensureMailboxTable();
        Mailbox m;
        m.C1 = QStringLiteral("305");
        m.C2 = 50;
        m.C3 = 30.0;
        m.C4 = 7;
        m_store->appendMailbox(m);
        // An UPDATE trigger, since counting a message changes the existing row.
        guard(m_main, QStringLiteral("Mailbox"), "UPDATE");
        EventLog::instance().clear();
        QVERIFY_THROWS_EXCEPTION(DbError, m_store->countMessage(QStringLiteral("305"), 1.0));
        QCOMPARE(m_store->mailbox(QStringLiteral("305"))->C4, 7);
    }
    // Exactly one log line per failure: the operation's text with the table or mailbox, then the
    // engine's message.
    QCOMPARE(logLines(), QStringList{ expectedLine });
}

void TestRecordStore::garbageDayFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    // Eight kilobytes of filler bytes that form no database.
    QByteArray noise;
    for (int i = 0; i < 8192; ++i) {
        noise.append(char((i * 131 + 7) % 251));
    }
    QTest::newRow("not a database") << noise;
    // The second case starts with the 16-byte SQLite header string, so the file looks like a
    // database until its pages are read.
    QTest::newRow("database header, garbage after") << QByteArray("SQLite format 3\0", 16) + noise;
}

void TestRecordStore::garbageDayFileIsLeftAlone()
{
    QFETCH(QByteArray, content);
    const QString date = QStringLiteral("2017-10-03");
    const QString logFile = m_store->dayLogFile(date);
    const QString audioFile = m_store->dayAudioFile(date, QStringLiteral("305"));
    // The day log and the mailbox's audio file get the same content.
    for (const QString& f : { logFile, audioFile }) {
        QVERIFY(QDir().mkpath(QFileInfo(f).path()));
        QFile out(f);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    const QStringList before = treeListing();

    QVERIFY_THROWS_EXCEPTION(
        DbError, m_store->appendDayRecord(sampleRecord(date, QStringLiteral("2017100310000500012345678"))));
    QCOMPARE(logLines().size(), 1);
    // The first line names the day table, then " : " and the engine's reason.
    QVERIFY(logLines().first().startsWith(EventTexts::text("ID0767").arg("Rec_20171003") + QStringLiteral(" : ")));

    QVERIFY(!m_store->openDayLog(date, RecordStore::Access::Search).isOpen());
    QVERIFY_THROWS_EXCEPTION(DbError,
        m_store->appendAudio(date, QStringLiteral("305"), QStringLiteral("2017100310000500000000"),
            writeWav(QStringLiteral("in.wav"), 0.5)));
    QVERIFY(m_store->get_file(QStringLiteral("2017100310000500000000"), QStringLiteral("305"), QStringLiteral(".wav"))
                .isEmpty());
    // The three further calls bring the log to four lines.
    QCOMPARE(logLines().size(), 4);

    QStringList after = treeListing();
    // in.wav is the only new entry, written as the source for appendAudio above.
    after.removeAll(m_folder->path() + QStringLiteral("/in.wav"));
    QCOMPARE(after, before);
    for (const QString& f : { logFile, audioFile }) {
        QFile in(f);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Both files still hold exactly what was written; nothing replaced or repaired them.
        QCOMPARE(in.readAll(), content);
    }
}

void TestRecordStore::memoryTempTable()
{
    QVERIFY(RecordStore::openMemory());
    // openMemory succeeds again when the memory database is already open.
    QVERIFY(RecordStore::openMemory());
    const CallRecordTable temp = RecordStore::tempTable();
    temp.create();
    const CallRecord rec = sampleRecord(QStringLiteral("2017-10-03"), QStringLiteral("2017100310000500012345678"));
    temp.append(rec);
    QCOMPARE(temp.all(), QList<CallRecord>{ rec });
    temp.drop();
    QVERIFY(!temp.exists());
    // The in-memory database leaves no file named :memory: in the program folder.
    QVERIFY(QFileInfo(m_folder->path() + QStringLiteral("/:memory:")).exists() == false);
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
