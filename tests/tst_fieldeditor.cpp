/*
 * Checks a form-style field editor and the pure layout helpers behind it. Table-driven tests feed
 * row sizes and budgets to the helpers that place rows, pick defaults, size each editor type,
 * clamp widths and heights, and split item lists, then compare the results as short texts. The
 * remaining tests bind a FieldEditor to a TableRecordSet over an SQLite table in a temporary
 * folder and check its parallel per-field lists, the controls it builds, its signals and what it
 * writes back. The connection opened once in initTestCase lasts for every test, while init
 * rebuilds the table and a fresh record set before each one, and cleanup drops the record set.
 */
#include "Database.h"
#include "EventLog.h"
#include "FieldEditor.h"
#include "FieldEditorLayout.h"
#include "TableRecordSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace FieldEditorLayout;

namespace {

// Connection name shared by the SQLite database, each QSqlQuery and the record set; initTestCase
// adds it and cleanupTestCase removes it.
const QString Conn = QStringLiteral("fieldeditor");

// The two leading flags say whether the row has an editor and a button, followed by editor width,
// editor height, button width and title width. In placement the title is as wide as the wider of
// editor and title, so edit() gives a 120-wide title.
RowInput edit(int width = 120, int titleWidth = 50) { return { true, false, width, 21, 40, titleWidth }; }
RowInput editWithButton() { return { true, true, 120, 21, 40, 50 }; }
// With no editor, the 182x96 size is not used in placement: the title takes the button's 40 width
// (wider than 30) and the button is placed 40x21.
RowInput buttonOnly(int titleWidth = 30) { return { false, true, 182, 96, 40, titleWidth }; }
RowInput hidden() { return { false, false, 120, 21, 40, 50 }; }

// A row without a given control leaves that rect null, which prints as "-", so the expected
// strings show which controls each row has.
QString rect(const QRect& r)
{
    return r.isNull() ? QStringLiteral("-")
                      : QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Title, editor and button of every row, and the extent, in one text.
QStringList describe(const Placement& p)
{
    // One entry per row as "title|editor|button", or "none" for a row with no controls, and a
    // final extent entry, so QCOMPARE shows every difference at once.
    QStringList out;
    for (const RowGeometry& g : p.rows) {
        out << (g.hasControls ? rect(g.title) + QLatin1Char('|') + rect(g.editor) + QLatin1Char('|') + rect(g.button)
                              : QStringLiteral("none"));
    }
    out << QStringLiteral("extent %1x%2").arg(p.extent.width()).arg(p.extent.height());
    return out;
}

// Six fields covering a password-like hidden field, a memo, a boolean and a hidden key. The size
// column drives the default width: 20 gives 120 and 25 gives 150 in the XCamp list.
QList<FieldInfo> testFields()
{
    return {
        { QStringLiteral("Name"), FieldType::WideString, QStringLiteral("Nume"), 20, true, false },
        { QStringLiteral("Secret"), FieldType::WideString, QStringLiteral("Parolă"), 20, false, false },
        { QStringLiteral("Role"), FieldType::WideString, QStringLiteral("Rol"), 20, true, false },
        { QStringLiteral("Notes"), FieldType::Memo, QStringLiteral("Note"), 20, true, false },
        { QStringLiteral("Remote"), FieldType::Boolean, QStringLiteral("Distant"), 20, true, false },
        { QStringLiteral("Id"), FieldType::String, QStringLiteral("Id"), 25, false, false },
    };
}

} // namespace

class TestFieldEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void placement_data();
    void placement();
    void defaults_data();
    void defaults();
    void sizeForType_data();
    void sizeForType();
    void clamps();
    void items_data();
    void items();

    void bindingBuildsListsAndRows();
    void memoButtonRaisesOnMemo();
    void currentFieldWrites();
    void passwordAlwaysMasked();
    void editorsWriteOnlyWhatTheOperatorChanges();

private:
    QTemporaryDir m_dir;
    // Rebuilt by init for each test and released by cleanup before the table is dropped again.
    std::unique_ptr<TableRecordSet> m_set;
};

void TestFieldEditor::initTestCase()
{
    EventLog::instance().setEcho(false);
    // QSignalSpy can only record arguments whose types are registered metatypes; OnMemo and OnEdit
    // carry these pointer types.
    qRegisterMetaType<QAbstractButton*>();
    qRegisterMetaType<FieldDataSource*>();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Conn);
    db.setDatabaseName(m_dir.filePath(QStringLiteral("fe.dbe")));
    QVERIFY(db.open());
}

