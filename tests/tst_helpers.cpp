/*
 * Unit tests fix the behaviour of the project's helper functions. They cover record and message
 * ids, zero padding, and strict parsing of text into numbers, dates and times with fallbacks. They
 * also cover fixed-form formatting, round-half-even conversion to seconds, duration text, WAV
 * durations, file sizes, masked file deletion, and scanners for digits, months, dial strings,
 * bracketed fields and HTML. Most checks pair a `_data` slot, which fills a QtTest table, with a
 * slot of the same base name that fetches one row and compares; QtTest runs the second slot once
 * per row. Id and date tests pass clock and random objects built in the test to scoped holders, so
 * expected strings can be spelled out exactly. File tests work inside a QTemporaryDir, which
 * QtTest-independent Qt code removes with its contents when it goes out of scope.
 */
#include "Clock.h"
#include "Conversions.h"
#include "Helpers.h"
#include "Random.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cmath>
#include <limits>
#include <sndfile.h>

// QtTest runs every private slot as a test function; a slot named X_data is not run on its own but
// supplies the table of rows for slot X.
class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void codRec_data();
    void codRec();
    void codRecSameMillisecond();
    void codRecConcurrent();
    void codMesaj_data();
    void codMesaj();
    void padLeftZero_data();
    void padLeftZero();

    void textToIntOr_data();
    void textToIntOr();
    void textToFloatOr_data();
    void textToFloatOr();
    void textToTimeOr_data();
    void textToTimeOr();
    void textToDateOr_data();
    void textToDateOr();
    void textToDateTimeOr_data();
    void textToDateTimeOr();
    void fixedForms();
    void localeIndependent();
    void roundHalfEven_data();
    void roundHalfEven();
    void dateTimeToSecondsDays_data();
    void dateTimeToSecondsDays();
    void dateTimeToSecondsTime_data();
    void dateTimeToSecondsTime();
    void dateTimeToSecondsSpan_data();
    void dateTimeToSecondsSpan();
    void timePartOf_data();
    void timePartOf();
    void datePartOf_data();
    void datePartOf();

    void durations_data();
    void durations();
    void durationReadBackAsTime_data();
    void durationReadBackAsTime();
    void durataMesajAudio_data();
    void durataMesajAudio();
    void durataMesajAudioBadFiles_data();
    void durataMesajAudioBadFiles();
    void dimensiunefisier();
    void delFilesFromDir();

    void vernum_data();
    void vernum();
    void verluna_data();
    void verluna();
    void luna_data();
    void luna();
    void verificanumar_data();
    void verificanumar();
    void idLinie_data();
    void idLinie();
    void substr2_data();
    void substr2();
    void stripHTMLTags_data();
    void stripHTMLTags();
};

namespace {
// Accepts only the ASCII digits '0' to '9', so digits from other scripts make it return false; an
// empty string returns true because the loop never runs.
bool allDigits(const QString& s)
{
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// Returns true only when the file opened for writing and the whole byte count was written, so a
// short write counts as failure even though a file now exists at the path.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

// ---------------------------------------------------------------- ids

void TestHelpers::codRec_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<int>>("draws");
    QTest::addColumn<QString>("expected");

    // Expected ids read as the date and time yyyyMMddhhmmss (14 characters), three millisecond
    // digits, then each of the four draws as two digits: 20240305 140509 007 followed by 01 23 45
    // 99, for 25 characters in all.
    QTest::newRow("padded fields") << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 7)) << QList<int>{ 1, 23, 45, 99 }
                                   << QStringLiteral("2024030514050900701234599");
    // Draws above 99 keep only their last two digits, as their value modulo 100: 100 gives 00 and
    // 145 gives 45, while 7 and 0 are zero-padded to 07 and 00, so the tail is 00450700.
    QTest::newRow("draws reduced below 100")
        << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 7)) << QList<int>{ 100, 145, 7, 0 }
        << QStringLiteral("2024030514050900700450700");
    // 999 milliseconds must fill all three millisecond digits as they are, with no rounding that
    // would carry into the next second, day or year.
    QTest::newRow("last millisecond of a year")
        << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999)) << QList<int>{ 0, 0, 0, 0 }
        << QStringLiteral("2023123123595999900000000");
    // Year 1000 still gives a four-digit year, and an all-zero time fills nine zero characters, so
    // the random tail starts at the same place as in every other row.
    QTest::newRow("midnight") << QDateTime(QDate(1000, 1, 1), QTime(0, 0)) << QList<int>{ 9, 8, 7, 6 }
                              << QStringLiteral("1000010100000000009080706");
}

void TestHelpers::codRec()
{
    QFETCH(QDateTime, now);
    QFETCH(QList<int>, draws);
    QFETCH(QString, expected);
    // The exact expected strings only hold if CodRec takes its moment from the clock object and
    // its draws from the sequence handed to the scoped holders here.
    FakeClock clock(now);
    ScopedClock useClock(&clock);
    SequenceRandom random(draws);
    ScopedRandom useRandom(&random);

    const QString id = CodRec();
    // Checking the length first makes a width error show up as its own failure instead of as a
    // mismatch somewhere inside a long string.
    QCOMPARE(id.size(), 25);
    QCOMPARE(id, expected);
}

void TestHelpers::codRecSameMillisecond()
{
    FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 7)));
    ScopedClock useClock(&clock);
    // Eight draws feed two calls: the first id consumes 1, 2, 3, 4 and the second 5, 6, 7, 8.
    SequenceRandom random({ 1, 2, 3, 4, 5, 6, 7, 8 });
    ScopedRandom useRandom(&random);

    const QString a = CodRec();
    const QString b = CodRec();
    // The first 17 characters are the timestamp and milliseconds, equal because the clock did not
    // move between the calls; only the eight-digit random tails differ.
    QCOMPARE(a.left(17), b.left(17));
    QVERIFY(a.mid(17) != b.mid(17));

    // Ordering ids as text orders them by creation time.
    clock.advanceMs(1);
    // After one millisecond the millisecond digits go from 007 to 008, which sorts later as text
    // whatever the random tails of a and b hold.
    const QString c = CodRec();
    QVERIFY(c > a && c > b);
}

