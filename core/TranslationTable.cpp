/*
 * Carries out the translation editor's work on table Translate through a named connection, which
 * is looked up but never opened here. rows() reads the table, and exportText() turns those rows
 * into TAB-separated text. parseClipboard() turns such text back into rows, which importRows()
 * writes as a new table and addLanguages() appends to rows that already exist. Every write runs
 * inside DbWrite::run, and a DbError thrown there becomes false or -1. memoText() builds C1 in the
 * CR LF form that Translator::splitTranslationLines reads back.
 */
#include "TranslationTable.h"

#include "DbWrite.h"
#include "EventTexts.h"
#include "Translation.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {
// The operation name given to every DbWrite call, to DbError and to the event texts' %1.
const QString Operation = QStringLiteral("Translate");
} // namespace

TranslationTable::TranslationTable(const QString& connectionName)
    : m_connection(connectionName)
{
}

QList<TranslationTable::Row> TranslationTable::parseClipboard(const QString& text, bool* refused)
{
    QList<Row> rows;
    const QStringList lines = Translator::splitTranslationLines(text);
    *refused = true;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // The id cell is everything before the first TAB, and "ID" may stand anywhere in it:
        // "xID0001\tRo" counts, with id "xID0001".
        const bool hasId = tab >= 0 && line.left(tab).contains(QLatin1String("ID"));
        if (n == 0) {
            *refused = !hasId;
            if (*refused) {
                return {};
            }
        }
        if (!hasId) {
            continue;
        }
        Row row;
        row.id = line.left(tab);
        QStringList cells = line.mid(tab + 1).split(QLatin1Char('\t'));
        // split() keeps empty cells and never returns an empty list, so last() is safe here.
        // "ID0001\tRo\tEn\t" gives the cells Ro, En and "", and so two lines.
        if (cells.last().isEmpty()) {
            cells.removeLast(); // a final TAB adds no line
        }
        row.lines = cells;
        rows << row;
    }
    return rows;
}

QString TranslationTable::memoText(const QStringList& lines)
{
    QString memo;
    for (const QString& line : lines) {
        // The last line gets its CR LF too, and an empty list gives an empty memo.
        memo += line + QStringLiteral("\r\n");
    }
    return memo;
}

QList<TranslationTable::Row> TranslationTable::rows() const
{
    QList<Row> rows;
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!Database::tableExists(db, QStringLiteral("Translate"))) {
        return rows;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Ordering by rowid gives the order of insertion, which importRows() keeps from the pasted
    // order.
    if (!q.exec(QStringLiteral("SELECT C0, C1 FROM \"Translate\" ORDER BY rowid"))) {
        return rows;
    }
    while (q.next()) {
        rows << Row{ q.value(0).toString(), Translator::splitTranslationLines(q.value(1).toString()) };
    }
    return rows;
}

bool TranslationTable::importRows(const QList<Row>& rows)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    try {
        DbWrite::run(db, EventTexts::text("ID0792").arg(Operation), [&] {
            DbWrite::exec(
                db, QStringLiteral("CREATE TABLE IF NOT EXISTS \"Translate\" (C0 VARCHAR(10), C1 TEXT)"), Operation);
            DbWrite::exec(db, QStringLiteral("DELETE FROM \"Translate\""), Operation);
            QSqlQuery q(db);
            DbWrite::prepare(q, QStringLiteral("INSERT INTO \"Translate\" (C0, C1) VALUES (?, ?)"), Operation);
            for (const Row& row : rows) {
                // Ids are upper-cased: "id0005" is stored as "ID0005".
                q.bindValue(0, row.id.toUpper());
                q.bindValue(1, memoText(row.lines));
                DbWrite::exec(q, Operation);
            }
        });
    } catch (const DbError&) {
        return false;
    }
    return true;
}

int TranslationTable::addLanguages(const QList<Row>& rows)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    int changed = 0;
    try {
        DbWrite::run(db, EventTexts::text("ID0793").arg(Operation), [&] {
            QSqlQuery read(db);
            DbWrite::prepare(read,
                QStringLiteral("SELECT rowid, C1 FROM \"Translate\" WHERE C0 = ? ORDER BY rowid LIMIT 1"), Operation);
            QSqlQuery write(db);
            DbWrite::prepare(write, QStringLiteral("UPDATE \"Translate\" SET C1 = ? WHERE rowid = ?"), Operation);
            for (const Row& row : rows) {
                // Bound as pasted, not upper-cased as importRows() does. Only the first row of a
                // repeated id is read.
                read.bindValue(0, row.id);
                DbWrite::exec(read, Operation);
                if (!read.next()) {
                    continue;
                }
                const qint64 rowid = read.value(0).toLongLong();
                QString memo = read.value(1).toString();
                // Frees the read's result before the UPDATE and before the next row executes the
                // read again.
                read.finish();
                // "Ro\r\nEn" becomes "Ro\r\nEn\r\n", then "Fr\r\n" is appended. An empty memo gets
                // no break first.
                if (!memo.isEmpty() && !memo.endsWith(QLatin1Char('\n')) && !memo.endsWith(QLatin1Char('\r'))) {
                    memo += QStringLiteral("\r\n");
                }
                write.bindValue(0, memo + memoText(row.lines));
                write.bindValue(1, rowid);
                DbWrite::exec(write, Operation);
                // Counts each matched row, including one whose pasted row has no lines.
                ++changed;
            }
        });
    } catch (const DbError&) {
        // -1 tells a failure apart from 0 rows matched.
        return -1;
    }
    return changed;
}

QString TranslationTable::exportText() const
{
    const QList<Row> all = rows();
    if (all.isEmpty()) {
        // A row without lines exports as "ID0001\n": it has no TAB, so parseClipboard() skips it,
        // or refuses the text when it comes first.
        return QStringLiteral("\n");
    }
    QString text;
    for (const Row& row : all) {
        text += row.id;
        for (const QString& line : row.lines) {
            text += QLatin1Char('\t') + line;
        }
        text += QLatin1Char('\n');
    }
    return text;
}

bool TranslationTable::setLines(const QString& id, const QStringList& lines)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    try {
        DbWrite::run(db, EventTexts::text("ID0794").arg(Operation), [&] {
            QSqlQuery q(db);
            DbWrite::prepare(q,
                QStringLiteral("UPDATE \"Translate\" SET C1 = ? WHERE rowid = "
                               "(SELECT rowid FROM \"Translate\" WHERE C0 = ? ORDER BY rowid LIMIT 1)"),
                Operation);
            q.addBindValue(memoText(lines));
            q.addBindValue(id);
            DbWrite::exec(q, Operation);
            // An id with no row makes the subquery NULL, so no row is updated; throwing here sends
            // the failure through run() and makes the call return false.
            if (q.numRowsAffected() != 1) {
                throw DbError(Operation, EventTexts::text("ID0593") + QStringLiteral(" : ") + id);
            }
        });
    } catch (const DbError&) {
        return false;
    }
    return true;
}
