#pragma once

#include <QString>

class Translator;

// The texts of event-log lines in the language in force, for any thread. A
// Translator reads table Translate on the GUI thread only; so whenever the
// active translator applies its language (Translator::fillMessageTexts) it
// leaves here a snapshot of every text in that language, and a line written on
// any thread reads its text from the snapshot under a lock: a line is in the
// language in force at the moment it is written.
//
// Before the first snapshot the GUI thread asks the active translator itself
// (a copy that ends at its instance check never applies its language), and any
// other thread gets the shipped text of the first language. A text keeps its
// %1-style markers (also when reversed for right-to-left) for QString::arg.
namespace EventTexts {

// The text of id `id` ("ID" and four digits) in the language in force; the
// shipped text when the table has none; empty for an id nobody ships.
QString text(const char* id);

// Whether a snapshot was taken: the texts of a language in force are at hand.
bool applied();

// Takes the snapshot of every text of `translator` in its language (GUI thread).
void apply(const Translator& translator);

// Forgets the snapshot (tests).
void reset();

} // namespace EventTexts
