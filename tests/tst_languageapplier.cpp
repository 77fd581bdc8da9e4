/*
 * Checks that one language switch through ServerCore::SchimbaLimba reaches every text the program
 * shows. Each test builds a fresh program folder, then a ServerCore, its MainWindow and the
 * dialogs, in that order. It sets the language index on both the globals and the translator, calls
 * SchimbaLimba, and reads the texts back from the widgets. LanguageApplier::bindings supplies
 * window/control/id triples, and findBound finds each bound object under the main window. The
 * helpers shownText and expected turn a binding into the text its object shows and the text the
 * translator gives for it. Other tests cover right-to-left output, an emptied translation table,
 * and Qt's own dialogs and strings.
 */
#include "Database.h"
#include "EventLog.h"
#include "EventLogWindow.h"
#include "LanguageApplier.h"
#include "MainWindow.h"
#include "RecordGridModel.h"
#include "RecordGridView.h"
#include "ServerCore.h"
#include "TestSupport.h"
#include "Translation.h"
#include "TranslationTable.h"
#include "UsersDialog.h"
#include "UsersRecordSet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// A connection name of its own lets the seed database be opened read-only and closed again without
// touching the main connection the program uses.
const QString ShippedConnection = QStringLiteral("ApplierShipped");

// What a bound object shows: window title, label, button or action text, column title.
QString shownText(QObject* object, const LanguageApplier::Binding& b)
{
    // The order of the checks matters: a view bound with the CountWord target reads its model's
    // messagesWord property, and only a view with a column reads that column's horizontal header.
    // The QAction cast comes before the QWidget cast, since a QAction is no widget and would
    // otherwise return empty.
    if (auto* view = qobject_cast<QAbstractItemView*>(object); view && b.target == LanguageApplier::Target::CountWord) {
        return view->model()->property("messagesWord").toString();
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(object); view && b.column >= 0) {
        return view->model()->headerData(b.column, Qt::Horizontal).toString();
    }
    if (auto* a = qobject_cast<QAction*>(object)) {
        return a->text();
    }
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) {
        return {};
    }
    // A Hint binding compares the tooltip whatever kind of widget carries it, so this must come
    // before the window-title and text branches.
    if (b.target == LanguageApplier::Target::Hint) {
        return w->toolTip();
    }
    // A top-level window is read by its title even when it is also a label or a button.
    if (w->isWindow()) {
        return w->windowTitle();
    }
    // A ribbon page shows its caption as the text of its tab.
    if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) {
        // The indexOf check rejects a stack that does not belong to the tab widget. A page that is
        // not found gives -1 and falls through to the label and button checks.
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()); tabs && tabs->indexOf(w) >= 0) {
            return tabs->tabText(tabs->indexOf(w));
        }
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    // Any other widget gives an empty string, which the callers count as wrong unless the expected
    // text is empty too.
    return {};
}

// Version bindings append the fixed suffix to the translated text. For example, an empty
// translation gives " 2.6.1", and emptyTableBlanksCaptions relies on exactly that.
QString expected(const LanguageApplier::Binding& b, const Translator& t)
{
    const QString text = t.GetTranslation(QString::fromLatin1(b.id));
    return b.target == LanguageApplier::Target::Version ? text + QStringLiteral(" 2.6.1") : text;
}
} // namespace

// Each slot builds its own folder, core and windows, so no test depends on the language another
// one left behind.
class TestLanguageApplier : public QObject
{
    Q_OBJECT

private slots:
    // Turns the event log's echo off once, before any test runs.
    void initTestCase() { EventLog::instance().setEcho(false); }
    void everyIdIsShipped();
    void everyBoundControlExistsAndIsTranslated_data();
    void everyBoundControlExistsAndIsTranslated();
    void rightToLeftAndAlignment();
    void emptyTableBlanksCaptions();
    void switchReachesEveryText_data();
    void switchReachesEveryText();
};

