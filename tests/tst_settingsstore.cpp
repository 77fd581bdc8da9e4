/*
 * Tests SettingsStore's typed parameter reads and writes against a real SQLite file in a temporary
 * directory, opened before each test function and closed after it. Small helpers map a Type value
 * onto the matching SetParam_ or GetParam_ call and supply a sample, a fallback and an empty value
 * per type, so data-driven rows can cover all eight types. Each test checks the store's own
 * answers and also reads the raw "Parameters" table through rows(), where cxn holds the key and
 * cx1 to cx8 hold one column per type in AllTypes order. The cases cover table creation on first
 * read, case-insensitive keys, keys holding quotes or wildcards, duplicate rows, the read-only
 * flavour, closed connections, a locked file and a write refused by a trigger, with EventLog lines
 * checked for the failure messages.
 */
#include "Database.h"
#include "EventLog.h"
#include "SettingKeys.h"
#include "SettingsStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Connection name shared by init, cleanup, db() and every reopen in this file.
const QString Main = QString::fromLatin1(Database::MainConnection);

// None stands for a key that was never written and is not in AllTypes; typeName indexes its table
// by int(t), so the enumerator order and that table must change together.
enum class Type { None, String, Integer, Float, Boolean, Date, Time, DateTime, Memo };

// Converts the QVariant to the setter's argument type and passes on the store's success flag; None
// writes nothing and reports failure.
bool set(SettingsStore& s, Type t, const QString& key, const QVariant& v)
{
    switch (t) {
    case Type::String:
        return s.SetParam_String(key, v.toString());
    case Type::Integer:
        return s.SetParam_Integer(key, v.toInt());
    case Type::Float:
        return s.SetParam_Float(key, v.toDouble());
    case Type::Boolean:
        return s.SetParam_Boolean(key, v.toBool());
    case Type::Date:
        return s.SetParam_Date(key, v.toDate());
    case Type::Time:
        return s.SetParam_Time(key, v.toTime());
    case Type::DateTime:
        return s.SetParam_DateTime(key, v.toDateTime());
    case Type::Memo:
        return s.SetParam_Memo(key, v.toString());
    case Type::None:
        break;
    }
    return false;
}

// Wraps the getter's result in a QVariant so it can be compared with sample, fallback or empty;
// None gives an invalid QVariant.
QVariant get(const SettingsStore& s, Type t, const QString& key, const QVariant& def)
{
    switch (t) {
    case Type::String:
        return s.GetParam_String(key, def.toString());
    case Type::Integer:
        return s.GetParam_Integer(key, def.toInt());
    case Type::Float:
        return s.GetParam_Float(key, def.toDouble());
    case Type::Boolean:
        return s.GetParam_Boolean(key, def.toBool());
    case Type::Date:
        return s.GetParam_Date(key, def.toDate());
    case Type::Time:
        return s.GetParam_Time(key, def.toTime());
    case Type::DateTime:
        return s.GetParam_DateTime(key, def.toDateTime());
    case Type::Memo:
        return s.GetParam_Memo(key, def.toString());
    case Type::None:
        break;
    }
    return {};
}

// A sample value and a different default for every type.
QVariant sample(Type t)
{
    switch (t) {
    case Type::String:
        return QStringLiteral("sample");
    case Type::Integer:
        return 41;
    case Type::Float:
        return 2.5;
    case Type::Boolean:
        return true;
    case Type::Date:
        return QDate(2020, 1, 2);
    case Type::Time:
        return QTime(3, 4, 5);
    case Type::DateTime:
        return QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
    case Type::Memo:
        return QStringLiteral("memo\nlines");
    case Type::None:
        break;
    }
    return {};
}

