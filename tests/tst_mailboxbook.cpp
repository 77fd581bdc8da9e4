/*
 * Tests the mailbox list against a real main database in a temporary program folder, opened afresh
 * for each test. init builds a settings store, an active translator with fixed message texts, a
 * record store that ensures the mailbox table, and a MailboxBook over that table that shares the
 * settings, translator and m_globals. Tests call the book's save, remove, deleteMessages,
 * importText and exportText, then read rows straight from MailboxTable. MailboxListModel and
 * MailboxListDialog are checked over the same table. cleanup tears everything down in reverse
 * order of creation.
 */
#include "Database.h"
#include "EventLog.h"
#include "Globals.h"
#include "HeaderTitles.h"
#include "MailboxBook.h"
#include "MailboxClipboard.h"
#include "MailboxEditorDialog.h"
#include "MailboxListDialog.h"
#include "MailboxListModel.h"
#include "RecordStore.h"
#include "SettingsStore.h"
#include "TestSupport.h"
#include "Translation.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <memory>

// The mailbox list's work on a real main database: the editor's save, delete,
// deletion on the exchange, the clipboard text both ways, the list model.
class TestMailboxBook : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase runs once; init and cleanup run around every test function and around every
    // data row of a data-driven test.
    void initTestCase();
    void init();
    void cleanup();

    void newMailboxDefaults();
    void saveWritesLineSettingThenRow();
    void numberWithSeparatorIsRefused_data();
    void numberWithSeparatorIsRefused();
    void failedPostIsReported();
    void editSurvivesARefresh();
    void deleteAndDeleteMessages();

    void importFaults_data();
    void importFaults();
    void importSummaryInRomanian();
    void clipboardRoundTrip();

    void modelFormatsAndColours();
    void titleClicksToggle();
    void editorDialogRefusesAndAdds();
    void columnWidthsKeepEveryTitle_data();
    void columnWidthsKeepEveryTitle();
    void titlesShowWholeWithARowSelected_data();
    void titlesShowWholeWithARowSelected();

private:
    // Starts from newMailbox so every field the arguments leave alone, such as the 25-character
    // CNP, keeps its default.
    Mailbox box(const QString& name, const QString& number, int limit, double capacity, int count, double used);
    // Builds a new MailboxTable on each call, so the rows come from the database rather than from
    // anything the book holds.
    QList<Mailbox> stored() const;

    // Owns the temporary directory that holds the main database; it is released last in cleanup,
    // after the connection is closed.
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Translator> m_translator;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<MailboxBook> m_book;
    // One test object serves every test, so this member outlives each test; tests change its
    // fields after the book and model exist and expect those objects to see the change.
    RuntimeGlobals m_globals;
};

namespace {
// Written into message slots 24 to 29; exportText writes them as its first line, and importText
// drops a first line that matches them.
const QStringList Titles = { "Nume", "Interior", "Mesaje", "Capacitate", "Numar", "Ocupat" };
}

// Keeps EventLog lines out of the test output; the tests still count them through lines().
void TestMailboxBook::initTestCase() { EventLog::instance().setEcho(false); }

void TestMailboxBook::init()
{
    // A fresh folder per test means every test starts from the seed database; OpenExisting expects
    // the file to be present already.
    m_folder = std::make_unique<TempProgramFolder>();
    QString error;
    QVERIFY2(
        Database::open(Database::MainConnection, m_folder->mainDatabase(), Database::OpenMode::OpenExisting, &error)
            .isOpen(),
        qPrintable(error));
    m_settings = std::make_unique<SettingsStore>();
    m_translator = std::make_unique<Translator>();
    // The messages are read in English from the seed's table.
    m_translator->LanguageIndex = 1;
    // Made active before its texts are filled in; cleanup clears it again before the object is
    // destroyed.
    Translator::setActive(m_translator.get());
    for (int i = 0; i < Titles.size(); ++i) {
        m_translator->MessageTexts[24 + i] = Titles.at(i);
    }
    // deleteMessagesQuestion builds on slots 16 and 17: for "301" it gives slot 16, " 301?", a
    // carriage return, then slot 17.
    m_translator->MessageTexts[16] = "Ştergeţi mesajele căsuţei";
    m_translator->MessageTexts[17] = "Mesajele se pierd.";
    m_store = std::make_unique<RecordStore>(m_folder->paths());
    // Makes sure the Mailbox table exists; failedPostIsReported drops it and clipboardRoundTrip
    // empties it.
    m_store->ensureMailboxTable();
    // Resets values that an earlier test set, such as ActiveMailboxes and RightAlignment.
    m_globals = RuntimeGlobals();
    m_book
        = std::make_unique<MailboxBook>(MailboxTable(Database::MainConnection), *m_settings, m_globals, *m_translator);
    // Cleared after setup so each test counts only its own log lines.
    EventLog::instance().clear();
}

