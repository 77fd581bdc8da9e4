/*
 * Tests DbWrite's error handling and Database::EngineStatement against a real SQLite file in a
 * temporary directory. init recreates t.dbe with table T and a trigger that makes any insert of
 * 'bad' fail inside the engine, and it clears the event log. The helper insert prepares and
 * executes through DbWrite with an operation name, so a failure reads "operation : engine
 * message"; newLogLines strips each log line's prefix for comparison. The last tests compare
 * EngineStatement's binding with QSqlQuery's and check that its statements are reset, and that
 * they are finished before the connection closes.
 */
#include "Database.h"
#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The database error policy on a real SQLite file: one transaction per write,
// rollback on failure, one event-log line, the error reaches the caller.
class TestDbWrite : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commitsAllStatements();
    void failureRollsBackEverything_data();
    void failureRollsBackEverything();
    void innerFailureCaughtByCallerKeepsOuterWork();
    void nestedFailureLogsOnce();
    void closedDatabaseIsReported();
    void helpersThrowEngineMessage();
    void engineStatementBindsAsQtDoes_data();
    void engineStatementBindsAsQtDoes();
    void engineStatementsAreKeptAndReset();

private:
    QStringList rows();
    QStringList newLogLines();

    QTemporaryDir m_dir;
    QSqlDatabase m_db;
    int m_logStart = 0;
};

void TestDbWrite::initTestCase()
{
    // Echo off keeps log lines out of the test output; the temporary directory lasts for all
    // tests.
    EventLog::instance().setEcho(false);
    QVERIFY(m_dir.isValid());
}

void TestDbWrite::init()
{
    // The file is removed so each test starts on a new database under the same connection name.
    QFile::remove(m_dir.filePath(QStringLiteral("t.dbe")));
    QString error;
    m_db = Database::open(QStringLiteral("dbwrite"), m_dir.filePath(QStringLiteral("t.dbe")),
        Database::OpenMode::CreateIfMissing, &error);
    QVERIFY2(m_db.isOpen(), qPrintable(error));
    QSqlQuery q(m_db);
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE T (A TEXT)")));
    // A write of "bad" fails inside the engine, as a damaged or locked file would.
    QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER T_guard BEFORE INSERT ON T WHEN NEW.A = 'bad' "
                                  "BEGIN SELECT RAISE(ABORT, 'value refused'); END")));
    // Cleared after the setup, so newLogLines sees only the test's own lines.
    EventLog::instance().clear();
    m_logStart = 0;
}

void TestDbWrite::cleanup()
{
    // The handle is dropped before Database::close, so no copy of the connection is held when it
    // closes.
    m_db = QSqlDatabase();
    Database::close(QStringLiteral("dbwrite"));
}

QStringList TestDbWrite::rows()
{
    QStringList out;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("SELECT A FROM T ORDER BY rowid"));
    while (q.next()) {
        out << q.value(0).toString();
    }
    return out;
}

QStringList TestDbWrite::newLogLines()
{
    QStringList lines = EventLog::instance().lines().mid(m_logStart);
    for (QString& l : lines) {
        // Keeps what follows "] = ": a line ending in "] = Inner : value refused" becomes "Inner :
        // value refused".
        l = l.mid(l.indexOf(QLatin1String("] = ")) + 4);
    }
    return lines;
}

// prepare and exec both get op, so a refused insert reports as "op : value refused".
static void insert(QSqlDatabase& db, const QString& value, const QString& op)
{
    QSqlQuery q(db);
    DbWrite::prepare(q, QStringLiteral("INSERT INTO T (A) VALUES (?)"), op);
    q.addBindValue(value);
    DbWrite::exec(q, op);
}

