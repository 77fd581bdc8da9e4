/*
 * Parses and formats dates, times and numbers in fixed, locale-free shapes (yyyy-M-d, H:m:s, plain
 * decimals), giving back the caller's default on any malformed input instead of failing. It also
 * turns day fractions, times and spans into whole seconds with half-to-even rounding. The parsers
 * split on the first separators, check each digit field with readField, and leave range checks on
 * month and day to QDate.
 */
#include "Conversions.h"

#include "Clock.h"

#include <cmath>
#include <limits>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads a field of minDigits..maxDigits ASCII digits that must fill `s` entirely.
bool readField(QStringView s, int minDigits, int maxDigits, int& value)
{
    // No sign or blank is accepted, and callers ask for at most four digits, so v cannot overflow.
    if (s.size() < minDigits || s.size() > maxDigits) {
        return false;
    }
    int v = 0;
    for (QChar c : s) {
        if (!isAsciiDigit(c)) {
            return false;
        }
        v = v * 10 + (c.unicode() - '0');
    }
    value = v;
    return true;
}

bool parseTime(QStringView s, QTime& out)
{
    const qsizetype c1 = s.indexOf(QLatin1Char(':'));
    if (c1 < 0) {
        return false;
    }
    const qsizetype c2 = s.indexOf(QLatin1Char(':'), c1 + 1);
    if (c2 < 0) {
        return false;
    }
    int h = 0, m = 0, sec = 0;
    // "7:05:3" passes; "7:05:3:1" fails because the seconds field "3:1" holds a non-digit.
    if (!readField(s.left(c1), 1, 2, h) || !readField(s.mid(c1 + 1, c2 - c1 - 1), 1, 2, m)
        || !readField(s.mid(c2 + 1), 1, 2, sec)) {
        return false;
    }
    if (h > 23 || m > 59 || sec > 59) {
        return false;
    }
    out = QTime(h, m, sec);
    return out.isValid();
}

bool parseDate(QStringView s, QDate& out)
{
    const qsizetype d1 = s.indexOf(QLatin1Char('-'));
    if (d1 < 0) {
        return false;
    }
    const qsizetype d2 = s.indexOf(QLatin1Char('-'), d1 + 1);
    if (d2 < 0) {
        return false;
    }
    int y = 0, m = 0, d = 0;
    if (!readField(s.left(d1), 4, 4, y) || !readField(s.mid(d1 + 1, d2 - d1 - 1), 1, 2, m)
        || !readField(s.mid(d2 + 1), 1, 2, d)) {
        return false;
    }
    // QDate rejects impossible days, so "2023-02-29" fails here.
    out = QDate(y, m, d);
    return out.isValid();
}

QString pad(qint64 v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); }

// n / d rounded half-to-even, d > 0.
qint64 divideHalfEven(qint64 n, qint64 d)
{
    qint64 q = n / d;
    qint64 r = n % d; // same sign as n
    const qint64 twice = (r < 0 ? -r : r) * 2;
    // Worked: 2500/1000 gives q=2, twice=1000, q even, so 2; 3500/1000 gives 4; -1500/1000 gives
    // q=-1, odd, so -2.
    if (twice > d || (twice == d && (q % 2) != 0)) {
        q += (n < 0) ? -1 : 1;
    }
    return q;
}

} // namespace

void SetFixedFormatSettings() { }

QString formatDate(const QDate& d)
{
    if (!d.isValid()) {
        return QString();
    }
    return pad(d.year(), 4) + QLatin1Char('-') + pad(d.month(), 2) + QLatin1Char('-') + pad(d.day(), 2);
}

QString formatTime(const QTime& t)
{
    if (!t.isValid()) {
        return QString();
    }
    return pad(t.hour(), 2) + QLatin1Char(':') + pad(t.minute(), 2) + QLatin1Char(':') + pad(t.second(), 2);
}

QString formatDateTime(const QDateTime& dt)
{
    if (!dt.isValid()) {
        return QString();
    }
    const QTime t = dt.time();
    // Midnight is written as the date alone, so such a value reads back the same through
    // TextToDateTimeOr; milliseconds are never written.
    if (t == QTime(0, 0)) {
        return formatDate(dt.date());
    }
    return formatDate(dt.date()) + QLatin1Char(' ') + formatTime(t);
}

double roundHalfEven(double x)
{
    if (!std::isfinite(x)) {
        return x;
    }
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5) {
        return f + 1.0;
    }
    if (diff < 0.5) {
        return f;
    }
    // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3, odd,
    // so -2.
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

