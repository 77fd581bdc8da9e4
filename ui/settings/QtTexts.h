#pragma once

#include <QString>

class QWidget;
class Translator;

// Qt's own texts (message-box and dialog buttons, the file, colour and font
// dialogs, the edit menu, the tab bars' scroll buttons, the month calendar) in
// the language in force. Qt's texts are looked up in table Translate by their
// source text (ids ID0440 on), so a user edits them with the rest; Qt's own
// translation catalogue of the language is loaded too when the system has one.
// Applied at start and at every change of language.
namespace QtTexts {

// The id of Qt's source text `source`; empty when the table does not carry it.
QString idOf(const char* source);

// The language code of language index `index` of the shipped table ("ro",
// "en"); empty for a language added later.
QString languageCode(int index);

// Installs the lookup (once) and the catalogue of the language of
// `translator`, and gives every month calendar under `root` that language's
// names of months and days.
void apply(const Translator& translator, QWidget* root);

} // namespace QtTexts
