/*
 * Copies the call records that match one set of criteria from each day file in a date range into
 * the in-memory `Temp` table. statement() turns the criteria into SQL with "?" marks and a value
 * list in the same order. begin() resets the counters and recreates `Temp`. Each step() handles
 * one day: it attaches the file read-only, checks for the day's table, copies with INSERT…SELECT
 * and detaches. run() loops step() in one go, while start() and slice() spread the steps over
 * event-loop turns; a generation counter makes queued slices from a cancelled or replaced run do
 * nothing.
 */
#include "MultiDayFilter.h"

#include "DbWrite.h"
#include "EventTexts.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>
#include <sqlite3.h>

namespace {

// Fixed-width, zero-padded text compares in time order, e.g. "09:05:00" < "10:00:00", which is
// what the C2 and C1 comparisons rely on.
const QString TimeFormat = QStringLiteral("hh:mm:ss");
const QString DateFormat = QStringLiteral("yyyy-MM-dd");

// The name a day file is attached under while it is copied.
const char* const DaySchema = "day";

// A URI that opens `file` read-only, whatever characters its path holds.
QString readOnlyUri(const QString& file)
{
    // A fully encoded file URL, so characters such as '?' or '#' in the path cannot run into the
    // "?mode=ro" query.
    return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded)
        + QStringLiteral("?mode=ro");
}

} // namespace

FilterCriteria FilterCriteria::defaults(const QDate& today)
{
    FilterCriteria c;
    c.from = today;
    c.to = today;
    return c;
}

