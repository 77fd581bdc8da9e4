/*
 * Builds ids from the clock and random digits, formats and measures durations and files, deletes
 * files by mask, and scans text for numbers, months, bracketed fields and plain text. The id
 * builders share randomDigits and the zero padding of PadLeftZero. The folder cleaner rests on a
 * case-insensitive wildcard matcher with backtracking, and WAV lengths come from libsndfile's
 * header information.
 */
#include "Helpers.h"

#include "Clock.h"
#include "Conversions.h"
#include "Random.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <sndfile.h>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QString pad(qint64 v, int width) { return PadLeftZero(QString::number(v), width); }

QString randomDigits()
{
    RandomSource& random = RandomSource::instance();
    QString s;
    s.reserve(8);
    for (int i = 0; i < 4; ++i) {
        // Each group is padded to two digits, so values below 100 give eight characters in all.
        s += pad(random.bounded(100), 2);
    }
    return s;
}

// "*" and "?" wildcards, case-insensitive, over the whole name.
bool wildcardMatch(QStringView pattern, QStringView name)
{
    // starP and starN remember the last "*" and the name position where it was tried; on a
    // mismatch the star takes one more character and matching resumes after it. Example, "a*c"
    // against "abc": "*" first takes nothing, "c" fails on "b", the star then takes "b", and "c"
    // matches.
    qsizetype p = 0, n = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
            && (pattern.at(p) == QLatin1Char('?') || pattern.at(p).toCaseFolded() == name.at(n).toCaseFolded())) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" takes "abc".
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

bool maskMatches(const QString& mask, const QString& name)
{
    if (wildcardMatch(mask, name)) {
        return true;
    }
    // "x.*" also takes "x" without any extension.
    return mask.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.'))
        && wildcardMatch(QStringView(mask).chopped(2), name);
}

} // namespace

void FormatDT() { SetFixedFormatSettings(); }

QString PadLeftZero(const QString& text, int width)
{
    if (text.size() >= width) {
        return text;
    }
    return QString(width - text.size(), QLatin1Char('0')) + text;
}

QString CodRec()
{
    // One clock reading feeds both date and time. The year is not padded; with a four-digit year
    // the id is 4+2+2+2+2+2+3+8 = 25 characters.
    const QDateTime now = Clock::instance().now();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::number(d.year()) + pad(d.month(), 2) + pad(d.day(), 2) + pad(t.hour(), 2) + pad(t.minute(), 2)
        + pad(t.second(), 2) + pad(t.msec(), 3) + randomDigits();
}

QString CodMesaj(const QDate& dx, const QTime& tx)
{
    // Padding and left(4) keep the year at four characters, for example year 987 as "0987", so the
    // id stays 22 long.
    const QString date
        = dx.isValid() ? pad(dx.year(), 4).left(4) + pad(dx.month(), 2) + pad(dx.day(), 2) : QStringLiteral("00000000");
    const QString time
        = tx.isValid() ? pad(tx.hour(), 2) + pad(tx.minute(), 2) + pad(tx.second(), 2) : QStringLiteral("000000");
    return date + time + randomDigits();
}

QString DurataRec(qint64 seconds)
{
    // The magnitude as unsigned so that the most negative count cannot overflow.
    const quint64 magnitude = seconds < 0 ? quint64(0) - quint64(seconds) : quint64(seconds);
    // Example: 3725 s gives 1 hour and a rest of 125, written "01:02:05"; hours past 99 simply
    // take more digits.
    const quint64 hours = magnitude / 3600;
    const quint64 rest = magnitude % 3600;
    const QString text = PadLeftZero(QString::number(hours), 2) + QLatin1Char(':')
        + PadLeftZero(QString::number(rest / 60), 2) + QLatin1Char(':') + PadLeftZero(QString::number(rest % 60), 2);
    return seconds < 0 ? QLatin1Char('-') + text : text;
}

QString Calculeazadurata(qint64 ms) { return DurataRec(ms / 1000); }

qint64 WavSeconds(const QString& sxFile)
{
    if (sxFile.isEmpty() || !QFileInfo(sxFile).isFile()) {
        return -1;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(sxFile).constData(), SFM_READ, &info);
    if (!file) {
        return -1;
    }
    const int type = info.format & SF_FORMAT_TYPEMASK;
    const sf_count_t frames = info.frames;
    const int rate = info.samplerate;
    // Closed before the checks, so every later return leaves no handle open.
    sf_close(file);
    // Only WAV and WAVEX containers count; a zero rate would divide by zero, and a frame count of
    // SF_COUNT_MAX is refused as no real length. Example: 132300 frames at 44100 Hz give 3.
    if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) || rate <= 0 || frames < 0 || frames == SF_COUNT_MAX) {
        return -1;
    }
    // Whole seconds of the length in milliseconds, the remainder dropped.
    return static_cast<qint64>(frames / rate);
}

QString DurataMesajAudio(const QString& sxFile)
{
    const qint64 seconds = WavSeconds(sxFile);
    // Zero seconds, as for a file under one second, and -1 both give empty text.
    return seconds >= 1 ? DurataRec(seconds) : QString();
}

double Dimensiunefisier(const QString& sf)
{
    if (sf.isEmpty()) {
        return 0.0;
    }
    const QFileInfo info(sf);
    // 2,500,000 bytes give 2.5; a name starting with "." counts as hidden and gives 0.
    if (!info.isFile() || info.fileName().startsWith(QLatin1Char('.'))) {
        return 0.0;
    }
    return static_cast<double>(info.size()) / 1000000.0;
}

