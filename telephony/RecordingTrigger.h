#pragma once

#include <QObject>
#include <QString>

class CtiLineMonitor;
struct RuntimeGlobals;

// The recording trigger: each tick of TMCheckRecord (800 ms) adds the recorder
// ("Start recording") as a further party into the connected call of the lines
// queued in PendingRecordLines, with a limit on repeated attempts; a held call
// on a key-set line is handled at the next tick (PendingHoldLines); when both
// queues are empty, every 15 s the check of all bound lines clears followed
// calls whose end was missed and queues lines that are due.
//
// Attempts: the first four of a call follow each other at the timer's pace;
// the fifth waits until more than 30 s have passed since the third, and from
// then on every tick may try again (a recorder that comes free at 31 s joins
// at once, not a further 30 s later).
//
// TMCheckRecordTimer() is one tick; the QTimer only calls it. Errors of the
// control are caught; nothing is reported. GUI thread only.
class RecordingTrigger : public QObject
{
    Q_OBJECT
public:
    static constexpr int FreeAttempts = 4;
    static constexpr qint64 AttemptPauseMs = 30000;
    static constexpr qint64 CheckIntervalMs = 15000;

    RecordingTrigger(CtiLineMonitor& monitor, RuntimeGlobals& globals, QObject* parent = nullptr);

    void TMCheckRecordTimer();
    // The check of all bound lines.
    void VerificaCTILines();
    // May a recording start be attempted on line sxCTI now.
    bool VerificaNumarIncercari(int sxCTI);
    // Counts one attempt on line sxCTI; the first three are also stamped.
    void SalveazaIncercari(int sxCTI);
    // Marks the row of line sxCTI for recording (C4); nothing calls it.
    void SalveazaHold(int sxCTI);

private:
    void handleHeldLines();
    void startRecordings();

    CtiLineMonitor& m_monitor;
    RuntimeGlobals& m_globals;
};
