/*
 * Tests UsersDialog and its UsersRecordSet on a copy of the main database opened under a separate
 * connection name. The tests cover: password columns hidden from grid and editor; the field
 * editor's layout, fonts and alignment; insert, save, cancel and delete confirmation; password
 * hashing, including rehashing a legacy plain password; roles outside the fixed list; and refusal
 * of duplicate names. init opens the connection and builds the dialog before each test. Tests seed
 * the "Users" table through addUser before calling showDialog, since showing the dialog reads the
 * table. storedUsers reads the table back in insertion order to check what was actually written.
 * cleanup destroys the dialog, then closes the connection, then drops the folder.
 */
#include "Database.h"
#include "EventLog.h"
#include "FieldEditor.h"
#include "PasswordHash.h"
#include "TestSupport.h"
#include "Translation.h"
#include "UserAccounts.h"
#include "UsersDialog.h"
#include "UsersRecordSet.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// A connection name of its own; the dialog, record set, translator and UserAccounts all receive it
// explicitly.
const QString Conn = QStringLiteral("users-test");

// One stored row; the members follow the SELECT's column order C0, C1, C2, C3, C4, CNP.
struct StoredUser
{
    QString name, password, role, display, extension, id;
};

// Reads in rowid (insertion) order, so the shipped administrator comes first, then users in the
// order addUser added them.
QList<StoredUser> storedUsers()
{
    QList<StoredUser> out;
    QSqlQuery q(QSqlDatabase::database(Conn));
    q.exec(QStringLiteral("SELECT C0, C1, C2, C3, C4, CNP FROM \"Users\" ORDER BY rowid"));
    while (q.next()) {
        out << StoredUser{ q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
            q.value(4).toString(), q.value(5).toString() };
    }
    return out;
}

// Inserts through bound values. The display name C3 is the upper-cased name, C4 is empty, C5 is 0,
// and CNP is the name plus "-id". The password is stored exactly as passed, so tests can seed a
// hash or a legacy plain text.
bool addUser(const QString& name, const QString& password, const QString& role)
{
    QSqlQuery q(QSqlDatabase::database(Conn));
    q.prepare(QStringLiteral("INSERT INTO \"Users\" (C0, C1, C2, C3, C4, C5, CNP) VALUES (?, ?, ?, ?, '', 0, ?)"));
    // The values follow the five "?" placeholders in order: C0, C1, C2, C3, CNP.
    for (const QString& v : { name, password, role, name.toUpper(), name + QStringLiteral("-id") }) {
        q.addBindValue(v);
    }
    return q.exec();
}

} // namespace

// The users dialog over a copy of the shipped main database.
class TestUsersDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EventLog::instance().setEcho(false); }
    void init();
    void cleanup();

    void showsRowsWithoutPasswords();
    void insertThenCancelStoresNothing();
    void insertSaveHashesAndLogsIn();
    void untouchedOrEmptiedPasswordKeptLegacyOneHashed();
    void unknownRoleIsNotOverwritten();
    void failedPostIsShownAndDialogStaysOpen();
    void closingDropsAPendingChange();
    void deleteAsksFirst();
    void secondUserOfTheSameNameRefused_data();
    void secondUserOfTheSameNameRefused();
    void duplicateNameShownAndDialogStaysOpen();
    void rightAlignmentReachesTheValues();
    void editorsInTahomaBoldTitlesUnderlined_data();
    void editorsInTahomaBoldTitlesUnderlined();

private:
    // The field editor finds widgets by lower-case field name; qobject_cast yields null if that
    // widget is not a QLineEdit.
    QLineEdit* editorText(const QString& field)
    {
        return qobject_cast<QLineEdit*>(m_dialog->fieldEditor()->editorOf(field));
    }
    // Field c2, the role, is edited through a combo box rather than a line edit.
    QComboBox* roleBox() { return qobject_cast<QComboBox*>(m_dialog->fieldEditor()->editorOf(QStringLiteral("c2"))); }
    void showDialog();

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<UsersDialog> m_dialog;
};

