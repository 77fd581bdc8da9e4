/*
 * Maps database rows to CallRecord and Mailbox values and back. columns() fixes the 13-column
 * order that values(), value(), displayLabel and ColumnIndexes all index by position, so those
 * lists must stay in step. ColumnIndexes finds the column positions once per result, from a
 * QSqlRecord or an engine statement, and read() turns each row into a record: a missing column
 * reads as empty text or false, a missing rowid as 0.
 */
#include "CallRecord.h"

#include <QVariant>
#include <optional>

namespace {

bool flagOf(const QVariant& v)
{
    // A null cell is false. Strings count only as "1" or "true" in any case after trimming, so the
    // string "2" is false while the integer 2, like any other nonzero number, is true.
    if (v.isNull()) {
        return false;
    }
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        return s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return v.toLongLong() != 0;
}

QString textOf(const QSqlRecord& r, const char* name)
{
    // A column the record lacks reads as empty text.
    const int i = r.indexOf(QLatin1String(name));
    return i < 0 ? QString() : r.value(i).toString();
}

qint64 rowIdOf(const QSqlRecord& r)
{
    // Without a selected rowid the record gets 0, the same as one never read from a table.
    const int i = r.indexOf(QStringLiteral("rowid"));
    return i < 0 ? 0 : r.value(i).toLongLong();
}

} // namespace

const QStringList& CallRecord::columns()
{
    static const QStringList names = {
        QStringLiteral("C1"),
        QStringLiteral("C2"),
        QStringLiteral("C3"),
        QStringLiteral("C4"),
        QStringLiteral("C5"),
        QStringLiteral("C6"),
        QStringLiteral("C7"),
        QStringLiteral("C8"),
        QStringLiteral("C9"),
        QStringLiteral("C10"),
        QStringLiteral("C11"),
        QStringLiteral("C12"),
        QStringLiteral("CNP"),
    };
    return names;
}

QString CallRecord::displayLabel(const QString& column)
{
    // Parallel to columns() by index: "C3" is at index 2 and gets "Interior", and CNP at index 12
    // gets the empty label.
    static const QStringList labels = {
        QStringLiteral("Data"),
        QStringLiteral("Ora"),
        QStringLiteral("Interior"),
        QStringLiteral("Numar format / CLIP"),
        QStringLiteral("Trunchi"),
        QStringLiteral("Durata conversatie"),
        QStringLiteral("Durata inregistrare"),
        QStringLiteral("Tip apel"),
        QStringLiteral("ID Recording"),
        QStringLiteral("Tip"),
        QStringLiteral("Voice"),
        QStringLiteral("Extensia"),
        QString(),
    };
    const int i = columns().indexOf(column);
    return i < 0 ? QString() : labels.at(i);
}

bool CallRecord::isColumn(const QString& name) { return columns().contains(name); }

// C11 is bound as 1 or 0 to match its INTEGER storage.
QVariantList CallRecord::values() const { return { C1, C2, C3, C4, C5, C6, C7, C8, C9, C10, C11 ? 1 : 0, C12, CNP }; }

QVariant CallRecord::value(const QString& column) const
{
    const int i = columns().indexOf(column);
    if (i < 0) {
        return QVariant();
    }
    // Index 10 is C11, returned as a bool rather than the 1 or 0 that values() holds. Every other
    // column builds the whole list once per call.
    if (i == 10) {
        return C11;
    }
    return values().at(i);
}

namespace {

// Where each column of the layout is in a record; -1 for one it lacks.
struct ColumnIndexes
{
    // Thirteen slots, one per entry of columns(), in the same order.
    int column[13];
    int rowId;

    explicit ColumnIndexes(const QSqlRecord& r)
    {
        const QStringList& names = CallRecord::columns();
        for (int i = 0; i < 13; ++i) {
            column[i] = r.indexOf(names.at(i));
        }
        rowId = r.indexOf(QStringLiteral("rowid"));
    }
    explicit ColumnIndexes(const Database::EngineStatement& q)
    {
        // Names compare as the engine compares them: without regard to case.
        QStringList present;
        // Both sides are lowered, so a result column "c9" still finds C9.
        for (int i = 0; i < q.columnCount(); ++i) {
            present << q.columnName(i).toLower();
        }
        const QStringList& names = CallRecord::columns();
        for (int i = 0; i < 13; ++i) {
            column[i] = int(present.indexOf(names.at(i).toLower()));
        }
        rowId = int(present.indexOf(QStringLiteral("rowid")));
    }

