/*
 * Walks a window and every object below it, and gives each object that holds a non-empty
 * translationId property the translator's text for that id. applyOne then decides where that text
 * goes, based on the kind of object.
 */
#include "LanguageApplier.h"

#include "Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>

namespace {
// The checks run in a fixed order. An action takes the text as its caption. A tab page passes it
// to its tab and stops there. After that, a top-level window takes it as its title before label,
// button and group box are tried. Any other widget, and any object that is not a widget, is left
// as it is.
void applyOne(QObject* object, const QString& text)
{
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
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
            const int index = tabs->indexOf(widget);
            // indexOf gives -1 when the widget sits in the stack but is not one of the tab
            // widget's pages; such a widget falls through to the checks below.
            if (index >= 0) {
                tabs->setTabText(index, text);
                return;
            }
        }
    }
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

void applyTranslations(QObject* root, const Translator& translator)
{
    if (!root) {
        return;
    }
    QList<QObject*> objects = root->findChildren<QObject*>();
    // findChildren returns only descendants, so the root is put in front; without this the
    // window's own title would never be translated.
    objects.prepend(root);
    for (QObject* object : objects) {
        const QString id = object->property("translationId").toString();
        if (!id.isEmpty()) {
            applyOne(object, translator.GetTranslation(id));
        }
    }
}