void TestHelpers::codRecConcurrent()
{
    // The system clock and the process's real generator, drawn from two threads.
    constexpr int count = 3000;
    // Each thread appends only to its own list, captured by reference, and the lists are read only
    // after both waits have returned, so no locking is needed.
    QStringList first, second;
    QThread* t1 = QThread::create([&first] {
        for (int i = 0; i < count; ++i) {
            first << CodRec();
        }
    });
    QThread* t2 = QThread::create([&second] {
        for (int i = 0; i < count; ++i) {
            second << CodRec();
        }
    });
    t1->start();
    t2->start();
    // A 60-second limit per thread turns a hang into a test failure rather than a stuck run.
    QVERIFY(t1->wait(60000));
    QVERIFY(t2->wait(60000));
    delete t1;
    delete t2;

    QCOMPARE(first.size(), count);
    QCOMPARE(second.size(), count);
    // The tails of all 6000 ids are collected; requiring more than 3000 distinct eight-digit
    // tails, over half of them, fails if the draws keep repeating the same few values.
    QSet<QString> randomParts;
    for (const QString& id : first + second) {
        QCOMPARE(id.size(), 25);
        // The id text is passed as the failure message, so a bad id is printed in the log when the
        // check fails.
        QVERIFY2(allDigits(id), qPrintable(id));
        randomParts.insert(id.mid(17));
    }
    // A generator corrupted by concurrent draws tends to get stuck on few values.
    QVERIFY(randomParts.size() > count);
}

void TestHelpers::codMesaj_data()
{
    QTest::addColumn<QDate>("dx");
    QTest::addColumn<QTime>("tx");
    QTest::addColumn<QString>("expected");

    // A message id is 22 characters: the 14-digit moment from dx and tx, then the draws 01 23 45
    // 99 as eight digits, with no millisecond field.
    QTest::newRow("recording moment") << QDate(2024, 3, 5) << QTime(8, 15, 0)
                                      << QStringLiteral("2024030508150001234599");
    // 23:59:59.999 still writes 235959: milliseconds are dropped, not rounded up into the next
    // day.
    QTest::newRow("milliseconds ignored")
        << QDate(2017, 10, 3) << QTime(23, 59, 59, 999) << QStringLiteral("2017100323595901234599");
    // Invalid date and time become 14 zeros instead of being left out, so every message id keeps
    // its length of 22.
    QTest::newRow("invalid date and time keep the length")
        << QDate() << QTime() << QStringLiteral("0000000000000001234599");
}

void TestHelpers::codMesaj()
{
    QFETCH(QDate, dx);
    QFETCH(QTime, tx);
    QFETCH(QString, expected);
    // The message id takes its moment from the arguments, never from the clock.
    FakeClock clock(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
    ScopedClock useClock(&clock);
    // The clock is set to 2030 so that the expected strings, which hold the argument dates, would
    // differ if CodMesaj read the clock instead of its arguments.
    SequenceRandom random({ 1, 23, 45, 99 });
    ScopedRandom useRandom(&random);

    const QString id = CodMesaj(dx, tx);
    QCOMPARE(id.size(), 22);
    QCOMPARE(id, expected);
}

void TestHelpers::padLeftZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded") << "7" << 3 << "007";
    QTest::newRow("longer unchanged") << "1234" << 2 << "1234";
    QTest::newRow("exact width") << "12" << 2 << "12";
    // Empty text is still padded up to the width; a zero or negative width leaves the text as it
    // is rather than failing or truncating.
    QTest::newRow("empty") << "" << 2 << "00";
    QTest::newRow("zero width") << "5" << 0 << "5";
    QTest::newRow("negative width") << "5" << -3 << "5";
}

void TestHelpers::padLeftZero()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(PadLeftZero(text, width), expected);
}

// ---------------------------------------------------------------- conversions

void TestHelpers::textToIntOr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // The fallback -99 comes back for anything that is not a whole decimal int once the outer
    // blanks are trimmed. This covers inner blanks, a hex prefix, a decimal point, a lone sign,
    // non-ASCII digits and values outside int such as 2147483648, one past the maximum.
    const int def = -99;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("blank") << "   " << def;
    QTest::newRow("trailing letter") << "12x" << def;
    QTest::newRow("blanks trimmed") << " 42 " << 42;
    QTest::newRow("negative") << "-7" << -7;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("leading zeros") << "007" << 7;
    // Both int limits parse exactly, so the range check includes them.
    QTest::newRow("int max") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("overflow") << "2147483648" << def;
    QTest::newRow("huge") << "99999999999999999999999" << def;
    QTest::newRow("hex") << "0x10" << def;
    QTest::newRow("inner blank") << "1 2" << def;
    QTest::newRow("sign only") << "-" << def;
    QTest::newRow("decimal") << "1.0" << def;
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0661\u0662") << def;
}

void TestHelpers::textToIntOr()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(TextToIntOr(text, -99), expected);
}

void TestHelpers::textToFloatOr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    // The fallback -1.25 comes back for text that is not a finite number with '.' as decimal
    // point. A comma fails in either role, and so do inf, nan, and 1e999, which overflows to
    // infinity.
    const double def = -1.25;
    QTest::newRow("half") << "0.5" << 0.5;
    QTest::newRow("blanks trimmed") << " 3.25 " << 3.25;
    QTest::newRow("negative") << "-2.75" << -2.75;
    // Either side of the point may be missing, but not both, since "." fails. An exponent may be
    // written with E or e, but it needs digits, since "1e" fails.
    QTest::newRow("no integer part") << ".5" << 0.5;
    QTest::newRow("no fraction") << "5." << 5.0;
    QTest::newRow("integer") << "42" << 42.0;
    QTest::newRow("exponent") << "1.5E3" << 1500.0;
    QTest::newRow("negative exponent") << "25e-1" << 2.5;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("blank") << "  " << def;
    QTest::newRow("decimal comma") << "1,5" << def;
    QTest::newRow("thousands separator") << "1,000.5" << def;
    QTest::newRow("inf") << "inf" << def;
    QTest::newRow("nan") << "nan" << def;
    QTest::newRow("overflow to infinity") << "1e999" << def;
    QTest::newRow("exponent without digits") << "1e" << def;
    QTest::newRow("point only") << "." << def;
    QTest::newRow("trailing letter") << "12x" << def;
}

