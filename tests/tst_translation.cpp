/*
 * Exercises Translator, which reads a multi-line memo per id from a "Translate" table (C0 holds
 * the id, C1 holds one line per language) and returns the line chosen by LanguageIndex.
 * initTestCase builds a scratch database in a temporary directory under TestConnection. Most tests
 * make a fresh Translator on that connection, so its rows are shared state, and a test that
 * rewrites a row must restore it. Each data-driven test pairs a _data slot, which adds rows, with
 * a slot that reads them through QFETCH. Other tests cover line splitting, character reversal for
 * right-to-left display, the fixed message table and its id map, grid title alignment, and the
 * program's main database from a TempProgramFolder, including an older copy that lacks the later
 * ids.
 */
#include "Database.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

namespace {
// Connection for the scratch database; every Translator built on it in these tests sees the rows
// inserted in initTestCase.
const QString TestConnection = QStringLiteral("TranslationTest");
// Separate connection for the program's main database. cleanupTestCase closes it too, because a
// failed check in shippedSeed returns before that test's own close.
const QString SeedConnection = QStringLiteral("TranslationSeed");
} // namespace

// Qt's test runner calls the private slots in declaration order, initTestCase first and
// cleanupTestCase last. Each slot named with _data supplies the rows for the slot of the same
// name.
class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void lookup_data();
    void lookup();
    void lookupWithoutTableOrConnection();
    void closedGivesEmptyUntilReopened();
    void forceRightToLeft();
    void splitLines_data();
    void splitLines();

    void dreaptaStanga_data();
    void dreaptaStanga();

    void messageTextId_data();
    void messageTextId();
    void fillAndClearMessageTexts();
    void tipApel_data();
    void tipApel();

    void gridTitleAlignment_data();
    void gridTitleAlignment();

    void shippedSeed();
    void olderDatabaseGetsAddedTexts_data();
    void olderDatabaseGetsAddedTexts();

private:
    // Adds one row to the scratch table. A failing QVERIFY here returns only from this helper, so
    // initTestCase goes on with its remaining inserts.
    void insert(const QString& id, const QString& memo);

    // Holds the .dbe files and is deleted with the test object, after cleanupTestCase has closed
    // the connections.
    QTemporaryDir m_dir;
};

void TestTranslation::insert(const QString& id, const QString& memo)
{
    // Passing false fetches the registered connection without opening it again.
    QSqlQuery q(QSqlDatabase::database(TestConnection, false));
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO \"Translate\" (C0, C1) VALUES (?, ?)")));
    q.addBindValue(id);
    q.addBindValue(memo);
    QVERIFY(q.exec());
}

void TestTranslation::initTestCase()
{
    // Every database path below is built inside this directory, so nothing can proceed without it.
    QVERIFY(m_dir.isValid());
    QString error;
    QSqlDatabase db = Database::open(
        TestConnection, m_dir.filePath(QStringLiteral("translate.dbe")), Database::OpenMode::CreateIfMissing, &error);
    QVERIFY2(db.isOpen(), qPrintable(error));
    QSqlQuery q(db);
    // Only the id and memo columns are created, since these are the only columns the tests read.
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE \"Translate\" (C0 VARCHAR(10), C1 TEXT)")));

    // These rows cover CRLF, lone LF and lone CR breaks, an empty middle line, a trailing break, a
    // null memo and a character outside the Basic Multilingual Plane; lookup_data checks each one.
    insert(QStringLiteral("ID0001"), QStringLiteral("Unu\r\nOne"));
    insert(QStringLiteral("ID0002"), QStringLiteral("Doi\nTwo"));
    insert(QStringLiteral("ID0003"), QStringLiteral("Trei\rThree"));
    insert(QStringLiteral("ID0004"), QStringLiteral("Patru\r\n\r\nVier\r\n"));
    insert(QStringLiteral("ID0005"), QStringLiteral("Cinci\r\nFive\r\n"));
    insert(QStringLiteral("ID0006"), QString());
    insert(QStringLiteral("ID0007"), QStringLiteral("Şase \U0001F600\r\nSix"));
    // A second row of an id: the first one in table order is the one read.
    insert(QStringLiteral("ID0001"), QStringLiteral("Dublură\r\nDuplicate"));
}