void TestUsersDialog::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    QVERIFY(Database::open(Conn, m_folder->mainDatabase(), Database::OpenMode::OpenExisting).isOpen());
    // The dialog is built but not shown, so rows added by a test before showDialog are read when
    // it appears.
    m_dialog = std::make_unique<UsersDialog>(Conn);
}

void TestUsersDialog::cleanup()
{
    // The dialog goes first because its record set uses the connection that is closed next.
    m_dialog.reset();
    Database::close(Conn);
    m_folder.reset();
}

void TestUsersDialog::showDialog()
{
    m_dialog->show();
    // Waiting for exposure lets later checks of geometry and visibility see real values.
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void TestUsersDialog::showsRowsWithoutPasswords()
{
    // The shipped database holds only the administrator, so one added user makes two rows.
    QVERIFY(addUser(QStringLiteral("ana"), hashPassword(QStringLiteral("pa55")), QStringLiteral("Supervisor")));
    showDialog();
    QCOMPARE(m_dialog->recordSet().rowCount(), 2);
    // The editor: one column of six rows, the key column without one.
    const QStringList fields = { "c0", "c1", "c2", "c3", "c4", "c5" };
    // Editors must stack strictly downward in field order at x = 10; starting at -1 lets the first
    // editor sit at y = 0.
    int lastTop = -1;
    for (const QString& f : fields) {
        QWidget* editor = m_dialog->fieldEditor()->editorOf(f);
        QVERIFY2(editor, qPrintable(f));
        QVERIFY(editor->y() > lastTop);
        QCOMPARE(editor->x(), 10);
        lastTop = editor->y();
    }
    // The key column CNP gets no editor.
    QVERIFY(!m_dialog->fieldEditor()->editorOf(QStringLiteral("cnp")));
    QCOMPARE(editorText(QStringLiteral("c0"))->width(), 120);
    // Three fixed role choices, and no free text can be typed.
    QCOMPARE(roleBox()->count(), 3);
    QVERIFY(!roleBox()->isEditable());

    // The password is in no column of the grid and never in its editor.
    QVERIFY(m_dialog->grid()->isColumnHidden(UsersRecordSet::C1));
    QVERIFY(m_dialog->grid()->isColumnHidden(UsersRecordSet::CNP));
    // For each row, the model returns an empty C1, and after selecting the row the c1 editor stays
    // empty with masked echo.
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(m_dialog->recordSet().index(row, UsersRecordSet::C1).data().toString(), QString());
        m_dialog->grid()->selectRow(row);
        QCOMPARE(m_dialog->recordSet().currentRow(), row);
        QCOMPARE(editorText(QStringLiteral("c1"))->text(), QString());
        QCOMPARE(editorText(QStringLiteral("c1"))->echoMode(), QLineEdit::Password);
    }
    QCOMPARE(editorText(QStringLiteral("c0"))->text(), QStringLiteral("ana"));
    QCOMPARE(roleBox()->currentText(), QStringLiteral("Supervisor"));
}

void TestUsersDialog::insertThenCancelStoresNothing()
{
    const QList<StoredUser> before = storedUsers();
    showDialog();
    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Insert), Qt::LeftButton);
    QCOMPARE(m_dialog->recordSet().state(), TableRecordSet::State::Insert);
    // Insert pre-fills CNP with a 25-character value before anything is typed.
    QCOMPARE(m_dialog->recordSet().fieldValue(QStringLiteral("CNP")).toString().size(), 25);
    QCOMPARE(editorText(QStringLiteral("c0"))->text(), QString());
    QTest::keyClicks(editorText(QStringLiteral("c0")), QStringLiteral("ghost"));
    // Button 2 closes without posting the pending insert, so the stored row count is unchanged.
    QTest::mouseClick(m_dialog->button(2), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(storedUsers().size(), before.size());
}