void TestMailboxBook::cleanup()
{
    // The book was built on references to the settings, globals and translator, so it goes before
    // any of them.
    m_book.reset();
    m_store.reset();
    // Deactivated before reset so no pointer to a destroyed translator is left active.
    Translator::setActive(nullptr);
    m_translator.reset();
    m_settings.reset();
    // The connection closes before the folder that holds the database file is removed.
    Database::close(Database::MainConnection);
    m_folder.reset();
}

Mailbox TestMailboxBook::box(
    const QString& name, const QString& number, int limit, double capacity, int count, double used)
{
    Mailbox m = MailboxBook::newMailbox();
    m.C0 = name;
    m.C1 = number;
    m.C2 = limit;
    m.C3 = capacity;
    m.C4 = count;
    m.C5 = used;
    return m;
}

// Row order is the table's own order; deleteAndDeleteMessages relies on the second saved mailbox
// coming back second.
QList<Mailbox> TestMailboxBook::stored() const { return MailboxTable(Database::MainConnection).rows(); }

// Defaults: limit 50, capacity 30.0, zero count and space used, a 25-character CNP, and not full.
void TestMailboxBook::newMailboxDefaults()
{
    const Mailbox m = MailboxBook::newMailbox();
    QCOMPARE(m.C2, 50);
    QCOMPARE(m.C3, 30.0);
    QCOMPARE(m.C4, 0);
    QCOMPARE(m.C5, 0.0);
    QCOMPARE(m.CNP.size(), 25);
    QVERIFY(!m.isFull());
}

// The third argument of save is true for each new mailbox in these tests and false for the edited
// row in editSurvivesARefresh.
void TestMailboxBook::saveWritesLineSettingThenRow()
{
    Mailbox m = MailboxBook::newMailbox();
    m.C0 = "Ana";
    m.C1 = "205";
    QCOMPARE(m_book->save(m, "L", true), QString());
    // The default "x" would come back if save had not written the "Line CTI <number>" setting.
    QCOMPARE(m_settings->GetParam_String("Line CTI 205", "x"), QString("L"));
    QCOMPARE(m_book->ctiLine("205"), QString("L"));
    const QList<Mailbox> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().C0, QString("Ana"));
    QCOMPARE(rows.first().C2, 50);
    QCOMPARE(rows.first().C3, 30.0);
    QCOMPARE(rows.first().CNP, m.CNP);
}

// Each row gives a number that save must refuse: a "|" anywhere, empty, a leading blank, or a "/".
void TestMailboxBook::numberWithSeparatorIsRefused_data()
{
    QTest::addColumn<QString>("number");
    QTest::newRow("separator") << "305|306";
    QTest::newRow("separator at the end") << "305|";
    QTest::newRow("empty") << "";
    QTest::newRow("blank around") << " 305";
    QTest::newRow("folder separator") << "30/5";
}

void TestMailboxBook::numberWithSeparatorIsRefused()
{
    QFETCH(QString, number);
    Mailbox m = MailboxBook::newMailbox();
    m.C1 = number;
    // A non-empty return is the refusal; the next checks show that neither the row nor the line
    // setting was written.
    QVERIFY(!m_book->save(m, "L", true).isEmpty());
    QVERIFY(stored().isEmpty());
    QVERIFY(!m_settings->Param_Exists("Line CTI " + number));
}