// Closing here also covers tests that returned early on a failed check before reaching their own
// close.
void TestTranslation::cleanupTestCase()
{
    Database::close(TestConnection);
    Database::close(SeedConnection);
}

// Each row gives an id, a language index and the expected line. A missing line, a negative index
// and an unknown id all give an empty string rather than a failure.
void TestTranslation::lookup_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");

    QTest::newRow("crlf language 0") << "ID0001" << 0 << "Unu";
    QTest::newRow("crlf language 1") << "ID0001" << 1 << "One";
    QTest::newRow("crlf language 2 missing") << "ID0001" << 2 << "";
    QTest::newRow("lf language 1") << "ID0002" << 1 << "Two";
    QTest::newRow("cr language 0") << "ID0003" << 0 << "Trei";
    QTest::newRow("cr language 1") << "ID0003" << 1 << "Three";
    // ID0004 is "Patru\r\n\r\nVier\r\n", which splits into Patru, an empty line and Vier, so index
    // 1 is empty and index 2 is Vier.
    QTest::newRow("empty middle line") << "ID0004" << 1 << "";
    QTest::newRow("line after empty line") << "ID0004" << 2 << "Vier";
    // "Cinci\r\nFive\r\n" splits into two lines only, so index 2 lies past the end.
    QTest::newRow("trailing break adds no line") << "ID0005" << 2 << "";
    QTest::newRow("empty memo") << "ID0006" << 0 << "";
    QTest::newRow("outside basic plane") << "ID0007" << 0 << QStringLiteral("Şase \U0001F600");
    QTest::newRow("missing id") << "ID0999" << 0 << "";
    // Ids are matched case-sensitively, so a lower-case id finds nothing.
    QTest::newRow("id case matters") << "id0001" << 0 << "";
    QTest::newRow("empty id") << "" << 0 << "";
    QTest::newRow("negative language") << "ID0001" << -1 << "";
    QTest::newRow("very negative language") << "ID0001" << INT_MIN << "";
    // The id must reach the query as a bound value. Pasted into the SQL text, this row would match
    // every row and return "Unu".
    QTest::newRow("quote in id is data, not SQL") << "ID0001' OR '1'='1" << 0 << "";
}

void TestTranslation::lookup()
{
    QFETCH(QString, id);
    QFETCH(int, language);
    QFETCH(QString, expected);

    // A fresh Translator per row keeps the LanguageIndex set here from reaching any other row.
    Translator t(TestConnection);
    t.LanguageIndex = language;
    QCOMPARE(t.GetTranslation(id), expected);
}

void TestTranslation::lookupWithoutTableOrConnection()
{
    // A connection name that was never registered must give empty results, not an error.
    Translator unknown(QStringLiteral("NoSuchConnection"));
    QCOMPARE(unknown.GetTranslation(QStringLiteral("ID0001")), QString());
    QVERIFY(unknown.translationLines(QStringLiteral("ID0001")).isEmpty());

    // An open database without table Translate.
    const QString name = QStringLiteral("TranslationNoTable");
    // Creating a new file gives an open database with no tables at all.
    QVERIFY(Database::open(name, m_dir.filePath(QStringLiteral("empty.dbe")), Database::OpenMode::CreateIfMissing)
                .isOpen());
    Translator noTable(name);
    QCOMPARE(noTable.GetTranslation(QStringLiteral("ID0001")), QString());
    // With no table, filling the message table must leave every entry empty.
    noTable.fillMessageTexts();
    for (const QString& text : noTable.MessageTexts) {
        QVERIFY(text.isEmpty());
    }
    Database::close(name);

    // The connection closed after the translator was made.
    QVERIFY(
        Database::open(name, m_dir.filePath(QStringLiteral("empty.dbe")), Database::OpenMode::OpenExisting).isOpen());
    // The earlier translator still names this connection, but after it is closed a lookup returns
    // empty.
    Database::close(name);
    QCOMPARE(noTable.GetTranslation(QStringLiteral("ID0001")), QString());
}