void TestUsersDialog::insertSaveHashesAndLogsIn()
{
    showDialog();
    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Insert), Qt::LeftButton);
    QTest::keyClicks(editorText(QStringLiteral("c0")), QStringLiteral("maria"));
    QTest::keyClicks(editorText(QStringLiteral("c1")), QStringLiteral("it's mine"));
    roleBox()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the test emits it as a user's pick would; index
    // 1 is stored as "Supervisor".
    emit roleBox()->activated(1);
    QTest::keyClicks(editorText(QStringLiteral("c3")), QStringLiteral("Maria Pop"));
    QTest::keyClicks(editorText(QStringLiteral("c4")), QStringLiteral("201"));
    // Button 1 posts and closes. An empty lastError and the hidden dialog together show the save
    // succeeded.
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);
    QVERIFY2(m_dialog->lastError().isEmpty(), qPrintable(m_dialog->lastError()));
    QVERIFY(!m_dialog->isVisible());

    const QList<StoredUser> users = storedUsers();
    QCOMPARE(users.size(), 2);
    const StoredUser& maria = users.last();
    QCOMPARE(maria.name, QStringLiteral("maria"));
    QCOMPARE(maria.role, QStringLiteral("Supervisor"));
    QCOMPARE(maria.display, QStringLiteral("Maria Pop"));
    QCOMPARE(maria.extension, QStringLiteral("201"));
    QCOMPARE(maria.id.size(), 25);
    // The stored password is a hash that does not contain the typed text.
    QVERIFY(isPasswordHash(maria.password));
    QVERIFY(!maria.password.contains(QStringLiteral("mine")));

    // The login finds the new user by the password typed, and by nothing else.
    UserAccounts accounts(Conn);
    const auto found = accounts.find(QStringLiteral("maria"), QStringLiteral("it's mine"));
    QVERIFY(found);
    QCOMPARE(found->role, QStringLiteral("Supervisor"));
    QCOMPARE(found->extension, QStringLiteral("201"));
    // Passing the stored hash as the password, or a prefix of the real one, must not log in.
    QVERIFY(!accounts.find(QStringLiteral("maria"), maria.password));
    QVERIFY(!accounts.find(QStringLiteral("maria"), QStringLiteral("it's")));
}

void TestUsersDialog::untouchedOrEmptiedPasswordKeptLegacyOneHashed()
{
    const QString hash = hashPassword(QStringLiteral("pa55"));
    QVERIFY(addUser(QStringLiteral("ana"), hash, QStringLiteral("User")));
    QVERIFY(addUser(QStringLiteral("old"), QStringLiteral("plain"), QStringLiteral("User")));
    showDialog();

    // Rows in user-name order: the administrator (empty name), ana, old.
    // A password typed and then wiped out again is no new password.
    m_dialog->grid()->selectRow(1);
    // Typing and then wiping the password leaves the field empty, and an empty field keeps the
    // stored hash.
    QTest::keyClicks(editorText(QStringLiteral("c1")), QStringLiteral("oops"));
    editorText(QStringLiteral("c1"))->selectAll();
    QTest::keyClick(editorText(QStringLiteral("c1")), Qt::Key_Backspace);
    QCOMPARE(editorText(QStringLiteral("c1"))->text(), QString());
    editorText(QStringLiteral("c3"))->selectAll();
    QTest::keyClicks(editorText(QStringLiteral("c3")), QStringLiteral("Ana B"));
    m_dialog->grid()->selectRow(2); // leaving the row stores it
    QVERIFY(m_dialog->lastError().isEmpty());
    // Row 2 ("old") is now current. Only its extension changes, yet saving turns its legacy plain
    // password into a hash that still matches "plain".
    editorText(QStringLiteral("c4"))->selectAll();
    QTest::keyClicks(editorText(QStringLiteral("c4")), QStringLiteral("300"));
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);

    const QList<StoredUser> users = storedUsers();
    QCOMPARE(users.at(1).display, QStringLiteral("Ana B"));
    QCOMPARE(users.at(1).password, hash);
    QVERIFY(isPasswordHash(users.at(2).password));
    QVERIFY(passwordMatches(users.at(2).password, QStringLiteral("plain")));
    // The shipped administrator's empty password is untouched.
    QCOMPARE(users.at(0).password, QString());
}