void TestHelpers::textToFloatOr()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(TextToFloatOr(text, -1.25), expected);
}

void TestHelpers::textToTimeOr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("expected");
    // Only three colon-separated fields within 0–23, 0–59 and 0–59 are accepted after trimming;
    // one-digit fields are allowed. A missing second field, milliseconds, signs and an AM/PM
    // suffix all yield the fallback 01:02:03.
    const QTime def(1, 2, 3);
    QTest::newRow("fixed form") << "14:05:09" << QTime(14, 5, 9);
    QTest::newRow("last second of the day") << "23:59:59" << QTime(23, 59, 59);
    QTest::newRow("midnight") << "00:00:00" << QTime(0, 0);
    QTest::newRow("single digits") << "9:5:3" << QTime(9, 5, 3);
    QTest::newRow("blanks trimmed") << "  08:15:00 " << QTime(8, 15);
    QTest::newRow("hour 24") << "24:00:00" << def;
    QTest::newRow("hour 100") << "100:00:00" << def;
    QTest::newRow("minute 60") << "14:60:00" << def;
    QTest::newRow("second 60") << "14:05:60" << def;
    QTest::newRow("no seconds") << "14:05" << def;
    QTest::newRow("milliseconds") << "14:05:09.500" << def;
    QTest::newRow("negative") << "-00:00:05" << def;
    QTest::newRow("negative field") << "00:00:-5" << def;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("blank") << "   " << def;
    QTest::newRow("garbage") << "12x" << def;
    QTest::newRow("am/pm") << "02:05:09 PM" << def;
}

void TestHelpers::textToTimeOr()
{
    QFETCH(QString, text);
    QFETCH(QTime, expected);
    QCOMPARE(TextToTimeOr(text, QTime(1, 2, 3)), expected);
}

void TestHelpers::textToDateOr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("expected");
    // Only year-month-day with a four-digit year and hyphens is read, and it must be a real
    // calendar date: 2024-02-29 passes while 2023-02-29 fails because 2023 is not a leap year. Any
    // trailing time or letter falls back to 2001-02-03.
    const QDate def(2001, 2, 3);
    QTest::newRow("fixed form") << "2024-03-05" << QDate(2024, 3, 5);
    QTest::newRow("single digits") << "2024-3-5" << QDate(2024, 3, 5);
    QTest::newRow("blanks trimmed") << " 2024-03-05  " << QDate(2024, 3, 5);
    QTest::newRow("leap day") << "2024-02-29" << QDate(2024, 2, 29);
    QTest::newRow("no leap day") << "2023-02-29" << def;
    QTest::newRow("month 13") << "2024-13-01" << def;
    QTest::newRow("two-digit year") << "24-03-05" << def;
    QTest::newRow("regional form") << "05.03.2024" << def;
    QTest::newRow("slashes") << "2024/03/05" << def;
    QTest::newRow("with time") << "2024-03-05 14:05:09" << def;
    QTest::newRow("trailing letter") << "2024-03-05x" << def;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("blank") << " " << def;
}

void TestHelpers::textToDateOr()
{
    QFETCH(QString, text);
    QFETCH(QDate, expected);
    QCOMPARE(TextToDateOr(text, QDate(2001, 2, 3)), expected);
}

void TestHelpers::textToDateTimeOr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // A date alone is read as that day at midnight. Date and time may be separated by more than
    // one blank, as in the row below. The ISO 'T' separator, a lone time, or an invalid date or
    // time part all give the fallback.
    const QDateTime def(QDate(2001, 2, 3), QTime(4, 5, 6));
    QTest::newRow("fixed form") << "2024-03-05 14:05:09" << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9));
    QTest::newRow("midnight as the date alone") << "2024-03-05" << QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    QTest::newRow("blanks trimmed") << " 2024-03-05  14:05:09 " << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9));
    QTest::newRow("hour 24") << "2024-03-05 24:00:00" << def;
    QTest::newRow("ISO T") << "2024-03-05T14:05:09" << def;
    QTest::newRow("time alone") << "14:05:09" << def;
    QTest::newRow("bad date") << "2024-02-30 10:00:00" << def;
    QTest::newRow("bad time") << "2024-03-05 10:00" << def;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("garbage") << "yesterday" << def;
}

void TestHelpers::textToDateTimeOr()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // The result is compared exactly with the fallback, so every failing input must hand back the
    // given QDateTime unchanged.
    QCOMPARE(TextToDateTimeOr(text, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))), expected);
}

