/*
 * Looks up display texts by id, with one line per language. A row of the Translate table holds the
 * id in C0 and all its languages in C1, split at line breaks. A built-in table of hex-encoded
 * texts backs it up. LanguageIndex picks the line and ForceRightToLeft reverses it.
 * fillMessageTexts() copies a fixed set of ids into MessageTexts, and a process-wide active
 * translator serves activeText().
 */
#include "Translation.h"

#include "EventTexts.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

Translator::Translator(const QString& connectionName)
    : m_connectionName(connectionName)
{
}

bool Translator::open()
{
    // Lookups are enabled even when this returns false. With no table the query fails, so
    // translationLines() gives nothing and only text() and allTexts() fall back to the shipped
    // texts.
    m_open = true;
    return QSqlDatabase::contains(m_connectionName)
        && Database::tableExists(QSqlDatabase::database(m_connectionName, false), QStringLiteral("Translate"));
}

QStringList Translator::translationLines(const QString& sx) const
{
    if (!m_open || !QSqlDatabase::contains(m_connectionName)) {
        return {};
    }
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen()) {
        return {};
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The first row of the id in table order, as a filter on the table would find it.
    if (!q.prepare(QStringLiteral("SELECT C1 FROM \"Translate\" WHERE C0 = ? ORDER BY rowid LIMIT 1"))) {
        return {};
    }
    q.addBindValue(sx);
    if (!q.exec()) {
        return {};
    }
    if (!q.next()) {
        // A missing row falls back to the shipped text only for ids numbered FirstAddedId or more;
        // any other id with no row stays empty.
        return isAddedId(sx) ? shippedLines(sx) : QStringList();
    }
    return splitTranslationLines(q.value(0).toString());
}

QStringList Translator::shippedLines(const QString& sx)
{
    static const QHash<QString, QString> memos = [] {
        QHash<QString, QString> h;
        for (int i = 0; i < ShippedTextCount; ++i) {
            h.insert(QString::fromLatin1(ShippedTexts[i].id),
                QString::fromUtf8(QByteArray::fromHex(QByteArray(ShippedTexts[i].memoHex))));
        }
        return h;
    }();
    const auto it = memos.constFind(sx);
    return it == memos.cend() ? QStringList() : splitTranslationLines(*it);
}

bool Translator::isAddedId(const QString& sx)
{
    bool ok = false;
    // Only ids of the form ID plus four characters can count: ID0950 parses to 950, while ID12 or
    // IDx123 give no number and return false.
    const int number = sx.startsWith(QLatin1String("ID")) && sx.size() == 6 ? sx.mid(2).toInt(&ok) : -1;
    return ok && number >= FirstAddedId;
}

QStringList Translator::shippedIds()
{
    QStringList ids;
    for (int i = 0; i < ShippedTextCount; ++i) {
        ids << QString::fromLatin1(ShippedTexts[i].id);
    }
    return ids;
}

QString Translator::GetTranslation(const QString& sx) const
{
    // A negative language index gives an empty text instead of reading before
    // the start of the list.
    if (LanguageIndex < 0) {
        return {};
    }
    const QStringList lines = translationLines(sx);
    // Unlike text(), a language line left empty in a database row stays empty here, with no
    // shipped fallback.
    QString result = LanguageIndex < lines.size() ? lines.at(LanguageIndex) : QString();
    if (ForceRightToLeft) {
        result = DreaptaStanga(result);
    }
    return result;
}

QString Translator::text(const QString& sx) const
{
    if (LanguageIndex < 0) {
        return {};
    }
    QString result = translationLines(sx).value(LanguageIndex);
    if (result.isEmpty()) {
        result = shippedLines(sx).value(LanguageIndex);
    }
    return ForceRightToLeft ? reverseKeepingMarkers(result) : result;
}

QHash<QString, QString> Translator::allTexts() const
{
    QHash<QString, QString> texts;
    if (LanguageIndex < 0) {
        return texts;
    }
    // The first row of each id in table order, as a lookup finds it.
    QHash<QString, QString> memos;
    if (m_open && QSqlDatabase::contains(m_connectionName)) {
        const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (db.isOpen() && q.exec(QStringLiteral("SELECT C0, C1 FROM \"Translate\" ORDER BY rowid"))) {
            while (q.next()) {
                const QString id = q.value(0).toString();
                if (!memos.contains(id)) {
                    memos.insert(id, q.value(1).toString());
                }
            }
        }
    }
    // Ids found in both lists come twice, and the contains() check handles each once. A shipped id
    // with no row reads an empty memo, which splits to no lines, so it takes its shipped line.
    QStringList ids = memos.keys();
    ids += shippedIds();
    for (const QString& id : std::as_const(ids)) {
        if (texts.contains(id)) {
            continue;
        }
        QString line = splitTranslationLines(memos.value(id)).value(LanguageIndex);
        if (line.isEmpty()) {
            line = shippedLines(id).value(LanguageIndex);
        }
        texts.insert(id, ForceRightToLeft ? reverseKeepingMarkers(line) : line);
    }
    return texts;
}

namespace {
// Not owned: setActive(nullptr) has to come before the translator it points to is destroyed.
const Translator* g_active = nullptr;
}

const Translator* Translator::active() { return g_active; }

void Translator::setActive(const Translator* translator) { g_active = translator; }