void TestUsersDialog::unknownRoleIsNotOverwritten()
{
    // "Guest" is not one of the role choices, so the combo shows index -1 for zed.
    QVERIFY(addUser(QStringLiteral("ana"), QString(), QStringLiteral("Supervisor")));
    QVERIFY(addUser(QStringLiteral("zed"), QString(), QStringLiteral("Guest")));
    showDialog();
    m_dialog->grid()->selectRow(1);
    QCOMPARE(roleBox()->currentText(), QStringLiteral("Supervisor"));
    m_dialog->grid()->selectRow(2);
    QCOMPARE(roleBox()->currentIndex(), -1);
    editorText(QStringLiteral("c3"))->selectAll();
    QTest::keyClicks(editorText(QStringLiteral("c3")), QStringLiteral("Zed"));
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);
    // Saving an edit of another field keeps the unlisted role instead of replacing it with a combo
    // choice.
    QCOMPARE(storedUsers().at(2).role, QStringLiteral("Guest"));
    QCOMPARE(storedUsers().at(2).display, QStringLiteral("Zed"));
    QCOMPARE(storedUsers().at(1).role, QStringLiteral("Supervisor"));
}

void TestUsersDialog::failedPostIsShownAndDialogStaysOpen()
{
    QSqlQuery q(QSqlDatabase::database(Conn));
    // Every insert into "Users" now aborts with the message "disk is full".
    QVERIFY(q.exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON \"Users\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
    showDialog();
    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Insert), Qt::LeftButton);
    QTest::keyClicks(editorText(QStringLiteral("c0")), QStringLiteral("maria"));
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);

    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_dialog->lastError().contains(QStringLiteral("disk is full")));
    // The error box is found as a child of the dialog; accepting it returns control to the
    // still-open dialog.
    auto* box = m_dialog->findChild<QMessageBox*>();
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("disk is full")));
    box->accept();
    // The typed row is still there to be corrected or cancelled.
    QCOMPARE(m_dialog->recordSet().state(), TableRecordSet::State::Insert);
    QCOMPARE(editorText(QStringLiteral("c0"))->text(), QStringLiteral("maria"));

    QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuse")));
    // With the trigger gone, the same pending insert posts and the dialog closes.
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(storedUsers().last().name, QStringLiteral("maria"));
}

void TestUsersDialog::closingDropsAPendingChange()
{
    showDialog();
    editorText(QStringLiteral("c3"))->selectAll();
    // Typing into the administrator's display name puts the record set into Edit state.
    QTest::keyClicks(editorText(QStringLiteral("c3")), QStringLiteral("Changed"));
    QCOMPARE(m_dialog->recordSet().state(), TableRecordSet::State::Edit);
    m_dialog->close();
    // close() dropped the pending edit, so the stored display name is unchanged.
    QCOMPARE(storedUsers().at(0).display, QStringLiteral("Administrator"));
    // Shown again, it reads the table anew.
    showDialog();
    QCOMPARE(editorText(QStringLiteral("c3"))->text(), QStringLiteral("Administrator"));
    m_dialog->reject();
}

void TestUsersDialog::deleteAsksFirst()
{
    QVERIFY(addUser(QStringLiteral("ana"), QString(), QStringLiteral("User")));
    QVERIFY(addUser(QStringLiteral("bob"), QString(), QStringLiteral("User")));
    showDialog();
    m_dialog->grid()->selectRow(1);
    // Delete asks for confirmation first; rejecting the question keeps all three rows.
    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Delete), Qt::LeftButton);
    auto* ask = m_dialog->findChild<QMessageBox*>();
    QVERIFY(ask);
    ask->reject();
    QCOMPARE(storedUsers().size(), 3);

    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Delete), Qt::LeftButton);
    ask = nullptr;
    // The first question box may still be a child of the dialog, so the visible one is the new
    // question.
    for (QMessageBox* box : m_dialog->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            ask = box;
        }
    }
    QVERIFY(ask);
    // Accepting deletes ana. bob becomes the current row, and the record set shrinks to two rows.
    ask->accept();
    const QList<StoredUser> users = storedUsers();
    QCOMPARE(users.size(), 2);
    QCOMPARE(users.at(1).name, QStringLiteral("bob"));
    QCOMPARE(m_dialog->recordSet().rowCount(), 2);
    QCOMPARE(editorText(QStringLiteral("c0"))->text(), QStringLiteral("bob"));
    m_dialog->reject();
}

