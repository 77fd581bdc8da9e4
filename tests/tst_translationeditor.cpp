/*
 * Tests TranslationTable and TranslationEditor against the "Translate" table in a fresh copy of
 * the main database. The table tests cover clipboard parsing, whole-table import, appending a
 * language column, and export. The editor tests cover memo edits, Save and Cancel, and the
 * clipboard actions. Before each test, init opens Database::MainConnection over a new
 * TempProgramFolder, and cleanup closes it. SQL triggers that raise ABORT are planted through exec
 * to force a failure partway through a batch, so the tests can check that nothing is left half
 * written.
 */
#include "Database.h"
#include "EventLog.h"
#include "Globals.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "Translation.h"
#include "TranslationEditor.h"
#include "TranslationTable.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTableWidget>
#include <QtTest>

namespace {
// The code under test looks up this connection name; the tests reach the same database through it
// with raw SQL.
const QString MainConnection = QString::fromLatin1(Database::MainConnection);
using Rows = QList<QPair<QString, QStringList>>;

// Flattens rows into (id, lines) pairs so QCOMPARE can compare results field by field and print
// them on mismatch.
Rows asPairs(const QList<TranslationTable::Row>& rows)
{
    Rows out;
    for (const auto& r : rows) {
        out << qMakePair(r.id, r.lines);
    }
    return out;
}

// Builds TranslationTable rows from pairs; the inverse of asPairs, used to feed importRows and
// addLanguages.
QList<TranslationTable::Row> asRows(const Rows& pairs)
{
    QList<TranslationTable::Row> out;
    for (const auto& [id, lines] : pairs) {
        out << TranslationTable::Row{ id, lines };
    }
    return out;
}

// Runs raw SQL on the already open main connection (false means it is not reopened) and reports
// only success. Tests use it to plant or drop triggers and to change rows behind the table's back.
bool exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(MainConnection, false));
    return q.exec(sql);
}
} // namespace

class TestTranslationEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();

    void parseClipboard_data();
    void parseClipboard();
    void importReplacesInOneTransaction();
    void addAppendsOnALineOfItsOwn();
    void exportText();
    void editorShowsEditsAndSaves();
    void saveWithoutSelectedLanguageKeepsTheIndex();
    void importAndAddThroughTheClipboard();

private:
    std::unique_ptr<TempProgramFolder> m_folder;
};

void TestTranslationEditor::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    // Each test gets its own database copy, so triggers, dropped tables and imports cannot leak
    // into the next test.
    QVERIFY(Database::open(MainConnection, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
}

void TestTranslationEditor::cleanup()
{
    // The connection is closed before the folder is released because it points at a file inside
    // that folder.
    Database::close(MainConnection);
    m_folder.reset();
}

void TestTranslationEditor::parseClipboard_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<Rows>("rows");
    // Refusal depends on the first line alone: it must be non-empty, contain a TAB, and have "ID"
    // in its first cell. A refused text yields no rows.
    QTest::newRow("first cell without ID") << "word\tother\nID0001\tA" << true << Rows{};
    QTest::newRow("empty") << "" << true << Rows{};
    QTest::newRow("first line without TAB") << "ID0001\nID0002\tA" << true << Rows{};
    // A later line whose first cell lacks upper-case "ID" is skipped rather than refusing
    // everything, and "\r\n" line ends are accepted.
    QTest::newRow("lower-case id skipped")
        << "ID0000\tRomână\tEnglish\r\nid0001\tA\tB" << false << Rows{ { "ID0000", { "Română", "English" } } };
    QTest::newRow("empty cell between TABs") << "ID0002\tA\t\tC" << false << Rows{ { "ID0002", { "A", "", "C" } } };
    // A trailing TAB does not create an empty last cell, while an empty cell between two TABs is
    // kept.
    QTest::newRow("final TAB adds nothing") << "ID0003\tA\tB\t\n" << false << Rows{ { "ID0003", { "A", "B" } } };
    // "xID9" passes because "ID" may appear anywhere in the cell; the empty line and the line
    // without a TAB are dropped.
    QTest::newRow("ID anywhere in the cell") << "ID0001\tA\nxID9\tB\n\nplain line\n"
                                             << false << Rows{ { "ID0001", { "A" } }, { "xID9", { "B" } } };
}

