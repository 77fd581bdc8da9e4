-- Writes the C++ table of the shipped texts from the seed's table Translate,
-- each memo as the hex of its UTF-8 bytes so no text needs escaping. Read after
-- the seed by the build; the first row of an id wins, as in a lookup.
.headers off
.mode list
SELECT '// Generated at build time from the shipped main database seed. Do not edit.';
SELECT '#include "Translation.h"';
SELECT '';
SELECT 'const Translator::ShippedText Translator::ShippedTexts[] = {';
SELECT '    { "' || C0 || '", "' || hex(CAST(C1 AS BLOB)) || '" },'
    FROM "Translate" AS t
    WHERE rowid = (SELECT min(rowid) FROM "Translate" WHERE C0 = t.C0)
    ORDER BY rowid;
SELECT '};';
SELECT 'const int Translator::ShippedTextCount = ' || count(DISTINCT C0) || ';' FROM "Translate";