QString Translator::activeText(const char* sx)
{
    const QString id = QString::fromLatin1(sx);
    // With no active translator, the first language line of the shipped text is used, unreversed.
    return g_active ? g_active->text(id) : shippedLines(id).value(0);
}

QString Translator::DreaptaStanga(const QString& sx)
{
    // Reversing 16-bit units would swap the halves of a surrogate pair and break
    // every character outside the basic plane; pairs are moved as one.
    QString result;
    result.reserve(sx.size());
    qsizetype i = sx.size();
    while (i > 0) {
        const QChar c = sx.at(i - 1);
        // Only a low surrogate preceded by a high one moves as a pair; a lone surrogate moves by
        // itself. Markers get no care, so ab%1 becomes 1%ba.
        if (c.isLowSurrogate() && i >= 2 && sx.at(i - 2).isHighSurrogate()) {
            result.append(sx.at(i - 2));
            result.append(c);
            i -= 2;
        } else {
            result.append(c);
            --i;
        }
    }
    return result;
}

QString Translator::reverseKeepingMarkers(const QString& sx)
{
    // The text in pieces, each a marker or one code point, laid out backwards.
    QStringList pieces;
    const qsizetype n = sx.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i + 1;
        // A marker is %, an optional L and one or two digits, the first of them 1 to 9. For
        // example, %1 of %L2 comes out as %L2 fo %1. A % with no such marker after it is a piece
        // of its own.
        if (sx.at(i) == QLatin1Char('%')) {
            qsizetype d = i + 1;
            if (d < n && sx.at(d) == QLatin1Char('L')) {
                ++d;
            }
            if (d < n && sx.at(d) >= QLatin1Char('1') && sx.at(d) <= QLatin1Char('9')) {
                end = d + 1;
                if (end < n && sx.at(end).isDigit()) {
                    ++end;
                }
            }
        } else if (sx.at(i).isHighSurrogate() && end < n && sx.at(end).isLowSurrogate()) {
            ++end;
        }
        pieces.append(sx.mid(i, end - i));
        i = end;
    }
    QString result;
    result.reserve(n);
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        result += *it;
    }
    return result;
}

QString Translator::TipApel(const QString& s) const
{
    if (s == QLatin1String("2")) {
        // The codes 2, 1, 3 and 0 map to entries 7, 8, 9 and 10; any other string gives an empty
        // text.
        return MessageTexts[7];
    }
    if (s == QLatin1String("1")) {
        return MessageTexts[8];
    }
    if (s == QLatin1String("3")) {
        return MessageTexts[9];
    }
    if (s == QLatin1String("0")) {
        return MessageTexts[10];
    }
    return {};
}

void Translator::fillMessageTexts()
{
    for (int k = 0; k <= LastFilledEntry; ++k) {
        MessageTexts[static_cast<size_t>(k)] = GetTranslation(messageTextId(k));
    }
    // Only the active translator pushes its texts into EventTexts, so setActive() has to come
    // first for event texts to follow.
    if (active() == this) {
        EventTexts::apply(*this);
    }
}

void Translator::clearMessageTexts(int upTo)
{
    // Clamped to the array; a negative upTo clears nothing.
    const int last = qMin(upTo, MessageCount - 1);
    for (int k = 0; k <= last; ++k) {
        MessageTexts[static_cast<size_t>(k)].clear();
    }
}

QString Translator::messageTextId(int entry)
{
    int number = -1;
    // Entry 0 gives ID0129, 28 gives ID0157, 29 gives ID0181, 47 gives ID0024 and 48 gives ID0224.
    // Entries outside the ranges give an empty id.
    if (entry >= 0 && entry <= 28) {
        number = 129 + entry;
    } else if (entry >= 29 && entry <= 46) {
        number = 152 + entry;
    } else if (entry == 47) {
        number = 24;
    } else if (entry >= 48 && entry <= LastFilledEntry) {
        number = 176 + entry;
    }
    if (number < 0) {
        return {};
    }
    return QStringLiteral("ID%1").arg(number, 4, 10, QLatin1Char('0'));
}

QStringList Translator::splitTranslationLines(const QString& memo)
{
    QStringList lines;
    const qsizetype n = memo.size();
    qsizetype i = 0;
    // A CR, an LF or a CR LF pair ends a line, and a break at the very end adds no empty line. For
    // example, a CR LF b LF LF c gives a, b, an empty line and c, while a LF gives just a.
    while (i < n) {
        const qsizetype start = i;
        while (i < n && memo.at(i) != QLatin1Char('\r') && memo.at(i) != QLatin1Char('\n')) {
            ++i;
        }
        lines.append(memo.mid(start, i - start));
        if (i < n && memo.at(i) == QLatin1Char('\r')) {
            ++i;
        }
        if (i < n && memo.at(i) == QLatin1Char('\n')) {
            ++i;
        }
    }
    return lines;
}

std::optional<Qt::Alignment> Translator::gridTitleAlignment(const QString& fieldName, bool rightAlignment)
{
    // Only C1 to C8, with C in either case, get an alignment. C9, C10 and other names give
    // nullopt, so the caller keeps its own.
    if (fieldName.size() == 2 && fieldName.at(0).toUpper() == QLatin1Char('C') && fieldName.at(1) >= QLatin1Char('1')
        && fieldName.at(1) <= QLatin1Char('8')) {
        return textAlignment(rightAlignment);
    }
    return std::nullopt;
}

Qt::Alignment Translator::textAlignment(bool rightAlignment)
{
    return (rightAlignment ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}