// Every fallback differs from the matching empty() value, so a test can tell a returned default
// from an empty column, e.g. Integer gives 77 against 0 and Boolean true against false.
QVariant fallback(Type t)
{
    switch (t) {
    case Type::String:
        return QStringLiteral("default");
    case Type::Integer:
        return 77;
    case Type::Float:
        return -1.5;
    case Type::Boolean:
        return true;
    case Type::Date:
        return QDate(1999, 9, 9);
    case Type::Time:
        return QTime(9, 9, 9);
    case Type::DateTime:
        return QDateTime(QDate(1999, 9, 9), QTime(9, 9, 9));
    case Type::Memo:
        return QStringLiteral("default memo");
    case Type::None:
        break;
    }
    return {};
}

// The type's empty value, as a reader returns it for a null column.
QVariant empty(Type t)
{
    switch (t) {
    case Type::String:
    case Type::Memo:
        return QString();
    case Type::Integer:
        return 0;
    case Type::Float:
        return 0.0;
    case Type::Boolean:
        return false;
    case Type::Date:
        return QDate();
    case Type::Time:
        return QTime();
    case Type::DateTime:
        return QDateTime();
    case Type::None:
        break;
    }
    return {};
}

// Used as "%s" arguments in addRow names, e.g. "Boolean read as Date"; index 0 belongs to None.
const char* typeName(Type t)
{
    static const char* const names[]
        = { "none", "String", "Integer", "Float", "Boolean", "Date", "Time", "DateTime", "Memo" };
    return names[int(t)];
}

// Position gives the storage column: index 0 (String) is cx1, index 2 (Float) is cx3, index 7
// (Memo) is cx8.
const QList<Type> AllTypes
    = { Type::String, Type::Integer, Type::Float, Type::Boolean, Type::Date, Type::Time, Type::DateTime, Type::Memo };

} // namespace

// Registers Type with the meta-type system so it can serve as a QTest data column and go through
// QFETCH.
Q_DECLARE_METATYPE(Type)

// Works on a real SQLite file opened the way the programs open the main database.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init and cleanup around every test function and every data row, so each row
    // starts from a new empty database file.
    void init();
    void cleanup();

    void freshDatabaseGetsTableOnFirstRead();
    void roundTrip_data();
    void roundTrip();
    void nullColumnsAndAbsentKeys_data();
    void nullColumnsAndAbsentKeys();
    void keyMatchedCaseInsensitivelyAndKeptAsWritten();
    void writingOneTypeKeepsTheOthers();
    void hostileKeysTouchOnlyTheirOwnRow_data();
    void hostileKeysTouchOnlyTheirOwnRow();
    void duplicateRowsUseTheFirst();
    void readOnlyFlavourNeverCreatesNorWrites();
    void closedDatabase_data();
    void closedDatabase();
    void lockedFileFailsWriteAndChangesNothing();
    void refusedStatementRollsBack();

private:
    // Passing false stops QSqlDatabase from reopening a closed connection, which closedDatabase
    // needs when it closes it through this call.
    QSqlDatabase db() const { return QSqlDatabase::database(Main, false); }
    // Gives every row in rowid order as nine values, with SQL NULL as an invalid QVariant; gives
    // an empty list when the query fails, e.g. before the table exists.
    QList<QVariantList> rows() const;
    int rowCount() const { return int(rows().size()); }

    // Owned here: created in init and deleted in cleanup only after the connection is closed, so
    // the file is no longer in use when the directory is removed.
    QTemporaryDir* m_dir = nullptr;
    QString m_file;
};

void TestSettingsStore::initTestCase() { EventLog::instance().setEcho(false); }

void TestSettingsStore::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("MainDatabase.dbe"));
    QString error;
    // Only the file is created; the "Parameters" table does not exist yet, which
    // freshDatabaseGetsTableOnFirstRead depends on.
    QVERIFY2(Database::open(Main, m_file, Database::OpenMode::CreateIfMissing, &error).isOpen(), qPrintable(error));
    // Clears lines left by opening, so the log checks see only what the test itself caused.
    EventLog::instance().clear();
}

void TestSettingsStore::cleanup()
{
    Database::close(Main);
    delete m_dir;
    m_dir = nullptr;
}