void TestHelpers::fixedForms()
{
    // Dates are written as yyyy-MM-dd with the year zero-padded to four digits (999 gives 0999);
    // an invalid date gives a null string.
    QCOMPARE(formatDate(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    QCOMPARE(formatDate(QDate(999, 1, 2)), QStringLiteral("0999-01-02"));
    QCOMPARE(formatDate(QDate()), QString());
    // Milliseconds are dropped: 900 ms does not round the time up to 14:05:10.
    QCOMPARE(formatTime(QTime(14, 5, 9, 900)), QStringLiteral("14:05:09"));
    QCOMPARE(formatTime(QTime(0, 0)), QStringLiteral("00:00:00"));
    QCOMPARE(formatTime(QTime()), QString());

    const QDateTime dt(QDate(2024, 3, 5), QTime(14, 5, 9));
    QCOMPARE(formatDateTime(dt), QStringLiteral("2024-03-05 14:05:09"));
    // Exactly midnight is written as the date alone, the same form that TextToDateTimeOr reads
    // back as midnight.
    QCOMPARE(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0))), QStringLiteral("2024-03-05"));
    // Half a second after midnight is no longer exactly midnight.
    QCOMPARE(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 500))), QStringLiteral("2024-03-05 00:00:00"));
    QCOMPARE(formatDateTime(QDateTime()), QString());

    // What is written reads back.
    const QDateTime midnight(QDate(2024, 3, 5), QTime(0, 0));
    // Both the full form and the date-only form read back to the same QDateTime, so storing a
    // value as text and parsing it again loses nothing at whole-second precision.
    QCOMPARE(TextToDateTimeOr(formatDateTime(dt), QDateTime()), dt);
    QCOMPARE(TextToDateTimeOr(formatDateTime(midnight), QDateTime()), midnight);

    // After SetFixedFormatSettings and FormatDT are called, formatDate must still produce the same
    // fixed form.
    SetFixedFormatSettings();
    FormatDT();
    QCOMPARE(formatDate(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
}

void TestHelpers::localeIndependent()
{
    // The current default locale is captured here and reinstated at the end, so slots that run
    // later see the original default.
    const QLocale saved;
    // German uses a decimal comma, yet parsing must still want '.' and reject "0,5", and
    // formatting must still write hyphens, colons and two-digit fields.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(TextToDateOr(QStringLiteral("2024-03-05"), QDate()), QDate(2024, 3, 5));
    QCOMPARE(TextToFloatOr(QStringLiteral("0.5"), 0.0), 0.5);
    QCOMPARE(TextToFloatOr(QStringLiteral("0,5"), -1.0), -1.0);
    QCOMPARE(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9))), QStringLiteral("2024-03-05 14:05:09"));
    QCOMPARE(DurataRec(3661), QStringLiteral("01:01:01"));
    // Under an Arabic (Egypt) default, dates and padding must still come out with ASCII digits.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    QCOMPARE(formatDate(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    QCOMPARE(PadLeftZero(QStringLiteral("7"), 3), QStringLiteral("007"));
    QLocale::setDefault(saved);
}

void TestHelpers::roundHalfEven_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    // Exact ties go to the nearest even integer, negatives included: -2.5 gives -2 and -3.5 gives
    // -4. Values off a tie, such as 2.4999 and 2.5001, round to the nearer integer.
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("7.5") << 7.5 << 8.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-3.5") << -3.5 << -4.0;
    QTest::newRow("below half") << 2.4999 << 2.0;
    QTest::newRow("above half") << 2.5001 << 3.0;
    // 90/4 and 75/6 are computed at run time as exact ties, 22.5 and 12.5, and both round down to
    // the even neighbours 22 and 12.
    QTest::newRow("22.5 (90/4)") << 90.0 / 4 << 22.0;
    QTest::newRow("12.5 (75/6)") << 75.0 / 6 << 12.0;
    // A value that is already whole must come back unchanged, even at this magnitude.
    QTest::newRow("large") << 4503599627370497.0 << 4503599627370497.0;
}

void TestHelpers::roundHalfEven()
{
    QFETCH(double, x);
    QFETCH(double, expected);
    // Plain == is used because QCOMPARE on doubles allows a fuzzy margin; the failure message
    // prints the actual result with three decimals.
    QVERIFY2(::roundHalfEven(x) == expected, qPrintable(QString::number(::roundHalfEven(x), 'f', 3)));
}

void TestHelpers::dateTimeToSecondsDays_data()
{
    QTest::addColumn<double>("days");
    QTest::addColumn<qint64>("expected");
    // Days are multiplied by 86400 and rounded half to even: half a day gives 43200 s, 2.5 s gives
    // 2 and 3.5 s gives 4.
    QTest::newRow("noon") << 0.5 << qint64(43200);
    QTest::newRow("zero") << 0.0 << qint64(0);
    QTest::newRow("one second") << 1.0 / 86400 << qint64(1);
    QTest::newRow("2.5 s to even") << 2.5 / 86400 << qint64(2);
    QTest::newRow("3.5 s to even") << 3.5 / 86400 << qint64(4);
    QTest::newRow("negative") << -0.5 << qint64(-43200);
    // 30000 days is 2,592,000,000 s, above the int32 maximum of 2,147,483,647, so the result must
    // be qint64. 45000.25 days is 3,888,000,000 + 21,600 = 3,888,021,600 s.
    QTest::newRow("beyond 32 bits") << 30000.0 << qint64(2592000000LL);
    QTest::newRow("date and time beyond 32 bits") << 45000.25 << qint64(3888021600LL);
    // NaN, infinity and values too large for qint64 all give 0 rather than an undefined
    // conversion.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << qint64(0);
    QTest::newRow("out of range") << 1e300 << qint64(0);
}

void TestHelpers::dateTimeToSecondsDays()
{
    QFETCH(double, days);
    QFETCH(qint64, expected);
    QCOMPARE(DateTimeToSeconds(days), expected);
}

void TestHelpers::dateTimeToSecondsTime_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("midnight") << QTime(0, 0) << qint64(0);
    QTest::newRow("noon") << QTime(12, 0) << qint64(43200);
    // 14×3600 + 5×60 + 9 = 50709 seconds since midnight.
    QTest::newRow("afternoon") << QTime(14, 5, 9) << qint64(50709);
    QTest::newRow("2.5 s to even") << QTime(0, 0, 2, 500) << qint64(2);
    QTest::newRow("3.5 s to even") << QTime(0, 0, 3, 500) << qint64(4);
    QTest::newRow("below half") << QTime(0, 0, 3, 499) << qint64(3);
    // 86399.999 s rounds up to a full day, 86400, and is not capped at 86399; an invalid time
    // gives 0.
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << qint64(86400);
    QTest::newRow("invalid") << QTime() << qint64(0);
}

void TestHelpers::dateTimeToSecondsTime()
{
    QFETCH(QTime, time);
    QFETCH(qint64, expected);
    QCOMPARE(DateTimeToSeconds(time), expected);
}

