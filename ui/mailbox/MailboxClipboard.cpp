/*
 * Converts mailbox rows to and from TAB-separated text. exportText writes a title line and then
 * one CR LF-ended line per row. parse splits on any line break, drops a recognised header, and
 * builds each row with parseInt and parseDouble, which the editor dialog also uses to check its
 * numeric fields. Parsing never throws; each line it cannot use is collected as a translated
 * reason instead.
 */
#include "MailboxClipboard.h"

#include "Helpers.h"
#include "MailboxTable.h"
#include "Translation.h"

#include <QRegularExpression>
#include <cmath>

namespace MailboxClipboard {

namespace {
    const QString Tab = QStringLiteral("\t");
    const QString LineEnd = QStringLiteral("\r\n");

    // Uses 'g' form with fifteen significant digits, so 30.0 prints as 30 and 0.125 as 0.125.
    QString number(double v) { return QString::number(v, 'g', 15); }
} // namespace

QString exportText(const QList<Mailbox>& rows, const QStringList& titles)
{
    QString text = titles.join(Tab) + LineEnd;
    for (const Mailbox& m : rows) {
        text
            += QStringList{ m.C0, m.C1, QString::number(m.C2), number(m.C3), QString::number(m.C4), number(m.C5) }.join(
                   Tab)
            + LineEnd;
    }
    return text;
}

bool parseInt(const QString& text, int empty, int* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *value = empty;
        return true;
    }
    // The nine-digit limit keeps the value within int range, so toInt cannot overflow. Text such
    // as "1,000" or "12a" is refused rather than partly read.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!digits.match(t).hasMatch()) {
        return false;
    }
    *value = t.toInt();
    return true;
}

bool parseDouble(const QString& text, double empty, double* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *value = empty;
        return true;
    }
    // Accepts forms such as 12, 12., .5 and 1.5e3, with '.' as the only decimal point, so "1,5"
    // fails.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!decimal.match(t).hasMatch()) {
        return false;
    }
    bool ok = false;
    const double v = t.toDouble(&ok); // QString::toDouble is locale-independent
    // The pattern lets exponents like 1e999 through; they are refused here instead of storing a
    // non-finite value.
    if (!ok || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

Import parse(const QString& text, const QStringList& titles)
{
    Import result;
    // CR LF is matched before a lone LF or CR, so text with Windows line ends yields no empty
    // lines between rows.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // Text that ends in a break, as exportText's does, would otherwise end with one empty element.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast(); // the break after the last line starts no line
    }
    int first = 0;
    if (!lines.isEmpty()) {
        const QString& head = lines.first();
        const QString title = titles.value(0);
        // A header counts when its first title is followed by a TAB, even if its later titles
        // differ. An empty first title allows only the exact match.
        if (head == titles.join(Tab) || (!title.isEmpty() && head.startsWith(title + Tab))) {
            first = 1;
            result.headerDropped = true;
        }
    }
    for (int i = first; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.trimmed().isEmpty()) {
            continue;
        }
        const QStringList p = line.split(Tab);
        auto refuse = [&](const QString& line) { result.refused << line; };
        Mailbox m;
        m.C0 = p.value(0);
        m.C1 = p.value(1);
        if (!MailboxTable::isValidNumber(m.C1)) {
            // Line numbers start at 1 and include the header and any blank lines, so they match
            // the lines of the pasted text.
            refuse(Translator::activeText("ID0433").arg(QString::number(i + 1), m.C1));
            continue;
        }
        // Short lines are allowed: p.value gives an empty string for a missing column, which takes
        // the default. For example, a line with only a name and a number gives 50, 30, 0 and 0.
        if (!parseInt(p.value(2), 50, &m.C2) || !parseDouble(p.value(3), 30.0, &m.C3) || !parseInt(p.value(4), 0, &m.C4)
            || !parseDouble(p.value(5), 0.0, &m.C5)) {
            refuse(Translator::activeText("ID0434").arg(i + 1));
            continue;
        }
        m.CNP = CodRec();
        result.rows << m;
    }
    return result;
}

} // namespace MailboxClipboard
