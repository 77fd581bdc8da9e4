#pragma once

#include <QString>

// The call-accounting record: one line that carries the tag "^C_SMDR" and its
// fields between the markers "|1@|" ... "|13@|" (field k runs from "|k@|" to
// "|k+1@|"; "|13@|" only closes field 12).
//
//   1 date "yyyy-MM-dd"   2 start time "hh:mm:ss"   3 calling party
//   4 called party        5 talk seconds            11 type "1" out, "2" in, "3" internal
//   12 trunk              (6 to 10 are not read)
//
// For type "2" the extension is field 4 and the number field 3; otherwise the
// extension is field 3 and the number field 4.

// The text of field `a` of record `b`, taken as it stands (no trimming): from the
// end of the first "|a@|" to the first "|a+1@|". Empty when either marker is
// missing or the closing one does not stand after the opening one.
QString substr(int a, const QString& b);

// The link's plausibility check of a record's start: true unless the start
// (fields 1 and 2 joined by a blank, `sxDateTime`), moved on by the talk seconds
// `sxTime`, lies 180000 days or more in the past. A start that cannot be read
// counts as one day ago and passes; talk seconds that cannot be read count as 0.
bool SMDRValid(const QString& sxDateTime, const QString& sxTime);