void TestDbWrite::commitsAllStatements()
{
    DbWrite::run(m_db, QStringLiteral("Two rows"), [&]() {
        insert(m_db, QStringLiteral("a"), QStringLiteral("Two rows"));
        insert(m_db, QStringLiteral("b"), QStringLiteral("Two rows"));
    });
    QCOMPARE(rows(), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    QVERIFY(newLogLines().isEmpty());
    // The connection is out of the transaction: a plain write commits on its own.
    QSqlQuery q(m_db);
    QVERIFY(q.exec(QStringLiteral("INSERT INTO T (A) VALUES ('c')")));
    // SQLite refuses BEGIN inside an open transaction, so this succeeding shows run committed and
    // left none open.
    QVERIFY(q.exec(QStringLiteral("BEGIN")));
    QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
}

void TestDbWrite::failureRollsBackEverything_data()
{
    // how picks the failure: 0 is the trigger's refusal, 1 a std::runtime_error from the caller,
    // and 2 a thrown int. The int case's line uses the event text ID0577 after the operation name.
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("engine refuses the write") << 0 << QStringLiteral("Store values : value refused");
    QTest::newRow("caller's own exception") << 1 << QStringLiteral("Store values : parse failed");
    QTest::newRow("unknown exception") << 2 << QStringLiteral("Store values : ") + EventTexts::text("ID0577");
}

void TestDbWrite::failureRollsBackEverything()
{
    QFETCH(int, how);
    QFETCH(QString, expectedLine);
    const QString op = QStringLiteral("Store values");
    bool caught = false;
    try {
        DbWrite::run(m_db, op, [&]() {
            insert(m_db, QStringLiteral("first"), op);
            if (how == 0) {
                insert(m_db, QStringLiteral("bad"), op);
            } else if (how == 1) {
                throw std::runtime_error("parse failed");
            } else {
                throw 42;
            }
        });
    } catch (const DbError& e) {
        caught = true;
        QCOMPARE(e.operation(), op);
        QVERIFY(e.reported());
        QCOMPARE(QString::fromUtf8(e.what()), expectedLine);
    }
    QVERIFY(caught);
    // "first" was inserted before the failure and is gone with it.
    QVERIFY(rows().isEmpty());
    QCOMPARE(newLogLines(), QStringList{ expectedLine });

    // The connection is usable again and not left inside a transaction.
    DbWrite::run(m_db, op, [&]() { insert(m_db, QStringLiteral("later"), op); });
    QCOMPARE(rows(), QStringList{ QStringLiteral("later") });
}

// The inner run's DbError is caught inside the outer work. Only the inner writes are undone,
// "outer" and "after" are committed, and the log names only the inner operation.
void TestDbWrite::innerFailureCaughtByCallerKeepsOuterWork()
{
    DbWrite::run(m_db, QStringLiteral("Outer"), [&]() {
        insert(m_db, QStringLiteral("outer"), QStringLiteral("Outer"));
        try {
            DbWrite::run(m_db, QStringLiteral("Inner"), [&]() {
                insert(m_db, QStringLiteral("inner"), QStringLiteral("Inner"));
                insert(m_db, QStringLiteral("bad"), QStringLiteral("Inner"));
            });
            QFAIL("the inner failure must reach its caller");
        } catch (const DbError&) {
        }
        insert(m_db, QStringLiteral("after"), QStringLiteral("Outer"));
    });
    QCOMPARE(rows(), QStringList({ QStringLiteral("outer"), QStringLiteral("after") }));
    QCOMPARE(newLogLines(), QStringList{ QStringLiteral("Inner : value refused") });
}

// Here the inner error leaves the outer run too: nothing is kept, and the failure is logged once
// under "Inner", not again under "Outer".
void TestDbWrite::nestedFailureLogsOnce()
{
    QVERIFY_THROWS_EXCEPTION(DbError, DbWrite::run(m_db, QStringLiteral("Outer"), [&]() {
        insert(m_db, QStringLiteral("outer"), QStringLiteral("Outer"));
        DbWrite::run(
            m_db, QStringLiteral("Inner"), [&]() { insert(m_db, QStringLiteral("bad"), QStringLiteral("Inner")); });
    }));
    QVERIFY(rows().isEmpty());
    QCOMPARE(newLogLines(), QStringList{ QStringLiteral("Inner : value refused") });
}

void TestDbWrite::closedDatabaseIsReported()
{
    // A default QSqlDatabase is not open, so run throws before calling the work and logs the text
    // ID0576.
    QSqlDatabase closed;
    bool ran = false;
    QVERIFY_THROWS_EXCEPTION(DbError, DbWrite::run(closed, QStringLiteral("Nowhere"), [&]() { ran = true; }));
    QVERIFY(!ran);
    QCOMPARE(newLogLines(), QStringList{ QStringLiteral("Nowhere : ") + EventTexts::text("ID0576") });
}

void TestDbWrite::helpersThrowEngineMessage()
{
    try {
        // The overload taking the database and the SQL, used outside run, throws the engine's own
        // message with reported() false and logs nothing.
        DbWrite::exec(m_db, QStringLiteral("INSERT INTO NoSuchTable VALUES (1)"), QStringLiteral("Plain"));
        QFAIL("expected a DbError");
    } catch (const DbError& e) {
        QVERIFY(!e.reported());
        QCOMPARE(e.message(), QStringLiteral("no such table: NoSuchTable"));
    }
    QVERIFY(newLogLines().isEmpty());
}

QTEST_GUILESS_MAIN(TestDbWrite)
#include "tst_dbwrite.moc"

void TestDbWrite::engineStatementBindsAsQtDoes_data()
{
    // Each row gives a bound value, the storage class SQLite keeps and the value read back.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so matching it shows the value was
    // bound as an integer. The bytes hold a zero in the middle.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("back");
    QTest::newRow("null text") << QVariant(QString()) << "null" << QVariant();
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << "text" << QVariant(QStringLiteral(""));
    QTest::newRow("letters") << QVariant(QStringLiteral("Ţară, înregistrare ✓")) << "text"
                             << QVariant(QStringLiteral("Ţară, înregistrare ✓"));
    QTest::newRow("flag") << QVariant(true) << "integer" << QVariant(qlonglong(1));
    QTest::newRow("whole") << QVariant(qint64(9007199254740993)) << "integer" << QVariant(qlonglong(9007199254740993));
    QTest::newRow("real") << QVariant(2.5) << "real" << QVariant(2.5);
    QTest::newRow("bytes") << QVariant(QByteArray("a\0b", 3)) << "blob" << QVariant(QByteArray("a\0b", 3));
    QTest::newRow("invalid") << QVariant() << "null" << QVariant();
}

void TestDbWrite::engineStatementBindsAsQtDoes()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QVariant, back);
    // The engine's statement stores what QSqlQuery stores.
    QSqlQuery qt(m_db);
    // Column X has no type, so SQLite keeps each value's own storage class and typeof() shows it.
    QVERIFY(qt.exec(QStringLiteral("CREATE TABLE V (K TEXT, X)")));
    QVERIFY(qt.prepare(QStringLiteral("INSERT INTO V VALUES ('qt', ?)")));
    qt.addBindValue(value);
    QVERIFY(qt.exec());
    {
        // The block ends the engine statement before the rows are read.
        Database::EngineStatement engine(m_db, QStringLiteral("INSERT INTO V VALUES ('engine', ?)"));
        engine.bind({ value });
        QVERIFY2(engine.exec(), qPrintable(engine.error()));
    }
    // Each row becomes "class value", so equal strings mean the same storage class and the same
    // exact value.
    QVERIFY(qt.exec(QStringLiteral("SELECT K, typeof(X), quote(X) FROM V ORDER BY rowid")));
    QStringList stored;
    while (qt.next()) {
        stored << qt.value(1).toString() + QLatin1Char(' ') + qt.value(2).toString();
    }
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(1), stored.at(0));
    QVERIFY(stored.at(0).startsWith(type));
    Database::EngineStatement read(m_db, QStringLiteral("SELECT X FROM V WHERE K='engine'"));
    QVERIFY(read.next());
    QCOMPARE(read.value(0), back);
}

