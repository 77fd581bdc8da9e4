#pragma once

#include "CallRecord.h"
#include "MailboxClipboard.h"
#include "MailboxTable.h"

#include <QString>
#include <QStringList>
#include <functional>

class SettingsStore;
class Translator;
struct RuntimeGlobals;

// What the mailbox list and its editor do to table `Mailbox`, the "Line CTI "
// settings and the exchange, without a window: the dialogs only show its texts
// and forward the operator's choices, and tests drive it directly.
//
// Every operation reports failure as text (empty on success) and never throws;
// database failures are also on the event log (DbWrite). A mailbox added or
// renumbered is admitted, and its line monitored, from the next start.
class MailboxBook
{
public:
    MailboxBook(const MailboxTable& table, SettingsStore& settings, const RuntimeGlobals& globals,
        const Translator& translator);

    // Starts the dialling that deletes a mailbox's messages on the exchange
    // (Stergemesaje); set by the window's wiring.
    std::function<void(const QString& mailbox)> deleteMessagesHook;

    // A new row: 50 messages, 30 MB, counters 0, a fresh record id.
    static Mailbox newMailbox();

    // The CTI line setting of a mailbox ("Line CTI " + number), empty when none.
    QString ctiLine(const QString& number) const;

    // The editor's save: checks the fields (the number must be valid, see
    // MailboxTable::isValidNumber), writes the CTI line setting of the number,
    // then adds the row (`adding`) or writes the operator's fields of row
    // m.rowId, leaving its counters as intake left them.
    QString save(const Mailbox& m, const QString& ctiLine, bool adding);
    // Deletes the row; its CTI setting and stored messages stay.
    QString remove(const Mailbox& m);

    // True when the mailbox was admitted at this start.
    bool isAdmitted(const QString& number) const;
    // The question before deleting the messages of `number` on the exchange.
    QString deleteMessagesQuestion(const QString& number) const;
    // Calls the hook for an admitted mailbox; false (nothing done) otherwise.
    bool deleteMessages(const QString& number);

    // The six titles of the clipboard header in the current language.
    QStringList clipboardTitles() const;
    // Every mailbox as clipboard text, ordered by number.
    QString exportText(QString* error = nullptr) const;
    // Adds the mailboxes of pasted text in one transaction; `summary` says how
    // many were added and names every refused line.
    bool importText(const QString& text, QString* summary);

    const MailboxTable& table() const { return m_table; }

private:
    MailboxTable m_table;
    SettingsStore& m_settings;
    const RuntimeGlobals& m_globals;
    const Translator& m_translator;
};