QList<QVariantList> TestSettingsStore::rows() const
{
    QList<QVariantList> out;
    QSqlQuery q(db());
    if (!q.exec(
            QStringLiteral("SELECT cxn, cx1, cx2, cx3, cx4, cx5, cx6, cx7, cx8 FROM \"Parameters\" ORDER BY rowid"))) {
        return out;
    }
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < 9; ++i) {
            // Mapping NULL to a default QVariant lets expected rows spell empty columns as {}.
            row << (q.isNull(i) ? QVariant() : q.value(i));
        }
        out << row;
    }
    return out;
}

void TestSettingsStore::freshDatabaseGetsTableOnFirstRead()
{
    SettingsStore store;
    QVERIFY(!Database::tableExists(db(), QStringLiteral("Parameters")));
    // The first read creates the table but inserts nothing and returns the given default.
    QCOMPARE(store.GetParam_String(SettingKeys::PortVM, QStringLiteral("900")), QStringLiteral("900"));
    QVERIFY(Database::tableExists(db(), QStringLiteral("Parameters")));
    QCOMPARE(rowCount(), 0);

    // Column order and storage classes of a fresh table.
    QSqlQuery q(db());
    QVERIFY(q.exec(QStringLiteral("PRAGMA table_info(\"Parameters\")")));
    QStringList columns;
    while (q.next()) {
        columns << q.value(1).toString();
    }
    QCOMPARE(columns, QStringList({ "cxn", "cx1", "cx2", "cx3", "cx4", "cx5", "cx6", "cx7", "cx8" }));

    QVERIFY(!store.Param_Exists(SettingKeys::PortVM));
    QVERIFY(store.SetParam_String(SettingKeys::PortVM, QStringLiteral("2525")));
    QVERIFY(store.Param_Exists(SettingKeys::PortVM));
    // The first write inserts exactly one row holding the key and the string in cx1, with the
    // seven other typed columns null.
    QCOMPARE(rows(),
        QList<QVariantList>({ { QStringLiteral("Port VM"), QStringLiteral("2525"), {}, {}, {}, {}, {}, {}, {} } }));
}

void TestSettingsStore::roundTrip_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored"); // the raw column; invalid = not checked

    // CR LF, a bare LF and 100000 characters check that memos are stored without truncation or
    // line-end changes.
    const QString memo = QStringLiteral("line 1\r\nline 2\n") + QString(100000, QLatin1Char('m'));
    QTest::newRow("string") << Type::String << QVariant(QStringLiteral("192.168.1.10")) << QVariant("192.168.1.10");
    QTest::newRow("string empty") << Type::String << QVariant(QString("")) << QVariant(QString(""));
    QTest::newRow("string non-ASCII") << Type::String << QVariant(QStringLiteral("Căsuţă ÎŞ אב")) << QVariant();
    QTest::newRow("memo long") << Type::Memo << QVariant(memo) << QVariant(memo);
    // Integers read back from SQLite as 64-bit values, hence qlonglong in the expected raw column.
    QTest::newRow("integer zero") << Type::Integer << QVariant(0) << QVariant(qlonglong(0));
    QTest::newRow("integer min") << Type::Integer << QVariant(std::numeric_limits<int>::min())
                                 << QVariant(qlonglong(std::numeric_limits<int>::min()));
    QTest::newRow("integer max") << Type::Integer << QVariant(std::numeric_limits<int>::max()) << QVariant();
    QTest::newRow("float") << Type::Float << QVariant(3.25) << QVariant(3.25);
    QTest::newRow("float tiny") << Type::Float << QVariant(-1.0e-300) << QVariant();
    // Booleans are stored as the integers 1 and 0.
    QTest::newRow("boolean true") << Type::Boolean << QVariant(true) << QVariant(qlonglong(1));
    QTest::newRow("boolean false") << Type::Boolean << QVariant(false) << QVariant(qlonglong(0));
    // Dates are stored as yyyy-MM-dd text, with year 1 padded to four digits; times are HH:mm:ss
    // and date-times join both with a space.
    QTest::newRow("date leap day") << Type::Date << QVariant(QDate(2024, 2, 29)) << QVariant("2024-02-29");
    QTest::newRow("date year 1") << Type::Date << QVariant(QDate(1, 1, 1)) << QVariant("0001-01-01");
    QTest::newRow("time") << Type::Time << QVariant(QTime(23, 59, 59)) << QVariant("23:59:59");
    QTest::newRow("time midnight") << Type::Time << QVariant(QTime(0, 0)) << QVariant("00:00:00");
    QTest::newRow("date-time") << Type::DateTime << QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)))
                               << QVariant("2024-03-05 14:05:09");
    QTest::newRow("date-time midnight") << Type::DateTime << QVariant(QDateTime(QDate(2017, 10, 3), QTime(0, 0)))
                                        << QVariant("2017-10-03 00:00:00");
    // Only the read-back value is checked here; QDateTime equality compares moments in time, so a
    // value returned in local time for the same instant also passes.
    QTest::newRow("date-time given in UTC")
        << Type::DateTime << QVariant(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC)) << QVariant();
}