MultiDayFilter::MultiDayFilter(const RecordStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

MultiDayFilter::~MultiDayFilter() = default;

FilterStatement MultiDayFilter::statement(
    const FilterCriteria& c, const QString& table, const QString& userExtension, const QString& schema)
{
    FilterStatement st;
    const QString first = c.from.toString(DateFormat);
    const QString last = c.to.toString(DateFormat);
    // An invalid time or the whole-day limit adds no C2 condition, so the default criteria bind
    // only the dates.
    const bool hasStart = c.startTime.isValid() && c.startTime != QTime(0, 0, 0);
    const bool hasEnd = c.endTime.isValid() && c.endTime != QTime(23, 59, 59);

    QString where;
    if (c.from == c.to) {
        // One day: from the start time up to the end time of that day.
        where = QStringLiteral("C1=?");
        st.values << first;
        if (hasStart) {
            where += QStringLiteral(" AND C2>=?");
            st.values << c.startTime.toString(TimeFormat);
        }
        if (hasEnd) {
            where += QStringLiteral(" AND C2<=?");
            st.values << c.endTime.toString(TimeFormat);
        }
    } else {
        // The first day from the start time, the last day up to the end time, the
        // days between whole.
        QString firstDay = QStringLiteral("C1=?");
        st.values << first;
        if (hasStart) {
            firstDay += QStringLiteral(" AND C2>=?");
            st.values << c.startTime.toString(TimeFormat);
        }
        QString lastDay = QStringLiteral("C1=?");
        st.values << last;
        if (hasEnd) {
            lastDay += QStringLiteral(" AND C2<=?");
            st.values << c.endTime.toString(TimeFormat);
        }
        where = QStringLiteral("((%1) OR (%2) OR (C1>? AND C1<?))").arg(firstDay, lastDay);
        st.values << first << last;
    }

    const QString extension = userExtension.isEmpty() ? c.extension : userExtension;
    if (!extension.isEmpty()) {
        where += QStringLiteral(" AND C3=?");
        st.values << extension;
    }
    if (!c.number.isEmpty()) {
        where += QStringLiteral(" AND instr(C4, ?)>0");
        st.values << c.number;
    }
    if (!c.trunk.isEmpty()) {
        where += QStringLiteral(" AND C5=?");
        st.values << c.trunk;
    }

    QStringList types;
    const std::pair<bool, const char*> kinds[]
        = { { c.incoming, "1" }, { c.outgoing, "2" }, { c.internal, "3" }, { c.messages, "0" } };
    // Each ticked kind adds one mark and its code; with none ticked no C10 condition is added, and
    // every kind passes.
    for (const auto& [on, code] : kinds) {
        if (on) {
            types << QStringLiteral("?");
            st.values << QString::fromLatin1(code);
        }
    }
    if (!types.isEmpty()) {
        where += QStringLiteral(" AND C10 IN (%1)").arg(types.join(QLatin1Char(',')));
    }
    QStringList voices;
    if (c.voice) {
        voices << QStringLiteral("?");
        st.values << 1;
    }
    if (c.data) {
        voices << QStringLiteral("?");
        st.values << 0;
    }
    // Same rule as the kinds: both flags off drops the C11 condition.
    if (!voices.isEmpty()) {
        where += QStringLiteral(" AND C11 IN (%1)").arg(voices.join(QLatin1Char(',')));
    }

    const QString from
        = schema.isEmpty() ? QStringLiteral("\"%1\"").arg(table) : QStringLiteral("%1.\"%2\"").arg(schema, table);
    st.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY rowid")
                 .arg(CallRecord::columns().join(QLatin1Char(',')), from, where);
    return st;
}

bool MultiDayFilter::begin(const FilterCriteria& criteria, const QString& userExtension)
{
    if (m_running) {
        // A run still going is ended first, so its listener gets finished(false) before the new
        // run starts.
        finish(false);
    }
    // Invalidates any slice already queued for the earlier run.
    ++m_generation;
    m_criteria = criteria;
    m_userExtension = userExtension;
    m_failures.clear();
    m_error.clear();
    m_cancelled = false;
    m_rows = 0;
    m_done = 0;
    // Example: the 1st to the 3rd gives daysTo 2, plus 1 = 3 days. An invalid or reversed range
    // gives 0, so step() returns false at once.
    m_total = criteria.from.isValid() && criteria.to.isValid() && criteria.from <= criteria.to
        ? int(criteria.from.daysTo(criteria.to)) + 1
        : 0;
    m_next = criteria.from;

    // The old result goes first, so a failure never leaves it standing as if it
    // were the new one.
    QString error;
    if (!RecordStore::openMemory(&error)) {
        DbWrite::report(EventTexts::text("ID0016"), error);
        m_error = error;
        return false;
    }
    try {
        const CallRecordTable temp = RecordStore::tempTable();
        // Dropped and recreated, so no row of the earlier filter survives into the new one.
        temp.drop();
        temp.create();
    } catch (const DbError& e) {
        m_error = e.message();
        return false;
    }
    m_running = true;
    return true;
}

// Only logged and listed; the run goes on to the next day.
void MultiDayFilter::dayFailed(const QString& table, const QString& reason)
{
    DbWrite::report(EventTexts::text("ID0016") + QLatin1Char(' ') + table, reason);
    m_failures << table + QStringLiteral(": ") + reason;
}

// Sets the error and stops the run without emitting; slice() emits finished once step() returns
// false.
void MultiDayFilter::fail(const QString& message)
{
    m_error = message;
    m_running = false;
}

bool MultiDayFilter::step()
{
    if (!m_running || m_done >= m_total) {
        return false;
    }
    // The day counts as done before any early return, so a skipped or failed day still moves
    // progress on.
    const QDate day = m_next;
    m_next = m_next.addDays(1);
    ++m_done;

    const QString date = day.toString(DateFormat);
    const QString file = m_store.dayLogFile(date);
    const QString table = RecordStore::dayLogTable(date);
    // A day without a file passes silently.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        return m_done < m_total;
    }
    // A kept connection to a file that was replaced since must not lend its WAL
    // to the new file.
    m_store.dayFiles().dropStale(file);

    // The day is attached read-only to the connection that holds `Temp` and copied
    // with one statement; it is detached again before the next day.
    QSqlDatabase memory = QSqlDatabase::database(QString::fromLatin1(RecordStore::MemoryConnection), false);
    QString readError;
    bool tempFailed = false;
    {
        QSqlQuery attach(memory);
        attach.prepare(QStringLiteral("ATTACH DATABASE ? AS ") + QLatin1String(DaySchema));
        attach.addBindValue(readOnlyUri(file));
        if (!attach.exec()) {
            dayFailed(table, QStringLiteral("%1: %2").arg(file, DbWrite::engineMessage(attach)));
            return m_done < m_total;
        }
    }
    {
        QSqlQuery has(memory);
        has.setForwardOnly(true);
        // lower() on both sides makes the lookup of the table name case-insensitive.
        has.prepare(QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type='table' AND lower(name)=lower(?)")
                        .arg(QLatin1String(DaySchema)));
        has.addBindValue(table);
        if (!has.exec()) {
            readError = DbWrite::engineMessage(has);
        } else if (has.next()) {
            // Finished before the copy, so no statement is left active on the attached schema.
            has.finish();
            const FilterStatement st = statement(m_criteria, table, m_userExtension, QLatin1String(DaySchema));
            QSqlQuery copy(memory);
            // One statement: a day that fails half-way gives no row at all.
            if (!copy.prepare(
                    QStringLiteral("INSERT INTO main.\"%1\" (%2) ")
                        .arg(QString::fromLatin1(RecordStore::TempTable), CallRecord::columns().join(QLatin1Char(',')))
                    + st.sql)) {
                readError = DbWrite::engineMessage(copy);
            } else {
                for (const QVariant& v : st.values) {
                    copy.addBindValue(v);
                }
                if (copy.exec()) {
                    m_rows += copy.numRowsAffected();
                } else {
                    readError = DbWrite::engineMessage(copy);
                    // Only memory can fail `Temp` itself; anything else is the day's.
                    const int code = copy.lastError().nativeErrorCode().toInt();
                    // The low byte of the extended code is the primary result code.
                    tempFailed = (code & 0xFF) == SQLITE_NOMEM || !RecordStore::tempTable().exists();
                }
            }
        }
    }
    QSqlQuery detach(memory);
    // Runs whether or not the day was read.
    if (!detach.exec(QStringLiteral("DETACH DATABASE ") + QLatin1String(DaySchema))) {
        // Left attached, the next day could not be attached under the same name.
        fail(QStringLiteral("%1: %2").arg(file, DbWrite::engineMessage(detach)));
        DbWrite::report(EventTexts::text("ID0016") + QLatin1Char(' ') + table, m_error);
        return false;
    }
    // A `Temp` failure ends the whole run, unlike a failure of one day.
    if (tempFailed) {
        DbWrite::report(EventTexts::text("ID0016") + QStringLiteral(" Temp"), readError);
        fail(readError);
        return false;
    }
    if (!readError.isEmpty()) {
        dayFailed(table, readError);
    }
    // False once fail() has stopped the run, even with days left.
    return m_running && m_done < m_total;
}

