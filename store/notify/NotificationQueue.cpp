/*
 * Keeps the Notification table of the main database and works through it on the timer as a small
 * state machine. adauganotificare inserts a row keyed by C0 or re-arms the existing one.
 * TMNotificareTimer starts a tick: drive calls advance, which steps LoadPass, NextRow, Mail, Sms
 * and Purge for pass 0 (C7=1) and then pass 1 (C7=0), and ends with Interval. sendMail and sendSms
 * set m_waiting so advance stops, and their callbacks call drive again to resume at the state
 * already chosen. Errors inside a step go to abandon, which skips the rest of that pass or of the
 * interval step.
 */
#include "NotificationQueue.h"

#include "Clock.h"
#include "Conversions.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"
#include "MailSender.h"
#include "RecordStore.h"
#include "SmsSender.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <optional>

namespace {

// Quoted identifier used in every statement of this file; it is built once.
const QString& table()
{
    static const QString name = QStringLiteral("\"Notification\"");
    return name;
}

// Runs a read kept prepared with the main connection (the tick reads the table
// every 30 s, whether or not it holds rows); throws DbError, reported.
QList<qint64> readIds(const QSqlDatabase& db, const QString& sql, const QVariantList& binds, const QString& op)
{
    // Column 0 of each result row is read as an integer, so the same helper also serves COUNT(*),
    // which gives a one-element list. The error is reported here before the throw.
    Database::EngineStatement q(db, sql);
    q.bind(binds);
    QList<qint64> ids;
    while (q.next()) {
        ids << q.value(0).toLongLong();
    }
    if (q.failed()) {
        DbWrite::report(op, q.error());
        throw DbError(op, q.error(), true);
    }
    return ids;
}

// "1", "true" in any case, or any text that reads as a nonzero integer is true. For example " 2 "
// gives true, while "yes", "0", empty and null give false.
bool flag(const QVariant& v)
{
    const QString t = v.toString().trimmed();
    return t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || (t.toInt() != 0);
}

} // namespace