void TestFieldEditor::cleanupTestCase()
{
    QSqlDatabase::database(Conn).close();
    QSqlDatabase::removeDatabase(Conn);
}

void TestFieldEditor::init()
{
    QSqlQuery q(QSqlDatabase::database(Conn));
    // Dropping and recreating the table gives every test the same two rows: ana with role
    // Supervisor first, then bob with Guest.
    QVERIFY(q.exec(QStringLiteral("DROP TABLE IF EXISTS \"People\"")));
    QVERIFY(q.exec(QStringLiteral(
        "CREATE TABLE \"People\" (Name TEXT, Secret TEXT, Role TEXT, Notes TEXT, Remote INTEGER, Id TEXT)")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO \"People\" VALUES ('ana', 'x', 'Supervisor', 'n1', 0, '1'), "
                                  "('bob', 'y', 'Guest', 'n2', 1, '2')")));
    m_set = std::make_unique<TableRecordSet>(Conn, QStringLiteral("People"), testFields(), QStringLiteral("Name"));
    QVERIFY(m_set->open());
}

void TestFieldEditor::cleanup() { m_set.reset(); }

void TestFieldEditor::placement_data()
{
    QTest::addColumn<QList<RowInput>>("rows");
    QTest::addColumn<int>("stile");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<QStringList>("expected");

    // Rows are 49 apart: the title sits at y 10 and is 13 high, the editor starts 5 below it at 28
    // and is 21 high, and the next title follows 10 below the editor at 59. Three rows give height
    // 10 + 3 × 49 = 157 and width 10 + 120 + 10 = 140.
    const int vOnly = int(TDesignStile::VerticalOnly);
    QTest::newRow("below each other") << QList<RowInput>{ edit(), edit(), edit() } << vOnly << QSize(200, 200)
                                      << QStringList{ "10,10 120x13|10,28 120x21|-", "10,59 120x13|10,77 120x21|-",
                                             "10,108 120x13|10,126 120x21|-", "extent 140x157" };
    // The hidden row gets null rects and the third row moves up to y 59, as if only two rows
    // existed.
    QTest::newRow("a hidden field takes no space")
        << QList<RowInput>{ edit(), hidden(), edit() } << vOnly << QSize(200, 200)
        << QStringList{ "10,10 120x13|10,28 120x21|-", "none", "10,59 120x13|10,77 120x21|-", "extent 140x108" };
    QTest::newRow("a long title is wider than its editor")
        << QList<RowInput>{ edit(120, 150) } << vOnly << QSize(200, 200)
        << QStringList{ "10,10 150x13|10,28 120x21|-", "extent 170x59" };
    QTest::newRow("memo: title and its button only")
        << QList<RowInput>{ buttonOnly(), edit() } << vOnly << QSize(200, 200)
        << QStringList{ "10,10 40x13|-|10,28 40x21", "10,59 120x13|10,77 120x21|-", "extent 140x108" };
    // The button starts 5 to the right of the editor: 10 + 120 + 5 = 135, and the extent grows to
    // 135 + 40 + 10 = 185.
    QTest::newRow("editor with its button to the right")
        << QList<RowInput>{ editWithButton() } << vOnly << QSize(200, 200)
        << QStringList{ "10,10 120x13|10,28 120x21|135,28 40x21", "extent 185x59" };
    // Eight rows fill the first column down to y 392; the ninth starts a second column at x 10 +
    // 120 + 10 = 140, and the extent height stays 392 + 10 = 402.
    QTest::newRow("vertical flow: a new column once the panel is full")
        << QList<RowInput>{ edit(), edit(), edit(), edit(), edit(), edit(), edit(), edit(), edit() }
        << int(TDesignStile::Vertical) << QSize(300, 452)
        << QStringList{ "10,10 120x13|10,28 120x21|-", "10,59 120x13|10,77 120x21|-", "10,108 120x13|10,126 120x21|-",
               "10,157 120x13|10,175 120x21|-", "10,206 120x13|10,224 120x21|-", "10,255 120x13|10,273 120x21|-",
               "10,304 120x13|10,322 120x21|-", "10,353 120x13|10,371 120x21|-", "140,10 120x13|140,28 120x21|-",
               "extent 270x402" };
    // The third row would end at x 390, beyond the 300-wide panel, so it wraps to a second line at
    // y 59.
    QTest::newRow("horizontal flow: a new row once the panel is full")
        << QList<RowInput>{ edit(), edit(), edit() } << int(TDesignStile::Horizontal) << QSize(300, 200)
        << QStringList{ "10,10 120x13|10,28 120x21|-", "140,10 120x13|140,28 120x21|-", "10,59 120x13|10,77 120x21|-",
               "extent 270x108" };
    // HorizontalOnly ignores the 100x100 panel: the rows keep going right and the extent reaches
    // 400 wide.
    QTest::newRow("always to the right") << QList<RowInput>{ edit(), edit(), edit() }
                                         << int(TDesignStile::HorizontalOnly) << QSize(100, 100)
                                         << QStringList{ "10,10 120x13|10,28 120x21|-", "140,10 120x13|140,28 120x21|-",
                                                "270,10 120x13|270,28 120x21|-", "extent 400x59" };
}