int TextToIntOr(const QString& text, int def)
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return def;
    }
    qsizetype i = 0;
    bool negative = false;
    if (s.at(0) == QLatin1Char('+') || s.at(0) == QLatin1Char('-')) {
        negative = s.at(0) == QLatin1Char('-');
        i = 1;
    }
    if (i >= s.size()) {
        return def;
    }
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        if (!isAsciiDigit(s.at(i))) {
            return def;
        }
        v = v * 10 + (s.at(i).unicode() - '0');
        // One above INT_MAX is allowed so "-2147483648" can be read; the check after negation
        // rejects "+2147483648", and stopping here keeps v from overflowing on long digit runs.
        if (v > qint64(std::numeric_limits<int>::max()) + 1) {
            return def;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return def;
    }
    return static_cast<int>(v);
}

double TextToFloatOr(const QString& text, double def)
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return def;
    }
    // Validate the shape first: QString::toDouble would also take "inf" and "nan".
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')) {
        ++i;
    }
    int mantissaDigits = 0;
    while (i < n && isAsciiDigit(s.at(i))) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && s.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isAsciiDigit(s.at(i))) {
            ++i;
            ++mantissaDigits;
        }
    }
    // ".5" and "5." pass, while "." or "+e3" fail for want of a mantissa digit.
    if (mantissaDigits == 0) {
        return def;
    }
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
            ++i;
        }
        int expDigits = 0;
        while (i < n && isAsciiDigit(s.at(i))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return def;
        }
    }
    if (i != n) {
        return def;
    }
    bool ok = false;
    const double v = s.toDouble(&ok); // always the C locale
    // A valid shape can still overflow: "1e400" gives infinity and so the default.
    if (!ok || !std::isfinite(v)) {
        return def;
    }
    return v;
}

QTime TextToTimeOr(const QString& text, const QTime& def)
{
    QTime t;
    return parseTime(QStringView(text).trimmed(), t) ? t : def;
}

QDate TextToDateOr(const QString& text, const QDate& def)
{
    QDate d;
    return parseDate(QStringView(text).trimmed(), d) ? d : def;
}

QDateTime TextToDateTimeOr(const QString& text, const QDateTime& def)
{
    const QStringView s = QStringView(text).trimmed();
    if (s.isEmpty()) {
        return def;
    }
    // The first blank splits date from time; the time part is trimmed, so extra blanks between
    // them are allowed, and a lone date gets midnight.
    const qsizetype blank = s.indexOf(QLatin1Char(' '));
    QDate d;
    QTime t(0, 0);
    if (blank < 0) {
        if (!parseDate(s, d)) {
            return def;
        }
    } else if (!parseDate(s.left(blank), d) || !parseTime(s.mid(blank + 1).trimmed(), t)) {
        return def;
    }
    const QDateTime dt(d, t);
    return dt.isValid() ? dt : def;
}

qint64 DateTimeToSeconds(double days)
{
    if (!std::isfinite(days)) {
        return 0;
    }
    // Rounding to milliseconds first, then to seconds: 1.5 days gives 129600000 ms, then 129600 s.
    const double ms = roundHalfEven(days * 86400000.0);
    // Well inside the 64-bit range; anything larger is no date-time.
    if (std::fabs(ms) > 9.0e18) {
        return 0;
    }
    return divideHalfEven(static_cast<qint64>(ms), 1000);
}

qint64 DateTimeToSeconds(const QTime& t)
{
    if (!t.isValid()) {
        return 0;
    }
    return divideHalfEven(t.msecsSinceStartOfDay(), 1000);
}

qint64 DateTimeToSeconds(const QDateTime& start, const QDateTime& stop)
{
    if (!start.isValid() || !stop.isValid()) {
        return 0;
    }
    // Counts wall-clock day and time-of-day differences, not elapsed UTC time: 23:59:59.600 to the
    // next day's 00:00:00 is 86400000 - 86399600 = 400 ms, rounded to 0 s.
    const qint64 ms = start.date().daysTo(stop.date()) * 86400000LL + start.time().msecsTo(stop.time());
    return divideHalfEven(ms, 1000);
}

QTime TimePartOf(const QDateTime& x)
{
    if (!x.isValid()) {
        return QTime(0, 0);
    }
    const QTime t = x.time();
    // Drops the milliseconds, keeping hours, minutes and seconds only.
    return QTime(t.hour(), t.minute(), t.second());
}

QDate DatePartOf(const QDateTime& x)
{
    // An invalid date or one outside four-digit years falls back to today by the process clock, so
    // a FakeClock decides it in tests.
    if (!x.isValid() || x.date().year() < 1000 || x.date().year() > 9999) {
        return Clock::instance().now().date();
    }
    return x.date();
}
