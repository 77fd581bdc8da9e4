#pragma once

#include "Database.h"

#include <QList>
#include <QString>
#include <QStringList>

// The translation editor's operations on table `Translate` (C0 the text id, C1
// one line per language): the rows in table order, the clipboard's
// TAB-separated form, import (the table replaced), add (languages appended to
// rows that exist), export, and editing one row. Every write is one transaction
// through DbWrite: a failure midway leaves the table as it was. Ids are always
// bound, never put into SQL text.
//
// GUI thread only (the connection belongs to the thread that opened it).
class TranslationTable
{
public:
    struct Row
    {
        QString id;
        QStringList lines; // the cells of one clipboard line, or the lines of C1
    };

    explicit TranslationTable(const QString& connectionName = QString::fromLatin1(Database::MainConnection));

    // Clipboard text into rows. A line counts when it holds a TAB and its first
    // cell contains the capitals "ID"; the cells after it become the lines (an
    // empty cell between two TABs an empty line, the text after the last TAB only
    // when not empty). Lines without an id are skipped. `refused` is set when the
    // first line has no id (or the text is empty): nothing is to change then.
    static QList<Row> parseClipboard(const QString& text, bool* refused);

    // C1 made from lines: each line ended by CR LF.
    static QString memoText(const QStringList& lines);

    // Every row in table order; empty when the table is missing.
    QList<Row> rows() const;

    // Replaces the whole table (made when missing) with `rows`, ids in capitals.
    // False, and the table unchanged, on any failure.
    bool importRows(const QList<Row>& rows);
    // Appends the lines of each row to the row of the same id (as pasted); rows
    // whose id has no row are ignored. A C1 that does not end with a line break
    // gets one first, so the new language starts on a line of its own. Returns the
    // number of rows changed, or -1 (and the table unchanged) on a failure.
    int addLanguages(const QList<Row>& rows);
    // Every row as id, then TAB and one line per language; rows end with a line
    // break. An empty table gives one empty line.
    QString exportText() const;

    // Stores `lines` as C1 of the first row of `id`. False on a failure.
    bool setLines(const QString& id, const QStringList& lines);

private:
    QString m_connection;
};
