#include "Clock.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "RecordStore.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>
#include <cstdio>
#include <memory>

// The day files kept open by the record store: what another process reads while
// they stay open, when they close, and what happens to a file changed behind a
// kept connection. Real SQLite files; the other process is the sqlite3 shell.
class TestOpenDayFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void committedRowsAreReadableElsewhere();
    void closes_data();
    void closes();
    void fileRemovedBehindTheConnection_data();
    void fileRemovedBehindTheConnection();
    void statementsAreKeptWithTheConnection();
    void handlesReadTheOwnersState_data();
    void handlesReadTheOwnersState();
    void newAudioFilesUseLargePages();
    void walIsCheckpointedBySize();

private:
    CallRecord record(int i, const QString& day = QStringLiteral("2024-03-05")) const;
    static QString shell(const QString& file, const QString& sql) { return TestSupport::sqliteShell(file, sql); }

    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<RecordStore> m_store;
};

void TestOpenDayFiles::initTestCase() { EventLog::instance().setEcho(false); }

void TestOpenDayFiles::init()
{
    m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)));
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir().mkpath(m_folder->paths().TempPath));
    QString error;
    QVERIFY2(Database::open(QString::fromLatin1(Database::MainConnection), m_folder->mainDatabase(),
                 Database::OpenMode::OpenExisting, &error)
                 .isOpen(),
        qPrintable(error));
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    EventLog::instance().clear();
}

void TestOpenDayFiles::cleanup()
{
    m_store.reset();
    Database::close(QString::fromLatin1(Database::MainConnection));
    m_folder.reset();
    m_scoped.reset();
    m_clock.reset();
}

CallRecord TestOpenDayFiles::record(int i, const QString& day) const
{
    CallRecord r;
    r.C1 = day;
    r.C2 = QStringLiteral("10:00:05");
    r.C3 = QStringLiteral("305");
    r.C4 = QStringLiteral("07210%1").arg(i);
    r.C6 = QStringLiteral("00:03:50");
    r.C8 = QStringLiteral("Apel primit");
    r.C10 = QStringLiteral("1");
    r.CNP = QStringLiteral("20240305100005%1").arg(i, 11, 10, QLatin1Char('0'));
    return r;
}

void TestOpenDayFiles::committedRowsAreReadableElsewhere()
{
    const QString day = QStringLiteral("2024-03-05");
    const QString file = m_store->dayLogFile(day);
    for (int i = 1; i <= 3; ++i) {
        m_store->appendDayRecord(record(i));
        // A search of this process opens and closes the file on its own meanwhile;
        // the kept connection must keep its hold on the file all the same, or the
        // other process would fold the WAL in and remove it under the writer.
        DayDatabase search = m_store->openDayLog(day, RecordStore::Access::Search);
        QCOMPARE(search.callRecords().count(), i);
        search.close();
        QCOMPARE(shell(file, QStringLiteral("SELECT count(*) FROM Rec_20240305")), QString::number(i));
        QVERIFY(QFileInfo::exists(file + QStringLiteral("-wal")));
    }
    // Still open, every commit waiting for the disk.
    QCOMPARE(m_store->dayFiles().openFiles(), QStringList{ file });
    {
        DayDatabase kept = m_store->openDayLog(day, RecordStore::Access::Update);
        QVERIFY(kept.isKept());
        QSqlQuery q(kept.database());
        QVERIFY(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
        QCOMPARE(q.value(0).toInt(), 2); // FULL
    }
    QCOMPARE(m_store->dayFiles().openCount(), 1);
    QVERIFY(EventLog::instance().lines().isEmpty());
}

void TestOpenDayFiles::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("idle") << QStringLiteral("idle");
    QTest::newRow("day change") << QStringLiteral("day");
    QTest::newRow("handed to a reader") << QStringLiteral("release");
    QTest::newRow("shut-down") << QStringLiteral("all");
}

