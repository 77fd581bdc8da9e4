/*
 * Presents table Mailbox as a nine-column Qt table model. reload() reads the rows through
 * MailboxTable in the current sort field and direction, and replaces the cached list only when the
 * read succeeds. data() formats each cell for each role from that cache. sortByColumn() and
 * resetOrder() change the order first and then reload. Titles start as the built-in labels and are
 * replaced one at a time by setHeaderData().
 */
#include "MailboxListModel.h"

#include "DbWrite.h"
#include "Globals.h"
#include "Translation.h"

namespace {
// Sort fields indexed by Column, so fieldOf(Limit) gives "C2". Both arrays must keep the enum's
// order and have ColumnCount entries, because they are indexed by column.
const char* const Fields[] = { "C0", "C1", "C1n", "C2", "C3", "C4", "C5", "C6", "C7" };
const char* const Labels[] = { "Nume", "Număr interior VM", "Număr interior Ravik", "Număr maxim mesaje",
    "Capacitate mailbox", "Numar mesaje", "Spatiu ocupat", "Notificare pe e-mail", "Notificare pe SMS" };

// Two decimals and a unit: 30 gives "30.00 MB" and 0.5 gives "0.50 MB".
QString megabytes(double v) { return QString::number(v, 'f', 2) + QStringLiteral(" MB"); }
} // namespace

MailboxListModel::MailboxListModel(const MailboxTable& table, const RuntimeGlobals& globals, QObject* parent)
    : QAbstractTableModel(parent)
    , m_table(table)
    , m_globals(globals)
{
}

void MailboxListModel::setMessagesWord(const QString& word)
{
    m_messagesWord = word;
    // With no rows, index(rowCount() - 1, ...) would be invalid, so no signal is sent. The word is
    // still kept for rows loaded later.
    if (!m_rows.isEmpty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

QString MailboxListModel::fieldOf(int column)
{
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(Fields[column]) : QString();
}

bool MailboxListModel::reload()
{
    // The rows are read into a local first. If the table throws, m_rows and the view stay as they
    // were, and only error() changes.
    QList<Mailbox> rows;
    try {
        rows = m_table.rows(m_sortField, m_descending);
    } catch (const DbError& e) {
        m_error = e.message();
        return false;
    }
    m_error.clear();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    return true;
}

bool MailboxListModel::sortByColumn(int column)
{
    const QString f = fieldOf(column);
    if (f.isEmpty()) {
        return false;
    }
    // Descending only when the previous order was this field ascending.
    m_descending = m_lastSortText == f + QStringLiteral(" ASC");
    // The new order is stored before the read, so it stays in force even when reload() fails, and
    // the next reload() tries it again. With Limit, the first click sorts ascending, the second
    // descending and the third ascending again. A different title always starts ascending.
    m_sortField = f;
    m_lastSortText = f + (m_descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    return reload();
}

bool MailboxListModel::resetOrder()
{
    m_sortField = QStringLiteral("C1");
    m_descending = false;
    // Cleared so that the next click on any title, including the number's, starts ascending.
    m_lastSortText.clear();
    return reload();
}

int MailboxListModel::rowOfId(qint64 rowId) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).rowId == rowId) {
            return i;
        }
    }
    return -1;
}

int MailboxListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int MailboxListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant MailboxListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return QVariant();
    }
    const Mailbox& m = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Name:
            return m.C0;
        case Number:
            return m.C1;
        case Extensions:
            return m.C1n;
        case Limit:
            return QString::number(m.C2) + QLatin1Char(' ') + m_messagesWord;
        case Capacity:
            return megabytes(m.C3);
        case Count:
            return QString::number(m.C4) + QLatin1Char(' ') + m_messagesWord;
        case Used:
            return megabytes(m.C5);
        case Email:
            return m.C6;
        case Sms:
            return m.C7;
        }
        break;
    case Qt::EditRole:
        switch (index.column()) {
        // The four numeric columns give raw numbers here, so 9 and 50 compare as numbers and not
        // as "9 Mesaje" and "50 Mesaje". Other columns give their display text.
        case Limit:
            return m.C2;
        case Capacity:
            return m.C3;
        case Count:
            return m.C4;
        case Used:
            return m.C5;
        default:
            return data(index, Qt::DisplayRole);
        }
    case Qt::BackgroundRole:
        // The number cell of a mailbox that isMailboxActive() rejects takes notAdmittedColour() in
        // place of its stripe. The tooltip below uses the same test. Row index 0 is record 1,
        // which is odd, so it takes the first stripe colour.
        if (index.column() == Number && !m_globals.isMailboxActive(m.C1)) {
            return notAdmittedColour();
        }
        // Record numbers count from 1: the first row is odd.
        return (index.row() + 1) % 2 == 1 ? QColor(0xC9, 0xDA, 0xED) : QColor(0xE2, 0xEB, 0xF5);
    // Name through Used (columns 0 to 6) follow RightAlignment. Email and Sms are always
    // left-aligned. Every cell is centred vertically.
    case Qt::TextAlignmentRole:
        // The values of C0 to C5 follow "Right alignment", as their titles do.
        return int(
            (index.column() <= Used && m_globals.RightAlignment ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        if (index.column() == Number && !m_globals.isMailboxActive(m.C1)) {
            return Translator::activeText("ID0429");
        }
        break;
    }
    return QVariant();
}

bool MailboxListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0
        || section >= ColumnCount) {
        return false;
    }
    // Titles not yet set are filled from the design labels first, so setting column 4 alone leaves
    // the other eight at their labels rather than empty.
    while (m_titles.size() < ColumnCount) {
        m_titles << QString::fromUtf8(Labels[m_titles.size()]);
    }
    m_titles[section] = value.toString();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

QVariant MailboxListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (role == Qt::DisplayRole) {
        return section < m_titles.size() ? m_titles.at(section) : QString::fromUtf8(Labels[section]);
    }
    // Titles align the same way as their cells. Columns after Used return no alignment and take
    // the view's default.
    if (role == Qt::TextAlignmentRole && section <= Used) {
        return int((m_globals.RightAlignment ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return QVariant();
}
