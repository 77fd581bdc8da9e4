/*
 * Pushes the active language into live widgets in two passes. apply first runs applyTranslations
 * over the whole main-window tree, which reads the translationId, translationHintId and
 * translationNameId properties of each object. It then walks the static Table, resolving each
 * Binding to a window by object name and then to a control inside that window, and writes the text
 * according to the binding's Target. Because the table pass runs second, a table binding
 * overwrites a property-set caption on the same object. Objects that cannot be found are skipped,
 * so the table may name windows that do not exist yet.
 */
#include "LanguageApplier.h"

#include "DialogStyle.h"
#include "Translation.h"
#include "WaitWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

namespace LanguageApplier {

namespace {
    using T = Target;

    // clang-format off
const QList<Binding> Table = {
    // Main window (its commands and ribbon pages carry their ids as properties).
    { "Velmoranto", "", T::Caption, "ID0047" },
    { "Velmoranto", "AdvToolBar1", T::Caption, "ID0025" },
    { "Velmoranto", "AdvToolBar2", T::Caption, "ID0028" },
    { "Velmoranto", "AdvToolBar5", T::Caption, "ID0028" },
    // About box.
    { "Aboutbox", "", T::Caption, "ID0048" },
    { "Aboutbox", "Version", T::Version, "ID0037" },
    { "Aboutbox", "AdvSmoothButton1", T::Caption, "ID0041" },
    // Mailbox editor.
    { "Adaugamailbox", "", T::Caption, "ID0049" },
    { "Adaugamailbox", "DBEdit1", T::BuddyCaption, "ID0043" },
    { "Adaugamailbox", "DBEdit2", T::BuddyCaption, "ID0044" },
    { "Adaugamailbox", "DBEdit7", T::BuddyCaption, "ID0199" },
    { "Adaugamailbox", "DBEdit3", T::BuddyCaption, "ID0045" },
    { "Adaugamailbox", "DBEdit4", T::BuddyCaption, "ID0046" },
    { "Adaugamailbox", "DBEdit5", T::BuddyCaption, "ID0169" },
    { "Adaugamailbox", "DBEdit6", T::BuddyCaption, "ID0170" },
    { "Adaugamailbox", "ListaCTI", T::BuddyCaption, "ID0520" },
    { "Adaugamailbox", "AdvSmoothButton1", T::Caption, "ID0015" },
    { "Adaugamailbox", "AdvSmoothButton2", T::Caption, "ID0042" },
    // Filter dialog.
    { "Filtru", "", T::Caption, "ID0050" },
    { "Filtru", "calendar1", T::BuddyCaption, "ID0056" },
    { "Filtru", "Calendar2", T::BuddyCaption, "ID0057" },
    { "Filtru", "dt1", T::BuddyCaption, "ID0058" },
    { "Filtru", "dt2", T::BuddyCaption, "ID0059" },
    { "Filtru", "Edit1", T::BuddyCaption, "ID0031" },
    { "Filtru", "Edit2", T::BuddyCaption, "ID0032" },
    { "Filtru", "Edit3", T::BuddyCaption, "ID0033" },
    { "Filtru", "fcb1", T::Caption, "ID0060" },
    { "Filtru", "fcb2", T::Caption, "ID0061" },
    { "Filtru", "fcb3", T::Caption, "ID0062" },
    { "Filtru", "fcb4", T::Caption, "ID0063" },
    { "Filtru", "fcb5", T::Caption, "ID0064" },
    { "Filtru", "fcb6", T::Caption, "ID0065" },
    { "Filtru", "AdvSmoothButton1", T::Caption, "ID0066" },
    { "Filtru", "AdvSmoothButton2", T::Caption, "ID0067" },
    { "Filtru", "AdvSmoothButton3", T::Hint, "ID0118" },
    // Mailbox list.
    { "Mailbox", "", T::Caption, "ID0051" },
    { "Mailbox", "Action1", T::Caption, "ID0068" },
    { "Mailbox", "Action2", T::Caption, "ID0069" },
    { "Mailbox", "Action3", T::Caption, "ID0070" },
    { "Mailbox", "Action4", T::Caption, "ID0067" },
    { "Mailbox", "Action5", T::Caption, "ID0071" },
    { "Mailbox", "Action6", T::Caption, "ID0072" },
    { "Mailbox", "Action10", T::Caption, "ID0073" },
    { "Mailbox", "RibbonPage1", T::Caption, "ID0074" },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0075", 0 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0076", 1 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0199", 2 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0077", 3 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0078", 4 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0079", 5 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0080", 6 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0169", 7 },
    { "Mailbox", "DBGrid1", T::ColumnTitle, "ID0170", 8 },
    { "Mailbox", "DBGrid1", T::CountWord, "ID0144", 3 },
    { "Mailbox", "DBGrid1", T::CountWord, "ID0144", 5 },
    // Options dialog (its pages, labels and boxes carry their ids as properties).
    { "Optiuni", "", T::Caption, "ID0052" },
    // Login dialog.
    { "Parola", "", T::Caption, "ID0053" },
    { "Parola", "Label3", T::Caption, "ID0119" },
    { "Parola", "Label1", T::Caption, "ID0120" },
    { "Parola", "Label2", T::Caption, "ID0121" },
    { "Parola", "AdvSmoothButton1", T::Caption, "ID0041" },
    { "Parola", "AdvSmoothButton2", T::Caption, "ID0042" },
    // Translation editor.
    { "Translate", "", T::Caption, "ID0054" },
    { "Translate", "Label1", T::Caption, "ID0122" },
    { "Translate", "CheckBox1", T::Caption, "ID0123" },
    { "Translate", "CheckBox2", T::Caption, "ID0124" },
    { "Translate", "AdvSmoothButton1", T::Caption, "ID0128" },
    { "Translate", "AdvSmoothButton2", T::Caption, "ID0042" },
    { "Translate", "Action1", T::Caption, "ID0164" },
    { "Translate", "Action2", T::Caption, "ID0165" },
    { "Translate", "Action3", T::Caption, "ID0166" },
    // Users dialog.
    { "Users", "", T::Caption, "ID0055" },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0120", 0 },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0121", 1 },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0125", 2 },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0126", 3 },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0031", 4 },
    { "Users", "DBGrid1", T::ColumnTitle, "ID0127", 5 },
    { "Users", "AdvSmoothButton1", T::Caption, "ID0128" },
    { "Users", "AdvSmoothButton2", T::Caption, "ID0042" },
    // Restart dialog.
    { "RestartApp", "", T::Caption, "ID0212" },
    { "RestartApp", "AdvSmoothButton1", T::Caption, "ID0117" },
    { "RestartApp", "AdvSmoothButton2", T::Caption, "ID0042" },
    { "RestartApp", "Restart_activ", T::Caption, "ID0213" },
    { "RestartApp", "calculator_lock", T::Caption, "ID0214" },
    { "RestartApp", "Label1", T::Caption, "ID0215" },
    { "RestartApp", "Ziua1", T::Caption, "ID0216" },
    { "RestartApp", "Ziua2", T::Caption, "ID0217" },
    { "RestartApp", "Ziua3", T::Caption, "ID0218" },
    { "RestartApp", "Ziua4", T::Caption, "ID0219" },
    { "RestartApp", "Ziua5", T::Caption, "ID0220" },
    { "RestartApp", "Ziua6", T::Caption, "ID0221" },
    { "RestartApp", "Ziua7", T::Caption, "ID0222" },
    // Event log window.
    { "ErrorLog", "", T::Caption, "ID0223" },
    { "ErrorLog", "AdvSmoothButton1", T::Caption, "ID0230" },
    { "ErrorLog", "AdvSmoothButton2", T::Caption, "ID0042" },
    // Other-settings dialog (its labels and boxes carry their ids as properties).
    { "AlteSetari", "", T::Caption, "ID0200" },
};
    // clang-format on

    // The first object of that name inside `window`, not descending into other windows.
    QObject* findInWindow(QWidget* window, const QString& name)
    {
        // Breadth-first walk starting from the direct children. The window itself is never
        // compared with the name; a binding with an empty control is settled in findBound before
        // this is called.
        QList<QObject*> pending = window->children();
        while (!pending.isEmpty()) {
            QObject* o = pending.takeFirst();
            auto* w = qobject_cast<QWidget*>(o);
            // A child that is a window, such as a dialog parented here, is dropped together with
            // its whole subtree. This keeps a window's "Label1" from matching a same-named label
            // in a dialog it owns.
            if (w && w->isWindow()) {
                continue;
            }
            // Breadth-first order means the shallowest match wins when names repeat. Among matches
            // at the same depth, the first in children() order wins.
            if (o->objectName() == name) {
                return o;
            }
            // Descendants are appended behind the siblings still waiting, which is what keeps the
            // walk breadth-first.
            pending += o->children();
        }
        return nullptr;
    }

    QWidget* findWindow(QWidget* mainWindow, const QString& name)
    {
        // The main window matches by its own name. Otherwise findChildren searches the whole tree
        // recursively.
        if (mainWindow->objectName() == name) {
            return mainWindow;
        }
        const QList<QWidget*> all = mainWindow->findChildren<QWidget*>(name);
        for (QWidget* w : all) {
            // Only a hit that is itself a window counts, so a plain widget carrying a window's
            // name is passed over. Among several, the first in findChildren order is returned.
            if (w->isWindow()) {
                return w;
            }
        }
        return nullptr;
    }

    // A column is never narrower than its title (with the header's margins and
    // sort mark): a longer translation widens it.
    void fitColumnToTitle(QTableView* table, int column)
    {
        QHeaderView* header = table->horizontalHeader();
        // Out-of-range columns, including the default -1, are ignored. This also covers a model
        // with fewer columns than the binding names.
        if (column < 0 || column >= header->count()) {
            return;
        }
        const int needs = DialogStyle::headerTitleWidth(header, column);
        // Only ever widens the column. For example, a section of 80 px whose title needs 95
        // becomes 95 px, while a section of 120 px stays at 120.
        if (header->sectionSize(column) < needs) {
            header->resizeSection(column, needs);
        }
    }

    QLabel* buddyLabel(QWidget* window, QObject* buddy)
    {
        // This finds every label below the window, including those inside child dialogs, so the
        // test below also requires the label's top-level window to be this one.
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        for (QLabel* l : labels) {
            // The first label whose buddy is the control wins. With none, the result is null and
            // apply skips the BuddyCaption binding.
            if (l->buddy() == buddy && l->window() == window) {
                return l;
            }
        }
        return nullptr;
    }

    // Routes one text to whichever property shows the object's caption. Other widget types, such
    // as a line edit, are left untouched.
    void setCaption(QObject* object, const QString& text)
    {
        // Actions are checked first because they are not widgets and would fail the cast below.
        if (auto* action = qobject_cast<QAction*>(object)) {
            action->setText(text);
            return;
        }
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget) {
            return;
        }
        // A page of a tab widget sits in the tab widget's stack: its caption is the tab text.
        if (auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget())) {
            // Only a stack that belongs to a tab widget counts. If the widget is not one of its
            // pages (index -1), the widget falls through to the ordinary cases below.
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
                const int index = tabs->indexOf(widget);
                if (index >= 0) {
                    tabs->setTabText(index, text);
                    return;
                }
            }
        }
        // The window test comes first, so a top-level dialog always gets its title set; the
        // remaining branches cover child widgets only.
        if (widget->isWindow()) {
            widget->setWindowTitle(text);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(text);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            group->setTitle(text);
        }
    }
} // namespace