void TestFieldEditor::placement()
{
    QFETCH(QList<RowInput>, rows);
    QFETCH(int, stile);
    QFETCH(QSize, panel);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(place(rows, TDesignStile(stile), panel)), expected);
}

void TestFieldEditor::defaults_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("budget"); // MaxFieldHor and MaxFieldVer
    // Expected text: whether the field and the button show, the button caption, the editor type as
    // a number, then the size.
    QTest::addColumn<QString>("expected"); // field, button, caption, type, width x height

    QTest::newRow("wide string") << int(FieldType::WideString) << true << 200 << "field|-|Edit|0|120x21";
    QTest::newRow("hidden key") << int(FieldType::String) << false << 200 << "-|-|Edit|0|120x21";
    QTest::newRow("boolean") << int(FieldType::Boolean) << true << 200 << "field|-|Edit|7|120x21";
    QTest::newRow("memo") << int(FieldType::Memo) << true << 200 << "-|button|Memo|5|182x96";
    QTest::newRow("formatted memo") << int(FieldType::FmtMemo) << true << 200 << "-|button|Memo|6|182x96";
    QTest::newRow("picture") << int(FieldType::Graphic) << true << 200 << "-|button|Memo|4|105x105";
    QTest::newRow("blob") << int(FieldType::Blob) << true << 200 << "-|button|Memo|4|105x105";
    // The edit width is clamped to budget − button width − 5: 100 − 40 − 5 = 55.
    QTest::newRow("edit in a narrow budget") << int(FieldType::WideString) << true << 100 << "field|-|Edit|0|55x21";
    // At budget 100 the memo's 182 width drops to 100 − 18 = 82 and its 96 height to 55; a picture
    // swaps the two limits and gets 55x82.
    QTest::newRow("memo in a small budget") << int(FieldType::Memo) << true << 100 << "-|button|Memo|5|82x55";
    QTest::newRow("picture in a small budget") << int(FieldType::Graphic) << true << 100 << "-|button|Memo|4|55x82";
    // Budget 10 leaves both limits below zero, and they are floored at 0.
    QTest::newRow("never negative") << int(FieldType::Memo) << true << 10 << "-|button|Memo|5|0x0";
}

void TestFieldEditor::defaults()
{
    QFETCH(int, type);
    QFETCH(bool, visible);
    QFETCH(int, budget);
    QFETCH(QString, expected);
    const FieldInfo f{ QStringLiteral("Field"), FieldType(type), QStringLiteral("Label"), 20, visible, false };
    const FieldSettings s = FieldEditorLayout::defaults(f, budget, budget);
    QCOMPARE(s.name, QStringLiteral("field"));
    QCOMPARE(s.title, QStringLiteral("Label"));
    QCOMPARE(s.items, QStringLiteral(" "));
    QCOMPARE(s.buttonWidth, 40);
    QCOMPARE(QStringLiteral("%1|%2|%3|%4|%5x%6")
                 .arg(s.fieldVisible ? "field" : "-", s.buttonVisible ? "button" : "-", s.buttonName)
                 .arg(int(s.type))
                 .arg(s.width)
                 .arg(s.height),
        expected);
}