void DelFilesFromDir(const QString& dDir, const QString& Mask)
{
    // Masks are matched against bare file names, which never hold "/", so a mask with one is
    // refused outright.
    if (dDir.isEmpty() || Mask.isEmpty() || Mask.contains(QLatin1Char('/'))) {
        return;
    }
    const QDir dir(dDir);
    if (!dir.exists()) {
        return;
    }
    // Without QDir::Hidden and QDir::System: dot files, sockets, devices and
    // broken links stay out of the listing.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Each entry is checked again to be a regular file and no link before the mask is tried; a
        // failed removal is ignored.
        if (entry.isFile() && !entry.isSymLink() && maskMatches(Mask, entry.fileName())) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

int Vernum(const QString& s)
{
    qint64 v = 0;
    bool any = false;
    // Non-digits are skipped, not treated as separators: "v1.2.3" gives 123.
    for (QChar c : s) {
        if (!isAsciiDigit(c)) {
            continue;
        }
        any = true;
        v = v * 10 + (c.unicode() - '0');
        // v is 64-bit, so the check after each digit catches the first value past INT_MAX before
        // it can overflow; "2147483648" gives 0.
        if (v > std::numeric_limits<int>::max()) {
            return 0;
        }
    }
    return any ? static_cast<int>(v) : 0;
}

QString Verluna(const QString& s)
{
    struct Month
    {
        const char* word;
        const char* number;
    };
    static constexpr Month months[] = {
        { "JAN", "01" },
        { "JANUARY", "01" },
        { "FEB", "02" },
        { "FEBRUARY", "02" },
        { "MAR", "03" },
        { "MARCH", "03" },
        { "APR", "04" },
        { "APRIL", "04" },
        { "MAY", "05" },
        { "JUN", "06" },
        { "JUNE", "06" },
        { "JUL", "07" },
        { "JULY", "07" },
        { "AUG", "08" },
        { "AUGUST", "08" },
        { "SEP", "09" },
        { "SEPT", "09" },
        { "SEPTEMBER", "09" },
        { "OCT", "10" },
        { "OCTOBER", "10" },
        { "NOV", "11" },
        { "NOVEMBER", "11" },
        { "DEC", "12" },
        { "DECEMBER", "12" },
    };
    // Exact, case-sensitive comparison: "Jan" and " JAN" fall through to "01".
    for (const Month& m : months) {
        if (s == QLatin1String(m.word)) {
            return QLatin1String(m.number);
        }
    }
    return QStringLiteral("01");
}

QString StripHTMLTags(const QString& strHTML)
{
    QString out;
    out.reserve(strHTML.size());
    bool inTag = false;
    const qsizetype n = strHTML.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = strHTML.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            continue;
        }
        if (c == QLatin1Char('<')) {
            inTag = true;
            continue;
        }
        if (c == QLatin1Char('>')) {
            inTag = false;
            continue;
        }
        if (inTag) {
            // Only when strHTML[i-1] is "<" can the four characters read "<BR>", so the carriage
            // return is added at most once per tag; "<br>" gives one, "<br />" none.
            if (i >= 1 && QStringView(strHTML).mid(i - 1, 4).compare(QLatin1String("<BR>"), Qt::CaseInsensitive) == 0) {
                out += QLatin1Char('\r');
            }
            continue;
        }
        // A tab followed by another tab, a line break or a tag is dropped; a tab that ends the
        // text is kept.
        if (c == QLatin1Char('\t') && i + 1 < n) {
            const QChar next = strHTML.at(i + 1);
            if (next == QLatin1Char('\t') || next == QLatin1Char('\n') || next == QLatin1Char('\r')
                || next == QLatin1Char('<')) {
                continue;
            }
        }
        out += c;
    }
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&apos;"), QLatin1String("'"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    // &amp; is decoded after &lt;, so "&amp;lt;" ends as "&lt;" rather than "<".
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return out;
}

QString Substr2(int a, const QString& b)
{
    const QString open = QLatin1Char('[') + QString::number(a) + QLatin1Char(']');
    // qint64 keeps a+1 from overflowing when a is INT_MAX.
    const QString close = QLatin1Char('[') + QString::number(qint64(a) + 1) + QLatin1Char(']');
    const qsizetype p = b.indexOf(open);
    if (p < 0) {
        return QString();
    }
    const qsizetype start = p + open.size();
    // The closing marker is searched from the text's start, so one standing before the opening one
    // gives empty text; "[1]abc[2]" with a = 1 gives "abc".
    const qsizetype stop = b.indexOf(close);
    if (stop < start) {
        return QString();
    }
    return b.mid(start, stop - start);
}

int IDLinie(const QString& s) { return TextToIntOr(s, -1); }

QString verificanumar(const QString& s)
{
    QString out;
    for (QChar c : s) {
        if (isAsciiDigit(c) || c == QLatin1Char('*') || c == QLatin1Char('#')) {
            out += c;
        }
    }
    return out;
}

QString luna(const QString& s)
{
    static const char* const names[] = { "January", "February", "March", "April", "May", "June", "July", "August",
        "September", "October", "November", "December" };
    // Only exactly two ASCII digits are read: "1" and "001" give empty text.
    if (s.size() != 2 || !isAsciiDigit(s.at(0)) || !isAsciiDigit(s.at(1))) {
        return QString();
    }
    const int m = (s.at(0).unicode() - '0') * 10 + (s.at(1).unicode() - '0');
    if (m < 1 || m > 12) {
        return QString();
    }
    return QLatin1String(names[m - 1]);
}