void TestTranslation::closedGivesEmptyUntilReopened()
{
    Translator t(TestConnection);
    QVERIFY(t.isOpen());
    // The UPDATE below runs on the same connection, so closing the translator must leave that
    // connection usable.
    t.close();
    QVERIFY(!t.isOpen());
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0001")), QString());
    t.fillMessageTexts();
    QVERIFY(t.MessageTexts[0].isEmpty());

    // A row rewritten while closed is read anew after reopening.
    {
        QSqlQuery q(QSqlDatabase::database(TestConnection, false));
        // char(10) is a line feed, so the memo becomes the two lines "Nou" and "New".
        QVERIFY(q.exec(QStringLiteral("UPDATE \"Translate\" SET C1 = 'Nou' || char(10) || 'New' WHERE C0 = 'ID0003'")));
    }
    QVERIFY(t.open());
    // Reading "Nou" shows that the reopened translator does not serve text from before the close.
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0003")), QStringLiteral("Nou"));
    {
        QSqlQuery q(QSqlDatabase::database(TestConnection, false));
        // Restores ID0003 to its seeded "Trei\rThree", because later tests share this table.
        QVERIFY(
            q.exec(QStringLiteral("UPDATE \"Translate\" SET C1 = 'Trei' || char(13) || 'Three' WHERE C0 = 'ID0003'")));
    }

    Translator noConnection(QStringLiteral("NoSuchConnection"));
    // open() fails when the connection does not exist.
    QVERIFY(!noConnection.open());
}

void TestTranslation::forceRightToLeft()
{
    Translator t(TestConnection);
    t.ForceRightToLeft = true;
    // The chosen line is reversed by character: "Unu" becomes "unU", and the emoji in ID0007 moves
    // as one character.
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0001")), QStringLiteral("unU"));
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0007")), QStringLiteral("\U0001F600 esaŞ"));
    // A missing id stays empty rather than becoming a reversed empty string.
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0999")), QString());
    t.LanguageIndex = 1;
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0002")), QStringLiteral("owT"));
    // The stored lines themselves are never reversed.
    QCOMPARE(
        t.translationLines(QStringLiteral("ID0002")), QStringList({ QStringLiteral("Doi"), QStringLiteral("Two") }));
    // A message keeps its markers readable, so arg() still fills them: a detail
    // is never lost in a right-to-left window.
    QCOMPARE(t.text(QStringLiteral("ID0419")).arg(QStringLiteral("x.wav")), QStringLiteral("x.wav devaS"));
    // ID0417 and ID0419 are not in the scratch table, so these texts come from text()'s fallback
    // for shipped ids. The expected string shows %1 and %2 left readable: arg(3) fills %1 before
    // "nettirw" and arg(1) fills %2 before "deliaf".
    QCOMPARE(t.text(QStringLiteral("ID0417")).arg(3).arg(1), QStringLiteral("deliaf 1 ,nettirw 3 :tropxE"));
}

// CRLF counts as one break and a lone LF or CR as one break each. A single trailing break adds no
// line, but empty lines between breaks are kept.
void TestTranslation::splitLines_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one line") << "A" << QStringList{ "A" };
    QTest::newRow("mixed breaks") << "A\r\nB\nC\rD" << QStringList{ "A", "B", "C", "D" };
    QTest::newRow("trailing crlf") << "A\r\nB\r\n" << QStringList{ "A", "B" };
    // A lone "\r\n" gives one empty line, because only the final break is dropped.
    QTest::newRow("only a break") << "\r\n" << QStringList{ "" };
    QTest::newRow("two breaks") << "\r\n\r\n" << QStringList{ "", "" };
    // "\n\r" is not a pair, so LF and CR each end a line, leaving an empty line between A and B.
    QTest::newRow("lf then cr is two breaks") << "A\n\rB" << QStringList{ "A", "", "B" };
    QTest::newRow("empty cells kept") << "A\r\n\r\nC" << QStringList{ "A", "", "C" };
}

void TestTranslation::splitLines()
{
    QFETCH(QString, memo);
    QFETCH(QStringList, lines);
    QCOMPARE(Translator::splitTranslationLines(memo), lines);
}

// Reversal works by code point: a valid surrogate pair moves as a whole, so the emoji and U+10348
// stay intact.
void TestTranslation::dreaptaStanga_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reversed");

    QTest::newRow("ascii") << "abc"
                           << "cba";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("one character") << "x"
                                   << "x";
    QTest::newRow("romanian") << QStringLiteral("Şterge ţ") << QStringLiteral("ţ egretŞ");
    QTest::newRow("emoji keeps its pair") << QStringLiteral("a\U0001F600b") << QStringLiteral("b\U0001F600a");
    QTest::newRow("two astral characters")
        << QStringLiteral("\U0001F600\U00010348") << QStringLiteral("\U00010348\U0001F600");
    QTest::newRow("hebrew") << QStringLiteral("שלום") << QStringLiteral("םולש");
    // An unpaired surrogate is carried over unchanged, not dropped or replaced.
    QTest::newRow("lone high surrogate") << (QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"))
                                         << (QStringLiteral("b") + QChar(0xD83D) + QStringLiteral("a"));
    QTest::newRow("lone low surrogate") << (QChar(0xDE00) + QStringLiteral("z"))
                                        << (QStringLiteral("z") + QChar(0xDE00));
}