void TestFieldEditor::sizeForType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("budget");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("edit") << int(TTypeEdit::ft_Edit) << 200 << QSize(120, 21);
    QTest::newRow("combo box") << int(TTypeEdit::ft_ComboBox) << 200 << QSize(120, 21);
    QTest::newRow("list box") << int(TTypeEdit::ft_ListBox) << 200 << QSize(121, 112);
    QTest::newRow("radio group") << int(TTypeEdit::ft_RadioGroup) << 200 << QSize(185, 182);
    QTest::newRow("picture") << int(TTypeEdit::ft_Graphic) << 200 << QSize(105, 105);
    QTest::newRow("memo") << int(TTypeEdit::ft_Memo) << 200 << QSize(185, 182);
    QTest::newRow("edit, narrow") << int(TTypeEdit::ft_Edit) << 150 << QSize(105, 21);
    QTest::newRow("list box, small") << int(TTypeEdit::ft_ListBox) << 100 << QSize(55, 82);
    QTest::newRow("memo, tiny: never negative") << int(TTypeEdit::ft_Memo) << 10 << QSize(0, 0);
}

void TestFieldEditor::sizeForType()
{
    QFETCH(int, type);
    QFETCH(int, budget);
    QFETCH(QSize, expected);
    // The size argument is fixed at 20 and the button width at 40, so the edit width of 105 at
    // budget 150 is 150 − 40 − 5.
    QCOMPARE(FieldEditorLayout::sizeForType(TTypeEdit(type), 20, 40, budget, budget), expected);
}

void TestFieldEditor::clamps()
{
    // Width limit is budget − other width − 5 (200 − 40 − 5 = 155), and a value under the limit
    // passes unchanged. Height limit is budget − 18 (200 − 18 = 182). Any limit below zero gives
    // 0, as with 200 − 300 − 5.
    QCOMPARE(clampWidthField(300, 40, 200), 155);
    QCOMPARE(clampWidthField(100, 40, 200), 100);
    QCOMPARE(clampWidthField(100, 300, 200), 0);
    QCOMPARE(clampWidthButton(60, 180, 200), 15);
    QCOMPARE(clampWidthButton(40, 300, 200), 0);
    QCOMPARE(clampHeightField(300, 200), 182);
    QCOMPARE(clampHeightField(50, 200), 50);
    QCOMPARE(clampHeightField(50, 10), 0);
}

void TestFieldEditor::items_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("three, each ended") << "Ana@@Bob@@Cri@@" << QStringList{ "Ana", "Bob", "Cri" };
    // "@@" ends each item, so a trailing piece without it is dropped.
    QTest::newRow("last one unended") << "Ana@@Bob@@Cri" << QStringList{ "Ana", "Bob" };
    // A single blank is the default items text from defaults() and means no items at all.
    QTest::newRow("the default blank") << " " << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("an empty item") << "@@" << QStringList{ "" };
}

void TestFieldEditor::items()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, expected);
    QCOMPARE(splitItems(entry), expected);
    // Only entries whose items all end in "@@" survive a split and rejoin unchanged; an unended
    // last item is lost in the split.
    if (entry.endsWith(QStringLiteral("@@"))) {
        QCOMPARE(joinItems(expected), entry);
    }
}

void TestFieldEditor::bindingBuildsListsAndRows()
{
    FieldEditor fe;
    // The 209 width is the budget the editor sizes its controls against.
    fe.resize(209, 500);
    fe.setDataSource(m_set.get());
    // Each list holds one entry per field in table order, with names lowercased. The memo field
    // "notes" shows a button in place of a field editor, so CampVizibil is false and ButonVizibil
    // true.
    QCOMPARE(fe.list(FieldEditor::Campuri), QStringList({ "name", "secret", "role", "notes", "remote", "id" }));
    QCOMPARE(fe.list(FieldEditor::CampVizibil), QStringList({ "true", "false", "true", "false", "true", "false" }));
    QCOMPARE(fe.list(FieldEditor::ButonVizibil), QStringList({ "false", "false", "false", "true", "false", "false" }));
    QCOMPARE(fe.list(FieldEditor::TipCamp), QStringList({ "0", "0", "0", "5", "7", "0" }));
    QCOMPARE(fe.list(FieldEditor::XCamp), QStringList({ "120", "120", "120", "182", "120", "150" }));
    // All lists stay parallel: each one has exactly one entry per bound field.
    for (int l = 0; l < FieldEditor::ListCount; ++l) {
        QCOMPARE(fe.list(FieldEditor::List(l)).size(), 6);
    }
    // Hidden fields get no controls; the editors show the current row.
    QVERIFY(!fe.titleOf(QStringLiteral("secret")));
    QVERIFY(!fe.titleOf(QStringLiteral("id")));
    // Controls are named from the lowercased field name plus "camp" for the editor and "titlu" for
    // the title, and the title's buddy is its editor.
    auto* name = qobject_cast<QLineEdit*>(fe.editorOf(QStringLiteral("name")));
    QVERIFY(name);
    QCOMPARE(name->objectName(), QStringLiteral("namecamp"));
    QCOMPARE(name->text(), QStringLiteral("ana"));
    QCOMPARE(fe.titleOf(QStringLiteral("name"))->buddy(), name);
    QCOMPARE(fe.titleOf(QStringLiteral("name"))->objectName(), QStringLiteral("nametitlu"));
    QVERIFY(qobject_cast<QCheckBox*>(fe.editorOf(QStringLiteral("remote"))));
    QCOMPARE(fe.editorOf(QStringLiteral("remote"))->width(), 15);
    // Moving the record set refreshes the bound editors with no further call.
    m_set->next();
    QCOMPARE(name->text(), QStringLiteral("bob"));
    QVERIFY(qobject_cast<QCheckBox*>(fe.editorOf(QStringLiteral("remote")))->isChecked());

    // Unbinding empties the lists and the rows.
    fe.setField(QStringLiteral("name"));
    // With the current field set first, this also shows that unbinding clears the current field
    // and destroys the controls.
    fe.setDataSource(nullptr);
    QVERIFY(fe.list(FieldEditor::Campuri).isEmpty());
    QVERIFY(fe.Field().isEmpty());
    QVERIFY(!fe.editorOf(QStringLiteral("name")));
}

