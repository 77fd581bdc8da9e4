/*
 * Carries out the mailbox list's operations on the table, the per-number CTI line setting and the
 * message-deletion hook, and turns each outcome into translated text. save and remove return an
 * empty string on success and a message otherwise, catching DbError so no database exception
 * leaves the class. Export and import both go through MailboxClipboard with the titles from
 * clipboardTitles, so both directions use the same header. The book copies the table object but
 * keeps references to the settings, globals and translator, which must outlive it.
 */
#include "MailboxBook.h"

#include "DbWrite.h"
#include "Globals.h"
#include "Helpers.h"
#include "SettingKeys.h"
#include "SettingsStore.h"
#include "Translation.h"

MailboxBook::MailboxBook(
    const MailboxTable& table, SettingsStore& settings, const RuntimeGlobals& globals, const Translator& translator)
    : m_table(table)
    , m_settings(settings)
    , m_globals(globals)
    , m_translator(translator)
{
}

Mailbox MailboxBook::newMailbox()
{
    Mailbox m;
    // The 50 and 30.0 are the same defaults that MailboxClipboard::parse and the editor apply to
    // empty fields, so a blank field and a new row agree.
    m.C2 = 50;
    m.C3 = 30.0;
    m.C4 = 0;
    m.C5 = 0.0;
    m.CNP = CodRec();
    return m;
}

QString MailboxBook::ctiLine(const QString& number) const
{
    // An empty number gives an empty string without reading the settings, and a missing setting
    // gives one through the QString() default.
    return number.isEmpty() ? QString() : m_settings.GetParam_String(SettingKeys::lineCti(number), QString());
}

QString MailboxBook::save(const Mailbox& m, const QString& ctiLine, bool adding)
{
    // Validation comes before any write, so an invalid number leaves both the setting and the
    // table untouched. A '|' in the number selects ID0422, which has no argument; any other
    // invalid number selects ID0423, which includes the number.
    if (!MailboxTable::isValidNumber(m.C1)) {
        return m.C1.contains(QLatin1Char('|')) ? m_translator.text(QStringLiteral("ID0422"))
                                               : m_translator.text(QStringLiteral("ID0423")).arg(m.C1);
    }
    // The line setting goes first, as the list always did: it stays even when
    // the row then fails to post.
    if (!m_settings.SetParam_String(SettingKeys::lineCti(m.C1), ctiLine)) {
        return m_translator.text(QStringLiteral("ID0424")).arg(m.C1);
    }
    try {
        if (adding) {
            Mailbox row = m;
            // Inserting needs a CNP, so a row without one gets a new one on a copy, and the
            // caller's row stays unchanged.
            if (row.CNP.isEmpty()) {
                row.CNP = CodRec();
            }
            m_table.insert(row);
        } else {
            m_table.updateFields(m);
        }
    } catch (const DbError& e) {
        // Database errors from insert and update alike become one message that carries the number
        // and the error text.
        return m_translator.text(QStringLiteral("ID0425")).arg(m.C1, e.message());
    }
    return QString();
}

QString MailboxBook::remove(const Mailbox& m)
{
    try {
        // A false return, meaning no row was removed, and a thrown DbError give two different
        // messages.
        if (!m_table.remove(m.rowId)) {
            return m_translator.text(QStringLiteral("ID0426")).arg(m.C1);
        }
    } catch (const DbError& e) {
        return m_translator.text(QStringLiteral("ID0427")).arg(m.C1, e.message());
    }
    return QString();
}

bool MailboxBook::isAdmitted(const QString& number) const { return m_globals.isMailboxActive(number); }

QString MailboxBook::deleteMessagesQuestion(const QString& number) const
{
    // Yields MessageTexts[16], a space, the number and '?', then a CR and MessageTexts[17].
    return m_translator.MessageTexts[16] + QLatin1Char(' ') + number + QLatin1Char('?') + QLatin1Char('\r')
        + m_translator.MessageTexts[17];
}

bool MailboxBook::deleteMessages(const QString& number)
{
    // Nothing happens unless the number was admitted at this start and a hook is wired, and the
    // return value tells the caller which.
    if (!isAdmitted(number) || !deleteMessagesHook) {
        return false;
    }
    deleteMessagesHook(number);
    return true;
}

QStringList MailboxBook::clipboardTitles() const
{
    QStringList titles;
    // Indices 24 through 29 inclusive give the six titles, one per exported column.
    for (int i = 24; i <= 29; ++i) {
        titles << m_translator.MessageTexts[i];
    }
    return titles;
}

QString MailboxBook::exportText(QString* error) const
{
    try {
        return MailboxClipboard::exportText(m_table.rows(QStringLiteral("C1")), clipboardTitles());
    } catch (const DbError& e) {
        if (error) {
            *error = e.message();
        }
        return QString();
    }
}

bool MailboxBook::importText(const QString& text, QString* summary)
{
    // Parsing cannot fail as a whole: bad lines go to parsed.refused, and only the accepted rows
    // reach the single insertAll call.
    const MailboxClipboard::Import parsed = MailboxClipboard::parse(text, clipboardTitles());
    try {
        m_table.insertAll(parsed.rows);
    } catch (const DbError& e) {
        // When insertAll throws, the refused lines are neither listed nor reported.
        if (summary) {
            *summary = m_translator.text(QStringLiteral("ID0421")).arg(e.message());
        }
        return false;
    }
    if (summary) {
        QStringList lines{
            m_translator.text(QStringLiteral("ID0420")).arg(parsed.rows.size()).arg(parsed.refused.size())
        };
        lines += parsed.refused;
        *summary = lines.join(QLatin1Char('\n'));
    }
    // Each refused line also goes to DbWrite::report, whether or not a summary was asked for.
    for (const QString& r : parsed.refused) {
        DbWrite::report(m_translator.text(QStringLiteral("ID0071")), r);
    }
    // The result is false whenever any line was refused, even though the good rows were inserted.
    // For example, 3 good lines and 1 bad one give 3 rows added and false.
    return parsed.refused.isEmpty();
}
