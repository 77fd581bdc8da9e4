#pragma once

#include "Database.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <Qt>

#include <array>
#include <optional>

// Looks texts up by id in table `Translate` of the main database (C0 the id,
// "ID" and four digits; C1 one line per language) and keeps the run-time message
// table. An id from FirstAddedId on that the table lacks (a database made before
// the id was shipped) gives the shipped text, compiled in from the seed; a row in
// the table always wins, so a text the user edited stays his. Every other failure
// — closed, no open connection, no table, no row of an older id, no line for the
// language — gives empty text and is never reported. Reads the table on each lookup, so edits made by the translation
// editor are seen once it reopens.
//
// GUI thread only (the connection belongs to the thread that opened it).
class Translator
{
public:
    static constexpr int MessageCount = 60;
    // Entries 0 to LastFilledEntry are looked up when the language is applied;
    // the rest stay empty.
    static constexpr int LastFilledEntry = 53;
    // Ids from "ID0400" on came after the first shipped table: a main database
    // made before them lacks their rows, and their lookups give the shipped text.
    static constexpr int FirstAddedId = 400;

    explicit Translator(const QString& connectionName = QString::fromLatin1(Database::MainConnection));

    QString connectionName() const { return m_connectionName; }
    void setConnectionName(const QString& name) { m_connectionName = name; }

    // The lookup works while open: from creation (open) until close(); the
    // translation editor closes and reopens it around a rewrite of the table.
    // open() reports whether the connection is open and holds table Translate.
    bool open();
    void close() { m_open = false; }
    bool isOpen() const { return m_open; }

    // Zero-based line of C1 to show (setting "Language").
    int LanguageIndex = 0;
    // Reverse every looked-up text (setting "Force right to left").
    bool ForceRightToLeft = false;
    // Align the record, users and mailbox grids to the right (setting "Right alignment").
    bool RightAlignment = false;

    // The run-time message table; see fillMessageTexts() for which id each entry holds.
    std::array<QString, MessageCount> MessageTexts;

    // The text of id `sx` in language LanguageIndex, reversed when ForceRightToLeft.
    QString GetTranslation(const QString& sx) const;

    // The text of a message, hint or question of this program: GetTranslation(),
    // or the shipped line of the same language when that is empty (no table, a
    // blank row), so a message never shows blank. Reversed for ForceRightToLeft
    // with its %1-style markers kept whole, so QString::arg still fills them.
    QString text(const QString& sx) const;

    // text() of every id the table holds or the seed ships, read in one pass
    // over the table; empty for a negative language index.
    QHash<QString, QString> allTexts() const;

    // The translator the windows take their messages from: set by the owner of
    // the main database's connection while it lives. Without one, text() gives
    // the shipped Romanian (the shipped language in force).
    static const Translator* active();
    static void setActive(const Translator* translator);
    static QString activeText(const char* sx);

    // All lines of the memo of id `sx` as stored (not reversed); the shipped
    // lines when the table has no row of an added id (isAddedId()); empty when
    // the table or the row of an older id is missing. The translation editor reads "ID0000" with it.
    QStringList translationLines(const QString& sx) const;

    // The lines of id `sx` as the shipped seed holds them; empty for an id the
    // seed does not ship.
    static QStringList shippedLines(const QString& sx);
    // Whether `sx` is "ID" and four digits from FirstAddedId on.
    static bool isAddedId(const QString& sx);
    // Every id the seed ships, in the seed's order.
    static QStringList shippedIds();

    // `sx` with its characters in reverse order. Works on code points: a
    // surrogate pair stays one character (an unpaired surrogate is kept as is).
    static QString DreaptaStanga(const QString& sx);
    // DreaptaStanga(), except that each marker "%1".."%99" (also "%L1") is moved
    // as one piece and keeps its reading: "Saved %1" gives "%1 devaS".
    static QString reverseKeepingMarkers(const QString& sx);

    // The word for a call-type code: "2" entry 7, "1" entry 8, "3" entry 9,
    // "0" entry 10 of MessageTexts; any other code gives empty text.
    QString TipApel(const QString& s) const;

    // Looks up entries 0 to 53 of MessageTexts in the current language; entries
    // 54 to 59 are left untouched. The active translator also renews the event
    // log's texts (EventTexts), which every thread reads.
    void fillMessageTexts();
    // Empties entries 0 to `upTo` (inclusive, clamped to the table).
    void clearMessageTexts(int upTo = MessageCount - 1);

    // The id entry `entry` is filled from: 0-28 "ID0129"+k, 29-46 "ID0152"+k,
    // 47 "ID0024", 48-53 "ID0176"+k; empty text for entries never filled.
    static QString messageTextId(int entry);

    // Splits a C1 memo into its lines: CR LF, CR or LF end a line, and a break at
    // the very end does not start another (empty) line.
    static QStringList splitTranslationLines(const QString& memo);

    // Title alignment of a record-grid column: fields C1 to C8 are right-aligned
    // when `rightAlignment`, else left-aligned (vertically centred, ready for a
    // header's Qt::TextAlignmentRole); other fields keep theirs (nullopt).
    // Field names compare without regard to case, as SQL column names do.
    static std::optional<Qt::Alignment> gridTitleAlignment(const QString& fieldName, bool rightAlignment);

    // Right or left, vertically centred, as the alignment settings ask for.
    static Qt::Alignment textAlignment(bool rightAlignment);

private:
    struct ShippedText
    {
        const char* id;
        const char* memoHex; // the C1 memo's UTF-8 bytes in hex
    };
    // Written by the build from the seed (ShippedTranslations.sql).
    static const ShippedText ShippedTexts[];
    static const int ShippedTextCount;

    QString m_connectionName;
    bool m_open = true;
};