void TestOpenDayFiles::closes()
{
    QFETCH(QString, how);
    const QString day = QStringLiteral("2024-03-05");
    const QString file = m_store->dayLogFile(day);
    const QString audio = m_store->dayAudioFile(day, QStringLiteral("305"));
    m_store->appendDayRecord(record(1));
    QVERIFY(!m_store->appendAudio(day, QStringLiteral("305"), QStringLiteral("2024030510000500000001"), QString()));
    OpenDayFiles& files = m_store->dayFiles();
    QCOMPARE(files.openCount(), 2);
    DayDatabase borrowed = m_store->openDayLog(day, RecordStore::Access::Update);
    QVERIFY(borrowed.isOpen());

    if (how == QLatin1String("idle")) {
        m_clock->advanceMs(OpenDayFiles::IdleCloseMs - 1000);
        m_store->appendDayRecord(record(2)); // the call log stays in use, the audio file does not
        m_clock->advanceMs(1000);
        files.closeIdle();
        QCOMPARE(files.openFiles(), QStringList{ file });
        m_clock->advanceMs(OpenDayFiles::IdleCloseMs);
        files.closeIdle();
    } else if (how == QLatin1String("day")) {
        m_clock->setNow(QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1)));
        m_store->appendDayRecord(record(2, QStringLiteral("2024-03-06")));
        QCOMPARE(files.openFiles(), QStringList{ m_store->dayLogFile(QStringLiteral("2024-03-06")) });
        files.closeAll();
    } else if (how == QLatin1String("release")) {
        QVERIFY(files.release(file));
        QCOMPARE(files.openFiles(), QStringList{ audio });
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        files.closeAll();
    } else {
        QVERIFY(files.closeAll());
    }
    QCOMPARE(files.openCount(), 0);
    // Handles lent out before read as closed; the files are whole, their WAL folded in.
    QVERIFY(!borrowed.isOpen());
    for (const QString& f : { file, audio }) {
        QVERIFY2(!QFileInfo::exists(f + QStringLiteral("-wal")), qPrintable(f));
        QCOMPARE(shell(f, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
    QCOMPARE(shell(file, QStringLiteral("SELECT count(*) FROM Rec_20240305")),
        how == QLatin1String("idle") ? QStringLiteral("2") : QStringLiteral("1"));
    QVERIFY(EventLog::instance().lines().isEmpty());
}

void TestOpenDayFiles::fileRemovedBehindTheConnection_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder removed") << false << QStringLiteral("072102");
    QTest::newRow("file replaced") << true << QStringLiteral("072100,072102");
}

void TestOpenDayFiles::fileRemovedBehindTheConnection()
{
    QFETCH(bool, replaced);
    QFETCH(QString, expected);
    const QString day = QStringLiteral("2024-03-05");
    const QString file = m_store->dayLogFile(day);
    m_store->appendDayRecord(record(1));
    m_store->appendDayRecord(record(3));
    if (replaced) {
        // Another database under the same name (a restore from a backup).
        const QString other = file + QStringLiteral(".other");
        QCOMPARE(shell(other,
                     QStringLiteral("CREATE TABLE Rec_20240305 (%1); INSERT INTO Rec_20240305 (C4) VALUES ('072100');")
                         .arg(CallRecordTable::columnDefinitions())),
            QString());
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
        // A reader sees the new file alone, not the old file's WAL laid over it.
        DayDatabase search = m_store->openDayLog(day, RecordStore::Access::Search);
        QCOMPARE(search.callRecords().all().size(), 1);
        search.close();
    } else {
        QVERIFY(QDir(m_store->dirrecord(day)).removeRecursively());
    }
    // The next row goes into the file that is there now, never into the one that is gone.
    m_store->appendDayRecord(record(2));
    m_store->dayFiles().closeAll();
    QCOMPARE(shell(file, QStringLiteral("SELECT group_concat(C4) FROM Rec_20240305")), expected);
    QCOMPARE(shell(file, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

void TestOpenDayFiles::statementsAreKeptWithTheConnection()
{
    m_store->appendDayRecord(record(1));
    DayDatabase day = m_store->openDayLog(QStringLiteral("2024-03-05"), RecordStore::Access::Update);
    const QString sql = QStringLiteral("SELECT count(*) FROM Rec_20240305");
    {
        Database::EngineStatement q(day.database(), sql);
        QVERIFY(q.isPrepared());
        QVERIFY(q.isKept());
        // The same statement further down the stack gets one of its own, and both read.
        Database::EngineStatement inner(day.database(), sql);
        QVERIFY(inner.isPrepared());
        QVERIFY(!inner.isKept());
        QVERIFY(q.next());
        QVERIFY(inner.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(inner.value(0).toInt(), 1);
    }
    {
        // Kept prepared, and reset after each use: the next use sees the new row.
        m_store->appendDayRecord(record(2));
        Database::EngineStatement q(day.database(), sql);
        QVERIFY(q.isKept());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 2);
    }
    {
        Database::EngineStatement bad(day.database(), QStringLiteral("SELECT nonsense FROM nowhere"));
        QVERIFY(!bad.isPrepared());
        QVERIFY(bad.error().contains(QLatin1String("nowhere")));
    }
    const QString name = day.connectionName();
    m_store->dayFiles().closeAll();
    // The connection went with its statements (Qt would keep one still in use).
    QVERIFY(!QSqlDatabase::contains(name));
    QVERIFY(!Database::EngineStatement(QSqlDatabase::database(name, false), sql).isPrepared());
}

void TestOpenDayFiles::handlesReadTheOwnersState_data() { closes_data(); }

void TestOpenDayFiles::handlesReadTheOwnersState()
{
    QFETCH(QString, how);
    const QString day = QStringLiteral("2024-03-05");
    const QString file = m_store->dayLogFile(day);
    const QString table = QStringLiteral("Rec_20240305");
    OpenDayFiles& files = m_store->dayFiles();

    // The table the first record created through the kept connection is known to
    // its owner from then on: dropped behind it, the kept handles still report it
    // while a connection of its own finds none.
    m_store->appendDayRecord(record(1));
    QCOMPARE(shell(file, QStringLiteral("DROP TABLE Rec_20240305")), QString());
    QVERIFY(!m_store->openDayLog(day, RecordStore::Access::Search).hasTable());
    DayDatabase before = files.acquire(file, table, false);
    QVERIFY(before.isKept());
    QVERIFY(before.isOpen());
    QVERIFY(before.hasTable());
    const QString name = before.connectionName();

    if (how == QLatin1String("idle")) {
        m_clock->advanceMs(OpenDayFiles::IdleCloseMs);
        files.closeIdle();
    } else if (how == QLatin1String("day")) {
        m_clock->setNow(QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1)));
        files.closeIdle();
    } else if (how == QLatin1String("release")) {
        QVERIFY(files.release(file));
    } else {
        QVERIFY(files.closeAll());
    }
    QCOMPARE(files.openCount(), 0);
    // A handle lent out before reads as closed, with no table.
    QVERIFY(!before.isOpen());
    QVERIFY(!before.hasTable());
    QVERIFY(!before.database().isValid());

    // One taken afterwards opens the file anew and asks the engine afresh.
    DayDatabase after = files.acquire(file, table, false);
    QVERIFY(after.isOpen());
    QVERIFY(after.connectionName() != name);
    QVERIFY(!after.hasTable());
    // The next record creates the table through the new connection; every handle
    // on it knows, the old one still does not.
    m_store->appendDayRecord(record(2));
    QVERIFY(after.hasTable());
    QVERIFY(!before.hasTable());
    QCOMPARE(files.connectionOf(file), after.connectionName());
    QCOMPARE(shell(file, QStringLiteral("SELECT group_concat(C4) FROM Rec_20240305")), QStringLiteral("072102"));
    QVERIFY(EventLog::instance().lines().isEmpty());
}

void TestOpenDayFiles::newAudioFilesUseLargePages()
{
    const QString day = QStringLiteral("2024-03-05");
    const QString wav = m_folder->path() + QStringLiteral("/in.wav");
    {
        QFile f(wav);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3 * 1000 * 1000, 'x'));
    }
    // An audio file made before keeps its own page size and is read as before.
    const QString older = m_store->dayAudioFile(QStringLiteral("2024-03-04"), QStringLiteral("305"));
    QVERIFY(QDir().mkpath(QFileInfo(older).path()));
    QCOMPARE(
        shell(older, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE Msg_20240304 (C0 VARCHAR(25), C1 BLOB);")),
        QStringLiteral("wal"));
    QVERIFY(m_store->appendAudio(
        QStringLiteral("2024-03-04"), QStringLiteral("305"), QStringLiteral("2024030410000500000001"), wav));
    QVERIFY(m_store->appendAudio(day, QStringLiteral("305"), QStringLiteral("2024030510000500000001"), wav));
    m_store->dayFiles().closeAll();
    QCOMPARE(shell(m_store->dayAudioFile(day, QStringLiteral("305")), QStringLiteral("PRAGMA page_size")),
        QString::number(RecordStore::AudioPageSize));
    QCOMPARE(shell(older, QStringLiteral("PRAGMA page_size")), QStringLiteral("4096"));
    for (const QString& id : { QStringLiteral("2024030410000500000001"), QStringLiteral("2024030510000500000001") }) {
        const QString copy = m_store->get_file(id, QStringLiteral("305"), QStringLiteral(".wav"));
        QVERIFY(!copy.isEmpty());
        QCOMPARE(QFileInfo(copy).size(), qint64(3 * 1000 * 1000));
        QFile::remove(copy);
    }
}

void TestOpenDayFiles::walIsCheckpointedBySize()
{
    // 1 MB recordings into one audio day file (64 KB pages): its WAL stays near
    // WalBytes instead of growing by a thousand pages.
    const QString day = QStringLiteral("2024-03-05");
    const QString wav = m_folder->path() + QStringLiteral("/in.wav");
    {
        QFile f(wav);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000 * 1000, 'x'));
    }
    constexpr qint64 OneCommit = 2 * 1000 * 1000; // a recording's pages and some
    const QString file = m_store->dayAudioFile(day, QStringLiteral("305"));
    qint64 largest = 0;
    for (int i = 1; i <= 16; ++i) {
        QVERIFY(m_store->appendAudio(
            day, QStringLiteral("305"), QStringLiteral("20240305100005%1").arg(i, 8, 10, QLatin1Char('0')), wav));
        largest = std::max(largest, QFileInfo(file + QStringLiteral("-wal")).size());
    }
    QVERIFY2(largest <= OpenDayFiles::WalBytes + OneCommit, qPrintable(QString::number(largest)));
    QCOMPARE(shell(file, QStringLiteral("SELECT count(*) FROM Msg_20240305")), QStringLiteral("16"));
}

QTEST_GUILESS_MAIN(TestOpenDayFiles)
#include "tst_opendayfiles.moc"