void TestHelpers::dateTimeToSecondsSpan_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("stop");
    QTest::addColumn<qint64>("expected");
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 0));
    // From 14:00:00 to 14:05:09 is 309 s. The 309.5 s tie rounds up to even 310, and 310.5 s
    // rounds down to 310.
    QTest::newRow("minutes") << start << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9)) << qint64(309);
    QTest::newRow("309.5 s to even") << start << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 500)) << qint64(310);
    QTest::newRow("310.5 s to even") << start << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 10, 500)) << qint64(310);
    // The span is taken across the date change: 23:59:30 to 00:30 the next day is 60 s.
    QTest::newRow("across midnight") << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 30))
                                     << QDateTime(QDate(2024, 3, 6), QTime(0, 0, 30)) << qint64(60);
    // Argument order matters: a stop before the start gives a negative count, here -60 s.
    QTest::newRow("stop earlier") << start << QDateTime(QDate(2024, 3, 5), QTime(13, 59)) << qint64(-60);
    QTest::newRow("beyond 32 bits") << QDateTime(QDate(1900, 1, 1), QTime(0, 0))
                                    << QDateTime(QDate(2024, 3, 5), QTime(1, 0)) << qint64(3918589200LL);
    // An invalid start gives 0 instead of a span from some arbitrary epoch.
    QTest::newRow("invalid") << QDateTime() << start << qint64(0);
}

void TestHelpers::dateTimeToSecondsSpan()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, stop);
    QFETCH(qint64, expected);
    QCOMPARE(DateTimeToSeconds(start, stop), expected);
}

void TestHelpers::timePartOf_data()
{
    QTest::addColumn<QDateTime>("x");
    QTest::addColumn<QTime>("expected");
    // Milliseconds are cut off, not rounded, so 23:59:59.999 stays on the same day as 23:59:59. An
    // invalid QDateTime gives a valid 00:00:00, and the check on msec confirms no fraction
    // survives.
    QTest::newRow("whole seconds kept") << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 900)) << QTime(14, 5, 9);
    QTest::newRow("midnight") << QDateTime(QDate(2024, 3, 5), QTime(0, 0)) << QTime(0, 0);
    QTest::newRow("last second") << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 999)) << QTime(23, 59, 59);
    QTest::newRow("invalid") << QDateTime() << QTime(0, 0);
}

void TestHelpers::timePartOf()
{
    QFETCH(QDateTime, x);
    QFETCH(QTime, expected);
    const QTime t = TimePartOf(x);
    QCOMPARE(t, expected);
    QCOMPARE(t.msec(), 0);
}

void TestHelpers::datePartOf_data()
{
    QTest::addColumn<QDateTime>("x");
    QTest::addColumn<QDate>("expected");
    // This "today" equals the date of the clock set in datePartOf; a year-999 date and an invalid
    // QDateTime are both replaced by it.
    const QDate today(2030, 1, 2);
    QTest::newRow("afternoon") << QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 900)) << QDate(2024, 3, 5);
    QTest::newRow("midnight") << QDateTime(QDate(2024, 3, 5), QTime(0, 0)) << QDate(2024, 3, 5);
    QTest::newRow("last millisecond") << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)) << QDate(2024, 12, 31);
    QTest::newRow("year 999 gives today") << QDateTime(QDate(999, 5, 6), QTime(1, 0)) << today;
    QTest::newRow("invalid gives today") << QDateTime() << today;
}

void TestHelpers::datePartOf()
{
    QFETCH(QDateTime, x);
    QFETCH(QDate, expected);
    // The fixed clock makes the fallback date predictable.
    FakeClock clock(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
    ScopedClock useClock(&clock);
    QCOMPARE(DatePartOf(x), expected);
}

// ---------------------------------------------------------------- durations and files

void TestHelpers::durations_data()
{
    // The milliseconds flag picks Calculeazadurata, which takes milliseconds, or DurataRec, which
    // takes seconds; both write H:MM:SS.
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("s 0") << false << qint64(0) << "00:00:00";
    QTest::newRow("s 59") << false << qint64(59) << "00:00:59";
    QTest::newRow("s 60") << false << qint64(60) << "00:01:00";
    QTest::newRow("s 3599") << false << qint64(3599) << "00:59:59";
    QTest::newRow("s 3661") << false << qint64(3661) << "01:01:01";
    QTest::newRow("s 86399") << false << qint64(86399) << "23:59:59";
    // Hours are neither wrapped at 24 nor limited to two digits. 360000 s gives 100:00:00, and
    // 5,000,000,000 s gives 1388888 h with 3200 s left, which is 53:20.
    QTest::newRow("s 360000 hours not capped") << false << qint64(360000) << "100:00:00";
    QTest::newRow("s beyond 32 bits") << false << qint64(5000000000LL) << "1388888:53:20";
    // A negative count gets a leading minus before the formatted magnitude.
    QTest::newRow("s negative") << false << qint64(-5) << "-00:00:05";
    // The magnitude of the qint64 minimum is one more than the qint64 maximum, yet it must still
    // format: 2562047788015215 h with 1808 s left, which is 30:08.
    QTest::newRow("s most negative") << false << std::numeric_limits<qint64>::min() << "-2562047788015215:30:08";
    QTest::newRow("ms 0") << true << qint64(0) << "00:00:00";
    // Milliseconds are truncated toward zero: 999 gives 0 s, 1999 gives 1 s, 61900 gives 61 s as
    // 00:01:01, and -1999 gives -1 s.
    QTest::newRow("ms 999 dropped") << true << qint64(999) << "00:00:00";
    QTest::newRow("ms 1999 dropped") << true << qint64(1999) << "00:00:01";
    QTest::newRow("ms 61900") << true << qint64(61900) << "00:01:01";
    QTest::newRow("ms 3661000") << true << qint64(3661000) << "01:01:01";
    QTest::newRow("ms negative") << true << qint64(-1999) << "-00:00:01";
}

void TestHelpers::durations()
{
    QFETCH(bool, milliseconds);
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QCOMPARE(milliseconds ? Calculeazadurata(count) : DurataRec(count), expected);
}

void TestHelpers::durationReadBackAsTime_data()
{
    // Callers turn seconds into a time of day by reading DurataRec back; a day or
    // more and negative counts must fail that conversion.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QTime>("expected");
    QTest::newRow("0") << qint64(0) << QTime(0, 0);
    QTest::newRow("90") << qint64(90) << QTime(0, 1, 30);
    QTest::newRow("86399") << qint64(86399) << QTime(23, 59, 59);
    // 86400 formats as 24:00:00, which TextToTimeOr rejects because hours stop at 23. 360000 and
    // -5 likewise give text it does not accept.
    QTest::newRow("86400 fails") << qint64(86400) << QTime();
    QTest::newRow("360000 fails") << qint64(360000) << QTime();
    QTest::newRow("negative fails") << qint64(-5) << QTime();
}

void TestHelpers::durationReadBackAsTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QTime, expected);
    QCOMPARE(TextToTimeOr(DurataRec(seconds), QTime()), expected);
}

