#pragma once

#include <QList>
#include <QString>

class QObject;
class QWidget;
class Translator;

// Putting the language into the windows: one table of bindings (window, control,
// what is set, text id) and one applier over it. Windows and controls are found
// by their object names; a control is looked for only inside its own window, not
// in the dialogs that window owns. Objects that carry a "translationId" property
// get the text of that id as their caption as well; widgets with a
// "translationHintId" property get that text as tool tip and accessible name,
// widgets with a "translationNameId" property as accessible name alone.
namespace LanguageApplier {

enum class Target {
    Caption, // window title, label or button text, action text, group title, tab text
    Hint, // tool tip (and accessible name: the button shows no text)
    Version, // caption followed by the version number
    BuddyCaption, // the text of the label whose buddy is the named control
    ColumnTitle, // the title of column `column` of the named grid
    CountWord, // the word after the counts of column `column` of the named grid (its model's "messagesWord")
};

struct Binding
{
    const char* window; // object name of the window ("Velmoranto" the main window)
    const char* control; // object name inside it; empty for the window itself
    Target target;
    const char* id; // text id in table Translate
    int column = -1; // ColumnTitle only
};

// Every binding, window by window.
const QList<Binding>& bindings();

// The bound object of `b` under `mainWindow`; nullptr when it does not exist.
QObject* findBound(QWidget* mainWindow, const Binding& b);

// Applies every binding and every "translationId" property under `mainWindow`.
// A missing text gives an empty caption (the design text is not kept).
void apply(QWidget* mainWindow, const Translator& translator);

} // namespace LanguageApplier

// The "translationId" pass alone, for one window and what is below it.
void applyTranslations(QObject* root, const Translator& translator);