void TestLanguageApplier::everyIdIsShipped()
{
    // The seed database is read, not a test folder's copy, so an id bound in code but absent from
    // the seed is caught.
    QVERIFY(Database::open(ShippedConnection, TestSupport::seedDatabase(), Database::OpenMode::ReadOnly).isOpen());
    QSet<QString> shipped;
    for (const TranslationTable::Row& row : TranslationTable(ShippedConnection).rows()) {
        // Both shipped languages have a text for the id.
        if (row.lines.size() >= 2 && !row.lines.at(0).isEmpty() && !row.lines.at(1).isEmpty()) {
            shipped << row.id;
        }
    }
    Database::close(ShippedConnection);
    // The lower bound of 200 rows shows the table was actually read before any ids are reported as
    // missing.
    QVERIFY(shipped.size() > 200);
    QStringList missing;
    // Every binding's id must be among the ids that have texts in both languages. Each one that is
    // not is listed as window/control id.
    for (const LanguageApplier::Binding& b : LanguageApplier::bindings()) {
        if (!shipped.contains(QString::fromLatin1(b.id))) {
            missing << QStringLiteral("%1/%2 %3").arg(b.window, b.control, b.id);
        }
    }
    // The ids carried as properties by the windows' own controls, too.
    TempProgramFolder folder;
    // The dialogs are created after the main window, and findChildren below also reaches their
    // controls that carry a translationId property.
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    const QList<QObject*> objects = window.findChildren<QObject*>();
    for (QObject* o : objects) {
        // Objects without the property give an empty id and are skipped.
        const QString id = o->property("translationId").toString();
        if (!id.isEmpty() && !shipped.contains(id)) {
            missing << o->objectName() + QLatin1Char(' ') + id;
        }
    }
    // All the missing ids are gathered first, so a single failure reports every one of them.
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

void TestLanguageApplier::everyBoundControlExistsAndIsTranslated_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("Romanian") << 0;
    QTest::newRow("English") << 1;
}

void TestLanguageApplier::everyBoundControlExistsAndIsTranslated()
{
    QFETCH(int, language);
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    // Both copies of the language index are set together before SchimbaLimba runs, so the core and
    // the translator agree on the language.
    core.globals.LanguageIndex = core.translator().LanguageIndex = language;
    core.SchimbaLimba();

    QStringList wrong;
    for (const LanguageApplier::Binding& b : LanguageApplier::bindings()) {
        // findBound gives null when the window or control does not exist. That case is reported as
        // missing rather than compared.
        QObject* object = LanguageApplier::findBound(&window, b);
        const QString where = QStringLiteral("%1/%2").arg(b.window, b.control);
        if (!object) {
            wrong << where + QStringLiteral(" missing");
        } else if (shownText(object, b) != expected(b, core.translator())) {
            wrong << where + QStringLiteral(" shows ") + shownText(object, b);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    // The event-log window follows the language too.
    QCOMPARE(window.eventLogWindow()->windowTitle(),
        language == 1 ? QStringLiteral("Events") : core.translator().GetTranslation(QStringLiteral("ID0223")));
    // The same message-table entry is expected in both language rows.
    QCOMPARE(core.translator().MessageTexts[47], QStringLiteral("Orvendal"));
    // The ribbon is shown again; the grid only with rights.
    QVERIFY(window.ribbon()->isVisibleTo(&window));
    QVERIFY(!window.grid()->isVisibleTo(&window));
}

void TestLanguageApplier::rightToLeftAndAlignment()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    // With language 1 and ForceRightToLeft set, the titles expected below are the English texts
    // with their characters in reverse order.
    core.globals.LanguageIndex = core.translator().LanguageIndex = 1;
    core.globals.ForceRightToLeft = core.translator().ForceRightToLeft = true;
    core.globals.RightAlignment = core.translator().RightAlignment = true;
    core.SchimbaLimba();
    QCOMPARE(window.eventLogWindow()->windowTitle(), QStringLiteral("stnevE"));
    QCOMPARE(window.Action3->text(), QStringLiteral("tixE"));
    // The program's title (tray hint) follows as well. It is no application
    // display name, which the desktop would append to every window's caption.
    QCOMPARE(core.applicationTitle(), QStringLiteral("ladnevrO"));
    // applicationDisplayName falls back to applicationName when it was never set, so this equality
    // shows that no display name was installed.
    QCOMPARE(QApplication::applicationDisplayName(), QApplication::applicationName());
    RecordGridModel* model = window.gridModel();
    // Columns 0 and 7 of the grid both switch to right alignment while RightAlignment is set, and
    // both keep their vertical centring.
    QCOMPARE(
        model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(
        model->headerData(7, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // The users dialog's values of c0 to c5 follow, not only its titles.
    UsersDialog* users = window.usersDialog();
    users->FormShow();
    auto usersValues = [&] {
        QList<int> sides;
        for (int c = UsersRecordSet::C0; c <= UsersRecordSet::C5; ++c) {
            // Only the horizontal bits are kept, so vertical alignment cannot affect the
            // comparison. Columns C0 to C5 give six entries.
            sides << (users->recordSet().index(0, c).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask);
        }
        return sides;
    };
    QCOMPARE(usersValues(), QList<int>(6, Qt::AlignRight));

    // Clearing both flags and switching again must bring back normal text order and left
    // alignment, so the switch undoes its own effects.
    core.globals.ForceRightToLeft = core.translator().ForceRightToLeft = false;
    core.globals.RightAlignment = core.translator().RightAlignment = false;
    core.SchimbaLimba();
    QCOMPARE(window.eventLogWindow()->windowTitle(), QStringLiteral("Events"));
    QCOMPARE(core.applicationTitle(), QStringLiteral("Orvendal"));
    QCOMPARE(
        model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(usersValues(), QList<int>(6, Qt::AlignLeft));
    // done(Rejected) closes the dialog that FormShow opened.
    users->done(QDialog::Rejected);
}

void TestLanguageApplier::emptyTableBlanksCaptions()
{
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    {
        // Passing false opens no new connection; the main connection that ServerCore already holds
        // is reused. Deleting every row leaves the translator with no text for any id.
        QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Database::MainConnection), false));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM \"Translate\"")));
    }
    // SchimbaLimba runs again on the emptied table, with the language index left as the core set
    // it.
    core.SchimbaLimba();
    for (const LanguageApplier::Binding& b : LanguageApplier::bindings()) {
        QObject* object = LanguageApplier::findBound(&window, b);
        QVERIFY(object);
        // Counts too lose their word: a count shows the number and a blank. An
        // id added after the first table gives its shipped text, as in an older database.
        QString blank;
        // Ids the translator counts as added show their first shipped line, and Version bindings
        // keep only the suffix. Every other binding must show an empty string.
        if (Translator::isAddedId(QString::fromLatin1(b.id))) {
            blank = Translator::shippedLines(QString::fromLatin1(b.id)).value(0);
        } else if (b.target == LanguageApplier::Target::Version) {
            blank = QStringLiteral(" 2.6.1");
        }
        QCOMPARE(shownText(object, b), blank);
    }
    // Even with no texts at all, the ribbon is shown again after the switch.
    QVERIFY(window.ribbon()->isVisibleTo(&window));
}

