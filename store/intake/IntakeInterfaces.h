#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Seams between the intake steps, so each can be built and tested on its own:
// message intake hands accepted audio to the recording store, the intake timer
// hands call-accounting lines to the call log, and both stores queue the owner's
// notification.

// Stores one accepted voice message or recording and keeps the mailbox counters.
class RecordingSink
{
public:
    virtual ~RecordingSink() = default;
    // p1 date "yyyy-MM-dd", p2 time "hh:mm:ss", p3 mailbox, p4 duration "hh:mm:ss",
    // p5 "Voice" or "Data", p6 extension with its dot, p7 path of the audio file,
    // p8 caller number, p9 trunk, p10 direction. `key` names the received item,
    // the same on every try of it (empty: none): a try that follows an earlier
    // one of the same key completes that one instead of storing the item again.
    // Returns true when everything is stored; false leaves the item for a later try.
    virtual bool SalvareInregistrare(const QString& p1, const QString& p2, const QString& p3, const QString& p4,
        const QString& p5, const QString& p6, const QString& p7, const QString& p8, const QString& p9,
        const QString& p10, const QString& key = QString())
        = 0;
    // The item of `key` is settled and its input files are gone: what the store
    // kept about its tries may go.
    virtual void intakeFinished(const QString& key) { Q_UNUSED(key); }
    // The keys of the items whose store began and that were not heard finished;
    // nullopt when they cannot be read now.
    virtual std::optional<QStringList> unfinishedItems() { return QStringList(); }
    // Completes the item of `key`, whose input files are gone, from what the store
    // kept of it: once its audio is stored, the rest is written as a try would
    // have written it; then the item is forgotten. False when that failed (the
    // item stays for a later call).
    virtual bool finishWithoutInput(const QString& key)
    {
        Q_UNUSED(key);
        return true;
    }
    // Counts one message of `sizeMb` megabytes for the mailbox (also one too short to store).
    virtual void adaugalamailbox(const QString& mailbox, double sizeMb) = 0;
};

// Takes one call-accounting line into the call log.
class CallRecordSink
{
public:
    virtual ~CallRecordSink() = default;
    // Returns false when a write to the call log failed, so the line is to be
    // tried again; true when the line is logged or holds nothing to log.
    virtual bool adaugaapel(const QString& line) = 0;
    // Takes `lines` into the call log as adaugaapel would take them one after
    // another, with fewer writes: `settle` runs inside the last write, with the
    // positions (in `lines`) of the lines it takes in, so what it writes there
    // stands or falls with them. Returns, for each line, what adaugaapel would
    // have: false for a line that is to be tried again. When `settle` throws,
    // its write is undone and none of those lines counts as logged.
    virtual QList<bool> logCalls(const QStringList& lines, const std::function<void(const QList<int>&)>& settle)
    {
        QList<bool> logged;
        QList<int> positions;
        for (const QString& line : lines) {
            logged << adaugaapel(line);
            if (logged.last()) {
                positions << int(logged.size() - 1);
            }
        }
        try {
            settle(positions);
        } catch (...) {
            // Said by `settle`; the lines are tried again.
            logged.fill(false);
        }
        return logged;
    }
    // True when the call log holds the rows adaugaapel writes for `line`
    // (false when it cannot tell); what an interrupted try left unwritten of
    // them is completed. Throws when that completion fails.
    virtual bool finishLogged(const QString& /*line*/) { return false; }
    // While held, the call log tells its watchers of changes once, at the
    // release, instead of once per item (the intake holds them for a round).
    virtual void holdChanges(bool /*hold*/) { }
};

// Queues (or re-arms) the notification of one call record.
class NotificationSink
{
public:
    virtual ~NotificationSink() = default;
    // recordId: the row's CNP; mailbox: its C3; then the row's C1, C2, C3, C4, C5,
    // C6, C7, C9, C10, C12 as texts.
    virtual void adauganotificare(const QString& recordId, const QString& mailbox, const QString& c1, const QString& c2,
        const QString& c3, const QString& c4, const QString& c5, const QString& c6, const QString& c7,
        const QString& c9, const QString& c10, const QString& c12)
        = 0;
};