NotificationQueue::NotificationQueue(
    RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_globals(globals)
    , m_options(options)
    , m_translator(translator)
    , m_mail(std::make_unique<MailSender>(store, globals, options, translator))
    , m_sms(std::make_unique<SmsSender>(store, globals, options, translator))
{
    // The interval is set but the timer is not started here.
    TMNotificare.setInterval(IdleIntervalMs);
    connect(&TMNotificare, &QTimer::timeout, this, &NotificationQueue::TMNotificareTimer);
}

NotificationQueue::~NotificationQueue() = default;

// ---------------------------------------------------------------- the table

const QStringList& NotificationQueue::columns()
{
    // The order matches the INSERT in adauganotificare. Fourteen bound values fill C0 to P10, and
    // the literal zeros fill C4 to C7.
    static const QStringList names = {
        QStringLiteral("C0"),
        QStringLiteral("C1"),
        QStringLiteral("C2"),
        QStringLiteral("C3"),
        QStringLiteral("P1"),
        QStringLiteral("P2"),
        QStringLiteral("P3"),
        QStringLiteral("P4"),
        QStringLiteral("P5"),
        QStringLiteral("P6"),
        QStringLiteral("P7"),
        QStringLiteral("P8"),
        QStringLiteral("P9"),
        QStringLiteral("P10"),
        QStringLiteral("C4"),
        QStringLiteral("C5"),
        QStringLiteral("C6"),
        QStringLiteral("C7"),
    };
    return names;
}

// IF NOT EXISTS lets every start-up run this while keeping an existing table and its rows.
QString NotificationQueue::createStatement()
{
    // C3 holds "yyyy-MM-dd hh:mm:ss"; C5, C6 and C7 hold 0 or 1.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table()
        + QStringLiteral(" (C0 VARCHAR(25), C1 VARCHAR(200), C2 VARCHAR(200), C3 TEXT, "
                         "P1 VARCHAR(25), P2 VARCHAR(25), P3 VARCHAR(25), P4 VARCHAR(40), P5 VARCHAR(25), "
                         "P6 VARCHAR(25), P7 VARCHAR(25), P8 VARCHAR(25), P9 VARCHAR(25), P10 VARCHAR(10), "
                         "C4 INTEGER, C5 INTEGER, C6 INTEGER, C7 INTEGER)");
}

void NotificationQueue::createTable(QSqlDatabase& db)
{
    const QString op = EventTexts::text("ID0651").arg(QStringLiteral("Notification"));
    DbWrite::run(db, op, [&]() { DbWrite::exec(db, createStatement(), op); });
}

// false means the named main connection is returned as it is, without being opened here.
QSqlDatabase NotificationQueue::database() const { return QSqlDatabase::database(m_store.mainConnection(), false); }

// A row deleted meanwhile gives nullopt. A C3 that does not parse gives an invalid QDateTime,
// which the waiting pass never treats as due.
std::optional<NotificationRow> NotificationQueue::readRow(qint64 rowId) const
{
    const QString op = EventTexts::text("ID0652").arg(QStringLiteral("Notification"));
    QSqlQuery q(database());
    q.setForwardOnly(true);
    DbWrite::prepare(q, QStringLiteral("SELECT rowid, * FROM ") + table() + QStringLiteral(" WHERE rowid=?"), op);
    q.addBindValue(rowId);
    DbWrite::exec(q, op);
    if (!q.next()) {
        return std::nullopt;
    }
    const QSqlRecord r = q.record();
    NotificationRow row;
    row.rowId = r.value(QStringLiteral("rowid")).toLongLong();
    row.C0 = r.value(QStringLiteral("C0")).toString();
    row.C1 = r.value(QStringLiteral("C1")).toString();
    row.C2 = r.value(QStringLiteral("C2")).toString();
    row.C3 = TextToDateTimeOr(r.value(QStringLiteral("C3")).toString(), QDateTime());
    // P is indexed 1 to 10 so each index matches its column name.
    for (int i = 1; i <= 10; ++i) {
        row.P[static_cast<size_t>(i)] = r.value(QStringLiteral("P") + QString::number(i)).toString();
    }
    // C4 is the attempt count; null reads as 0.
    row.C4 = r.value(QStringLiteral("C4")).toInt();
    row.C5 = flag(r.value(QStringLiteral("C5")));
    row.C6 = flag(r.value(QStringLiteral("C6")));
    row.C7 = flag(r.value(QStringLiteral("C7")));
    return row;
}

// ---------------------------------------------------------------- queueing

QString NotificationQueue::BracketClip(const QString& s)
{
    if (!s.startsWith(QLatin1Char('<'))) {
        return s;
    }
    QString r = QLatin1Char('[') + s.mid(1);
    const qsizetype gt = r.indexOf(QLatin1Char('>'));
    // Only a '>' that is the last character becomes ']'. "<012>" gives "[012]", "<012" gives
    // "[012", and "<a>b" gives "[a>b".
    if (gt >= 0 && gt == r.size() - 1) {
        r[gt] = QLatin1Char(']');
    }
    r = r.trimmed();
    return r.isEmpty() ? s : r;
}

void NotificationQueue::adauganotificare(const QString& pm1, const QString& pm2, const QString& p1, const QString& p2,
    const QString& p3, const QString& p4, const QString& p5, const QString& p6, const QString& p7, const QString& p8,
    const QString& p9, const QString& p10)
{
    try {
        // "201 (305)": the call belongs to mailbox 201; the audio lies in 305.
        QString number = pm2;
        // "201 (305)" is cut to "201"; a number without " (" is used whole.
        const qsizetype paren = number.indexOf(QLatin1String(" ("));
        if (paren >= 0) {
            number.truncate(paren);
        }
        const std::optional<Mailbox> mailbox = m_store.mailbox(number);
        // Without a mailbox, or with neither of its targets C6 and C7, nothing is queued.
        if (!mailbox || (mailbox->C6.isEmpty() && mailbox->C7.isEmpty())) {
            return;
        }
        const QStringList details = { p1, p2, p3, BracketClip(p4), p5, p6, p7, p8, p9, p10 };
        QSqlDatabase db = database();
        const QString op = EventTexts::text("ID0786").arg(pm1);
        bool rearmed = false;
        DbWrite::run(db, op, [&]() {
            QSqlQuery find(db);
            find.setForwardOnly(true);
            DbWrite::prepare(find,
                QStringLiteral("SELECT rowid FROM ") + table() + QStringLiteral(" WHERE C0=? ORDER BY rowid LIMIT 1"),
                op);
            find.addBindValue(pm1);
            DbWrite::exec(find, op);
            if (find.next()) {
                const qint64 rowId = find.value(0).toLongLong();
                // The read is finished before the update on the same connection.
                find.finish();
                QSqlQuery q(db);
                // A re-arm replaces the details, resets the attempts and sets C7 so pass 0 picks
                // the row up. C1, C2, C3, C5 and C6 are left as they are.
                DbWrite::prepare(q,
                    QStringLiteral("UPDATE ") + table()
                        + QStringLiteral(" SET P1=?, P2=?, P3=?, P4=?, P5=?, P6=?, P7=?, P8=?, P9=?, "
                                         "P10=?, C4=0, C7=1 WHERE rowid=?"),
                    op);
                for (const QString& d : details) {
                    q.addBindValue(d);
                }
                q.addBindValue(rowId);
                DbWrite::exec(q, op);
                rearmed = true;
                return;
            }
            find.finish();
            QSqlQuery q(db);
            DbWrite::prepare(q,
                QStringLiteral("INSERT INTO ") + table() + QStringLiteral(" (") + columns().join(QStringLiteral(", "))
                    + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0)"),
                op);
            q.addBindValue(pm1);
            // The mailbox's two targets become the row's C1 and C2.
            q.addBindValue(mailbox->C6);
            q.addBindValue(mailbox->C7);
            // C3 is the queueing time, from which the delay and the expiry are measured.
            q.addBindValue(NotificationTimes::stampText(Clock::instance().now()));
            for (const QString& d : details) {
                q.addBindValue(d);
            }
            DbWrite::exec(q, op);
        });
        // When this runs during a tick the timer is stopped, and setInterval at the tick's end
        // replaces this 1 s with 5 s or 30 s.
        if (rearmed) {
            TMNotificare.setInterval(RearmIntervalMs);
        }
    } catch (...) {
        // The record goes without notification; a database failure is on the event log.
    }
}