// Rows before each case, in user-name order: the administrator (empty name),
// "ana", "old". `row` -1 appends a new row, else edits that row.
void TestUsersDialog::secondUserOfTheSameNameRefused_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    // Empty is a taken name because the shipped administrator's name is empty.
    QTest::newRow("new user, name taken") << -1 << "ana" << true;
    QTest::newRow("new user, the administrator's empty name") << -1 << "" << true;
    // Row 2 is "old"; renaming it to "ana" collides with row 1.
    QTest::newRow("renamed to a taken name") << 2 << "ana" << true;
    // The login compares names exactly.
    QTest::newRow("new user, other letter case") << -1 << "Ana" << false;
    QTest::newRow("new user, a blank more") << -1 << "ana " << false;
    QTest::newRow("new user, free name") << -1 << "maria" << false;
    // Row 1 is "ana" itself; its own stored name does not count as a clash.
    QTest::newRow("row keeps its own name") << 1 << "ana" << false;
}

void TestUsersDialog::secondUserOfTheSameNameRefused()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(bool, refused);
    m_dialog.reset(); // the record set alone, no window
    QVERIFY(addUser(QStringLiteral("ana"), hashPassword(QStringLiteral("pa55")), QStringLiteral("User")));
    QVERIFY(addUser(QStringLiteral("old"), QString(), QStringLiteral("User")));
    const QList<StoredUser> before = storedUsers();
    // The translator is opened on the same connection with LanguageIndex 1, so the refusal message
    // below is in English.
    Translator english(Conn);
    QVERIFY(english.open());
    english.LanguageIndex = 1;

    UsersRecordSet users(Conn);
    users.setTranslator(&english);
    QVERIFY(users.open());
    // Three rows: the administrator, ana and old.
    QCOMPARE(users.rowCount(), 3);
    if (row < 0) {
        QVERIFY(users.append());
    } else {
        QVERIFY(users.setCurrentRow(row));
    }
    QVERIFY(users.setFieldValue(QStringLiteral("C0"), name));
    QVERIFY(users.setFieldValue(QStringLiteral("C2"), QStringLiteral("User")));
    QVERIFY(users.setFieldValue(QStringLiteral("C3"), QStringLiteral("Someone")));

    // post returns false exactly when the name is refused; a successful append adds one stored row
    // and an edit adds none.
    QCOMPARE(users.post(), !refused);
    if (!refused) {
        QCOMPARE(storedUsers().size(), before.size() + (row < 0 ? 1 : 0));
        return;
    }
    // The cause is named, and what was typed is still there to correct.
    QCOMPARE(users.lastError(),
        QStringLiteral("A user with this name already exists; choose another name : \"") + name + QLatin1Char('"'));
    // After a refusal the record set keeps editing with the typed values, and no stored name or
    // display name changed.
    QVERIFY(users.isEditing());
    QCOMPARE(users.fieldValue(QStringLiteral("C0")).toString(), name);
    QCOMPARE(users.fieldValue(QStringLiteral("C3")).toString(), QStringLiteral("Someone"));
    const QList<StoredUser> after = storedUsers();
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(after.at(i).name, before.at(i).name);
        QCOMPARE(after.at(i).display, before.at(i).display);
    }
}