// Returns a reference to the namespace-level table, which lives as long as the program, so the
// reference stays valid.
const QList<Binding>& bindings() { return Table; }

QObject* findBound(QWidget* mainWindow, const Binding& b)
{
    // A null main window gives null at once. Binding names are Latin-1 C strings, converted for
    // comparison with object names.
    QWidget* window = mainWindow ? findWindow(mainWindow, QString::fromLatin1(b.window)) : nullptr;
    if (!window) {
        return nullptr;
    }
    // An empty control string binds the window itself, for its title.
    if (!*b.control) {
        return window;
    }
    QObject* control = findInWindow(window, QString::fromLatin1(b.control));
    // For BuddyCaption the named control is only an anchor: the object returned is the label whose
    // buddy it is, or null when no label points at it.
    if (control && b.target == Target::BuddyCaption) {
        return buddyLabel(window, control);
    }
    return control;
}

void apply(QWidget* mainWindow, const Translator& translator)
{
    if (!mainWindow) {
        return;
    }
    // The property pass runs first, so table bindings overwrite any caption that both passes set.
    applyTranslations(mainWindow, translator);
    for (const Binding& b : Table) {
        QObject* object = findBound(mainWindow, b);
        if (!object) {
            continue;
        }
        const QString text = translator.GetTranslation(QString::fromLatin1(b.id));
        switch (b.target) {
        case Target::Caption:
        case Target::BuddyCaption:
            setCaption(object, text);
            break;
        case Target::Version:
            // The translated caption gets WaitWindow::VersionSuffix appended as it stands.
            setCaption(object, text + QLatin1String(WaitWindow::VersionSuffix));
            break;
        case Target::ColumnTitle:
            if (auto* view = qobject_cast<QAbstractItemView*>(object); view && view->model()) {
                // The title is set on the model, so every view sharing that model shows it.
                // Fitting the width needs a horizontal header, so only table views are widened.
                view->model()->setHeaderData(b.column, Qt::Horizontal, text);
                if (auto* table = qobject_cast<QTableView*>(view)) {
                    fitColumnToTitle(table, b.column);
                }
            }
            break;
        case Target::CountWord:
            // Plain text after the number: a translation never becomes a number pattern.
            if (auto* view = qobject_cast<QAbstractItemView*>(object); view && view->model()) {
                // The binding's column is not read here. The two CountWord rows of the mailbox
                // grid, for columns 3 and 5, write the same property with the same id, so the
                // second only repeats the first.
                view->model()->setProperty("messagesWord", text);
            }
            break;
        case Target::Hint:
            if (auto* w = qobject_cast<QWidget*>(object)) {
                // The same text serves as the tool tip and the accessible name.
                w->setToolTip(text);
                w->setAccessibleName(text);
            }
            break;
        }
    }
}

} // namespace LanguageApplier

// Collects the root plus all its descendants, root first, so a window's own translationId sets its
// title. Unlike findInWindow, this walk crosses into child dialogs, so calling it on the main
// window also reaches the dialogs it owns.
void applyTranslations(QObject* root, const Translator& translator)
{
    if (!root) {
        return;
    }
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.prepend(root);
    for (QObject* object : objects) {
        const QString id = object->property("translationId").toString();
        if (!id.isEmpty()) {
            // Captions are looked up through GetTranslation, while hints and names below use
            // translator.text.
            LanguageApplier::setCaption(object, translator.GetTranslation(id));
        }
        auto* w = qobject_cast<QWidget*>(object);
        const QString hintId = object->property("translationHintId").toString();
        // A hint id on a non-widget, such as an action, is ignored.
        if (w && !hintId.isEmpty()) {
            const QString hint = translator.text(hintId);
            w->setToolTip(hint);
            w->setAccessibleName(hint);
        }
        const QString nameId = object->property("translationNameId").toString();
        if (w && !nameId.isEmpty()) {
            // Applied after the hint, so an object carrying both properties keeps the hint as its
            // tool tip but ends with the name id's text as its accessible name.
            w->setAccessibleName(translator.text(nameId));
        }
    }
}