void TestMailboxBook::failedPostIsReported()
{
    // Without the table the row cannot be written, so save must report it.
    QSqlQuery(QSqlDatabase::database(Database::MainConnection)).exec("DROP TABLE \"Mailbox\"");
    Mailbox m = MailboxBook::newMailbox();
    m.C1 = "205";
    const QString error = m_book->save(m, "L", true);
    // The error text names the number of the mailbox that failed.
    QVERIFY(error.contains("205"));
    // The line setting was written before the row, and stays.
    QCOMPARE(m_settings->GetParam_String("Line CTI 205", QString()), QString("L"));
    // The failure is logged exactly once.
    QCOMPARE(EventLog::instance().lines().size(), 1);
}

void TestMailboxBook::editSurvivesARefresh()
{
    QCOMPARE(m_book->save(box("Ana", "301", 50, 30.0, 0, 0), QString(), true), QString());
    MailboxListModel model(m_book->table(), m_globals);
    QVERIFY(model.reload());
    // The editor works on its own copy of the row...
    Mailbox edited = model.mailboxAt(0);
    edited.C0 = "Ana Pop";
    edited.C6 = "ana@example.org";
    // ...while a message arrives and the list refreshes.
    QVERIFY(m_store->countMessage("301", 1.5));
    QVERIFY(model.reload());
    QCOMPARE(model.mailboxAt(0).C4, 1);
    // The edited copy still holds count 0 and space used 0, yet the checks below find 1 and 1.5,
    // so an edit save keeps the stored counters.
    QCOMPARE(m_book->save(edited, QString(), false), QString());
    const Mailbox now = stored().first();
    QCOMPARE(now.C0, QString("Ana Pop"));
    QCOMPARE(now.C6, QString("ana@example.org"));
    QCOMPARE(now.C4, 1); // the counters intake moved are kept
    QCOMPARE(now.C5, 1.5);
}

void TestMailboxBook::deleteAndDeleteMessages()
{
    QCOMPARE(m_book->save(box("Ana", "301", 50, 30.0, 0, 0), QString(), true), QString());
    QCOMPARE(m_book->save(box("Bob", "302", 50, 30.0, 0, 0), QString(), true), QString());
    // Numbers between "|" marks are the ones deleteMessages admits; 302 is saved but not listed.
    m_globals.ActiveMailboxes = "|301|";
    QStringList dialled;
    // Collects every number that deleteMessages passes on, so the refused calls can be shown to
    // reach nothing.
    m_book->deleteMessagesHook = [&](const QString& n) { dialled << n; };
    QVERIFY(m_book->deleteMessages("301"));
    QVERIFY(!m_book->deleteMessages("302")); // added since the start: not admitted
    QVERIFY(!m_book->deleteMessages("301|302"));
    QCOMPARE(dialled, QStringList{ "301" });
    QCOMPARE(m_book->deleteMessagesQuestion("301"), QString("Ştergeţi mesajele căsuţei 301?\rMesajele se pierd."));

    // at(1) relies on the second saved mailbox being the second stored row.
    const Mailbox bob = stored().at(1);
    QCOMPARE(m_book->remove(bob), QString());
    QCOMPARE(stored().size(), 1);
    // Removing a row that no longer exists returns a reason instead of succeeding quietly.
    QVERIFY(!m_book->remove(bob).isEmpty()); // gone already: said so
}

