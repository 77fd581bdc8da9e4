#pragma once

#include "Retea.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class RuntimeOptions;
struct RuntimeGlobals;
struct WorkQueues;
class Translator;

// The link to the exchange's call-accounting program: a TCP client (NetClient1)
// that the link timer (Timer5) keeps connected to the options' "Ravik IP
// address":"Port Ravik" (read afresh at every reopen; port "0" or an empty
// field keeps it closed). The timer ticks first 10 s after it is started, then
// every 60 s, and 30 s after a drop or a socket error. Each tick publishes the
// status-bar text and, unless connected, closes and reopens the client.
//
// Received bytes stay in the socket until the lines they hold are on the disk
// (WorkQueues::takeCallRecords); only then are they taken from it. They are
// journalled; while the journal cannot be written (the main database locked by
// another program) they are appended to the kept file in one synced write
// instead, and the journal takes them from there later. So a line read off the
// socket outlives a kill, and the exchange, which never sends a line twice,
// loses nothing to a lock. Only when the file cannot be written either (a full
// disk) does reading stop: the socket and the exchange hold the rest, the event
// log says so, and the same bytes are read again after a pause that grows with
// every failed try (FirstJournalPauseMs doubled, at most MaxJournalPauseMs);
// the event log says when reading goes on.
//
// A stop reads as the link does while it runs: each read is on the disk before
// its bytes leave the socket and before the next read, so a kill during a stop
// costs no more than a kill at any other time; during a lock its reads join the
// kept file without waiting for the journal's lock, which the close sequence
// tries once the link is closed. It reads what waits and what the
// exchange still sends within StopReadQuietMs, for StopReadBudgetMs at most,
// and its last read is the close itself: the bytes that reached the socket up
// to the close are taken with it and kept right after. When nothing can keep
// what it reads (the link has paused, or a read of the stop finds neither the
// journal nor the file writable) it takes only what waits and closes at once,
// so the exchange keeps what it sends later. What a stop takes and cannot keep
// is held for the close sequence (WorkQueues::journalBeforeClose), which names
// each line it still cannot keep on the event log.
//
// Received bytes are cut into lines (CR LF, CR or LF). A line split across reads
// is held until its end arrives (at most MaxHeldTail bytes; beyond that the
// line is dropped and logged). Every line is checked on its own: it must carry
// "^C_SMDR", must not belong to an extension that a CTI line records while
// "Monitor CTI" is on, and must pass SMDRValid. The passing lines of one read
// go to the disk together (one write to the journal or the kept file before the
// next read) and the intake timer is nudged; every other
// non-empty line leaves one event-log line (at most RejectLogLimit in
// RejectLogWindowMs, then one count of the lines left out).
//
// GUI-free; everything runs on the thread that owns the object.
class CallAccountingLink : public QObject
{
    Q_OBJECT
public:
    struct Intervals
    {
        int firstMs = 10000; // Timer5's interval when started
        int normalMs = 60000;
        int retryMs = 30000; // after a drop or an error
    };
    static constexpr qsizetype MaxHeldTail = 64 * 1024;
    static constexpr int RejectLogLimit = 20;
    static constexpr qint64 RejectLogWindowMs = 60000;
    static constexpr int FirstJournalPauseMs = 100;
    static constexpr int MaxJournalPauseMs = 5000;
    static constexpr int StopReadQuietMs = 100;
    static constexpr int StopReadBudgetMs = 2000;
    static constexpr qint64 StopReadBytes = 256 * 1024; // one read of a stop at most
    static constexpr qint64 StopReadMaxBytes = 16 * 1024 * 1024; // the close's last read at most

    CallAccountingLink(RuntimeOptions& options, RuntimeGlobals& globals, WorkQueues& queues,
        const Translator& translator, QObject* parent = nullptr);
    ~CallAccountingLink() override;

    // Timer intervals (tests shorten them). Sets Timer5's interval to firstMs.
    void setIntervals(const Intervals& intervals);
    Intervals intervals() const { return m_intervals; }
    // Whether the SMTP intake server listens; unset means it does not.
    void setSmtpActive(std::function<bool()> isListening) { m_smtpActive = std::move(isListening); }
    // True when an extension has a CTI line bound to a TAPI line. Unset means no
    // line is monitored.
    void setCtiLineLookup(std::function<bool(const QString& extension)> lookup) { m_ctiLookup = std::move(lookup); }