void TestSettingsStore::roundTrip()
{
    QFETCH(Type, type);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);

    SettingsStore store;
    const QString key = QStringLiteral("Some key");
    // The first write inserts, the second updates the same row.
    QVERIFY(set(store, type, key, sample(type)));
    QVERIFY(set(store, type, key, value));
    // Reading with fallback(type) makes a missing or unreadable value show up as the fallback
    // rather than as the expected value.
    QCOMPARE(get(store, type, key, fallback(type)), value);

    const QList<QVariantList> all = rows();
    QCOMPARE(all.size(), 1);
    // Example: Float is AllTypes index 2, so its value must sit in all[0][3], the cx3 column.
    const int column = 1 + int(AllTypes.indexOf(type));
    if (stored.isValid()) {
        QCOMPARE(all[0][column], stored);
    }
    // Starts at 1 to skip the key column; every typed column but the written one must stay null.
    for (int i = 1; i <= 8; ++i) {
        if (i != column) {
            QVERIFY2(all[0][i].isNull(), qPrintable(QString::number(i)));
        }
    }
}

void TestSettingsStore::nullColumnsAndAbsentKeys_data()
{
    QTest::addColumn<Type>("written"); // None: the key was never written
    QTest::addColumn<Type>("readAs");

    // None is paired with all eight types and each written type with the seven others, 29 rows in
    // all.
    for (Type w : { Type::None, Type::String, Type::Boolean, Type::DateTime }) {
        for (Type r : AllTypes) {
            if (w != r) {
                QTest::addRow("%s read as %s", typeName(w), typeName(r)) << w << r;
            }
        }
    }
}

void TestSettingsStore::nullColumnsAndAbsentKeys()
{
    QFETCH(Type, written);
    QFETCH(Type, readAs);

    SettingsStore store;
    // A second row proves the read for key neither picks up nor touches another row; hence one row
    // when nothing was written and two otherwise.
    QVERIFY(store.SetParam_String(QStringLiteral("Other key"), QStringLiteral("x")));
    const QString key = QStringLiteral("Port Ravik");
    if (written != Type::None) {
        QVERIFY(set(store, written, key, sample(written)));
    }
    QCOMPARE(store.Param_Exists(key), written != Type::None);
    // A row without a value of the asked type gives the type's empty value, never the default.
    QCOMPARE(get(store, readAs, key, fallback(readAs)), written == Type::None ? fallback(readAs) : empty(readAs));
    QCOMPARE(rowCount(), written == Type::None ? 1 : 2);
}

