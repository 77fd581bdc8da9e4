#include "SmdrRecord.h"

#include "Clock.h"
#include "Conversions.h"

namespace {

QString marker(int k) { return QLatin1Char('|') + QString::number(k) + QStringLiteral("@|"); }

} // namespace

QString substr(int a, const QString& b)
{
    const QString open = marker(a);
    const int at = b.indexOf(open);
    // A record without the field's own marker has no such field (rather than the
    // text from a fixed offset up to the next marker).
    if (at < 0) {
        return QString();
    }
    const int start = at + int(open.size());
    const int stop = b.indexOf(marker(a + 1));
    if (stop < 0 || stop <= start) {
        return QString();
    }
    return b.mid(start, stop - start);
}

bool SMDRValid(const QString& sxDateTime, const QString& sxTime)
{
    const QDateTime now = Clock::instance().now();
    const QDateTime start = TextToDateTimeOr(sxDateTime, now.addDays(-1));
    const qint64 talk = TextToIntOr(sxTime, 0);
    // (now - start) - talk / 86400 < 180000, in whole seconds.
    constexpr qint64 limit = qint64(180000) * 86400;
    return DateTimeToSeconds(start, now) - talk < limit;
}