// Checking both directions shows that reversal undoes itself on every row, the lone surrogates
// included.
void TestTranslation::dreaptaStanga()
{
    QFETCH(QString, text);
    QFETCH(QString, reversed);
    QCOMPARE(Translator::DreaptaStanga(text), reversed);
    QCOMPARE(Translator::DreaptaStanga(reversed), text);
}

// Entries 0 to 28 map to ID0129 to ID0157 (k + 129), 29 to 46 map to ID0181 to ID0198 (k + 152),
// 47 maps to ID0024, and 48 to 53 map to ID0224 to ID0229 (k + 176). For example, entry 14 gives
// 14 + 129 = 143, so ID0143.
void TestTranslation::messageTextId_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("id");

    QTest::newRow("0") << 0 << "ID0129";
    QTest::newRow("14") << 14 << "ID0143";
    QTest::newRow("28") << 28 << "ID0157";
    QTest::newRow("29") << 29 << "ID0181";
    QTest::newRow("46") << 46 << "ID0198";
    QTest::newRow("47") << 47 << "ID0024";
    QTest::newRow("48") << 48 << "ID0224";
    QTest::newRow("53") << 53 << "ID0229";
    // Entries 54 to 59 are written by other tests but map to no id; negative entries also give
    // empty.
    QTest::newRow("54") << 54 << "";
    QTest::newRow("59") << 59 << "";
    QTest::newRow("60") << 60 << "";
    QTest::newRow("-1") << -1 << "";
}

void TestTranslation::messageTextId()
{
    QFETCH(int, entry);
    QFETCH(QString, id);
    QCOMPARE(Translator::messageTextId(entry), id);
}

void TestTranslation::fillAndClearMessageTexts()
{
    // A database holding every id of the table, each with its own text, plus the
    // ids just outside the ranges so that an off-by-one shows.
    const QString name = QStringLiteral("TranslationMessages");
    QSqlDatabase db
        = Database::open(name, m_dir.filePath(QStringLiteral("messages.dbe")), Database::OpenMode::CreateIfMissing);
    QVERIFY(db.isOpen());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE \"Translate\" (C0 VARCHAR(10), C1 TEXT)")));
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO \"Translate\" (C0, C1) VALUES (?, ?)")));
    // Inserts ID0000 to ID0240, each with memo "ro <id>\r\nen <id>\r\n". With LanguageIndex 1,
    // every filled entry should read "en " followed by its own id, so entry 47 reads "en ID0024".
    for (int n = 0; n <= 240; ++n) {
        const QString id = QStringLiteral("ID%1").arg(n, 4, 10, QLatin1Char('0'));
        q.addBindValue(id);
        q.addBindValue(QStringLiteral("ro %1\r\nen %1\r\n").arg(id));
        QVERIFY(q.exec());
    }

    Translator t(name);
    t.LanguageIndex = 1;
    // Pre-filling entries 54 to 59 shows whether fillMessageTexts touches entries that have no id.
    for (size_t k = 54; k < 60; ++k) {
        t.MessageTexts[k] = QStringLiteral("kept");
    }
    t.fillMessageTexts();
    QCOMPARE(t.MessageTexts[0], QStringLiteral("en ID0129"));
    QCOMPARE(t.MessageTexts[28], QStringLiteral("en ID0157"));
    QCOMPARE(t.MessageTexts[29], QStringLiteral("en ID0181"));
    QCOMPARE(t.MessageTexts[46], QStringLiteral("en ID0198"));
    QCOMPARE(t.MessageTexts[47], QStringLiteral("en ID0024"));
    QCOMPARE(t.MessageTexts[48], QStringLiteral("en ID0224"));
    QCOMPARE(t.MessageTexts[53], QStringLiteral("en ID0229"));
    // Comparing against messageTextId ties the filled table to the id map checked in
    // messageTextId.
    for (int k = 0; k <= 53; ++k) {
        QCOMPARE(t.MessageTexts[static_cast<size_t>(k)], QStringLiteral("en ") + Translator::messageTextId(k));
    }
    for (size_t k = 54; k < 60; ++k) {
        QCOMPARE(t.MessageTexts[k], QStringLiteral("kept")); // never looked up
    }

    // The start-up's "empty entries 0 to 49" leaves the rest alone.
    t.clearMessageTexts(49);
    for (size_t k = 0; k <= 49; ++k) {
        QVERIFY(t.MessageTexts[k].isEmpty());
    }
    QCOMPARE(t.MessageTexts[50], QStringLiteral("en ID0226"));
    QCOMPARE(t.MessageTexts[59], QStringLiteral("kept"));
    // A bound past the last entry clears the whole table, including entry 59, while -1 clears
    // nothing, so entry 0 keeps "x".
    t.clearMessageTexts(1000);
    QVERIFY(t.MessageTexts[59].isEmpty());
    t.MessageTexts[0] = QStringLiteral("x");
    t.clearMessageTexts(-1);
    QCOMPARE(t.MessageTexts[0], QStringLiteral("x"));

    // Right-to-left applies to the table as to every lookup.
    t.ForceRightToLeft = true;
    t.fillMessageTexts();
    // After the refill, each text is reversed: "en ID0024" becomes "4200DI ne".
    QCOMPARE(t.MessageTexts[47], QStringLiteral("4200DI ne"));

    // Releasing the query and the local handle first means no object here still refers to the
    // connection when Database::close runs.
    q = QSqlQuery();
    db = QSqlDatabase();
    Database::close(name);
}