    template <typename Row>
    CallRecord read(const Row& row) const
    {
        auto text = [&](int i) { return column[i] < 0 ? QString() : row.value(column[i]).toString(); };
        CallRecord c;
        c.C1 = text(0);
        c.C2 = text(1);
        c.C3 = text(2);
        c.C4 = text(3);
        c.C5 = text(4);
        c.C6 = text(5);
        c.C7 = text(6);
        c.C8 = text(7);
        c.C9 = text(8);
        c.C10 = text(9);
        // An absent C11 column reads as false, not as an error.
        c.C11 = column[10] >= 0 && flagOf(row.value(column[10]));
        c.C12 = text(11);
        c.CNP = text(12);
        c.rowId = rowId < 0 ? 0 : row.value(rowId).toLongLong();
        return c;
    }
};

} // namespace

CallRecord CallRecord::fromSqlRecord(const QSqlRecord& r) { return ColumnIndexes(r).read(r); }

QList<CallRecord> CallRecord::readAll(Database::EngineStatement& q)
{
    QList<CallRecord> rows;
    std::optional<ColumnIndexes> at;
    // The positions are looked up at the first row and reused for every row after it; an empty
    // result never looks them up.
    while (q.next()) {
        if (!at) {
            at.emplace(q);
        }
        rows << at->read(q);
    }
    return rows;
}

QList<CallRecord> CallRecord::readAll(QSqlQuery& q)
{
    QList<CallRecord> rows;
    std::optional<ColumnIndexes> at;
    while (q.next()) {
        // The record is taken after the first next(), when the query is positioned on a row.
        if (!at) {
            at.emplace(q.record());
        }
        rows << at->read(q);
    }
    return rows;
}

bool CallRecord::operator==(const CallRecord& o) const
{
    // rowId is left out, so a record read back from a table equals the copy it was appended from.
    return C1 == o.C1 && C2 == o.C2 && C3 == o.C3 && C4 == o.C4 && C5 == o.C5 && C6 == o.C6 && C7 == o.C7 && C8 == o.C8
        && C9 == o.C9 && C10 == o.C10 && C11 == o.C11 && C12 == o.C12 && CNP == o.CNP;
}

const QStringList& Mailbox::columns()
{
    // Only lists the names; fromSqlRecord looks each column up by name, not by its place here.
    static const QStringList names = {
        QStringLiteral("C0"),
        QStringLiteral("C1"),
        QStringLiteral("C1n"),
        QStringLiteral("C2"),
        QStringLiteral("C3"),
        QStringLiteral("C4"),
        QStringLiteral("C5"),
        QStringLiteral("C6"),
        QStringLiteral("C7"),
        QStringLiteral("CNP"),
    };
    return names;
}

Mailbox Mailbox::fromSqlRecord(const QSqlRecord& r)
{
    // A missing column gives an invalid QVariant and an empty cell converts to 0. With C3 read as
    // 0 and C5 at 0, isFull finds !(0 > 0) true, so the mailbox counts as full.
    auto number = [&](const char* name) {
        const int i = r.indexOf(QLatin1String(name));
        return i < 0 ? QVariant() : r.value(i);
    };
    Mailbox m;
    m.C0 = textOf(r, "C0");
    m.C1 = textOf(r, "C1");
    m.C1n = textOf(r, "C1n");
    m.C2 = number("C2").toInt();
    m.C3 = number("C3").toDouble();
    m.C4 = number("C4").toInt();
    m.C5 = number("C5").toDouble();
    m.C6 = textOf(r, "C6");
    m.C7 = textOf(r, "C7");
    m.CNP = textOf(r, "CNP");
    m.rowId = rowIdOf(r);
    return m;
}