void TestFieldEditor::memoButtonRaisesOnMemo()
{
    FieldEditor fe;
    fe.setDataSource(m_set.get());
    // A memo gets only a title and its button, so there is no editor to look up.
    QVERIFY(!fe.editorOf(QStringLiteral("notes")));
    QPushButton* button = fe.buttonOf(QStringLiteral("notes"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Memo"));
    QCOMPARE(button->width(), 40);
    QSignalSpy memo(&fe, &FieldEditor::OnMemo);
    QSignalSpy edit(&fe, &FieldEditor::OnEdit);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(memo.count(), 1);
    QCOMPARE(edit.count(), 0);
    // The field name is the third signal argument.
    QCOMPARE(memo.first().at(2).toString(), QStringLiteral("notes"));

    // A button shown for an edit field raises OnEdit.
    fe.setField(QStringLiteral("name"));
    // The name field's button caption is "Edit", and clicking it raises OnEdit, not OnMemo.
    fe.setCf_VisibleButton(true);
    QTest::mouseClick(fe.buttonOf(QStringLiteral("name")), Qt::LeftButton);
    QCOMPARE(edit.count(), 1);
}

void TestFieldEditor::currentFieldWrites()
{
    FieldEditor fe;
    fe.setDataSource(m_set.get());
    fe.setField(QStringLiteral("NAME")); // found without regard to case
    QCOMPARE(fe.Cf_WidthField(), 120);
    QCOMPARE(fe.Cf_WidthButton(), 40);
    // Clamped to 200 − 40 − 5 = 155, which is stored in the field's list entry and applied to the
    // live editor.
    fe.setCf_WidthField(300);
    QCOMPARE(fe.Cf_WidthField(), 155);
    QCOMPARE(fe.list(FieldEditor::XCamp).at(0), QStringLiteral("155"));
    QCOMPARE(fe.editorOf(QStringLiteral("name"))->width(), 155);
    // 500 is clamped to 200 − 18 = 182 for the height list.
    fe.setCf_HeightField(500);
    QCOMPARE(fe.list(FieldEditor::YCamp).at(0), QStringLiteral("182"));

    // Several changes under one rebuild.
    fe.setCf_Refresh(false);
    fe.setField(QStringLiteral("role"));
    fe.setCf_TypeEdit(TTypeEdit::ft_ComboBox);
    fe.setCf_FixList(true);
    fe.setCf_Items({ QStringLiteral("Administrator"), QStringLiteral("Supervisor"), QStringLiteral("User") });
    QCOMPARE(fe.list(FieldEditor::ItemsCamp).at(2), QStringLiteral("Administrator@@Supervisor@@User@@"));
    QVERIFY(qobject_cast<QLineEdit*>(fe.editorOf(QStringLiteral("role"))));
    fe.setCf_Refresh(true);
    auto* combo = qobject_cast<QComboBox*>(fe.editorOf(QStringLiteral("role")));
    QVERIFY(combo);
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->count(), 3);
    // The fixed list is not editable and selects the stored value of the current row, ana's
    // Supervisor.
    QCOMPARE(combo->currentText(), QStringLiteral("Supervisor"));

    // A field not in the lists resets the current-field properties.
    fe.setField(QStringLiteral("nosuch"));
    QCOMPARE(fe.Cf_NameButton(), QStringLiteral("Edit"));
    QCOMPARE(fe.Cf_WidthButton(), 40);
    QCOMPARE(fe.Cf_WidthField(), 0);
    QVERIFY(fe.Cf_VisibleField());
    // With no current field in the lists, the setter changes only the property, and the name entry
    // keeps 155.
    fe.setCf_WidthField(10); // stored in the property only
    QCOMPARE(fe.list(FieldEditor::XCamp).at(0), QStringLiteral("155"));

    fe.setField(QStringLiteral("name"));
    fe.setCf_TitleField(QStringLiteral("Utilizator"));
    QCOMPARE(fe.titleOf(QStringLiteral("name"))->text(), QStringLiteral("Utilizator"));
}

void TestFieldEditor::passwordAlwaysMasked()
{
    FieldEditor fe;
    QVERIFY(fe.PasswordChar().isNull());
    fe.setDataSource(m_set.get());
    fe.setField(QStringLiteral("name"));
    fe.setCf_PasswordField(true);
    // No mask character was ever set: the text is masked all the same.
    auto* edit = qobject_cast<QLineEdit*>(fe.editorOf(QStringLiteral("name")));
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    fe.setPasswordChar(QChar());
    // Setting a null mask character gives '*'.
    QCOMPARE(fe.PasswordChar(), QLatin1Char('*'));
    // RefreshField rebuilds the controls, so the editor pointer has to be fetched again.
    fe.RefreshField();
    edit = qobject_cast<QLineEdit*>(fe.editorOf(QStringLiteral("name")));
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    fe.setCf_PasswordField(false);
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);
}