void TestDbWrite::engineStatementsAreKeptAndReset()
{
    insert(m_db, QStringLiteral("one"), QStringLiteral("t"));
    const QString sql = QStringLiteral("SELECT A FROM T ORDER BY rowid");
    {
        Database::EngineStatement outer(m_db, sql);
        QVERIFY(outer.next());
        // The same text further down gets a statement of its own.
        Database::EngineStatement inner(m_db, sql);
        QVERIFY(inner.next());
        QVERIFY(!inner.next());
        QVERIFY(!inner.failed());
        QCOMPARE(outer.value(0).toString(), QStringLiteral("one"));
        // Left before its last row: reset at the end of the use, so it holds no
        // snapshot that would hide the next write.
    }
    {
        QSqlDatabase other = Database::open(
            QStringLiteral("other"), m_dir.filePath(QStringLiteral("t.dbe")), Database::OpenMode::OpenExisting);
        // A second connection writes "two" after outer was left mid-result. The full read below
        // sees both rows, which shows no statement kept an old snapshot.
        insert(other, QStringLiteral("two"), QStringLiteral("t"));
    }
    Database::close(QStringLiteral("other"));
    {
        Database::EngineStatement again(m_db, sql);
        QStringList seen;
        while (again.next()) {
            seen << again.value(0).toString();
        }
        QCOMPARE(seen, (QStringList{ QStringLiteral("one"), QStringLiteral("two") }));
    }
    {
        // Preparing against a missing table fails at once: next() returns false and error() holds
        // the engine's text.
        Database::EngineStatement bad(m_db, QStringLiteral("SELECT A FROM Nowhere"));
        QVERIFY(!bad.isPrepared());
        QVERIFY(!bad.next());
        QVERIFY2(bad.error().contains(QLatin1String("no such table: Nowhere")), qPrintable(bad.error()));
        // A failure of the engine, reported with its own words.
        Database::EngineStatement refused(m_db, QStringLiteral("INSERT INTO T VALUES (?)"));
        refused.bind({ QStringLiteral("bad") });
        QVERIFY(!refused.exec());
        QVERIFY2(refused.error().contains(QLatin1String("value refused")), qPrintable(refused.error()));
    }
    // The kept statements go before the connection closes: the close is whole
    // and the engine removes the file's WAL.
    const QString wal = m_dir.filePath(QStringLiteral("t.dbe-wal"));
    // The WAL file exists while the connection is open and must be gone once the close is
    // complete.
    QVERIFY(QFile::exists(wal));
    m_db = QSqlDatabase();
    Database::close(QStringLiteral("dbwrite"));
    QVERIFY(!QFile::exists(wal));
}