void TestLanguageApplier::switchReachesEveryText_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("Romanian to English") << 0 << 1;
    QTest::newRow("English to Romanian") << 1 << 0;
}

void TestLanguageApplier::switchReachesEveryText()
{
    // One change of language reaches the ribbon's group captions, the status
    // bar, the users dialog's navigator and Qt's own button texts at once.
    QFETCH(int, from);
    QFETCH(int, to);
    TempProgramFolder folder;
    ServerCore core(folder.path());
    core.FormCreate();
    MainWindow window(core);
    core.createDialogs();
    core.globals.LanguageIndex = core.translator().LanguageIndex = from;
    core.SchimbaLimba();
    // Timer2Timer runs between the two switches, so the texts it sets in the starting language
    // already exist when the second switch has to rewrite them.
    core.Timer2Timer();
    core.globals.LanguageIndex = core.translator().LanguageIndex = to;
    core.SchimbaLimba();

    const bool english = to == 1;
    QStringList captions;
    // The labels on the audio page hold the ribbon's group captions, and each expected caption
    // must be among them.
    for (QLabel* l : window.audioPage()->findChildren<QLabel*>()) {
        captions << l->text();
    }
    const QStringList groups = english ? QStringList{ "Records", "Playback", "Volume", "Files" }
                                       : QStringList{ "Înregistrări", "Redare", "Volum", "Fişiere" };
    for (const QString& g : groups) {
        QVERIFY2(captions.contains(g), qPrintable(captions.join(", ")));
    }
    // Each status panel must begin with its translated word followed by a space. Only that prefix
    // is compared.
    QVERIFY2(window.statusPanelText(0).startsWith(core.translator().MessageTexts[0] + ' '),
        qPrintable(window.statusPanelText(0)));
    QVERIFY(window.statusPanelText(1).startsWith(core.translator().GetTranslation("ID0130") + ' '));

    // The users dialog's Insert button must have its tooltip and its accessible name both set to
    // the translated word.
    auto* insert = window.usersDialog()->findChild<QAbstractButton*>("NavInsert");
    QVERIFY(insert);
    QCOMPARE(insert->toolTip(), english ? QStringLiteral("Insert") : QStringLiteral("Adaugă"));
    QCOMPARE(insert->accessibleName(), insert->toolTip());

    // Qt's own strings are looked up through the translators installed by the switch. A message
    // box made now must show the same Cancel text.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
        english ? QStringLiteral("Cancel") : QStringLiteral("Renunţă"));
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), english ? QStringLiteral("Cancel") : QStringLiteral("Renunţă"));

    // Qt's colour and font dialogs, made with the windows at start, follow as well:
    // their titles and the font chooser's writing systems, which Qt sets only once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QList<QColorDialog*> colourDialogs = window.findChildren<QColorDialog*>();
    QCOMPARE(colourDialogs.size(), 2); // the background's, and the font colour's
    for (QColorDialog* d : colourDialogs) {
        QCOMPARE(d->windowTitle(), english ? QStringLiteral("Select Colour") : QStringLiteral("Alegeţi culoarea"));
        QStringList texts;
        // Labels and buttons are pooled together, because the wanted texts are spread over both
        // kinds.
        for (QLabel* l : d->findChildren<QLabel*>()) {
            texts << l->text();
        }
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
            texts << b->text();
        }
        const QStringList wanted = english
            ? QStringList{ "&Basic colours", "&Pick Screen Colour", "Hu&e:", "Bl&ue:", "&HTML:", "Cancel" }
            : QStringList{ "&Culori de bază", "Preia culoarea de pe &ecran",
                  "Nu&anţă:", "Alb&astru:", "&HTML:", "Renunţă" };
        for (const QString& w : wanted) {
            QVERIFY2(texts.contains(w), qPrintable(w + ": " + texts.join(" | ")));
        }
    }
    // A text of two lines is looked up line by line.
    QCOMPARE(QColorDialog::tr("Cursor at %1, %2\nPress ESC to cancel"),
        english ? QStringLiteral("Cursor at %1, %2\nPress ESC to cancel")
                : QStringLiteral("Cursorul la %1, %2\nApăsaţi ESC pentru a renunţa"));
    // The file dialog's questions and warnings; a line that is only a marker stays.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
        english ? QStringLiteral("%1 already exists.\nDo you want to replace it?")
                : QStringLiteral("%1 există deja.\nDoriţi să îl înlocuiţi?"));
    // The leading %1 line is kept unchanged while the two lines after it are translated.
    QCOMPARE(QCoreApplication::translate(
                 "QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given."),
        english ? QStringLiteral("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                : QStringLiteral("%1\nDosarul nu a fost găsit.\nVerificaţi dacă numele dosarului este corect."));
    // The file dialog names a folder's type on a worker thread.
    QString folderType;
    // The lookup runs on a separate QThread, so the translation must also be visible off the GUI
    // thread. folderType is captured by reference and is read only after wait returns.
    std::unique_ptr<QThread> worker(QThread::create([&folderType] {
        folderType = QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms");
    }));
    worker->start();
    worker->wait();
    QCOMPARE(folderType, english ? QStringLiteral("Folder") : QStringLiteral("Dosar"));
    const QList<QFontDialog*> fontDialogs = window.findChildren<QFontDialog*>();
    // Exactly one font dialog with one combo box is expected, and item 0 of that combo box is the
    // any-writing-system entry.
    QCOMPARE(fontDialogs.size(), 1);
    QFontDialog* fonts = fontDialogs.first();
    QCOMPARE(fonts->windowTitle(), english ? QStringLiteral("Select Font") : QStringLiteral("Alegeţi fontul"));
    const QList<QComboBox*> systems = fonts->findChildren<QComboBox*>();
    QCOMPARE(systems.size(), 1);
    QCOMPARE(systems.first()->itemText(0), english ? QStringLiteral("Any") : QStringLiteral("Oricare"));
    QStringList fontTexts;
    for (QLabel* l : fonts->findChildren<QLabel*>()) {
        fontTexts << l->text();
    }
    for (QGroupBox* g : fonts->findChildren<QGroupBox*>()) {
        fontTexts << g->title();
    }
    for (const QString& w : english ? QStringList{ "Font st&yle", "Effects", "Sample", "Wr&iting System" }
                                    : QStringList{ "St&il font", "Efecte", "Exemplu", "S&istem de scriere" }) {
        QVERIFY2(fontTexts.contains(w), qPrintable(w + ": " + fontTexts.join(" | ")));
    }
    // The font dialog sits inside a dialog of the program's own. That dialog's direct-child labels
    // include the colour caption.
    QDialog* fontAndColour = qobject_cast<QDialog*>(fonts->parentWidget());
    QVERIFY(fontAndColour);
    QStringList outer;
    // FindDirectChildrenOnly keeps the font dialog's own labels out of this list.
    for (QLabel* l : fontAndColour->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        outer << l->text();
    }
    QVERIFY2(
        outer.contains(english ? QStringLiteral("Colour") : QStringLiteral("Culoare")), qPrintable(outer.join(" | ")));

    // A tab bar's scroll buttons are read by their names.
    const QList<QTabBar*> bars = window.findChildren<QTabBar*>();
    // At least one tab bar must exist, so that the loop actually checks something. Every bar must
    // have both named scroll buttons.
    QVERIFY(!bars.isEmpty());
    for (QTabBar* bar : bars) {
        auto* left = bar->findChild<QToolButton*>(QStringLiteral("ScrollLeftButton"));
        auto* right = bar->findChild<QToolButton*>(QStringLiteral("ScrollRightButton"));
        QVERIFY(left && right);
        QCOMPARE(
            left->accessibleName(), english ? QStringLiteral("Scroll Left") : QStringLiteral("Derulează la stânga"));
        QCOMPARE(
            right->accessibleName(), english ? QStringLiteral("Scroll Right") : QStringLiteral("Derulează la dreapta"));
    }

    // The restart plan's lists are read by their day's caption when shown.
    auto* restart = window.findChild<QDialog*>(QStringLiteral("RestartApp"));
    QVERIFY(restart);
    restart->show();
    auto* firstSlot = restart->findChild<QComboBox*>(QStringLiteral("Restart11"));
    QVERIFY(firstSlot);
    // The name joins the day's caption with the slot number; here it is the first slot of Monday.
    QCOMPARE(firstSlot->accessibleName(), english ? QStringLiteral("Monday 1") : QStringLiteral("Luni 1"));
    restart->hide();

    // The mailbox editor's refusals speak the language as well.
    auto* editor = window.findChild<QDialog*>(QStringLiteral("Adaugamailbox"));
    QVERIFY(editor);
    // A message count that is not a number makes the save button refuse and write its reason into
    // the label named error.
    editor->findChild<QLineEdit*>(QStringLiteral("DBEdit3"))->setText(QStringLiteral("abc"));
    editor->findChild<QAbstractButton*>(QStringLiteral("AdvSmoothButton1"))->click();
    auto* refusal = editor->findChild<QLabel*>(QStringLiteral("error"));
    QVERIFY(refusal);
    QCOMPARE(refusal->text(),
        english ? QStringLiteral("\"abc\" is not a number of messages.")
                : QStringLiteral("\"abc\" nu este un număr de mesaje."));
    editor->findChild<QLineEdit*>(QStringLiteral("DBEdit3"))->setText(QStringLiteral("50"));
    // With a valid count, the capacity is checked next. A comma as the decimal separator is
    // refused, and the message names the dot that is expected.
    editor->findChild<QLineEdit*>(QStringLiteral("DBEdit4"))->setText(QStringLiteral("1,5"));
    editor->findChild<QAbstractButton*>(QStringLiteral("AdvSmoothButton1"))->click();
    QCOMPARE(refusal->text(),
        english ? QStringLiteral("\"1,5\" is not a capacity in MB (decimal point \".\").")
                : QStringLiteral("\"1,5\" nu este o capacitate în MB (separator zecimal \".\")."));
    editor->reject();
}

QTEST_MAIN(TestLanguageApplier)
#include "tst_languageapplier.moc"