// Each row gives the title texts, the pasted text, the rows expected in record order and the count
// of refused lines.
void TestMailboxBook::importFaults_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // "name number limit capacity count used" per row
    QTest::addColumn<int>("refused");

    // The first line equals the titles, so it is taken as the export header and dropped.
    QTest::newRow("header of the export dropped") << Titles
                                                  << "Nume\tInterior\tMesaje\tCapacitate\tNumar\tOcupat\r\n"
                                                     "Ana\t301\t40\t20.5\t3\t1.25\r\n"
                                                  << QStringList{ "Ana 301 40 20.5 3 1.25" } << 0;
    // With empty titles, a real first line is data; the missing pieces of the second row take the
    // defaults 50, 30, 0 and 0.
    QTest::newRow("empty header translation keeps the first data line")
        << QStringList{ "", "", "", "", "", "" } << "Ana\t301\t40\t20.5\t3\t1.25\r\nBob\t302\r\n"
        << QStringList{ "Ana 301 40 20.5 3 1.25", "Bob 302 50 30 0 0" } << 0;
    // Five tabs make six empty pieces, which match the six empty titles, so that line is dropped
    // as a header.
    QTest::newRow("empty header translation, header of empty titles dropped")
        << QStringList{ "", "", "", "", "", "" } << "\t\t\t\t\t\r\nAna\t301\r\n"
        << QStringList{ "Ana 301 50 30 0 0" } << 0;
    // "many" and "1,5" each refuse their whole line (a comma is not a decimal point); the lines
    // around them still import with default capacity.
    QTest::newRow("bad number is named, the rest imported")
        << Titles << "Ana\t301\t40\r\nBob\t302\tmany\r\nCid\t303\t7\t1,5\r\nDan\t304\t9\r\n"
        << QStringList{ "Ana 301 40 30 0 0", "Dan 304 9 30 0 0" } << 2;
    // Empty numeric pieces fall back to the defaults instead of refusing the line.
    QTest::newRow("empty numeric pieces are not a full mailbox") << Titles << "Ana\t301\t\t\t\t\r\n"
                                                                 << QStringList{ "Ana 301 50 30 0 0" } << 0;
    // Blank and whitespace-only lines neither create a mailbox nor count as refused.
    QTest::newRow("blank lines create nothing") << Titles << "\r\n\r\n  \t \r\nAna\t301\r\n\r\n"
                                                << QStringList{ "Ana 301 50 30 0 0" } << 0;
    // Three refusals: a "|" in the number, an empty number, and no number piece at all.
    QTest::newRow("separator in the number refused") << Titles << "Ana\t305|306\r\nBob\t\r\nCid\r\n"
                                                     << QStringList{} << 3;
    // A bare LF ends a line as CRLF does, and pieces after the sixth are ignored.
    QTest::newRow("pieces beyond the sixth ignored, LF lines")
        << Titles << "Ana\t301\t1\t2\t0\t0\textra\tmore\nBob\t302\n"
        << QStringList{ "Ana 301 1 2 0 0", "Bob 302 50 30 0 0" } << 0;
    QTest::newRow("quotes and unicode kept as text") << Titles << "O'Brien \"Ţ\"\t301\r\n"
                                                     << QStringList{ "O'Brien \"Ţ\" 301 50 30 0 0" } << 0;
}

void TestMailboxBook::importFaults()
{
    QFETCH(QStringList, titles);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(int, refused);

    // Overwrites the titles set by init for this data row only; init restores them before the next
    // row.
    for (int i = 0; i < titles.size(); ++i) {
        m_translator->MessageTexts[24 + i] = titles.at(i);
    }
    QString summary;
    // importText returns true only when no line was refused.
    QCOMPARE(m_book->importText(text, &summary), refused == 0);
    QVERIFY(summary.startsWith(QString("%1 mailboxes imported, %2 lines refused.").arg(expected.size()).arg(refused)));
    // One "line " per refusal; "lines refused." in the first line does not match, because "lines"
    // has an "s" after "line".
    QCOMPARE(summary.count("line "), refused);
    QStringList got;
    QList<Mailbox> rows = stored();
    // Sorting by rowId puts the rows in insertion order, which is the order of the pasted lines.
    std::sort(rows.begin(), rows.end(), [](const Mailbox& a, const Mailbox& b) { return a.rowId < b.rowId; });
    for (const Mailbox& m : rows) {
        // QString::arg(double) writes the shortest form, so 30.0 prints as "30" and 20.5 as
        // "20.5", matching the expected strings.
        got << QString("%1 %2 %3 %4 %5 %6").arg(m.C0, m.C1).arg(m.C2).arg(m.C3).arg(m.C4).arg(m.C5);
        QCOMPARE(m.CNP.size(), 25);
        // Import fills only the six columns of the text; C1n, C6 and C7 stay empty.
        QVERIFY(m.C1n.isEmpty() && m.C6.isEmpty() && m.C7.isEmpty());
    }
    QCOMPARE(got, expected);
    // Each refused line is logged once, and nothing else is.
    QCOMPARE(EventLog::instance().lines().size(), refused);
}