// TipApel maps a one-character call code to a message-table entry: "2" to 7, "1" to 8, "3" to 9
// and "0" to 10. Any other string, padded or longer ones included, gives empty.
void TestTranslation::tipApel_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("word");

    QTest::newRow("2 outgoing") << "2"
                                << "entry 7";
    QTest::newRow("1 incoming") << "1"
                                << "entry 8";
    QTest::newRow("3 internal") << "3"
                                << "entry 9";
    QTest::newRow("0 message") << "0"
                               << "entry 10";
    QTest::newRow("4") << "4"
                       << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("padded") << " 2"
                            << "";
    QTest::newRow("two digits") << "21"
                                << "";
}

void TestTranslation::tipApel()
{
    QFETCH(QString, code);
    QFETCH(QString, word);

    Translator t(TestConnection);
    // Filling entry k with "entry k" shows which index TipApel reads, independent of the database.
    for (size_t k = 0; k < Translator::MessageCount; ++k) {
        t.MessageTexts[k] = QStringLiteral("entry %1").arg(k);
    }
    QCOMPARE(t.TipApel(code), word);
}

// The rows accept C1, C8 and lower-case c5. They refuse C0, C9, C10, C12, CNP and the empty name,
// for which no alignment is returned.
void TestTranslation::gridTitleAlignment_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("touched");
    QTest::addColumn<int>("horizontal");

    const int r = Qt::AlignRight;
    const int l = Qt::AlignLeft;
    QTest::newRow("C1 right") << "C1" << true << true << r;
    QTest::newRow("C1 left") << "C1" << false << true << l;
    QTest::newRow("C8 right") << "C8" << true << true << r;
    QTest::newRow("c5 lower case") << "c5" << true << true << r;
    QTest::newRow("C0 untouched") << "C0" << true << false << 0;
    QTest::newRow("C9 untouched") << "C9" << true << false << 0;
    QTest::newRow("C10 untouched") << "C10" << true << false << 0;
    QTest::newRow("C12 untouched") << "C12" << false << false << 0;
    QTest::newRow("CNP untouched") << "CNP" << true << false << 0;
    QTest::newRow("empty untouched") << "" << true << false << 0;
}

void TestTranslation::gridTitleAlignment()
{
    QFETCH(QString, field);
    QFETCH(bool, right);
    QFETCH(bool, touched);
    QFETCH(int, horizontal);

    const std::optional<Qt::Alignment> a = Translator::gridTitleAlignment(field, right);
    QCOMPARE(a.has_value(), touched);
    if (touched) {
        // The masks split the result: the horizontal part follows the right flag, and the vertical
        // part is always AlignVCenter.
        QCOMPARE(int(*a & Qt::AlignHorizontal_Mask), horizontal);
        QCOMPARE(int(*a & Qt::AlignVertical_Mask), int(Qt::AlignVCenter));
    }
}