void TestHelpers::durataMesajAudio_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    // Each WAV encoding below gets two rows: 0.8 s, which expects an empty result, and 61.9 s,
    // which expects 00:01:01 with the fraction dropped.
    const struct
    {
        // Used only to build the row names.
        const char* name;
        // libsndfile container and encoding flags combined with '|'.
        int format;
    } formats[] = {
        { "PCM16", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "ULAW", SF_FORMAT_WAV | SF_FORMAT_ULAW },
        { "ALAW", SF_FORMAT_WAV | SF_FORMAT_ALAW },
        { "IMA_ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM },
        { "MS_ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM },
        { "GSM610", SF_FORMAT_WAV | SF_FORMAT_GSM610 },
    };
    for (const auto& f : formats) {
        QTest::addRow("%s 0.8 s", f.name) << f.format << 0.8 << QString();
        QTest::addRow("%s 61.9 s", f.name) << f.format << 61.9 << QStringLiteral("00:01:01");
    }
    // Exactly one second already gives 00:00:01, so lengths under one second, including an empty
    // recording, give an empty string rather than 00:00:00.
    QTest::newRow("PCM16 exactly 1 s") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 1.0 << QStringLiteral("00:00:01");
    QTest::newRow("PCM16 empty") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 0.0 << QString();
    QTest::newRow("WAVEX PCM16") << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 61.9 << QStringLiteral("00:01:01");
    // AIFF data saved under a .wav name gives an empty result, so the .wav extension alone is not
    // enough.
    QTest::newRow("AIFF is no WAV") << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16) << 61.9 << QString();
}

void TestHelpers::durataMesajAudio()
{
    QFETCH(int, format);
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("VoiceMessage.wav"));
    // The sound is written into the temporary folder first; if that fails, QVERIFY ends the row
    // before DurataMesajAudio is checked.
    QVERIFY(TestSupport::writeWav(path, seconds, format));
    QCOMPARE(DurataMesajAudio(path), expected);
}

void TestHelpers::durataMesajAudioBadFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    // Four kinds of unreadable input: no file at all, an empty file, plain text and a cut-off RIFF
    // header.
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("text") << QByteArray("Date: yesterday\r\nThis is no sound.\r\n").repeated(100) << true;
    QTest::newRow("truncated RIFF header") << QByteArray("RIFF\x24\x08\x00\x00WAVEfmt ", 16) << true;
}

void TestHelpers::durataMesajAudioBadFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bad.wav"));
    if (create) {
        QVERIFY(writeBytes(path, content));
    }
    // Every bad input, a folder path and an empty path all give an empty string instead of a
    // duration or a crash.
    QCOMPARE(DurataMesajAudio(path), QString());
    QCOMPARE(DurataMesajAudio(dir.path()), QString());
    QCOMPARE(DurataMesajAudio(QString()), QString());
}