void TestMailboxBook::importSummaryInRomanian()
{
    // The summary and each refusal speak the language in force.
    m_translator->LanguageIndex = 0;
    for (int i = 0; i < Titles.size(); ++i) {
        m_translator->MessageTexts[24 + i] = Titles.at(i);
    }
    QString summary;
    QVERIFY(!m_book->importText(
        Titles.join('\t') + "\r\nAna\t305\t50\t30\t0\t0\r\nBob\t30|6\r\nCid\t307\tx\r\n", &summary));
    QCOMPARE(summary,
        QStringLiteral("1 căsuţe vocale importate, 2 rânduri refuzate.\n"
                       "rândul 3: \"30|6\" nu este un număr de căsuţă vocală\n"
                       "rândul 4: o limită, capacitate sau un contor nu este număr"));
    QCOMPARE(m_book->save(box("Dan", "3|1", 50, 30, 0, 0), QString(), true),
        QStringLiteral("Un număr de căsuţă vocală nu poate conţine \"|\"."));
}

void TestMailboxBook::clipboardRoundTrip()
{
    QCOMPARE(m_book->save(box("Ana Pop", "301", 40, 20.5, 3, 1.25), "L1", true), QString());
    QCOMPARE(m_book->save(box("Ţuţu", "110", 50, 30.0, 0, 0.0), QString(), true), QString());
    // Extreme values (an empty name, 0.001, 29.999999) must survive the text unchanged.
    QCOMPARE(m_book->save(box("", "205", 1000, 0.001, 999, 29.999999), QString(), true), QString());
    const QString first = m_book->exportText();
    // Rows come out ordered by number (110, 205, 301), not in the order they were saved; the CTI
    // line "L1" is not part of the text.
    QCOMPARE(first,
        QString("Nume\tInterior\tMesaje\tCapacitate\tNumar\tOcupat\r\n"
                "Ţuţu\t110\t50\t30\t0\t0\r\n"
                "\t205\t1000\t0.001\t999\t29.999999\r\n"
                "Ana Pop\t301\t40\t20.5\t3\t1.25\r\n"));

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(first);
    // Into an empty mailbox table: the same text comes out again.
    QSqlQuery(QSqlDatabase::database(Database::MainConnection)).exec("DELETE FROM \"Mailbox\"");
    QString summary;
    QVERIFY(m_book->importText(clipboard->text(), &summary));
    clipboard->setText(m_book->exportText());
    // Comparing UTF-8 bytes makes the "Ţ" and "ţ" characters count in the check.
    QCOMPARE(clipboard->text().toUtf8(), first.toUtf8());
    // Into the same table: every mailbox twice, with new record ids.
    QVERIFY(m_book->importText(clipboard->text(), &summary));
    QCOMPARE(stored().size(), 6);
}