bool MultiDayFilter::run(const FilterCriteria& criteria, const QString& userExtension)
{
    if (!begin(criteria, userExtension)) {
        return false;
    }
    while (step()) { }
    const bool ok = m_error.isEmpty();
    // Cleared here because step() stops without changing m_running when the range ends.
    m_running = false;
    return ok;
}

void MultiDayFilter::start(const FilterCriteria& criteria, const QString& userExtension, int sliceMs)
{
    // Kept at 1 ms or more.
    m_sliceMs = std::max(1, sliceMs);
    if (!begin(criteria, userExtension)) {
        emit finished(false);
        return;
    }
    emit progress(m_done, m_total);
    const quint64 generation = m_generation;
    // Deferred, so start() returns before any day is read; the captured generation drops this call
    // if the run was cancelled or replaced meanwhile.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation) {
            slice();
        }
    });
}

void MultiDayFilter::slice()
{
    if (!m_running) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    bool more = true;
    while (more && timer.elapsed() < m_sliceMs) {
        more = step();
    }
    emit progress(m_done, m_total);
    // False covers both the end of the range and a failure; m_error tells finish() which it was.
    if (!more) {
        finish(m_error.isEmpty());
        return;
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation) {
            slice();
        }
    });
}

void MultiDayFilter::cancel()
{
    if (m_running) {
        // The error makes finished(false) report a failure; m_cancelled tells a cancel apart from
        // a real error.
        m_error = QStringLiteral("cancelled");
        m_cancelled = true;
        finish(false);
    }
}

void MultiDayFilter::finish(bool ok)
{
    m_running = false;
    // Makes any slice still queued for this run return without doing anything.
    ++m_generation;
    emit finished(ok);
}