void TestTranslationEditor::parseClipboard()
{
    QFETCH(QString, text);
    QFETCH(bool, refused);
    QFETCH(Rows, rows);
    // Starts false so the check below proves that parseClipboard itself set the flag on the
    // refusing cases.
    bool wasRefused = false;
    QCOMPARE(asPairs(TranslationTable::parseClipboard(text, &wasRefused)), rows);
    QCOMPARE(wasRefused, refused);
}

void TestTranslationEditor::importReplacesInOneTransaction()
{
    TranslationTable table;
    const Rows shipped = asPairs(table.rows());
    // The shipped table is large, so equality after the failed import shows the old rows came
    // back, not merely that the table is non-empty.
    QVERIFY(shipped.size() > 200);

    // A failure on the second row leaves every shipped translation in place.
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON \"Translate\" WHEN NEW.C0 = 'ID0002' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // The trigger aborts on the second insert, after ID0001 went in. importRows returns false, and
    // the comparison below shows the earlier delete and insert were rolled back.
    QVERIFY(!table.importRows(asRows({ { "ID0001", { "a" } }, { "ID0002", { "b" } } })));
    QCOMPARE(asPairs(table.rows()), shipped);
    QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse")));

    // The lower-case "id0007" is stored as "ID0007". Rows keep the order given, and an empty last
    // line survives the round trip.
    QVERIFY(table.importRows(asRows({ { "id0007", { "x", "" } }, { "ID0000", { "One", "Two" } } })));
    QCOMPARE(asPairs(table.rows()), (Rows{ { "ID0007", { "x", "" } }, { "ID0000", { "One", "Two" } } }));
    {
        QSqlQuery q(QSqlDatabase::database(MainConnection, false));
        // The memo column C1 ends each line with CRLF, so {"One","Two"} is stored as
        // "One\r\nTwo\r\n".
        QVERIFY(q.exec(QStringLiteral("SELECT C1 FROM \"Translate\" WHERE C0 = 'ID0000'")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("One\r\nTwo\r\n"));
    }

    // A missing table is made.
    QVERIFY(exec(QStringLiteral("DROP TABLE \"Translate\"")));
    // Once the table has been dropped, importRows recreates it before inserting.
    QVERIFY(table.importRows(asRows({ { "ID0001", { "a" } } })));
    QCOMPARE(asPairs(table.rows()), (Rows{ { "ID0001", { "a" } } }));
}

void TestTranslationEditor::addAppendsOnALineOfItsOwn()
{
    TranslationTable table;
    QVERIFY(table.importRows(asRows({ { "ID0001", { "Ro", "En" } }, { "ID0002", { "x" } } })));
    // A memo whose last line has no break, as typed in another editor.
    QVERIFY(exec(QStringLiteral("UPDATE \"Translate\" SET C1 = 'x' || char(13, 10) || 'y' WHERE C0 = 'ID0002'")));

    // Only ids already present are updated, so the result is 2. ID0099 is ignored, and the quoted
    // id matches nothing, so no extra rows change. ID0002's memo "x\r\ny" has no final break, yet
    // "z" still lands on its own line.
    QCOMPARE(table.addLanguages(asRows({ { "ID0001", { "Fr" } }, { "ID0002", { "z" } }, { "ID0099", { "q" } },
                 { "ID0001' OR '1'='1", { "evil" } } })),
        2);
    QCOMPARE(asPairs(table.rows()), (Rows{ { "ID0001", { "Ro", "En", "Fr" } }, { "ID0002", { "x", "y", "z" } } }));

    // A failure midway changes nothing.
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"Translate\" WHEN OLD.C0 = 'ID0002' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // The trigger aborts the update of ID0002 after ID0001 was changed. The -1 result and the
    // unchanged rows show the whole batch is rolled back.
    QCOMPARE(table.addLanguages(asRows({ { "ID0001", { "De" } }, { "ID0002", { "w" } } })), -1);
    QCOMPARE(asPairs(table.rows()), (Rows{ { "ID0001", { "Ro", "En", "Fr" } }, { "ID0002", { "x", "y", "z" } } }));
}

void TestTranslationEditor::exportText()
{
    TranslationTable table;
    // An empty import empties the table, and export then gives a single newline.
    QVERIFY(table.importRows({}));
    QCOMPARE(table.exportText(), QStringLiteral("\n"));
    QVERIFY(table.importRows(asRows({ { "ID0000", { "Ro", "En" } }, { "ID0005", { "", "b" } } })));
    const QString text = table.exportText();
    // Each row becomes its id followed by TAB-separated lines and one "\n"; an empty line becomes
    // an empty cell.
    QCOMPARE(text, QStringLiteral("ID0000\tRo\tEn\nID0005\t\tb\n"));
    // What export gives, import takes back unchanged.
    bool refused = true;
    QCOMPARE(asPairs(TranslationTable::parseClipboard(text, &refused)), asPairs(table.rows()));
}

void TestTranslationEditor::editorShowsEditsAndSaves()
{
    // The default translator reads the shipped table. The combo box lists two languages with index
    // 0 current, and a label with no language title reads "3. :".
    Translator translator;
    RuntimeGlobals globals;
    SettingsStore settings;
    int applied = 0;
    TranslationEditor editor(translator, globals, settings, [&] { ++applied; });
    editor.show();
    QCOMPARE(editor.ComboBox1()->count(), 2);
    QCOMPARE(editor.ComboBox1()->itemText(1), QStringLiteral("English"));
    QCOMPARE(editor.ComboBox1()->currentIndex(), 0);
    QCOMPARE(editor.LB(1)->text(), QStringLiteral("Română :"));
    QCOMPARE(editor.LB(2)->text(), QStringLiteral("English :"));
    QCOMPARE(editor.LB(3)->text(), QStringLiteral("3. :"));
    // Grid row 1 is ID0001. The import test below shows that row ID0000 supplies the language
    // titles.
    QCOMPARE(editor.DBGrid1()->item(1, 0)->text(), QStringLiteral("ID0001"));

    // An edit is posted when another row is chosen.
    editor.DBGrid1()->setCurrentCell(1, 0);
    // Choosing a row loads its lines into the memo, joined by "\n"; choosing another row posts the
    // memo into the translator.
    QCOMPARE(editor.DBMemo1()->toPlainText(), QStringLiteral("Deschide\nLog in"));
    editor.DBMemo1()->setPlainText(QStringLiteral("Deschide\nSign in"));
    editor.DBGrid1()->setCurrentCell(2, 0);
    QCOMPARE(translator.translationLines(QStringLiteral("ID0001")), (QStringList{ "Deschide", "Sign in" }));

    // Save: stored, in force, applied.
    editor.show();
    editor.DBGrid1()->setCurrentCell(1, 0);
    editor.ComboBox1()->setCurrentIndex(1);
    editor.CheckBox1()->setChecked(true);
    QVERIFY(editor.AdvSmoothButton1Click());
    QVERIFY(!editor.isVisible());
    QCOMPARE(applied, 1);
    QCOMPARE(translator.LanguageIndex, 1);
    QCOMPARE(globals.LanguageIndex, 1);
    QVERIFY(translator.RightAlignment && globals.RightAlignment);
    QVERIFY(!translator.ForceRightToLeft);
    // The defaults -5 and true differ from the expected values, so these checks prove the settings
    // were written.
    QCOMPARE(settings.GetParam_Integer(QString(SettingKeys::Language), -5), 1);
    QCOMPARE(settings.GetParam_Boolean(QString(SettingKeys::RightAlignment), false), true);
    QCOMPARE(settings.GetParam_Boolean(QString(SettingKeys::ForceRightToLeft), true), false);
    // With language index 1, GetTranslation returns the second line of ID0001, the one edited
    // above.
    QCOMPARE(translator.GetTranslation(QStringLiteral("ID0001")), QStringLiteral("Sign in"));

    // Cancel drops the pending edit.
    editor.show();
    editor.DBGrid1()->setCurrentCell(1, 0);
    editor.DBMemo1()->setPlainText(QStringLiteral("lost"));
    // Cancel discards the memo text "lost"; the translator keeps the posted lines.
    editor.AdvSmoothButton2Click();
    QCOMPARE(translator.translationLines(QStringLiteral("ID0001")), (QStringList{ "Deschide", "Sign in" }));
}

void TestTranslationEditor::saveWithoutSelectedLanguageKeepsTheIndex()
{
    Translator translator;
    translator.LanguageIndex = 1;
    RuntimeGlobals globals;
    globals.LanguageIndex = 1;
    SettingsStore settings;
    TranslationEditor editor(translator, globals, settings, [] {});
    editor.show();
    // Index -1 means no language is selected. Saving then keeps the current index 1 in the
    // translator and settings, so English text such as "Exit" for ID0003 stays in force.
    editor.ComboBox1()->setCurrentIndex(-1);
    QVERIFY(editor.AdvSmoothButton1Click());
    QCOMPARE(translator.LanguageIndex, 1);
    QCOMPARE(settings.GetParam_Integer(QString(SettingKeys::Language), -5), 1);
    QCOMPARE(translator.GetTranslation(QStringLiteral("ID0003")), QStringLiteral("Exit"));
}

void TestTranslationEditor::importAndAddThroughTheClipboard()
{
    Translator translator;
    RuntimeGlobals globals;
    SettingsStore settings;
    TranslationEditor editor(translator, globals, settings, [] {});
    editor.show();
    // Action(1) imports from the clipboard, replacing the table. Action(3) appends a language
    // column, and Action(2) exports to the clipboard.
    QClipboard* clipboard = QApplication::clipboard();

    // Refused text changes nothing.
    clipboard->setText(QStringLiteral("word\tother"));
    editor.Action(1)->trigger();
    editor.Action(3)->trigger();
    // Both actions refused the text, so the shipped rows (over 200) are still shown.
    QVERIFY(editor.DBGrid1()->rowCount() > 200);

    clipboard->setText(QStringLiteral("ID0000\tUna\tAlta\nID0001\tA\tB\n"));
    editor.Action(1)->trigger();
    QCOMPARE(editor.DBGrid1()->rowCount(), 2);
    // After the import, the ID0000 row names the languages: "Una" titles label 1 and "Alta" is
    // combo item 1. Label 3 has no title yet.
    QCOMPARE(editor.ComboBox1()->itemText(1), QStringLiteral("Alta"));
    QCOMPARE(editor.LB(1)->text(), QStringLiteral("Una :"));
    QCOMPARE(editor.LB(3)->text(), QStringLiteral("3. :"));

    clipboard->setText(QStringLiteral("ID0000\tTreia\nID0001\tC\n"));
    editor.Action(3)->trigger();
    // Adding a third column adds a combo item, titles label 3 and appends "C" to ID0001's lines.
    QCOMPARE(editor.ComboBox1()->count(), 3);
    QCOMPARE(editor.LB(3)->text(), QStringLiteral("Treia :"));
    QCOMPARE(translator.translationLines(QStringLiteral("ID0001")), (QStringList{ "A", "B", "C" }));

    editor.Action(2)->trigger();
    // The export round-trips every column in id order, one line per row.
    QCOMPARE(clipboard->text(), QStringLiteral("ID0000\tUna\tAlta\tTreia\nID0001\tA\tB\tC\n"));
}

QTEST_MAIN(TestTranslationEditor)
#include "tst_translationeditor.moc"
