#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <QtGlobal>

// Small helpers shared by the whole server: the two ids of the system, durations
// as "hh:mm:ss", file sizes, the length of a WAV file, cleaning a folder, and
// text scanning for the voice-mail e-mail and the dial requests.
//
// None of them shows anything or throws; each gives its documented fallback on
// failure. All are reentrant; CodRec is also called from SMTP worker threads.

// Kept for the callers that set the fixed formats before converting; see
// SetFixedFormatSettings in Conversions.h: the formats are built in.
void FormatDT();

// `text` with "0" put in front until it is at least `width` long.
QString PadLeftZero(const QString& text, int width);

// A new record id of 25 digits: the clock's local date and time to the
// millisecond (yyyyMMddhhmmsszzz) followed by four random numbers 0-99, two
// digits each. Ids of one millisecond differ only in their random digits.
QString CodRec();

// A new message id of 22 digits: `dx` (yyyyMMdd), `tx` (hhmmss) and four random
// numbers 0-99, two digits each. An invalid date or time is written as zeros so
// the id keeps its length.
QString CodMesaj(const QDate& dx, const QTime& tx);

// A count of seconds as "hh:mm:ss", hours not capped (360000 gives "100:00:00").
// A negative count is written with a leading "-" ("-00:00:05"), a text that no
// time conversion accepts, so callers that read it back as a time see a failure.
QString DurataRec(qint64 seconds);

// A count of milliseconds as DurataRec of its whole seconds (the remainder is
// dropped, toward zero: 1999 gives "00:00:01", -1999 gives "-00:00:01").
QString Calculeazadurata(qint64 ms);

// The length of a WAV file in whole seconds (the remainder dropped); -1 when the
// file is missing or no readable WAV.
qint64 WavSeconds(const QString& sxFile);

// The length of a WAV file in whole seconds as "hh:mm:ss"; empty when it is
// shorter than one second or when the file is missing or no readable WAV.
QString DurataMesajAudio(const QString& sxFile);

// The size of file `sf` in MB of 1,000,000 bytes, not rounded; 0 when it does
// not exist, is no regular file or is hidden (its name starts with ".").
double Dimensiunefisier(const QString& sf);

// Deletes the files of folder `dDir` whose names match `Mask` ("*" any run of
// characters, "?" one character, case-insensitive). Only regular files that are
// not hidden are touched; folders and symbolic links never. As the masks were
// written for a system where "*.*" takes every file, a mask ending in ".*" also
// matches names without a dot ("Temp_*.*" takes "Temp_1"). Files that cannot be
// deleted are passed over silently.
void DelFilesFromDir(const QString& dDir, const QString& Mask);

// The ASCII digits of `s` read as one decimal number; 0 when there is none or it
// does not fit a 32-bit signed integer.
int Vernum(const QString& s);

// An English month word in capitals ("JAN", "SEPT", "DECEMBER") as "01" to "12";
// any other text gives "01".
QString Verluna(const QString& s);

// Plain text out of an HTML e-mail body: tags and line breaks dropped, a "<BR>"
// tag (either case, nothing else inside) turned into a carriage return, a tab
// before a tab, line break or tag dropped, then the entities &quot; &apos; &gt;
// &lt; &amp; &nbsp; decoded once, in that order.
QString StripHTMLTags(const QString& strHTML);

// Field `a` of a bracketed message: the text between "[a]" and "[a+1]" (their
// first occurrences); empty when either marker is missing or the closing one
// stands before the opening one.
QString Substr2(int a, const QString& b);

// `s` as a decimal integer; -1 when it is not one.
int IDLinie(const QString& s);

// The characters of `s` that can be dialled: digits, "*" and "#".
QString verificanumar(const QString& s);

// "01" to "12" as the English month name ("January" to "December"); empty text
// for anything else.
QString luna(const QString& s);