// ---------------------------------------------------------------- the tick

QDateTime NotificationQueue::DelayNotificare() const { return NotificationTimes::DelayNotificare(m_globals); }

QDateTime NotificationQueue::DurataNotificare() const { return NotificationTimes::DurataNotificare(m_globals); }

int NotificationQueue::numberOfRetrys() const
{
    // A stored 0 or less would purge every waiting row unsent at the first tick.
    return std::clamp(m_globals.NumberOfRetrys, 1, 10);
}

// The timer stops so no second tick overlaps this one. Pass 0 (re-armed rows) always runs first.
void NotificationQueue::TMNotificareTimer()
{
    if (m_state != State::Idle) {
        return;
    }
    TMNotificare.stop();
    m_pass = 0;
    m_state = State::LoadPass;
    drive();
}

// Runs the tick's steps until it must wait for a send. A send that reports while
// the steps run (it had nothing to wait for) only marks that the loop goes on.
void NotificationQueue::stop()
{
    // m_closing is checked at LoadPass, NextRow, Mail and Sms, so the tick winds down at the next
    // step.
    m_closing = true;
    TMNotificare.stop();
}

void NotificationQueue::drive()
{
    // A send that reports synchronously calls drive from inside advance. It only sets m_again, and
    // the loop below calls advance again once the current call returns.
    if (m_driving) {
        m_again = true;
        return;
    }
    // Another program's lock on the main database fails a step soon instead of
    // holding the event loop; the step is tried again at the next tick.
    const Database::ConnectionMode shortWaits(m_store.mainConnection(), Database::ShortBusyTimeoutMs);
    m_driving = true;
    do {
        m_again = false;
        advance();
    } while (m_again);
    m_driving = false;
}

