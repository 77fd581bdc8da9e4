#pragma once

#include "RecordStore.h"

#include <QDate>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>

// What the operator asks of one filter over the day call logs.
struct FilterCriteria
{
    QDate from; // first day of the range
    QDate to; // last day of the range (no day is read when it lies before `from`)
    QTime startTime = QTime(0, 0, 0); // "00:00:00" counts as no start time
    QTime endTime = QTime(23, 59, 59); // "23:59:59" counts as no end time
    QString extension; // exact match on C3 (replaced by the user's own extension)
    QString number; // a literal part of C4: no character of it is a wildcard
    QString trunk; // exact match on C5
    bool incoming = true; // C10 "1"
    bool outgoing = true; // C10 "2"
    bool internal = true; // C10 "3"
    bool messages = true; // C10 "0"
    bool voice = true; // C11 true
    bool data = true; // C11 false

    // The values of a freshly created dialog: today to today, the whole day, every
    // kind, nothing typed.
    static FilterCriteria defaults(const QDate& today);
};

// One day's statement and the values bound to its "?" marks, in order.
struct FilterStatement
{
    QString sql;
    QVariantList values;
};

// The multi-day filter: one statement per day call-log file of the range, the
// files attached read-only one at a time to the in-memory connection and detached
// after, the rows copied into its table `Temp`, which each new filter replaces.
//
// Every value typed by the operator is bound; the number is matched as a plain
// part of C4 (instr, not LIKE), and a user bound to an extension only ever sees
// that extension, whatever the criteria say.
//
// Days without a file or without their table pass silently. A file that will not
// open or a query that fails is logged on the event log and listed in failures();
// the filter goes on with the next day. A failure to make or fill `Temp` ends the
// run with error().
//
// GUI thread only. run() does the whole range at once (tests, benchmarks);
// start() does it in slices on the event loop, so the window stays responsive,
// and reports progress.
class MultiDayFilter : public QObject
{
    Q_OBJECT
public:
    explicit MultiDayFilter(const RecordStore& store, QObject* parent = nullptr);
    ~MultiDayFilter() override;

    // The statement that reads day table `table` (of the attached database
    // `schema` when given). A non-empty `userExtension` replaces the criteria's
    // extension.
    static FilterStatement statement(const FilterCriteria& criteria, const QString& table,
        const QString& userExtension = QString(), const QString& schema = QString());

    // Replaces `Temp` by an empty table and sets up a run over the range; false
    // (with error()) when `Temp` cannot be made. Stops a run that is going on.
    bool begin(const FilterCriteria& criteria, const QString& userExtension = QString());
    // Reads the next day of the range; false once every day has been read or the
    // run has ended.
    bool step();
    // begin() and every step(); true unless `Temp` could not be made or filled.
    bool run(const FilterCriteria& criteria, const QString& userExtension = QString());
    // begin(), then steps of about `sliceMs` on the event loop until the end;
    // progress() after each slice, finished() at the end (also when begin fails).
    void start(const FilterCriteria& criteria, const QString& userExtension = QString(), int sliceMs = 30);
    // Ends a started run before its next slice (finished(false) follows).
    void cancel();

    bool isRunning() const { return m_running; }
    int daysTotal() const { return m_total; }
    int daysDone() const { return m_done; }
    qint64 rowsFound() const { return m_rows; }
    // One line per day that could not be read: "Rec_yyyyMMdd: reason".
    QStringList failures() const { return m_failures; }
    QString error() const { return m_error; }
    // The last run ended by cancel().
    bool wasCancelled() const { return m_cancelled; }

signals:
    void progress(int daysDone, int daysTotal);
    void finished(bool ok);

private:
    void slice();
    void fail(const QString& message);
    void finish(bool ok);
    void dayFailed(const QString& table, const QString& reason);

    const RecordStore& m_store;
    FilterCriteria m_criteria;
    QString m_userExtension;
    QDate m_next;
    int m_total = 0;
    int m_done = 0;
    qint64 m_rows = 0;
    bool m_running = false;
    bool m_cancelled = false;
    int m_sliceMs = 30;
    quint64 m_generation = 0;
    QStringList m_failures;
    QString m_error;
};
