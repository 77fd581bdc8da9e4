/*
 * Builds what a notification says and when it counts as expired. The time helpers turn the global
 * delay and duration settings into cutoffs counted back from the clock's current time, and
 * isExpired tests a row's C3 stamp against the duration cutoff. For the content, layoutOf picks
 * one layout from the type code in P[9] and the extension word. heading and fields both follow
 * that layout, and the mail bodies and the SMS text are rendered from the same field list. A row
 * whose layout is None produces empty output everywhere.
 */
#include "NotificationContent.h"

#include "Clock.h"
#include "Conversions.h"
#include "Translation.h"

#include <QStringList>

// ---------------------------------------------------------------- NotificationRow.h

namespace NotificationTimes {

namespace {
// An invalid time gives the current time itself. Otherwise the result is the current time minus
// the time value, converted to seconds by DateTimeToSeconds.
QDateTime minus(const QTime& t)
{
    const QDateTime now = Clock::instance().now();
    if (!t.isValid()) {
        return now;
    }
    return now.addSecs(-DateTimeToSeconds(t));
}
} // namespace

QDateTime DelayNotificare(const RuntimeGlobals& globals) { return minus(globals.NotificationDelay); }

QDateTime DurataNotificare(const RuntimeGlobals& globals) { return minus(globals.NotificationTime); }

// A row with no valid C3 counts as expired. A valid C3 at or before the duration cutoff is also
// expired, with equality counting as expired.
bool isExpired(const NotificationRow& row, const RuntimeGlobals& globals)
{
    return !row.C3.isValid() || row.C3 <= DurataNotificare(globals);
}

QString stampText(const QDateTime& dt)
{
    return formatDate(dt.date()) + QLatin1Char(' ') + formatTime(dt.time());
}

} // namespace NotificationTimes

// The copy below takes the whole message table, so a change in the table's size stops the build
// until this copy is checked again.
static_assert(Translator::MessageCount == 60, "NotificationTexts copies the whole message table");

NotificationTexts NotificationTexts::from(const Translator& translator, const QString& typeCode)
{
    NotificationTexts t;
    t.MessageTexts = translator.MessageTexts;
    t.typeText = translator.TipApel(typeCode);
    return t;
}

// ---------------------------------------------------------------- content

