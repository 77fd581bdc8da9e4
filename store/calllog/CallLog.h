#pragma once

#include "CallRecord.h"
#include "CallRecordTable.h"
#include "IntakeInterfaces.h"
#include "IntakeProgress.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DayDatabase;
class RecordStore;
class Translator;
class RuntimeOptions;
struct RuntimeGlobals;
struct WorkQueues;

// The call log and its ties to recordings.
//
// adaugaapel turns one call-accounting line into the call log of the call's day
// (table `Records` and the day table "Rec_" + yyyyMMdd): it ties the call to the
// mailbox's untied recordings that fit it, else lets it share the recording of an
// earlier leg of a transferred call, else writes a plain call row. Which rows
// the call ties to is decided by CallMatching; the writes of one record go to
// each database in one transaction, so a failure leaves the day table as it was
// and the line is taken in again whole.
// SalvareInregistrare does the reverse for an accepted recording or voice
// message: cautaapel reads the mailbox's calls of the day and CallMatching picks
// the one the recording belongs to (and its further legs); the recording is
// written into that call's row or gets a row of its own; its audio goes into the
// mailbox's day audio database and the mailbox counters move (adaugalamailbox).
// Every row written to a day table is handed to the notification sink once it is
// stored.
//
// Matching works on time-of-day values in whole seconds of the call's or the
// recording's own day; a bound that goes into a query is clamped into that day
// (00:00:00 / 23:59:59), so nothing is ever matched across midnight. Candidate
// rows are taken in stored order (rowid), call rows newest start first.
//
// Settings are read at the moment of use: matching globals from RuntimeGlobals,
// the logged call types from RuntimeOptions, the call-type words and event texts
// from the Translator's message table. No operation throws; database failures are
// on the event log (DbWrite). GUI thread only.
class CallLog : public QObject, public RecordingSink, public CallRecordSink
{
    Q_OBJECT
public:
    CallLog(RecordStore& store, RuntimeGlobals& globals, const RuntimeOptions& options, const Translator& translator,
        WorkQueues& queues, NotificationSink* notifications = nullptr, QObject* parent = nullptr);

    // The queue that takes the notification of every stored day row; may be null.
    void setNotificationSink(NotificationSink* sink) { m_notifications = sink; }
    NotificationSink* notificationSink() const { return m_notifications; }

    // Stores one recording or voice message (see RecordingSink): its audio, its
    // day call-log row, then its `Records` row and the mailbox counters in one
    // transaction. Returns true when all of it is stored; false means the caller
    // must keep the source file and try again later, which then completes what
    // this try left undone (with a non-empty `key`). Clears the found-call
    // results at its end (FoundLegs stays until the next search).
    bool SalvareInregistrare(const QString& p1, const QString& p2, const QString& p3, const QString& p4,
        const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9,
        const QString& p10, const QString& key = QString()) override;
    void intakeFinished(const QString& key) override;
    std::optional<QStringList> unfinishedItems() override;
    bool finishWithoutInput(const QString& key) override;

    // The points of storing a recording, in order; storeStepDone (a test seam:
    // a test makes the program end there) is called after each.
    enum class StoreStep { Decided = 1, Audio, DayLog, Records };
    std::function<void(StoreStep)> storeStepDone;

    // Counts one message of `sizeMb` MB for mailbox `mailbox` (C4 + 1, C5 + size,
    // both back to 0 at 1000 messages) and queues a full mailbox once in
    // MailboxesToClear. A mailbox without a row is not counted.
    void adaugalamailbox(const QString& mailbox, double sizeMb) override;

    // Takes one call-accounting line into the call log (see class comment).
    bool adaugaapel(const QString& line) override;
    // Takes `lines` into the call log as adaugaapel would one after another, in
    // one durable commit per day and one transaction of the main database:
    // each call is written into its day table in a savepoint of its own, so one
    // that fails is undone alone (false, to be tried again); a failure that ends
    // the day's whole transaction undoes the day's calls together. Once the days
    // are on the disk, the calls' own rows go to `Records` in one transaction
    // with what `settle` writes; when that fails, none of the lines is logged,
    // and finishLogged completes those whose day rows are there on their next try.
    QList<bool> logCalls(const QStringList& lines, const std::function<void(const QList<int>&)>& settle) override;
    // The points of taking a batch of lines, in order; callStepDone (a test seam:
    // a test makes the program end there) is called after each: a day's commit,
    // then the commit of the `Records` rows with the settled lines.
    enum class CallStep { DayLog = 1, Records };
    std::function<void(CallStep)> callStepDone;
    // True when the call's day table holds a row adaugaapel writes for `line`
    // (the call's date, start, mailbox, number, trunk, talk time and type);
    // false for a line that is not logged, or when the day cannot be read. A new
    // row of the call (plain or inherited) that `Records` lacks, as a stop came
    // between the two writes, is written to `Records` then; when that write
    // fails, it throws (the line is to be tried again, not taken in twice).
    bool finishLogged(const QString& line) override;
    // While held, recordsChanged is emitted once at the release (when anything
    // changed) instead of after every write.
    void holdChanges(bool hold) override;