void TestSettingsStore::keyMatchedCaseInsensitivelyAndKeptAsWritten()
{
    SettingsStore store;
    QVERIFY(store.SetParam_String(QStringLiteral("Port VM"), QStringLiteral("900")));
    for (const char* spelling : { "PORT VM", "port vm", "pOrT vM" }) {
        const QString k = QString::fromLatin1(spelling);
        QVERIFY2(store.Param_Exists(k), spelling);
        QCOMPARE(store.GetParam_String(k, QString()), QStringLiteral("900"));
    }
    // Matching folds case only: a doubled or trailing space makes a different key.
    QVERIFY(!store.Param_Exists(QStringLiteral("Port  VM")));
    QVERIFY(!store.Param_Exists(QStringLiteral("Port VM ")));

    // Writes under other spellings update the same row, and the key keeps the spelling of the
    // first write.
    QVERIFY(store.SetParam_String(QStringLiteral("PORT VM"), QStringLiteral("2525")));
    QVERIFY(store.SetParam_Integer(QStringLiteral("port vm"), 7));
    const QList<QVariantList> all = rows();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0][0], QVariant(QStringLiteral("Port VM")));
    QCOMPARE(store.GetParam_String(SettingKeys::PortVM, QString()), QStringLiteral("2525"));
    QCOMPARE(store.GetParam_Integer(SettingKeys::PortVM, 0), 7);
}

void TestSettingsStore::writingOneTypeKeepsTheOthers()
{
    SettingsStore store;
    const QString key = QStringLiteral("Mixed");
    for (Type t : AllTypes) {
        QVERIFY(set(store, t, key, sample(t)));
    }
    // After all eight types share one row, an integer write changes only cx2 and the seven other
    // values read back unchanged.
    QVERIFY(store.SetParam_Integer(key, -5));
    QCOMPARE(rowCount(), 1);
    for (Type t : AllTypes) {
        QCOMPARE(get(store, t, key, fallback(t)), t == Type::Integer ? QVariant(-5) : sample(t));
    }
}

void TestSettingsStore::hostileKeysTouchOnlyTheirOwnRow_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("quote in mailbox") << SettingKeys::lineCti(QStringLiteral("1'2"));
    QTest::newRow("or-true") << QStringLiteral("x' OR '1'='1");
    // A key that would delete rows if spliced into SQL text must be stored and matched only as a
    // value.
    QTest::newRow("statement") << QStringLiteral("'; DELETE FROM \"Parameters\"; --");
    QTest::newRow("percent") << QStringLiteral("Line CTI %");
    QTest::newRow("underscore") << QStringLiteral("Line CTI 1_2");
    QTest::newRow("double quote") << QStringLiteral("Line CTI 1\"2");
    QTest::newRow("backslash") << QStringLiteral("Line CTI 1\\2");
    // A null key is its own key, distinct from the " " row below.
    QTest::newRow("empty") << QString();
}

void TestSettingsStore::hostileKeysTouchOnlyTheirOwnRow()
{
    QFETCH(QString, key);

    SettingsStore store;
    // Rows a faulty match would hit: the key without its odd character, wildcard matches, "x".
    const QStringList others
        = { QStringLiteral("Line CTI 12"), QStringLiteral("Line CTI 1x2"), QStringLiteral("Line CTI 1"),
              QStringLiteral("x"), QStringLiteral("1"), QStringLiteral("Line CTI 1'"), QStringLiteral(" ") };
    // Each other row stores its own index, so the checks below can see that none was overwritten.
    for (int i = 0; i < others.size(); ++i) {
        QVERIFY(store.SetParam_String(others[i], QString::number(i)));
    }

    QVERIFY(!store.Param_Exists(key));
    QCOMPARE(store.GetParam_String(key, QStringLiteral("none")), QStringLiteral("none"));
    QVERIFY(store.SetParam_String(key, QStringLiteral("mine")));
    QVERIFY(store.SetParam_String(key, QStringLiteral("mine again")));
    QVERIFY(store.Param_Exists(key));
    QCOMPARE(store.GetParam_String(key, QString()), QStringLiteral("mine again"));

    const QList<QVariantList> all = rows();
    // Exactly one new row was added, at the end, with the key stored exactly as given.
    QCOMPARE(all.size(), others.size() + 1);
    QCOMPARE(all.last()[0].toString(), key);
    for (int i = 0; i < others.size(); ++i) {
        QCOMPARE(all[i][0].toString(), others[i]);
        QCOMPARE(all[i][1].toString(), QString::number(i));
    }
}