    // The start-up's link step: take host and port from the options and open
    // (nothing for an empty field or port "0"). Errors are logged, never thrown.
    void openLink();
    // The start-up's timer step: Timer5 runs, its first tick after firstMs.
    void startTimer();
    // The close sequence: stops the timer, reads what waits on the link, each
    // read kept before the next, and closes it (see above).
    void stop();

    // Timer5's tick: status text, interval back to normalMs, reconnect unless connected.
    void Timer5Timer();
    void NetClient1Connect(qintptr Socket);
    void NetClient1Close(qintptr Socket);
    void NetClient1Error(int Error, const QString& Msg);
    // Reads everything the client holds and hands it to takeData().
    void NetClient1Data(qintptr Socket);
    // Received bytes as they come: completes held lines, checks and queues each
    // whole line, holds the unfinished rest.
    void takeData(const QByteArray& bytes);
    // True while reading waits for the journal or the kept file.
    bool readingPaused() const { return m_readPaused; }

    // False when the record belongs to an extension recorded by a CTI line while
    // "Monitor CTI" is on (sxTip field 11, sxExt1 field 3, sxExt2 field 4).
    bool VerificaCTIMode(const QString& sxTip, const QString& sxExt1, const QString& sxExt2) const;

    // The status-bar text for the current options and SMTP state.
    QString statusText(bool connected) const;
    QString currentStatus() const { return m_status; }
    // Publishes the last status again in the language now in force (nothing
    // before the first status).
    void republishStatus();

    qsizetype heldTailBytes() const { return m_tail.size(); }
    qint64 queuedLines() const { return m_queued; }
    qint64 rejectedLines() const { return m_rejected; }

    QTimer Timer5;
    TNetClient NetClient1;

signals:
    void statusChanged(const QString& text);

private:
    // Cuts `bytes` into lines; the passing ones go to m_batch.
    void parse(const QByteArray& bytes);
    // Parses `bytes` and puts their lines on the disk in one write. False (and
    // nothing of `bytes` taken, the parser as before, `why` the reason) when
    // neither the journal nor the kept file could take them.
    // `journalWhenDue` as WorkQueues::takeCallRecords has it.
    bool takeDurably(const QByteArray& bytes, QString* why, bool journalWhenDue = true);
    void pauseReading(const QString& why);
    void resumeReading();
    // A stop's reads before its last: what waits and what the exchange still
    // sends within StopReadQuietMs (StopReadBudgetMs in all), each read on the
    // disk before the next. False (`why` the reason) when a read could be kept
    // nowhere; its bytes are still in the socket then. Adds the bytes kept to `read`.
    bool readAndKeepEachRead(qint64& read, QString* why);
    // A stop's last read: closes the connection, taking the bytes that reached
    // it up to the close.
    QByteArray closeTakingLastRead();
    // The lines of the close's last read, kept as any read's are (held in
    // memory for the close sequence when they cannot be).
    void keepLastRead(const QByteArray& bytes);
    // Stops the timers and closes the connection; the held tail stays.
    void closeConnection();
    void close();
    // Takes a held last line that is a whole record without its line end; true when there was one.
    bool takeWholeTail();
    void publishStatus(bool connected);
    void reopen();
    void takeLine(const QByteArray& raw);
    void reject(const QByteArray& raw, const QString& why);
    void logLimited(const QString& text);
    void flushSuppressed(bool force);
    void dropHeldTail(const QString& why);
    // Puts the lines of m_batch on the disk (held in memory when it cannot) and empties it.
    void keepBatch();
    void nudge();

    RuntimeOptions& m_options;
    RuntimeGlobals& m_globals;
    WorkQueues& m_queues;
    const Translator& m_translator;
    std::function<bool()> m_smtpActive;
    std::function<bool(const QString&)> m_ctiLookup;
    Intervals m_intervals;
    QString m_status;
    bool m_statusConnected = false;

    QStringList m_batch; // passing lines of the current read, not queued yet
    QByteArray m_tail; // the unfinished last line
    bool m_skipLf = false; // the last read ended in CR: a leading LF belongs to it
    bool m_discarding = false; // dropping an over-long line up to its end
    qint64 m_discardedBytes = 0;
    bool m_queuedSinceNudge = false;
    bool m_readPaused = false;
    QString m_pauseWhy; // why reading paused
    int m_journalPauseMs = 0; // the last pause; 0 while reading goes on
    QTimer m_journalRetry;

    qint64 m_queued = 0;
    qint64 m_rejected = 0;
    qint64 m_logWindowStart = -1;
    int m_loggedInWindow = 0;
    qint64 m_suppressed = 0;
};