void TestHelpers::dimensiunefisier()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("Message.wav"));
    QVERIFY(writeBytes(plain, QByteArray(2500000, 'x')));
    // 2,500,000 bytes give 2.5, so the size is reported in units of 1,000,000 bytes.
    QCOMPARE(Dimensiunefisier(plain), 2.5);

    const QString empty = dir.filePath(QStringLiteral("empty.dat"));
    QVERIFY(writeBytes(empty, QByteArray()));
    // An empty file, a missing file, an empty path and a folder all give 0.
    QCOMPARE(Dimensiunefisier(empty), 0.0);

    QCOMPARE(Dimensiunefisier(dir.filePath(QStringLiteral("missing.wav"))), 0.0);
    QCOMPARE(Dimensiunefisier(QString()), 0.0);
    QCOMPARE(Dimensiunefisier(dir.path()), 0.0); // a folder is no file

    const QString hidden = dir.filePath(QStringLiteral(".hidden.wav"));
    QVERIFY(writeBytes(hidden, QByteArray(1000, 'x')));
    // A dot-prefixed file gives 0 even though it holds 1000 bytes.
    QCOMPARE(Dimensiunefisier(hidden), 0.0);

    // Sizes past 4 GB (a sparse file, so nothing is written).
    QFile big(dir.filePath(QStringLiteral("big.dbe")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize makes a 5,000,000,000-byte sparse file; file systems that refuse it end the test as
    // skipped, not failed.
    if (!big.resize(5000000000LL)) {
        QSKIP("the temporary file system does not take a 5 GB sparse file");
    }
    big.close();
    // 5000.0 shows that the size is not cut down to 32 bits on the way.
    QCOMPARE(Dimensiunefisier(big.fileName()), 5000.0);
}

void TestHelpers::delFilesFromDir()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The trailing '/' matches how most calls below pass the folder; the call after it checks the
    // form without a separator.
    const QString folder = tmp.path() + QLatin1Char('/');
    QDir root(folder);
    // name -> kept after deleting "Temp_*.*" and then "Message*.*"
    const QList<QPair<QString, bool>> files = {
        { "Temp_1.wav", false }, { "Temp_2", false }, // no dot: "*.*" takes it too
        { "temp_3.TXT", false }, // case-insensitive
        { "Temp_.x.y", false }, { "Message7.msg", false }, { "Message", false }, { "Other.wav", true },
        { "MyTemp_1.wav", true }, // the mask is anchored
        { "Messages.txt.bak", false }, { "AMessage.msg", true },
        { ".Temp_hidden.wav", true }, // hidden files are not touched
    };
    for (const auto& f : files) {
        QVERIFY(writeBytes(folder + f.first, QByteArray("data")));
    }
    // A folder and a symlink whose names fit "Temp_*.*", and a file inside that folder, must all
    // survive. Only matching regular files directly in the folder are deleted, and the link target
    // Other.wav stays too.
    QVERIFY(root.mkdir(QStringLiteral("Temp_dir")));
    QVERIFY(root.mkdir(QStringLiteral("Temp_dir.d")));
    QVERIFY(writeBytes(folder + QStringLiteral("Temp_dir/Temp_inner.wav"), QByteArray("data")));
    QVERIFY(QFile::link(folder + QStringLiteral("Other.wav"), folder + QStringLiteral("Temp_link.wav")));

    // "Message*.*" also removes Messages.txt.bak and Message, since '*' spans dots and the dot
    // part may be absent.
    DelFilesFromDir(folder, QStringLiteral("Temp_*.*"));
    DelFilesFromDir(folder, QStringLiteral("Message*.*"));

    for (const auto& f : files) {
        QVERIFY2(QFileInfo::exists(folder + f.first) == f.second, qPrintable(f.first));
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("Temp_dir")).isDir());
    QVERIFY(QFileInfo(folder + QStringLiteral("Temp_dir.d")).isDir());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("Temp_dir/Temp_inner.wav")));
    QVERIFY(QFileInfo(folder + QStringLiteral("Temp_link.wav")).isSymLink());

    // A mask without ".*" keeps its meaning; "?" is one character.
    QVERIFY(writeBytes(folder + QStringLiteral("a1.wav"), "x"));
    QVERIFY(writeBytes(folder + QStringLiteral("a12.wav"), "x"));
    QVERIFY(writeBytes(folder + QStringLiteral("a1"), "x"));
    // '?' stands for exactly one character: a1.wav goes, a12.wav does not match, and a1 lacks the
    // .wav part.
    DelFilesFromDir(folder, QStringLiteral("a?.wav"));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("a1.wav")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("a12.wav")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("a1")));

    // A folder given without its trailing separator still works.
    DelFilesFromDir(tmp.path(), QStringLiteral("a12.*"));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("a12.wav")));

    // A missing folder, an empty mask or one with a path in it do nothing.
    DelFilesFromDir(folder + QStringLiteral("missing/"), QStringLiteral("*.*"));
    DelFilesFromDir(folder, QString());
    // A mask that contains a path separator is ignored, so the file inside Temp_dir, which would
    // otherwise fit, remains.
    DelFilesFromDir(folder, QStringLiteral("Temp_dir/*.*"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("Temp_dir/Temp_inner.wav")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("Other.wav")));
}

// ---------------------------------------------------------------- text scanning

void TestHelpers::vernum_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // Vernum joins every ASCII digit in the text and drops everything else: "1 min 05" becomes
    // "105" and so 105. No digits, or a value beyond int, give 0.
    QTest::newRow("minutes text") << "1 min 05" << 105;
    QTest::newRow("no digits") << "DURATION:" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    QTest::newRow("overflow") << "2147483648" << 0;
    QTest::newRow("very long") << "1234567890123456789012345" << 0;
    QTest::newRow("sign ignored") << "-12" << 12;
    // The non-ASCII digit is skipped like any other character, leaving only "4".
    QTest::newRow("non-ASCII digits skipped") << QString::fromUtf8("4\u0662") << 4;
}

void TestHelpers::vernum()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(Vernum(text), expected);
}

void TestHelpers::verluna_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Verluna maps upper-case month names to two-digit numbers, and short and long forms such as
    // SEP, SEPT and SEPTEMBER give the same month. Unrecognized text falls back to "01", the same
    // as January, so "Jan", "XYZ", " DEC" and "" all expect "01".
    QTest::newRow("JAN") << "JAN"
                         << "01";
    QTest::newRow("small letters do not match") << "Jan"
                                                << "01";
    QTest::newRow("FEBRUARY") << "FEBRUARY"
                              << "02";
    QTest::newRow("MAY") << "MAY"
                         << "05";
    QTest::newRow("SEP") << "SEP"
                         << "09";
    QTest::newRow("SEPT") << "SEPT"
                          << "09";
    QTest::newRow("SEPTEMBER") << "SEPTEMBER"
                               << "09";
    QTest::newRow("OCT") << "OCT"
                         << "10";
    QTest::newRow("DECEMBER") << "DECEMBER"
                              << "12";
    QTest::newRow("unknown") << "XYZ"
                             << "01";
    QTest::newRow("blank around") << " DEC"
                                  << "01";
    QTest::newRow("empty") << ""
                           << "01";
}

void TestHelpers::verluna()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Verluna(text), expected);
}

void TestHelpers::luna_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // luna maps exactly two digits from 01 to 12 to the English month name. "00", "13", a single
    // digit, letters and empty text give an empty string.
    QTest::newRow("01") << "01"
                        << "January";
    QTest::newRow("09") << "09"
                        << "September";
    QTest::newRow("10") << "10"
                        << "October";
    QTest::newRow("12") << "12"
                        << "December";
    QTest::newRow("00") << "00"
                        << "";
    QTest::newRow("13") << "13"
                        << "";
    QTest::newRow("one digit") << "1"
                               << "";
    QTest::newRow("letters") << "ab"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHelpers::luna()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::luna(text), expected);
}