void NotificationQueue::advance()
{
    // The loop stops when a send is pending or the tick is over. The send's callback calls drive
    // to continue.
    while (!m_waiting && m_state != State::Idle) {
        // The step is kept before the switch so abandon knows which step failed even after m_state
        // changed.
        const State step = m_state;
        try {
            switch (step) {
            case State::LoadPass: {
                if (m_closing) {
                    m_state = State::Idle;
                    break;
                }
                // Pass 0 selects C7=1 and pass 1 selects C7=0, with null counting as 0. Rows with
                // the fewest attempts come first.
                m_rows = readIds(database(),
                    QStringLiteral("SELECT rowid FROM ") + table()
                        + QStringLiteral(" WHERE COALESCE(C7, 0)=? ORDER BY C4 ASC, rowid ASC"),
                    { m_pass == 0 ? 1 : 0 }, EventTexts::text("ID0652").arg(QStringLiteral("Notification")));
                m_index = 0;
                m_state = State::NextRow;
                break;
            }
            case State::NextRow: {
                if (m_closing) {
                    m_state = State::Idle;
                    break;
                }
                if (m_index >= m_rows.size()) {
                    m_state = State::Purge;
                    break;
                }
                const std::optional<NotificationRow> row = readRow(m_rows.at(m_index));
                // The waiting pass sends a row once it is due; rows not yet due are left alone.
                if (!row || (m_pass == 1 && !(row->C3.isValid() && row->C3 <= DelayNotificare()))) {
                    ++m_index;
                    break;
                }
                QSqlDatabase db = database();
                const QString op = EventTexts::text("ID0787");
                // The attempt is counted before the send, so a send that never succeeds still uses
                // up one attempt. The row is updated only while it keeps the same C0.
                DbWrite::run(db, op, [&]() {
                    QSqlQuery q(db);
                    DbWrite::prepare(q,
                        QStringLiteral("UPDATE ") + table()
                            + QStringLiteral(" SET C4=COALESCE(C4, 0)+1 WHERE rowid=? AND C0=?"),
                        op);
                    q.addBindValue(row->rowId);
                    q.addBindValue(row->C0);
                    DbWrite::exec(q, op);
                });
                m_row = *row;
                // A side already marked done is not sent again.
                m_mailDone = row->C5;
                m_smsDone = row->C6;
                m_state = State::Mail;
                break;
            }
            case State::Mail:
                // The next state is set before sending, so when the callback resumes drive the row
                // goes on with SMS.
                m_state = State::Sms;
                if (!m_mailDone && !m_closing) {
                    sendMail();
                }
                break;
            case State::Sms:
                // finishRow advances m_index, so NextRow then takes the following row.
                m_state = m_closing ? State::Idle : State::NextRow;
                if (!m_smsDone && !m_closing) {
                    sendSms(); // its report finishes the row
                } else {
                    finishRow(); // while closing: keep what was done, the rest goes at the next start
                }
                break;
            case State::Purge:
                purge();
                // After pass 0, endPass loads pass 1; after pass 1, it moves to Interval.
                endPass();
                break;
            case State::Interval:
                setInterval();
                break;
            case State::Idle:
                break;
            }
        } catch (const DbError& e) {
            if (!e.reported()) {
                DbWrite::report(e.operation(), e.message());
            }
            abandon(step);
        } catch (...) {
            abandon(step);
        }
    }
}

// Each step of the tick has its own guard: an error abandons that step (the pass,
// or the interval) only, and the timer runs again in every case.
void NotificationQueue::abandon(State step)
{
    // In pass 0 a failure skips that pass's remaining rows and its purge, and goes on to pass 1.
    // In pass 1 it goes on to Interval.
    m_waiting = false;
    if (step == State::Interval) {
        // A failed Interval step restarts the timer with whatever interval it already had.
        TMNotificare.start();
        m_state = State::Idle;
        emit tickFinished();
    } else {
        endPass();
    }
}

void NotificationQueue::sendMail()
{
    // m_waiting is set before the call, so a report that arrives during TrimiteMail clears it and
    // is not overwritten.
    m_waiting = true;
    m_mail->TrimiteMail(m_row, [this](bool done) {
        // false leaves C5 unset; the attempt already counted stays.
        m_mailDone = done;
        m_waiting = false;
        drive();
    });
}