    // The record id (CNP) of the call row of day p1 and mailbox p3 that a recording
    // starting at p2 and lasting p4 belongs to, or empty. Sets the found-call
    // results below; reads only.
    QString cautaapel(const QString& p1, const QString& p2, const QString& p3, const QString& p4);

    // The mailbox whose extension list (Mailbox.C1n) holds `sx` as one of its
    // items (see extensionListed), the first in stored order; `sx` itself when
    // none does; empty for an empty `sx` or when the lookup fails.
    QString CautaMailbox(const QString& sx) const;
    // Whether `extension` is a whole item of `list`: the items are the runs of
    // letters and digits, separated by anything else (", ", ";", blanks), and
    // compared exactly. "305" lists 305 but not 3, 30, 05 or 5.
    static bool extensionListed(const QString& list, const QString& extension);

    // ---- Results of the last cautaapel ----
    // True when the returned call row already holds a recording; then the next
    // four describe that call (its C4, C5, C8 and C10).
    bool FoundCall = false;
    QString FoundNumber;
    QString FoundTrunk;
    QString FoundCallTypeText;
    int FoundCallType = 0;
    // Record ids of further legs of the returned call, each followed by "#".
    QString FoundLegs;

signals:
    // `Records` was written: the record view refreshes and moves to its last row
    // while its "Monitor" command is on.
    void recordsChanged();
    // A mailbox's counters changed: an open mailbox list refreshes.
    void mailboxesChanged();

private:
    // recordsChanged now, or at the release of a hold.
    void changed();
    bool m_holdChanges = false;
    bool m_changesHeld = false;
    struct Call;
    struct Recording;

    void clearFoundCall();
    // The call of one call-accounting line, or nullopt when it is not logged
    // (not a record, too short, a type not logged, an inactive mailbox); with
    // `report` the mailbox verdict goes to the event log.
    std::optional<Call> admitCall(const QString& line, bool report) const;
    // The first try of a recording: the call search, the path, the ids and the row.
    IntakeProgress::Entry prepareRecording(const QString& p1, const QString& p2, const QString& p3, const QString& p4,
        const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9,
        const QString& p10);
    void reached(StoreStep step);
    // Stores the item `entry` decided, the audio from `audioFile` (already stored
    // when completing an item without its files), counting `sizeMb` unless it was
    // counted or is nullopt (no audio file). True when all of it is stored.
    bool storeDecided(
        const IntakeProgress::Entry& entry, const QString& key, const QString& audioFile, std::optional<double> sizeMb);
    // True when recording id `id` is stored already: in the day's call log or in
    // the mailbox's audio of that day. Throws DbError when either cannot be read.
    bool recordingIdInUse(const QString& day, const QString& mailbox, const QString& id) const;
    // A message was counted for mailbox `m` (its row as written).
    void countedMessage(const Mailbox& m);
    void notify(const CallRecord& row);
    // What the writes of one call into its day table did.
    struct DayRows
    {
        QList<CallRecord> written; // the day rows, each notified once committed
        std::optional<CallRecord> newRow; // a row of the call's own, due in `Records`
        bool recordsWritten = false; // ties were written to `Records`
        bool trimDue = false;
    };
    // Writes `call` into the table of `day` inside the transaction the caller
    // holds open there (its search too, so what is read is what is written over):
    // the mailbox's recordings it fits (their `Records` rows first, in a write of
    // their own), else a row inherited from an earlier leg of a transferred call,
    // else a plain row. Throws when a write of the day table fails.
    void writeDayRows(const Call& call, const DayDatabase& day, DayRows& out) const;
    // The call's values in `row` (C6 ">>:>>:>>" for a further recording).
    static void fillCall(CallRecord& row, const Call& call, bool further);
    // A row of the call's own without a recording, with a new record id.
    static CallRecord plainRow(const Call& call);
    void reached(CallStep step);
    bool logCall(const Call& call);
    // True when `Records` has grown past the trim threshold.
    bool checkTrim() const;
    // Writes recording `rec` into the legs and into the call row `recordId` of
    // `table`, passing over rows that hold it already; returns the call row as
    // written, nullopt when it is not there or held the recording already.
    std::optional<CallRecord> tieRecording(
        const CallRecordTable& table, const QStringList& legs, const QString& recordId, const Recording& rec) const;

    RecordStore& m_store;
    RuntimeGlobals& m_globals;
    const RuntimeOptions& m_options;
    const Translator& m_translator;
    WorkQueues& m_queues;
    NotificationSink* m_notifications = nullptr;
    IntakeProgress m_progress;
};