void TestTranslation::shippedSeed()
{
    TempProgramFolder folder;
    QVERIFY(folder.isValid());
    QString error;
    // mainDatabase() gives the path of the program's main database inside the temporary program
    // folder.
    QSqlDatabase db = Database::open(SeedConnection, folder.mainDatabase(), Database::OpenMode::OpenExisting, &error);
    QVERIFY2(db.isOpen(), qPrintable(error));

    // Every row: a well-formed, unique id and exactly one Romanian and one English line.
    const QRegularExpression idForm(QStringLiteral("^ID[0-9]{4}$"));
    // Collects every id seen, so that a second row with the same id fails.
    QSet<QString> ids;
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT C0, C1 FROM \"Translate\"")));
        while (q.next()) {
            const QString id = q.value(0).toString();
            QVERIFY2(idForm.match(id).hasMatch(), qPrintable(id));
            QVERIFY2(!ids.contains(id), qPrintable(QStringLiteral("duplicate ") + id));
            ids.insert(id);
            // Each memo must split into exactly two non-blank lines, so both language 0 and
            // language 1 find text for every id.
            const QStringList lines = Translator::splitTranslationLines(q.value(1).toString());
            QVERIFY2(lines.size() == 2, qPrintable(id));
            QVERIFY2(!lines.at(0).trimmed().isEmpty(), qPrintable(id));
            QVERIFY2(!lines.at(1).trimmed().isEmpty(), qPrintable(id));
        }
    }

    // The ids the windows, dialogs, message table and launcher use.
    QSet<QString> used;
    // Inserts "ID" plus n zero-padded to four digits for each n from `from` to `to` inclusive,
    // matching the seed's id form.
    auto addRange = [&used](int from, int to) {
        for (int n = from; n <= to; ++n) {
            used.insert(QStringLiteral("ID%1").arg(n, 4, 10, QLatin1Char('0')));
        }
    };
    addRange(0, 9);
    addRange(11, 37);
    addRange(41, 157);
    addRange(159, 232);
    addRange(382, 382);
    addRange(385, 385);
    addRange(400, 434); // messages, hints and questions of the windows
    addRange(440, 494); // Qt's own dialog texts
    addRange(520, 808); // texts of the windows, Qt's colour and font dialogs, the event log and messages
    addRange(810, 816); // the link's kept file
    addRange(830, 831); // a drop's unreadable length
    addRange(835, 838); // the mail server's wait for its port
    addRange(860, 860); // hiding without a tray
    addRange(880, 925); // Qt's file-dialog questions and the system's reasons
    // Message-table ids are taken from the id map itself, skipping entries that map to no id.
    for (int k = 0; k < Translator::MessageCount; ++k) {
        if (!Translator::messageTextId(k).isEmpty()) {
            used.insert(Translator::messageTextId(k));
        }
    }
    // Every id in use must exist in the seed; extra seed rows are allowed.
    for (const QString& id : std::as_const(used)) {
        QVERIFY2(ids.contains(id), qPrintable(QStringLiteral("missing ") + id));
    }

    Translator t(SeedConnection);
    QCOMPARE(t.translationLines(QStringLiteral("ID0000")),
        QStringList({ QStringLiteral("Română"), QStringLiteral("English") }));
    // With LanguageIndex left unset, the first (Romanian) line is returned.
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0001")), QStringLiteral("Deschide"));
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0100")), QStringLiteral("Închide aplicaţia in \"Tray Icons\""));
    // The trailing space is part of the stored line and comes back unchanged.
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0107")), QStringLiteral("Număr casuţă vocală Administrator "));
    t.fillMessageTexts();
    QCOMPARE(t.MessageTexts[47], QStringLiteral("Orvendal"));
    QCOMPARE(t.TipApel(QStringLiteral("1")), QStringLiteral("Apel intrare"));
    t.LanguageIndex = 1;
    t.fillMessageTexts();
    // Entry 47 has the same text in both languages, so it reads the same after the switch to
    // language 1.
    QCOMPARE(t.MessageTexts[47], QStringLiteral("Orvendal"));
    QCOMPARE(t.TipApel(QStringLiteral("2")), QStringLiteral("Outgoing call"));
    QCOMPARE(t.GetTranslation(QStringLiteral("ID0000")), QStringLiteral("English"));
    // After the English fill, every entry from 0 to LastFilledEntry must hold text.
    for (int k = 0; k <= Translator::LastFilledEntry; ++k) {
        QVERIFY2(!t.MessageTexts[static_cast<size_t>(k)].isEmpty(), qPrintable(QString::number(k)));
    }

    // One account: the administrator the automatic login finds with empty texts.
    {
        QSqlQuery q(db);
        // The seed is expected to ship exactly one Users row.
        QVERIFY(q.exec(QStringLiteral("SELECT C0, C1, C2, C3, C4, C5, CNP FROM \"Users\"")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString());
        QCOMPARE(q.value(1).toString(), QString());
        QCOMPARE(q.value(2).toString(), QStringLiteral("Administrator"));
        QCOMPARE(q.value(5).toInt(), 0);
        // The CNP column of that row holds 25 characters.
        QCOMPARE(q.value(6).toString().size(), 25);
        QVERIFY(!q.next());

        // The remote-user flag holds 0 or 1 only.
        QVERIFY(!q.exec(QStringLiteral("UPDATE \"Users\" SET C5 = 2")));
    }
    // Dropping the local handle first leaves no reference to the connection when it is closed.
    db = QSqlDatabase();
    Database::close(SeedConnection);
}

