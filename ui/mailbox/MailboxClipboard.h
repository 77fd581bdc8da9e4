#pragma once

#include "CallRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

// The TAB-separated text by which mailboxes go to and come from the clipboard:
// a header line of six column titles, then one line per mailbox with its name,
// number, message limit, capacity, message counter and used space (numbers as
// plain text, decimal point "."), every line ending with CR LF.
namespace MailboxClipboard {

// The text of `rows` under the header `titles` (six titles).
QString exportText(const QList<Mailbox>& rows, const QStringList& titles);

// The mailboxes of one pasted text.
struct Import
{
    QList<Mailbox> rows; // in the order of their lines, each with a fresh CNP
    QStringList refused; // "line N: reason" for each line not taken
    bool headerDropped = false;
};

// Reads pasted text. The first line is taken for the header when it is the
// header of `titles` exactly, or starts with a non-empty first title and a TAB.
// Blank lines are passed over. A line whose number is empty or not a valid
// mailbox number, or whose limit, capacity or counters are no numbers, is
// refused and named; the other lines are still taken. An empty limit or capacity
// takes the value of a new mailbox (50 messages, 30 MB), empty counters 0.
Import parse(const QString& text, const QStringList& titles);

// A text as a whole number of a numeric field; an empty text gives `empty`.
bool parseInt(const QString& text, int empty, int* value);
// A text with decimal point "." as a number of a numeric field; empty gives `empty`.
bool parseDouble(const QString& text, double empty, double* value);

} // namespace MailboxClipboard
