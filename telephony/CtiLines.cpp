/*
 * Exact-match lookups over the rows of table Lines: each walks the rows in order and returns a
 * pointer to the first match, or nullptr.
 */
#include "CtiLines.h"

#include <algorithm>

namespace {
template <typename Pred>
CtiLineRow* firstWhere(std::vector<CtiLineRow>& rows, Pred pred)
{
    const auto it = std::find_if(rows.begin(), rows.end(), pred);
    return it == rows.end() ? nullptr : &*it;
}
} // namespace

CtiLineRow* CtiLines::byExtension(const QString& extension)
{
    return firstWhere(m_rows, [&](const CtiLineRow& r) { return r.C0 == extension; });
}

CtiLineRow* CtiLines::byName(const QString& lineName)
{
    return firstWhere(m_rows, [&](const CtiLineRow& r) { return r.C1n == lineName; });
}

CtiLineRow* CtiLines::byLine(int lineIndex)
{
    // An unbound row holds -1, so byLine(-1) returns the first unbound row.
    return firstWhere(m_rows, [&](const CtiLineRow& r) { return r.C1 == lineIndex; });
}