void TestHelpers::verificanumar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // verificanumar keeps digits, '*' and '#' in their order and drops everything else, the
    // leading '+' included: "+40 (722) 123-456" becomes "40722123456".
    QTest::newRow("formatted number") << "+40 (722) 123-456"
                                      << "40722123456";
    QTest::newRow("star and hash") << "*21#x"
                                   << "*21#";
    QTest::newRow("nothing dialable") << "abc"
                                      << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHelpers::verificanumar()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::verificanumar(text), expected);
}

void TestHelpers::idLinie_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // IDLinie reads a trimmed int and keeps negatives. Letters, empty text and values beyond int
    // give -1.
    QTest::newRow("number") << "12" << 12;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("blanks") << " 7 " << 7;
    QTest::newRow("letters") << "x" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("overflow") << "99999999999" << -1;
}

void TestHelpers::idLinie()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(IDLinie(text), expected);
}

void TestHelpers::substr2_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Substr2(n, text) returns the text between the markers "[n]" and "[n+1]", so field 1 of this
    // dial string is "201" and field 3 is "x".
    const QString dial = QStringLiteral("^C_DIAL[1]201[2]0722[3]x[4]");
    QTest::newRow("field 1") << 1 << dial << "201";
    QTest::newRow("field 2") << 2 << dial << "0722";
    QTest::newRow("field 3") << 3 << dial << "x";
    // Field 4 has no "[5]" after it and field 0 has no "[0]", so both give an empty string.
    QTest::newRow("no closing marker") << 4 << dial << "";
    QTest::newRow("no opening marker") << 0 << dial << "";
    QTest::newRow("empty field") << 1 << "[1][2]"
                                 << "";
    QTest::newRow("closing before opening") << 1 << "[2]b[1]a"
                                            << "";
    // The empty result, although a "[2]" follows "[1]", shows that the first "[2]" in the text
    // decides, and it lies before the opening marker.
    QTest::newRow("opening only after closing") << 1 << "[2]x[1]y[2]"
                                                << "";
    // Field 10 reads between "[10]" and "[11]", giving "ten"; the "[1]" earlier in the text does
    // not interfere.
    QTest::newRow("two-digit field") << 10 << "[1]a[10]ten[11]"
                                     << "ten";
    // For the largest int the closing number would lie one past int range; only "[2147483647]" is
    // present, and the expected result is empty.
    QTest::newRow("largest field number") << std::numeric_limits<int>::max() << "[2147483647]z"
                                          << "";
    QTest::newRow("empty text") << 1 << ""
                                << "";
}

void TestHelpers::substr2()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Substr2(field, text), expected);
}

void TestHelpers::stripHTMLTags_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // StripHTMLTags removes tags. A bare <br> in any letter case becomes "\r", but "<br/>" and
    // "<br >" are removed like ordinary tags. Every "\r" and "\n" in the source is dropped.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "Call from 0722"
                           << "Call from 0722";
    QTest::newRow("bold tag") << "a <b>bold</b> word"
                              << "a bold word";
    QTest::newRow("BR capitals") << "one<BR>two"
                                 << "one\rtwo";
    QTest::newRow("br small") << "one<br>two"
                              << "one\rtwo";
    QTest::newRow("Br mixed") << "one<bR>two"
                              << "one\rtwo";
    QTest::newRow("br with slash") << "one<br/>two"
                                   << "onetwo";
    QTest::newRow("br with blank") << "one<br >two"
                                   << "onetwo";
    QTest::newRow("tag with attributes") << "<p class=\"x\">text</p>"
                                         << "text";
    QTest::newRow("line breaks dropped") << "line1\r\nline2\nline3"
                                         << "line1line2line3";
    QTest::newRow("line break inside a tag") << "<b\r\n>x"
                                             << "x";
    // A lone '>' outside a tag is removed, leaving both of the surrounding spaces.
    QTest::newRow("stray closing bracket") << "x > y"
                                           << "x  y";
    // A tab is kept only before ordinary text or at the end; a tab before another tab, a tag or a
    // line break is dropped.
    QTest::newRow("tab before tab") << "a\t\tb"
                                    << "a\tb";
    QTest::newRow("tab before tag") << "a\t<b>x</b>"
                                    << "ax";
    QTest::newRow("tab before line break") << "a\t\r\nb"
                                           << "ab";
    QTest::newRow("tab before text") << "a\tb"
                                     << "a\tb";
    QTest::newRow("trailing tab") << "a\t"
                                  << "a\t";
    // The six lowercase entities &amp; &quot; &apos; &gt; &lt; &nbsp; are decoded, with &nbsp;
    // becoming a plain space.
    QTest::newRow("amp") << "Tom &amp; Jerry"
                         << "Tom & Jerry";
    // "&amp;lt;" yields "&lt;", so &lt; is replaced before &amp;. In the next row "&amp;nbsp;"
    // yields a space, so &nbsp; is replaced after &amp;.
    QTest::newRow("decoded once") << "&amp;lt;"
                                  << "&lt;";
    QTest::newRow("nbsp after amp") << "&amp;nbsp;"
                                    << " ";
    QTest::newRow("all entities") << "&quot;x&quot; &apos;y&apos; &gt; &lt; a&nbsp;b"
                                  << "\"x\" 'y' > < a b";
    QTest::newRow("entities case-sensitive") << "&AMP; &Lt;"
                                             << "&AMP; &Lt;";
    // The <BR> becomes "\r", the "\r\n" after it is dropped, and the HTML and BODY tags vanish.
    QTest::newRow("mail body") << "<HTML><BODY>Message from 0722123456<BR>\r\nDuration: 1 min 05 sec</BODY></HTML>"
                               << "Message from 0722123456\rDuration: 1 min 05 sec";
    // An unclosed tag removes everything from '<' to the end of the text.
    QTest::newRow("unclosed tag") << "text<b"
                                  << "text";
}

void TestHelpers::stripHTMLTags()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(StripHTMLTags(html), expected);
}

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