void TestUsersDialog::duplicateNameShownAndDialogStaysOpen()
{
    QVERIFY(addUser(QStringLiteral("ana"), QString(), QStringLiteral("User")));
    showDialog();
    QTest::mouseClick(m_dialog->navigatorButton(UsersDialog::Insert), Qt::LeftButton);
    QTest::keyClicks(editorText(QStringLiteral("c0")), QStringLiteral("ana"));
    QTest::keyClicks(editorText(QStringLiteral("c3")), QStringLiteral("Ana Two"));
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);

    QVERIFY(m_dialog->isVisible());
    // Without a language set, the first one of the table (Romanian).
    const QString message = QStringLiteral("Există deja un utilizator cu acest nume; alegeţi alt nume : \"ana\"");
    // The same text is both lastError and the message box text.
    QCOMPARE(m_dialog->lastError(), message);
    auto* box = m_dialog->findChild<QMessageBox*>();
    QVERIFY(box);
    QCOMPARE(box->text(), message);
    box->accept();
    QCOMPARE(m_dialog->recordSet().state(), TableRecordSet::State::Insert);
    QCOMPARE(editorText(QStringLiteral("c0"))->text(), QStringLiteral("ana"));
    QCOMPARE(editorText(QStringLiteral("c3"))->text(), QStringLiteral("Ana Two"));
    // Only the administrator and the first ana are stored.
    QCOMPARE(storedUsers().size(), 2);

    // Corrected, it is stored.
    editorText(QStringLiteral("c0"))->selectAll();
    // After selectAll, the typed text replaces the whole name, so the corrected "ana2" posts and
    // the dialog closes.
    QTest::keyClicks(editorText(QStringLiteral("c0")), QStringLiteral("ana2"));
    QTest::mouseClick(m_dialog->button(1), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(storedUsers().last().name, QStringLiteral("ana2"));
}

void TestUsersDialog::rightAlignmentReachesTheValues()
{
    // "Right alignment" right-justifies the values of c0 to c5 with their titles:
    // in the grid and in the editor, and follows a change while the dialog shows.
    QVERIFY(addUser(QStringLiteral("ana"), QString(), QStringLiteral("User")));
    // Alignment is set before the dialog is shown, and is toggled again while it shows.
    m_dialog->setRightAlignment(true);
    showDialog();
    const UsersRecordSet& users = m_dialog->recordSet();
    // Collects the name of every grid column, editor or header that does not match, so a failed
    // QCOMPARE against an empty string names the culprits.
    auto aligned = [&](Qt::Alignment side) {
        QStringList wrong;
        for (int c = UsersRecordSet::C0; c <= UsersRecordSet::C5; ++c) {
            // Grid cells must return the given side combined with AlignVCenter through
            // TextAlignmentRole.
            if (users.index(0, c).data(Qt::TextAlignmentRole).toInt() != int(side | Qt::AlignVCenter)) {
                wrong << QStringLiteral("column %1").arg(c);
            }
        }
        // Among the editors, those of c0, c1, c3 and c4 are checked.
        for (const char* f : { "c0", "c1", "c3", "c4" }) {
            if (!(editorText(QString::fromLatin1(f))->alignment() & side)) {
                wrong << QString::fromLatin1(f);
            }
        }
        if (!(m_dialog->grid()->horizontalHeader()->defaultAlignment() & side)) {
            wrong << QStringLiteral("titles");
        }
        return wrong.join(QStringLiteral(", "));
    };
    QCOMPARE(aligned(Qt::AlignRight), QString());
    m_dialog->setRightAlignment(false);
    QCOMPARE(aligned(Qt::AlignLeft), QString());
    m_dialog->setRightAlignment(true);
    QCOMPARE(aligned(Qt::AlignRight), QString());
}

void TestUsersDialog::editorsInTahomaBoldTitlesUnderlined_data()
{
    QTest::addColumn<QString>("field");
    for (const char* f : { "c0", "c1", "c2", "c3", "c4", "c5" }) {
        // One data row per field, named after the field, so a failure names the offending editor.
        QTest::newRow(f) << QString::fromLatin1(f);
    }
}

void TestUsersDialog::editorsInTahomaBoldTitlesUnderlined()
{
    // The field editor writes its values in bold Tahoma; its titles are bold,
    // underlined Tahoma.
    QFETCH(QString, field);
    showDialog();
    // Every field in the list must have both an editor and a title label.
    QWidget* editor = m_dialog->fieldEditor()->editorOf(field);
    QVERIFY(editor);
    QCOMPARE(editor->font().family(), QStringLiteral("Tahoma"));
    QVERIFY(editor->font().bold());
    QVERIFY(!editor->font().underline());
    QLabel* title = m_dialog->fieldEditor()->titleOf(field);
    QVERIFY(title);
    QCOMPARE(title->font().family(), QStringLiteral("Tahoma"));
    QVERIFY(title->font().bold());
    QVERIFY(title->font().underline());
}

QTEST_MAIN(TestUsersDialog)
#include "tst_usersdialog.moc"