void TestMailboxBook::modelFormatsAndColours()
{
    QCOMPARE(m_book->save(box("Ana", "301", 40, 20.5, 3, 1.25), QString(), true), QString());
    QCOMPARE(m_book->save(box("Bob", "302", 50, 30.0, 0, 0), QString(), true), QString());
    QCOMPARE(m_book->save(box("Cid", "303", 50, 30.0, 0, 0), QString(), true), QString());
    m_globals.ActiveMailboxes = "|301|303|";
    MailboxListModel model(m_book->table(), m_globals);
    QVERIFY(model.reload());
    QCOMPARE(model.rowCount(), 3);
    // Nine columns: the six stored values plus further columns such as the e-mail target.
    QCOMPARE(model.columnCount(), 9);
    auto cell = [&](int r, int c, int role = Qt::DisplayRole) { return model.data(model.index(r, c), role); };
    QCOMPARE(cell(0, MailboxListModel::Name).toString(), QString("Ana"));
    // The limit and count get the messages word appended; capacity and space used print with two
    // decimals and " MB", so 20.5 shows "20.50 MB".
    QCOMPARE(cell(0, MailboxListModel::Limit).toString(), QString("40 Mesaje"));
    QCOMPARE(cell(0, MailboxListModel::Capacity).toString(), QString("20.50 MB"));
    QCOMPARE(cell(0, MailboxListModel::Count).toString(), QString("3 Mesaje"));
    QCOMPARE(cell(0, MailboxListModel::Used).toString(), QString("1.25 MB"));
    model.setMessagesWord("Messages");
    QCOMPARE(cell(1, MailboxListModel::Limit).toString(), QString("50 Messages"));
    // A language without the word: the number and a blank, not the design word.
    model.setMessagesWord(QString());
    QCOMPARE(cell(1, MailboxListModel::Limit).toString(), QString("50 "));
    QCOMPARE(cell(0, MailboxListModel::Count).toString(), QString("3 "));
    model.setMessagesWord("Messages");
    QCOMPARE(cell(0, MailboxListModel::Limit, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // Zebra by record number, and the number of a mailbox added since the start.
    QCOMPARE(cell(0, MailboxListModel::Name, Qt::BackgroundRole).value<QColor>(), QColor(0xC9, 0xDA, 0xED));
    QCOMPARE(cell(1, MailboxListModel::Name, Qt::BackgroundRole).value<QColor>(), QColor(0xE2, 0xEB, 0xF5));
    QCOMPARE(cell(0, MailboxListModel::Number, Qt::BackgroundRole).value<QColor>(), QColor(0xC9, 0xDA, 0xED));
    // Mailbox 302 is not in ActiveMailboxes, so its Number cell takes a third colour; 301 is
    // listed and keeps the row colour.
    QCOMPARE(cell(1, MailboxListModel::Number, Qt::BackgroundRole).value<QColor>(), QColor(0xFF, 0x9F, 0x71));
    // Header text for column 1 comes from the model's own titles, not from translator slots 24 to
    // 29.
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Număr interior VM"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // RightAlignment is read on each call, so the next header query already sees it.
    m_globals.RightAlignment = true;
    QCOMPARE(
        model.headerData(6, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Column 7 gives no alignment at all (an invalid QVariant) rather than a left value.
    QVERIFY(!model.headerData(7, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    // The values of C0 to C5 follow "Right alignment" with their titles; the targets stay left.
    for (int c = MailboxListModel::Name; c <= MailboxListModel::Used; ++c) {
        QCOMPARE(cell(0, c, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    }
    QCOMPARE(cell(0, MailboxListModel::Email, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
}

// resetOrder sorts by number. Clicking one column sorts it ascending, then descending, then
// ascending again. Moving to another column starts ascending. An unknown column returns false.
void TestMailboxBook::titleClicksToggle()
{
    QCOMPARE(m_book->save(box("Bob", "301", 50, 30.0, 0, 0), QString(), true), QString());
    QCOMPARE(m_book->save(box("Ana", "303", 50, 30.0, 0, 0), QString(), true), QString());
    QCOMPARE(m_book->save(box("Cid", "302", 50, 30.0, 0, 0), QString(), true), QString());
    MailboxListModel model(m_book->table(), m_globals);
    QVERIFY(model.resetOrder());
    auto names = [&] {
        QStringList n;
        for (int r = 0; r < model.rowCount(); ++r) {
            n << model.mailboxAt(r).C0;
        }
        return n.join(",");
    };
    QCOMPARE(names(), QString("Bob,Cid,Ana")); // by number
    QVERIFY(model.sortByColumn(MailboxListModel::Name));
    QCOMPARE(names(), QString("Ana,Bob,Cid"));
    QVERIFY(model.sortByColumn(MailboxListModel::Name));
    QCOMPARE(names(), QString("Cid,Bob,Ana"));
    QVERIFY(model.sortByColumn(MailboxListModel::Name));
    QCOMPARE(names(), QString("Ana,Bob,Cid"));
    QVERIFY(model.sortByColumn(MailboxListModel::Number)); // another title: ascending first
    QCOMPARE(names(), QString("Bob,Cid,Ana"));
    QVERIFY(model.sortByColumn(MailboxListModel::Number));
    QCOMPARE(names(), QString("Ana,Cid,Bob"));
    QVERIFY(model.resetOrder());
    QCOMPARE(names(), QString("Bob,Cid,Ana"));
    QVERIFY(!model.sortByColumn(42));
}

// The queued lambda drives the editor from inside the event loop addMailbox runs; the checks after
// addMailbox expect the third click to have saved the mailbox and closed the editor.
void TestMailboxBook::editorDialogRefusesAndAdds()
{
    MailboxListModel model(m_book->table(), m_globals);
    MailboxListDialog list(*m_book, model, *m_translator);
    // A fixed list of lines, so index 1 picks "Line B".
    list.ctiLines = [] { return QStringList{ "Line A", "Line B", "No CTI Line" }; };
    MailboxEditorDialog* editor = list.editor();
    QStringList errors;
    QTimer::singleShot(0, editor, [&] {
        // A new mailbox shows limit "50" and capacity "30.00" (two decimals), with no line chosen.
        QCOMPARE(editor->findChild<QLineEdit*>("DBEdit3")->text(), QString("50"));
        QCOMPARE(editor->findChild<QLineEdit*>("DBEdit4")->text(), QString("30.00"));
        QCOMPARE(editor->lineList()->currentIndex(), -1);
        editor->nameEdit()->setText("Ana");
        editor->numberEdit()->setText("305|306");
        editor->lineList()->setCurrentIndex(1);
        editor->saveButton()->click();
        // The reason is read right after each refused click, while the editor is still open.
        errors << editor->errorLabel()->text();
        QVERIFY(editor->isVisible()); // refused: the editor stays open with its reason
        editor->numberEdit()->setText("305");
        editor->findChild<QLineEdit*>("DBEdit3")->setText("ten");
        editor->saveButton()->click();
        errors << editor->errorLabel()->text();
        editor->findChild<QLineEdit*>("DBEdit3")->setText("10");
        editor->saveButton()->click();
    });
    list.addMailbox();
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.at(0).contains("|"));
    QVERIFY(errors.at(1).contains("ten"));
    const QList<Mailbox> rows = stored();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().C1, QString("305"));
    QCOMPARE(rows.first().C2, 10);
    QCOMPARE(m_settings->GetParam_String("Line CTI 305", QString()), QString("Line B"));
    // The refused attempt with "305|306" left no line setting behind.
    QVERIFY(!m_settings->Param_Exists("Line CTI 305|306"));
    // The model shows the new row without an explicit reload here.
    QCOMPARE(model.rowCount(), 1);

    // The voice line's state is the caption of the delete-messages group.
    list.setVoiceLineState("offering");
    QCOMPARE(list.voiceLineCaption(), QString("OFFERING"));
    list.setVoiceLineState("idle");
    QCOMPARE(list.voiceLineCaption(), QString());
}

void TestMailboxBook::columnWidthsKeepEveryTitle_data()
{
    // Three columns: a name, a count without a design width, a notification
    // target that yields (column 2).
    QTest::addColumn<QList<int>>("titles");
    QTest::addColumn<QList<int>>("design");
    QTest::addColumn<int>("available");
    QTest::addColumn<QList<int>>("widths");
    QTest::newRow("room for every design width")
        << QList<int>{ 40, 130, 120 } << QList<int>{ 180, 0, 300 } << 800 << QList<int>{ 180, 130, 300 };
    // The other columns keep 180 + 130 = 310, so the yielding column gets 500 - 310 = 190.
    QTest::newRow("the target yields to the others")
        << QList<int>{ 40, 130, 120 } << QList<int>{ 180, 0, 300 } << 500 << QList<int>{ 180, 130, 190 };
    // The yielding column stops at its title width of 120 even though the sum then exceeds 200.
    QTest::newRow("never below its title")
        << QList<int>{ 40, 130, 120 } << QList<int>{ 180, 0, 300 } << 200 << QList<int>{ 180, 130, 120 };
    // A title wider than its design wins (200 over 180, 130 over 90); the yielding column keeps
    // its 300 design because there is room.
    QTest::newRow("a design narrower than its title")
        << QList<int>{ 200, 130, 120 } << QList<int>{ 180, 90, 300 } << 2000 << QList<int>{ 200, 130, 300 };
}

void TestMailboxBook::columnWidthsKeepEveryTitle()
{
    QFETCH(QList<int>, titles);
    QFETCH(QList<int>, design);
    QFETCH(int, available);
    QFETCH(QList<int>, widths);
    // { 2 } lists the columns that give way when space runs short.
    QCOMPARE(MailboxListDialog::fitColumnWidths(titles, design, { 2 }, available), widths);
}

void TestMailboxBook::titlesShowWholeWithARowSelected_data()
{
    QTest::addColumn<QStringList>("titles"); // empty: the design titles
    // An empty list leaves the model's design titles in place.
    QTest::newRow("Romanian") << QStringList();
    QTest::newRow("English") << QStringList{ "Name", "VM extension number", "Ravik extension number",
        "Maximum messages", "Mailbox capacity", "Message count", "Space used", "E-mail notification",
        "SMS notification" };
}

void TestMailboxBook::titlesShowWholeWithARowSelected()
{
    // With mailboxes listed and one selected, the style draws the titles of the
    // columns that hold the selection in a state of their own (bold): each title
    // shows whole as it is drawn then.
    QFETCH(QStringList, titles);
    QCOMPARE(m_book->save(box("Ana", "301", 50, 30.0, 3, 1.25), QString(), true), QString());
    QCOMPARE(m_book->save(box("Bob", "302", 40, 20.5, 0, 0), QString(), true), QString());
    MailboxListModel model(m_book->table(), m_globals);
    for (int c = 0; c < titles.size(); ++c) {
        // setHeaderData must accept every replacement title.
        QVERIFY(model.setHeaderData(c, Qt::Horizontal, titles.at(c)));
    }
    MailboxListDialog list(*m_book, model, *m_translator);
    list.show();
    // Waiting for exposure lets the dialog lay out and size its columns before they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QTableView* grid = list.grid();
    const QHeaderView* header = grid->horizontalHeader();
    QCOMPARE(model.rowCount(), 2);
    // The dialog selects the first row when shown, with no selection made by the test.
    QVERIFY(grid->selectionModel()->isRowSelected(0, QModelIndex()));
    QVERIFY(header->sectionsClickable() && header->highlightSections());
    QStringList cut;
    for (int c = 0; c < MailboxListModel::ColumnCount; ++c) {
        const QString title = model.headerData(c, Qt::Horizontal).toString();
        // A selected row spans every column, so every title is drawn in its selected state.
        const bool holdsSelection = grid->selectionModel()->columnIntersectsSelection(c, QModelIndex());
        QVERIFY(holdsSelection);
        // Each cut title is collected with its width so that one failure message names all of
        // them.
        if (!headerShowsTitleWhole(header->style(), header->font(), title, header->sectionSize(c), holdsSelection)) {
            cut << QStringLiteral("\"%1\" in %2 px").arg(title).arg(header->sectionSize(c));
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
}

// QTEST_MAIN creates the application object that the clipboard and dialogs need, then runs the
// private slots in declaration order.
QTEST_MAIN(TestMailboxBook)
#include "tst_mailboxbook.moc"