namespace NotificationContent {

// Trims the text, drops one leading dot and uppercases the rest, so " .wav " becomes "WAV" and an
// empty value stays empty.
QString extensionWord(const QString& p10)
{
    QString w = p10.trimmed();
    if (w.startsWith(QLatin1Char('.'))) {
        w.remove(0, 1);
    }
    return w.toUpper();
}

// Values up to 0.01 MB are shown in KB with two decimals, so 0.005 gives "5.00 KB" and 0.01 gives
// "10.00 KB". Larger values stay in MB, so 0.5 gives "0.50 MB".
QString sizeText(double megabytes)
{
    if (megabytes <= 0.01) {
        return QString::number(megabytes * 1000.0, 'f', 2) + QStringLiteral(" KB");
    }
    return QString::number(megabytes, 'f', 2) + QStringLiteral(" MB");
}

// The checks run in order. Type "0" with WAV is the only voice case, and any non-WAV extension
// wins over the type code. Type "1" or "2" with no extension or with WAV maps by type. Type "0"
// with no extension, and other types with WAV, fall to None.
Layout layoutOf(const QString& typeCode, const QString& extWord)
{
    if (typeCode == QLatin1String("0") && extWord == QLatin1String("WAV")) {
        return Layout::VoiceMessage;
    }
    if (!extWord.isEmpty() && extWord != QLatin1String("WAV")) {
        return Layout::OtherFile;
    }
    if (typeCode == QLatin1String("1")) {
        return Layout::Incoming;
    }
    if (typeCode == QLatin1String("2")) {
        return Layout::Outgoing;
    }
    return Layout::None;
}

QString heading(const NotificationRow& row, const QString& extWord, const NotificationTexts& texts)
{
    switch (layoutOf(row.P[9], extWord)) {
    case Layout::VoiceMessage:
        return texts.entry(29);
    case Layout::OtherFile:
        return texts.entry(32);
    case Layout::Incoming:
    case Layout::Outgoing:
        // Entry 30 is used when there is no extension and entry 31 when the extension is WAV.
        return texts.entry(extWord.isEmpty() ? 30 : 31);
    case Layout::None:
        break;
    }
    return QString();
}

QList<Field> fields(const NotificationRow& row, const QString& extWord, const QString& size,
                    const NotificationTexts& texts, Medium medium)
{
    const bool mail = medium == Medium::Mail;
    auto f = [&](int entry, const QString& value) { return Field{ texts.entry(entry), value }; };
    QList<Field> out;
    const Layout layout = layoutOf(row.P[9], extWord);
    if (layout == Layout::None) {
        return out;
    }
    // The first four fields are shared by every layout. The voice layout shows its own heading
    // entry as the type, while the other layouts show the translated type text.
    out << f(33, row.P[1]) << f(34, row.P[2]);
    out << f(35, layout == Layout::VoiceMessage ? texts.entry(29) : texts.typeText);
    out << f(36, row.P[3]);
    switch (layout) {
    case Layout::VoiceMessage:
        out << f(37, row.P[4]) << f(44, row.P[7]);
        break;
    case Layout::OtherFile:
        out << f(row.P[9] == QLatin1String("2") ? 38 : 37, row.P[4]) << f(43, row.P[6]);
        // Mail and SMS use different labels for the extension and size fields, and only mail adds
        // P[5].
        out << f(mail ? 39 : 41, extWord) << f(mail ? 40 : 42, size);
        if (mail) {
            out << f(45, row.P[5]);
        }
        break;
    case Layout::Incoming:
    case Layout::Outgoing:
        out << f(layout == Layout::Outgoing ? 38 : 37, row.P[4]) << f(43, row.P[6]) << f(44, row.P[7]);
        if (mail) {
            out << f(45, row.P[5]);
        }
        break;
    case Layout::None:
        break;
    }
    return out;
}

QString subject(const QString& typeCode, const QString& extWord, const NotificationTexts& texts, int part)
{
    QString s;
    if (typeCode == QLatin1String("0")) {
        s = texts.entry(46) + QLatin1Char(' ') + texts.entry(29);
    } else if (typeCode == QLatin1String("1") || typeCode == QLatin1String("2")) {
        s = texts.entry(46) + QLatin1Char(' ') + texts.entry(extWord.isEmpty() ? 30 : 31);
    }
    // The part number is appended with no separator, so part 2 adds "2" to the end. Part 0 and
    // unknown type codes add nothing.
    if (part > 0 && !s.isEmpty()) {
        s += QString::number(part);
    }
    return s;
}

namespace {
// Each line, including the last, is followed by CRLF, and an empty list gives an empty string.
QString joinLines(const QStringList& lines)
{
    QString body;
    for (const QString& l : lines) {
        body += l;
        body += QLatin1String("\r\n");
    }
    return body;
}
} // namespace

QString CorpMailHTML(const NotificationRow& row, const QString& extWord, const QString& size,
                     const NotificationTexts& texts)
{
    if (layoutOf(row.P[9], extWord) == Layout::None) {
        return QString();
    }
    QStringList lines;
    lines << QStringLiteral("<html>") << QStringLiteral("<body>");
    lines << QStringLiteral("<div><font face=\"Tahoma\" class=\"ws12\"><B>") + heading(row, extWord, texts)
            + QStringLiteral(":</B></font></div>");
    lines << QStringLiteral("<div><font face=\"Tahoma\"><BR></font></div>");
    for (const Field& f : fields(row, extWord, size, texts, Medium::Mail)) {
        // Only the value is HTML-escaped; the label is inserted as it is.
        lines << QStringLiteral("<div><font face=\"Tahoma\" class=\"ws11\">") + f.label + QLatin1Char(' ')
                + f.value.toHtmlEscaped() + QStringLiteral("</font></div>");
    }
    lines << QStringLiteral("<div><font face=\"Tahoma\" class=\"ws11\"><BR></font></div>");
    lines << QStringLiteral("<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>_____________</B></font></div>");
    lines << QStringLiteral("<div><font color=\"#000080\" face=\"Tahoma\" class=\"ws11\"><B>Orvendal</B></font></div>");
    lines << QStringLiteral("</div></div>") << QStringLiteral("</body>") << QStringLiteral("</html>");
    return joinLines(lines);
}

QString CorpMailText(const NotificationRow& row, const QString& extWord, const QString& size,
                     const NotificationTexts& texts)
{
    if (layoutOf(row.P[9], extWord) == Layout::None) {
        return QString();
    }
    QStringList lines;
    lines << heading(row, extWord, texts) + QLatin1Char(':');
    for (const Field& f : fields(row, extWord, size, texts, Medium::Mail)) {
        lines << f.label + QLatin1Char(' ') + f.value;
    }
    lines << QString() << QStringLiteral("_____________") << QStringLiteral("Orvendal");
    return joinLines(lines);
}

// There is no layout check here because fields returns an empty list for None, which joins to an
// empty string. Fields are joined with "|".
QString TextSMS(const NotificationRow& row, const QString& extWord, const QString& size,
                const NotificationTexts& texts)
{
    QStringList pieces;
    for (const Field& f : fields(row, extWord, size, texts, Medium::Sms)) {
        pieces << f.label + QLatin1Char(' ') + f.value;
    }
    return pieces.join(QLatin1Char('|'));
}

} // namespace NotificationContent
