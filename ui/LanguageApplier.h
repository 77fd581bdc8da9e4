#pragma once

class QObject;
class Translator;

// Puts the current language into a window and everything below it: every widget
// or action that carries a "translationId" property gets the text of that id
// (window title, tab caption, label or button text, action text, group title).
void applyTranslations(QObject* root, const Translator& translator);