void TestTranslation::olderDatabaseGetsAddedTexts_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("added id, Romanian") << "ID0414" << 0 << QStringLiteral("Ştergeţi înregistrarea?");
    QTest::newRow("added id, English") << "ID0414" << 1 << QStringLiteral("Delete record?");
    QTest::newRow("Qt text, Romanian") << "ID0452" << 0 << QStringLiteral("Renunţă");
    // ID0400 was rewritten to "A mea\r\nMine\r\n", and language 1 must return that edit, not the
    // seed's text.
    QTest::newRow("edited row wins") << "ID0400" << 1 << QStringLiteral("Mine");
    // ID0001 was deleted and is not one of the added ids, so GetTranslation leaves it blank.
    QTest::newRow("older id stays blank") << "ID0001" << 0 << QString();
    // No row for ID0499 exists in the seed, so it stays empty.
    QTest::newRow("unshipped added id") << "ID0499" << 0 << QString();
}

void TestTranslation::olderDatabaseGetsAddedTexts()
{
    // A main database made before the added ids: the seed without them, one
    // older row deleted by its user and one added id edited.
    QFETCH(QString, id);
    QFETCH(int, language);
    QFETCH(QString, expected);
    TempProgramFolder folder;
    QVERIFY(folder.isValid());
    const QString name = QStringLiteral("OlderMain");
    {
        // The block ends the query and the local handle before the Translator reads the same
        // connection.
        QSqlDatabase db = Database::open(name, folder.mainDatabase(), Database::OpenMode::OpenExisting);
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        // The ids are zero-padded to four digits, so comparing them as strings selects every id
        // from ID0400 up, as a numeric comparison would.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM \"Translate\" WHERE C0 >= 'ID0400' OR C0 = 'ID0001'")));
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO \"Translate\" (C0, C1) VALUES ('ID0400', ?)")));
        q.addBindValue(QStringLiteral("A mea\r\nMine\r\n"));
        QVERIFY(q.exec());
    }
    // The test expects a Translator on this older database to find every added id in both
    // languages, while deleted older ids stay missing.
    Translator t(name);
    t.LanguageIndex = language;
    QCOMPARE(t.GetTranslation(id), expected);
    // A message never shows blank: text() falls back for every shipped id.
    if (id == QLatin1String("ID0001")) {
        QCOMPARE(t.text(id), QStringLiteral("Deschide"));
    }
    // Each id the seed ships from ID0400 on is found, in both languages.
    for (const QString& shipped : Translator::shippedIds()) {
        // ID0400 is skipped because it holds the row edited above.
        if (Translator::isAddedId(shipped) && shipped != QLatin1String("ID0400")) {
            QCOMPARE(t.translationLines(shipped).size(), 2);
        }
    }
    Database::close(name);
}

// Runs the tests with a core application only; no widgets are needed.
QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
