#pragma once

#include "IntakeInterfaces.h"
#include "NotificationRow.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class MailSender;
class RecordStore;
class RuntimeOptions;
class SmsSender;
class Translator;

// The notification queue: table `Notification` of the main database and its
// timer `TMNotificare`.
//
// adauganotificare queues one row per record of a mailbox that has e-mail or SMS
// targets, or re-arms the record's existing row (new details, attempts back to 0,
// sent at the next tick without waiting for the delay; the timer is set to 1 s).
//
// A tick (TMNotificareTimer) stops the timer, sends the re-armed rows, then the
// waiting rows that are due ("Notification delay" old), and after each of the two
// passes deletes the rows that are done on both sides, used up their attempts or
// expired ("Notification time" old, dropped unsent). Then the timer runs again,
// every 5 s while rows remain, else every 30 s.
//
// Sends run on worker threads; the tick goes on when each finishes, so the window
// and the other timers keep running and no event loop is nested. No row is held
// across a send: each is read fresh before its send, its attempt is counted by
// key before the send, and afterwards only the done flags are set by key, so a
// re-arm made by the intake meanwhile is kept.
//
// While another program holds the main database's write lock, a write of the
// tick waits only briefly (Database::ShortBusyTimeoutMs); the step it belongs to
// is given up (its row keeps its state) and comes again at the next tick.
//
// GUI thread only.
class NotificationQueue : public QObject, public NotificationSink
{
    Q_OBJECT
public:
    static constexpr const char* TableName = "Notification";
    static constexpr int IdleIntervalMs = 30000;
    static constexpr int BusyIntervalMs = 5000;
    static constexpr int RearmIntervalMs = 1000;

    NotificationQueue(RecordStore& store, RuntimeGlobals& globals, RuntimeOptions& options, Translator& translator,
                      QObject* parent = nullptr);
    ~NotificationQueue() override;

    // The table's definition: its columns in table order and the statement that
    // creates it when missing. createTable throws DbError (logged) on failure.
    static const QStringList& columns();
    static QString createStatement();
    static void createTable(QSqlDatabase& db);

    // NotificationSink. Swallows every error (a database failure is on the event log).
    void adauganotificare(const QString& pm1, const QString& pm2, const QString& p1, const QString& p2,
                          const QString& p3, const QString& p4, const QString& p5, const QString& p6,
                          const QString& p7, const QString& p8, const QString& p9, const QString& p10) override;

    // "<012>" gives "[012]"; a text not beginning with "<" is returned unchanged.
    static QString BracketClip(const QString& s);

    QDateTime DelayNotificare() const;
    QDateTime DurataNotificare() const;

    // One tick. Returns at once when a tick is still running; otherwise the tick
    // runs until it must wait for a send, and goes on when the send finishes.
    // tickFinished is emitted when it ends, after the timer was started again.
    void TMNotificareTimer();
    bool tickRunning() const { return m_state != State::Idle; }

    // The program closes: the timer stops and no further send starts. A send in
    // flight still reports, and what it did is written to its row.
    void stop();

    // "Number of retrys" in force: the global clamped to 1..10.
    int numberOfRetrys() const;

    MailSender& mailSender() { return *m_mail; }
    SmsSender& smsSender() { return *m_sms; }

    // Interval 30000 ms, disabled until the start-up starts it.
    QTimer TMNotificare;

signals:
    void tickFinished();

private:
    enum class State { Idle, LoadPass, NextRow, Mail, Sms, Purge, Interval };

    QSqlDatabase database() const;
    std::optional<NotificationRow> readRow(qint64 rowId) const;
    void drive();
    void advance();
    void abandon(State step);
    void sendMail();
    void sendSms();
    void finishRow();
    void purge();
    void endPass();
    void setInterval();

    RecordStore& m_store;
    RuntimeGlobals& m_globals;
    RuntimeOptions& m_options;
    Translator& m_translator;

    State m_state = State::Idle;
    int m_pass = 0;           // 0 re-armed rows, 1 waiting rows
    QList<qint64> m_rows;     // the pass's rows, by rowid
    int m_index = 0;
    NotificationRow m_row;    // a copy of the row being sent; never written back
    bool m_mailDone = false;
    bool m_smsDone = false;
    bool m_waiting = false;   // a send is in progress
    bool m_closing = false;   // stop() was called: no new send starts
    bool m_driving = false;
    bool m_again = false;

    // Declared last: destroyed first, so no send reports into a half-destroyed queue.
    std::unique_ptr<MailSender> m_mail;
    std::unique_ptr<SmsSender> m_sms;
};