void NotificationQueue::sendSms()
{
    m_waiting = true;
    m_sms->TrimiteSMS(m_row, [this](bool done) {
        m_smsDone = done;
        m_waiting = false;
        try {
            // The callback runs outside advance's try, so it sets its own short waits and catches
            // finishRow's errors itself.
            const Database::ConnectionMode shortWaits(m_store.mainConnection(), Database::ShortBusyTimeoutMs);
            finishRow();
        } catch (...) {
            // Abandoning NextRow ends the current pass; the drive call below carries on with the
            // next pass or Interval.
            abandon(State::NextRow); // the failed update is on the event log
        }
        drive();
    });
}

// Writes back only what the sends changed, by key: the intake may have re-armed
// the row meanwhile, and its new details and reset count must stay.
void NotificationQueue::finishRow()
{
    const NotificationRow row = m_row;
    // The index advances even when nothing is written.
    ++m_index;
    // Only a side that became done during this send is written. If C5 was already 1, a successful
    // mail sets nothing.
    const bool setMail = m_mailDone && !row.C5;
    const bool setSms = m_smsDone && !row.C6;
    if (!setMail && !setSms) {
        return;
    }
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0788").arg(row.C0);
    DbWrite::run(db, op, [&]() {
        QStringList sets;
        if (setMail) {
            sets << QStringLiteral("C5=1");
        }
        if (setSms) {
            sets << QStringLiteral("C6=1");
        }
        QSqlQuery q(db);
        DbWrite::prepare(q,
            QStringLiteral("UPDATE ") + table() + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "))
                + QStringLiteral(" WHERE rowid=? AND C0=?"),
            op);
        q.addBindValue(row.rowId);
        q.addBindValue(row.C0);
        DbWrite::exec(q, op);
    });
}

// Deletes the pass's rows that are done on both sides, used up their attempts or
// expired, as they stand now.
void NotificationQueue::purge()
{
    // Each row of the pass is read again at purge time; rows already deleted are skipped. With 3
    // retries, a row with C4=3 is deleted even if nothing was sent.
    const int retries = numberOfRetrys();
    QList<qint64> doomed;
    // Only rows listed when the pass was loaded are considered; rows queued during the pass wait
    // for a later pass.
    for (qint64 id : std::as_const(m_rows)) {
        const std::optional<NotificationRow> row = readRow(id);
        if (!row) {
            continue;
        }
        if (row->C4 >= retries || (row->C5 && row->C6) || NotificationTimes::isExpired(*row, m_globals)) {
            doomed << id;
        }
    }
    if (doomed.isEmpty()) {
        return;
    }
    QSqlDatabase db = database();
    const QString op = EventTexts::text("ID0765").arg(QStringLiteral("Notification"));
    DbWrite::run(db, op, [&]() {
        QSqlQuery q(db);
        DbWrite::prepare(q, QStringLiteral("DELETE FROM ") + table() + QStringLiteral(" WHERE rowid=?"), op);
        // One prepared statement is executed once per id.
        for (qint64 id : std::as_const(doomed)) {
            q.addBindValue(id);
            DbWrite::exec(q, op);
        }
    });
}

void NotificationQueue::endPass()
{
    m_rows.clear();
    m_index = 0;
    if (m_pass == 0) {
        m_pass = 1;
        m_state = State::LoadPass;
    } else {
        m_state = State::Interval;
    }
}

void NotificationQueue::setInterval()
{
    const QList<qint64> count = readIds(database(), QStringLiteral("SELECT COUNT(*) FROM ") + table(), {},
        EventTexts::text("ID0652").arg(QStringLiteral("Notification")));
    // Any row counts, including rows not yet due, so the timer runs every 5 s until the table is
    // empty.
    const bool rows = !count.isEmpty() && count.first() > 0;
    TMNotificare.setInterval(rows ? BusyIntervalMs : IdleIntervalMs);
    TMNotificare.start();
    m_state = State::Idle;
    emit tickFinished();
}
