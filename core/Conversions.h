#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QtGlobal>

// Fixed text forms and conversions from text with a default.
//
// Every conversion here is locale-free: dates are "yyyy-MM-dd", times "hh:mm:ss"
// (hours 00 to 23), date-times the date, one blank and the time, numbers use "."
// as decimal point. Nothing reads or changes the machine's regional settings, so
// the functions are safe on any thread and never throw.
//
// Date-time values are QDateTime in local wall time (as Clock::now() gives them),
// time-of-day values are QTime, and a plain count of days with a fraction (the
// difference of two date-times, 0.5 = noon) is a double.

// Kept for the callers that set the fixed formats before converting: the formats
// are built into every function of this unit, so there is nothing to set.
void SetFixedFormatSettings();

// "yyyy-MM-dd"; empty for an invalid date.
QString formatDate(const QDate& d);
// "hh:mm:ss" (milliseconds dropped); empty for an invalid time.
QString formatTime(const QTime& t);
// "yyyy-MM-dd hh:mm:ss", or the date alone when the value is exactly midnight;
// empty for an invalid value.
QString formatDateTime(const QDateTime& dt);

// Rounds to the nearest integer, a half going to the even neighbour
// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), whatever the floating-point rounding mode.
double roundHalfEven(double x);

// Conversions with a default. Blanks around the text are ignored; an empty or
// all-blank text, or one that is not exactly in the fixed form, gives `def`.
// Single-digit month, day, hour, minute and second fields are accepted.
// TextToIntOr: optional sign and decimal digits, within 32 bits.
int TextToIntOr(const QString& text, int def);
// Optional sign, digits with an optional "." fraction, optional exponent; no
// thousands separators, no "inf"/"nan".
double TextToFloatOr(const QString& text, double def);
// "hh:mm:ss", hours 0 to 23 ("24:00:00" is rejected).
QTime TextToTimeOr(const QString& text, const QTime& def);
// "yyyy-MM-dd" with a four-digit year.
QDate TextToDateOr(const QString& text, const QDate& def);
// "yyyy-MM-dd hh:mm:ss", or the date alone for midnight (what formatDateTime writes).
QDateTime TextToDateTimeOr(const QString& text, const QDateTime& def);

// Whole seconds, rounded half-to-even, as a 64-bit count; 0 for a value that
// cannot be converted.
// - days: a count of days with a fraction (0.5 gives 43200). It is taken to the
//   millisecond first so that binary noise cannot tip a half second either way.
// - t: seconds since midnight of a time of day.
// - start, stop: the wall-clock time from start to stop (negative when stop is
//   earlier); daylight-saving changes do not count, as with plain day numbers.
qint64 DateTimeToSeconds(double days);
qint64 DateTimeToSeconds(const QTime& t);
qint64 DateTimeToSeconds(const QDateTime& start, const QDateTime& stop);

// The time of day of x in whole seconds (milliseconds dropped); midnight for a
// value exactly at midnight and for an invalid value.
QTime TimePartOf(const QDateTime& x);
// The date of x. A value whose year lies outside 1000 to 9999, or an invalid
// value, gives today's date (from Clock).
QDate DatePartOf(const QDateTime& x);