void TestSettingsStore::duplicateRowsUseTheFirst()
{
    SettingsStore store;
    QVERIFY(!store.Param_Exists(QStringLiteral("Dup"))); // creates the table
    QSqlQuery q(db());
    // Inserted directly because the store never makes two rows whose keys differ only in case.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO \"Parameters\" (cxn, cx1) VALUES ('dup', 'first'), ('DUP', 'second')")));

    // Reads take the first row by rowid, and the writes below change only that row.
    QCOMPARE(store.GetParam_String(QStringLiteral("Dup"), QString()), QStringLiteral("first"));
    QVERIFY(store.SetParam_String(QStringLiteral("Dup"), QStringLiteral("new")));
    QVERIFY(store.SetParam_Integer(QStringLiteral("Dup"), 3));
    const QList<QVariantList> all = rows();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0], QVariantList({ "dup", "new", qlonglong(3), {}, {}, {}, {}, {}, {} }));
    QCOMPARE(all[1], QVariantList({ "DUP", "second", {}, {}, {}, {}, {}, {}, {} }));
}

void TestSettingsStore::readOnlyFlavourNeverCreatesNorWrites()
{
    // Even while the file is open for writing, this flavour creates no table, reads return the
    // fallback and every write returns false.
    SettingsStore launcher(SettingsStore::Flavour::ReadOnly);
    QVERIFY(!launcher.Param_Exists(SettingKeys::Language));
    for (Type t : AllTypes) {
        QCOMPARE(get(launcher, t, SettingKeys::Language, fallback(t)), fallback(t));
        QVERIFY(!set(launcher, t, SettingKeys::Language, sample(t)));
    }
    QVERIFY(!Database::tableExists(db(), QStringLiteral("Parameters")));

    // A normal store creates the table and row that the read-only store then reads.
    SettingsStore server;
    QVERIFY(server.SetParam_Integer(SettingKeys::DelayOpen, 12));

    // The launcher opens the file read-only.
    QString error;
    // Reopens the same connection name read-only, as the launcher opens the file.
    QVERIFY2(Database::open(Main, m_file, Database::OpenMode::ReadOnly, &error).isOpen(), qPrintable(error));
    QVERIFY(launcher.Param_Exists(QStringLiteral("delay OPEN")));
    QCOMPARE(launcher.GetParam_Integer(SettingKeys::DelayOpen, 5), 12);
    // The refused write leaves the value at 12 for the next read.
    QVERIFY(!launcher.SetParam_Integer(SettingKeys::DelayOpen, 13));
    QCOMPARE(launcher.GetParam_Integer(SettingKeys::DelayOpen, 5), 12);
    // Nothing in the whole sequence, the refused writes included, adds a log line.
    QCOMPARE(EventLog::instance().lines(), QStringList());
}

void TestSettingsStore::closedDatabase_data()
{
    // Covers a connection that is still registered but closed, and one removed altogether.
    QTest::addColumn<bool>("removeConnection");
    QTest::newRow("connection closed") << false;
    QTest::newRow("no connection") << true;
}