void TestFieldEditor::editorsWriteOnlyWhatTheOperatorChanges()
{
    FieldEditor fe;
    fe.setDataSource(m_set.get());
    fe.setField(QStringLiteral("role"));
    fe.setCf_TypeEdit(TTypeEdit::ft_ComboBox);
    fe.setCf_FixList(true);
    fe.setCf_Items({ QStringLiteral("Administrator"), QStringLiteral("Supervisor"), QStringLiteral("User") });
    auto* combo = qobject_cast<QComboBox*>(fe.editorOf(QStringLiteral("role")));
    QCOMPARE(combo->currentText(), QStringLiteral("Supervisor"));

    // Row "bob" has a role outside the list: the box shows none, and typing a
    // name and posting keeps the stored role.
    QVERIFY(m_set->next());
    // bob's Guest is not in the fixed list, so no item is selected, and navigation alone leaves
    // the record set in Browse.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(m_set->state(), TableRecordSet::State::Browse);
    auto* name = qobject_cast<QLineEdit*>(fe.editorOf(QStringLiteral("name")));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("bobby"));
    // Only typing in an editor puts the record set into Edit; posting then writes the name and
    // leaves the stored role as it was.
    QCOMPARE(m_set->state(), TableRecordSet::State::Edit);
    QVERIFY(m_set->post());
    QCOMPARE(m_set->storedValue(1, QStringLiteral("Role")).toString(), QStringLiteral("Guest"));
    QCOMPARE(m_set->storedValue(1, QStringLiteral("Name")).toString(), QStringLiteral("bobby"));

    // The operator's pick is written.
    combo->setCurrentIndex(2);
    // QComboBox emits activated only on user interaction, so the test emits it by hand to stand in
    // for the operator's pick; setCurrentIndex alone does not count as one.
    emit combo->activated(2);
    QVERIFY(m_set->post());
    QCOMPARE(m_set->storedValue(1, QStringLiteral("Role")).toString(), QStringLiteral("User"));
    QSqlQuery q(QSqlDatabase::database(Conn));
    // Reading the table directly confirms that the posts reached the database, and that ana's row
    // stayed untouched.
    QVERIFY(q.exec(QStringLiteral("SELECT Name, Role FROM \"People\" ORDER BY Name")));
    QVERIFY(q.next());
    QCOMPARE(q.value(1).toString(), QStringLiteral("Supervisor"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("bobby"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("User"));
}

// QTEST_MAIN creates the application object the widget tests need.
QTEST_MAIN(TestFieldEditor)
#include "tst_fieldeditor.moc"
