#pragma once

#include "CallRecord.h"
#include "MailboxTable.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>

struct RuntimeGlobals;

// The rows of the mailbox list: table `Mailbox` in the list's order, its nine
// shown columns (name, number, exchange extensions, limit, capacity, counter,
// used space, e-mail and SMS targets) with their formats and colours.
//
// Display: limits and counters as "50 Mesaje" (the number, a blank and the word
// in force, which may be empty), capacities as "30.00 MB"; the values and titles
// of the columns up to the used space aligned by "Right alignment", the others
// left. Rows alternate $EDDAC9 (odd) and $F5EBE2 (even); the number cell
// of a mailbox not admitted at this start is $719FFF. Selected rows are the
// view's ($A9EBFE, text $800000; see selectionColours()).
//
// Sorting by a title: ascending on the first click, then toggling between
// ascending and descending while the same title is clicked; reload() keeps it;
// resetOrder() goes back to the order by number.
class MailboxListModel : public QAbstractTableModel
{
    Q_OBJECT
    // Set by the language applier through the view's model.
    Q_PROPERTY(QString messagesWord READ messagesWord WRITE setMessagesWord)
public:
    enum Column { Name, Number, Extensions, Limit, Capacity, Count, Used, Email, Sms, ColumnCount };

    MailboxListModel(const MailboxTable& table, const RuntimeGlobals& globals, QObject* parent = nullptr);

    // The word after message counts ("Mesaje" until the language is applied,
    // then its translation; an empty text leaves the number and a blank).
    void setMessagesWord(const QString& word);
    QString messagesWord() const { return m_messagesWord; }

    // Reads the table again in the current order; false (rows kept, error())
    // when it cannot be read.
    bool reload();
    // Orders by the column's field as the title clicks say, and reloads.
    bool sortByColumn(int column);
    // Back to the order by number, ascending (each showing of the list).
    bool resetOrder();
    QString sortField() const { return m_sortField; }
    bool sortDescending() const { return m_descending; }
    QString error() const { return m_error; }

    Mailbox mailboxAt(int row) const { return m_rows.value(row); }
    int rowOfId(qint64 rowId) const;
    static QString fieldOf(int column);

    // The background and text colours of the selected row.
    static QColor selectionBackground() { return QColor(0xFE, 0xEB, 0xA9); }
    static QColor selectionText() { return QColor(0x00, 0x00, 0x80); }
    static QColor notAdmittedColour() { return QColor(0xFF, 0x9F, 0x71); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A column title, as the language sets it (an empty text stays empty).
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;

private:
    QStringList m_titles; // set by the language; design labels until then
    MailboxTable m_table;
    const RuntimeGlobals& m_globals;
    QList<Mailbox> m_rows;
    QString m_sortField = QStringLiteral("C1");
    bool m_descending = false;
    QString m_lastSortText;
    QString m_messagesWord = QStringLiteral("Mesaje");
    QString m_error;
};