void TestSettingsStore::closedDatabase()
{
    QFETCH(bool, removeConnection);

    SettingsStore store;
    for (Type t : AllTypes) {
        QVERIFY(set(store, t, SettingKeys::SearchP, sample(t)));
    }
    if (removeConnection) {
        Database::close(Main);
    } else {
        db().close();
    }
    // Cleared so only lines caused by the calls made after the close are counted.
    EventLog::instance().clear();

    QVERIFY(!store.Param_Exists(SettingKeys::SearchP));
    for (Type t : AllTypes) {
        QCOMPARE(get(store, t, SettingKeys::SearchP, fallback(t)), fallback(t));
        QVERIFY(!set(store, t, SettingKeys::SearchP, fallback(t)));
    }
    const QStringList log = EventLog::instance().lines();
    // Eight lines for the calls after the close, the first naming the key in double quotes.
    QCOMPARE(log.size(), AllTypes.size());
    QVERIFY2(log[0].contains(QLatin1String("\"Search P\"")), qPrintable(log[0]));
}

void TestSettingsStore::lockedFileFailsWriteAndChangesNothing()
{
    SettingsStore store;
    QVERIFY(store.SetParam_String(SettingKeys::PortVM, QStringLiteral("900")));
    QSqlQuery pragma(db());
    // Makes the write below give up after 100 ms instead of waiting longer for the lock.
    QVERIFY(pragma.exec(QStringLiteral("PRAGMA busy_timeout = 100")));

    {
        // A second connection to the same file; BEGIN IMMEDIATE takes SQLite's reserved lock,
        // which blocks other writers but not readers.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(m_file);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
        EventLog::instance().clear();

        QVERIFY(!store.SetParam_String(SettingKeys::PortVM, QStringLiteral("901")));
        const QStringList log = EventLog::instance().lines();
        // The failed update logs exactly one line naming the key and the lock.
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(QLatin1String("\"Port VM\"")) && log[0].contains(QLatin1String("locked")),
            qPrintable(log[0]));
        QVERIFY(!store.SetParam_String(QStringLiteral("New key"), QStringLiteral("x")));
        // Readers are not blocked by the writer.
        QCOMPARE(store.GetParam_String(SettingKeys::PortVM, QString()), QStringLiteral("900"));

        // Rollback, dropping the query and closing must come before removeDatabase, which warns
        // while the connection is still in use.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        lock = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    // Neither failed write persisted: the old value and a single row remain, and the store can
    // write again once the lock is gone.
    QCOMPARE(store.GetParam_String(SettingKeys::PortVM, QString()), QStringLiteral("900"));
    QVERIFY(!store.Param_Exists(QStringLiteral("New key")));
    QCOMPARE(rowCount(), 1);
    QVERIFY(store.SetParam_String(SettingKeys::PortVM, QStringLiteral("901")));
    QCOMPARE(store.GetParam_String(SettingKeys::PortVM, QString()), QStringLiteral("901"));
}

void TestSettingsStore::refusedStatementRollsBack()
{
    SettingsStore store;
    QVERIFY(store.SetParam_Integer(QStringLiteral("Refused"), 1));
    QSqlQuery q(db());
    // Aborts any UPDATE that names cx1, the String column; the later integer write succeeding
    // shows integer updates leave cx1 out.
    QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF cx1 ON \"Parameters\" "
                                  "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END")));
    EventLog::instance().clear();

    // The failure logs one line naming the key and carrying the trigger's own message.
    QVERIFY(!store.SetParam_String(QStringLiteral("Refused"), QStringLiteral("x")));
    const QStringList log = EventLog::instance().lines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(QLatin1String("\"Refused\"")) && log[0].contains(QLatin1String("refused by trigger")),
        qPrintable(log[0]));
    // The failed write left no transaction open behind it.
    QVERIFY(store.SetParam_Integer(QStringLiteral("Refused"), 2));
    // An insert of a new key still works, since the trigger covers updates only.
    QVERIFY(store.SetParam_String(QStringLiteral("Accepted"), QStringLiteral("y")));
    QCOMPARE(store.GetParam_Integer(QStringLiteral("Refused"), 0), 2);
    // The row exists with cx1 null, so the string read gives an empty QString rather than the
    // default "d".
    QCOMPARE(store.GetParam_String(QStringLiteral("Refused"), QStringLiteral("d")), QString());
}

// Runs the tests under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
