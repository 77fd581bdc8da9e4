#pragma once

#include "CallRecordJournal.h"
#include "CallRecordSpill.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>

// The server's work lists, consumed from the front by the intake timer and the
// deletion timer. PendingMessages is filled from the SMTP server's connection
// threads, so it is only touched under `mutex`; the other lists live on the GUI
// thread. Producers of intake work call `nudgeIntake` after appending, which
// speeds the intake timer up when it idles.
//
// Call-accounting lines are journalled in the main database before they are
// queued (queueCallRecords) and leave the journal once the call log has them
// (callRecordDone), so a stop never loses one; restoreCallRecords puts the
// journalled lines back at the start. The intake marks a line taken
// (callRecordTaken) before it writes the line's rows; a line that was taken
// when the last run ended is in TakenCallRecords too, so the intake can check
// whether its rows were stored before it writes them again.
//
// A line whose journal write fails (a lock held by another process, a full
// disk) stays in memory, in UnjournalledCallRecords, out of the intake's reach:
// the intake only ever takes a journalled line. retryJournal() writes it again
// after a pause that grows with every failed try; once written it is queued,
// still ahead of every later line.
//
// The link's lines and the telephony lines' records take another way
// (keepCallRecords): what the journal cannot take is appended to the file
// `callSpill` in one synced write before the link reads on, so a kill during
// a lock loses nothing the link has read or a telephony line has ended.
// They wait in UnjournalledCallRecords too, and the file's parts (with their
// ids) lead that list; the next journal write takes them in, each part once,
// and removes the file. The link stops reading only when the file cannot be
// written either.
//
// The close sequence calls journalBeforeClose(), which tries for a bounded
// time and then keeps what is in memory only in the file; the next start
// (takeKeptCallRecords) journals the file's lines ahead of everything else
// and then removes the file. Until then they wait in UnjournalledCallRecords,
// and a further stop writes them to the file again under the ids of their
// parts, so a part is never taken twice.
//
// The file is only ever added to by an append that is cut back when it fails,
// or replaced whole under a temporary name of its own: the temporary files a
// kill left are taken in at the start and stay until the file holding all they
// held is in place, so no line has its only copy destroyed first. Only what is
// in the file or in such a temporary file counts as kept.
struct WorkQueues
{
    static constexpr qint64 FirstJournalRetryMs = 100;
    static constexpr qint64 MaxJournalRetryMs = 5000;

    QMutex mutex; // guards PendingMessages
    QStringList PendingMessages; // received mail file names
    QStringList PendingCallRecords; // journalled call-accounting lines (GUI thread)
    QStringList UnjournalledCallRecords; // lines whose journal write failed, oldest first (GUI thread)
    QStringList TakenCallRecords; // restored lines the last run had taken (GUI thread)
    QStringList MailboxesToClear; // mailbox numbers (GUI thread)

    // Set by the intake timer's owner; safe to call from any thread.
    std::function<void()> nudgeIntake;
    // The durable copy of PendingCallRecords; null keeps the lines in memory only.
    CallRecordJournal* callJournal = nullptr;
    // Where the close keeps the lines it could not journal; null: nowhere.
    CallRecordSpill* callSpill = nullptr;

    // Journals `lines` in one write (behind any line still waiting for its
    // journal write), then queues them. When the write fails the lines wait in
    // memory for retryJournal(); false then (the failure is on the event log).
    bool queueCallRecords(const QStringList& lines);
    // As queueCallRecords, but all or nothing: when the journal write fails,
    // nothing is kept and the caller still holds the lines (false).
    bool journalCallRecords(const QStringList& lines);
    // The link's lines of one read: journalled, or, when the journal cannot be
    // written, appended to `callSpill` (on the disk when it returns) to wait
    // for the journal there. While lines wait in the file, the journal is tried
    // only when its next try is due and new lines join them in the file. False
    // when neither could take them: nothing is kept, the caller still holds
    // them and `error` says why the file could not. Without `journalWhenDue`,
    // lines join those waiting in the file without a journal try, due or not:
    // a stop's reads, which the close sequence journals once the link is
    // closed, never wait for the lock while the exchange's records pile up.
    bool takeCallRecords(const QStringList& lines, QString* error = nullptr, bool journalWhenDue = true);
    // Keeps `lines` in memory behind those waiting for their journal write.
    void holdCallRecords(const QStringList& lines);
    // A producer's lines that it cannot hold on to: takeCallRecords, else held
    // in memory for the close sequence to keep. True when they are on the disk.
    bool keepCallRecords(const QStringList& lines)
    {
        if (lines.isEmpty() || takeCallRecords(lines)) {
            return true;
        }
        holdCallRecords(lines);
        return false;
    }
    // Writes the lines waiting in memory when their next try is due (or at
    // once with `now`). True when none waits any more.
    bool retryJournal(bool now = false);
    // When the next journal try is due (Clock tickMs); meaningful while lines wait.
    qint64 journalRetryDueMs() const { return m_journalDueMs; }
    int journalFailedTries() const { return m_journalTries; }
    // The close sequence: tries to write the waiting lines for up to `budgetMs`,
    // then keeps them in `callSpill`; each line that cannot be kept there either
    // is named on the event log. True when none is left only in memory.
    bool journalBeforeClose(int budgetMs);
    // The start-up, once the journal is restored: the lines kept at the last
    // stop go ahead of everything else, journalled at once when the journal
    // can be written (the file then goes), else waiting in memory as lines
    // whose journal write failed (the file stays until they are journalled).
    void takeKeptCallRecords();
    // Lines of the kept file waiting for their journal write.
    qsizetype keptCallRecords() const;

    // The intake is about to take `line` (as it was queued) into the call log;
    // `head` when it is the first line of PendingCallRecords, just taken off.
    // True when the last run had taken it already (the mark is used up).
    // `marked` tells whether the journal holds the mark now.
    bool callRecordTaken(const QString& line, bool* marked = nullptr, bool head = false)
    {
        bool ok = true;
        if (head && m_markedAhead > 0) {
            --m_markedAhead; // marked with those ahead of it
        } else {
            ok = !callJournal || callJournal->markTaken(line);
        }
        if (marked) {
            *marked = ok;
        }
        return TakenCallRecords.removeOne(line);
    }
    // Marks the first `count` lines of PendingCallRecords taken in one durable
    // write, so that taking each costs no write of its own. While lines marked
    // ahead are left, it marks nothing: topping the run up by the line just
    // taken would cost a durable write per line again. False when the write
    // failed (each line is then marked as it is taken).
    bool markCallRecordsAhead(int count)
    {
        count = int(std::min<qsizetype>(count, PendingCallRecords.size()));
        if (!callJournal || m_markedAhead > 0 || count <= 0) {
            return true;
        }
        if (!callJournal->markTaken(PendingCallRecords.mid(0, count))) {
            return false;
        }
        m_markedAhead = count;
        return true;
    }
    // The intake has taken `line` (as it was queued) into the call log.
    void callRecordDone(const QString& line)
    {
        if (callJournal) {
            callJournal->remove(line);
        }
    }
    // The intake has taken `lines` (as they were queued) into the call log: they
    // leave the journal in one write, a part of a transaction open on the main
    // connection. False when that write failed (the lines are all still there).
    bool callRecordsDone(const QStringList& lines) { return !callJournal || callJournal->remove(lines); }
    // Leading lines of PendingCallRecords marked taken already.
    int markedAhead() const { return m_markedAhead; }
    // Replaces PendingCallRecords with the journalled lines, then takes the
    // kept ones (the start-up).
    void restoreCallRecords()
    {
        PendingCallRecords = callJournal ? callJournal->load() : QStringList();
        TakenCallRecords = callJournal ? callJournal->load(true) : QStringList();
        m_markedAhead = 0;
        takeKeptCallRecords();
    }

    // Queues a received mail; `nudge` false leaves the nudge to the caller.
    void appendPendingMessage(const QString& fileName, bool nudge = true)
    {
        {
            QMutexLocker lock(&mutex);
            PendingMessages.append(fileName);
        }
        if (nudge && nudgeIntake) {
            nudgeIntake();
        }
    }
    // Takes the first pending message, or returns an empty text.
    QString takePendingMessage()
    {
        QMutexLocker lock(&mutex);
        return PendingMessages.isEmpty() ? QString() : PendingMessages.takeFirst();
    }
    void addMailboxToClear(const QString& mailbox)
    {
        if (!MailboxesToClear.contains(mailbox)) {
            MailboxesToClear.append(mailbox);
        }
    }

private:
    // Counts a failed journal write and sets the next try.
    void journalFailed();
    // Journals the waiting lines and `lines` in one write and queues them.
    bool writeJournal(const QStringList& lines);
    // The kept file's parts are journalled: the file goes (or keeps only its unfinished line).
    void settleKeptFile();
    // Writes the waiting lines to the kept file; names those it cannot keep.
    bool keepForNextStart();
    // Appends the waiting lines that are in memory only, and `lines`, to the
    // kept file as one part; `lines` then wait behind them. False (and `error`)
    // when the file could not take them.
    bool keepInFile(const QStringList& lines, QString* error);
    // The start-up found temporary files of replaces cut short: merged into
    // `contents`, which then replace the file; they are removed once the file
    // holding all they held is in place (else once their lines are journalled).
    void takeTemporaryFiles(CallRecordSpill::Contents& contents);
    // What is kept, as the file's contents (the parts with their ids), and
    // `fresh` as a new part.
    CallRecordSpill::Contents keptContents(const QStringList& fresh) const;
    // Writes the file anew with what is kept and `part` (when it has lines).
    // False (and `error`) when it could not be written.
    bool rewriteKeptFile(const CallRecordSpill::Part& part, QString* error);
    // The temporary files taken in at the start hold nothing left to keep.
    void removeLeftovers();

    // Parts of the kept file whose lines lead UnjournalledCallRecords, and the
    // file's unfinished line.
    QList<CallRecordJournal::FilePart> m_keptParts;
    QByteArray m_keptUnfinished;
    // Ids of parts whose append failed and could not be cut back: the file
    // may hold their first lines, which are never to be taken.
    QList<CallRecordJournal::FilePart> m_strayParts;
    // Temporary files taken in at the start whose lines the file lacks.
    QStringList m_leftovers;
    bool m_keptFileBlocked = false; // the file there cannot be read nor set aside

    int m_markedAhead = 0; // leading lines of PendingCallRecords marked taken already
    int m_journalTries = 0;
    qint64 m_journalDueMs = 0;
};
