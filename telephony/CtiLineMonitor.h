#pragma once

#include "CtiLines.h"
#include "ITelephony.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;
struct RuntimeGlobals;
struct WorkQueues;

// The CTI lines: table `Lines` (one row per monitored mailbox with the TAPI line
// bound to it) and the handlers of the control's two events.
//
// It follows each external call of a monitored line: once the recorder has
// joined (the line shows a live conference) the call's number, trunk and start
// are noted in the row; when the call ends, a call-accounting record in the
// exchange's own form is queued in PendingCallRecords, so the monitored call is
// logged like any other (the link drops the exchange's own records of these
// extensions, see VerificaCTIModeActiv). Lines whose calls are due for a
// recording start are queued in PendingRecordLines for the recording trigger.
// It also keeps the voice line's state (DialLineState) and its caption.
//
// Everything but the voice line and the idle handling runs only while
// RuntimeGlobals::MonitorCTI is on. Every handler catches what the control
// throws and carries on; nothing is reported. GUI thread only, like the
// control's events.
class CtiLineMonitor : public QObject
{
    Q_OBJECT
public:
    // `checkRecordTimer` is the recording trigger's timer (TMCheckRecord),
    // started whenever a line is queued.
    CtiLineMonitor(TelephonyControl& control, RuntimeGlobals& globals, WorkQueues& queues, QTimer& checkRecordTimer,
        QObject* parent = nullptr);

    CtiLines& lines() { return m_lines; }
    TelephonyControl& control() { return m_control; }

    // The start-up: the table made anew, empty.
    void createLinesTable();
    // The row of one admitted mailbox and the line its setting names (nothing
    // for an empty number, with "Monitor CTI" off, or when the row exists).
    void AdaugaMonitorCasuta(const QString& sxNum, const QString& sxCTIName);
    // Binds TAPI line sxCTI to the first row naming it exactly and opens the line.
    void AdaugaCTILine(int sxCTI, const QString& sxCTIName);

    // Handlers of OnCallStateChange and OnIdle. `NewState` is not read: the
    // call's State at delivery is.
    void TAPIExCallStateChange(ITAPICall* m_Call, int NewState);
    void TAPIExIdle(ITAPICall* m_Call);

    // Follows one event of monitored line sxCTI (see the .cpp for the steps).
    void VerificaStareCTILines(int sxCTI, int sxStare);
    // Queues the record of a finished followed call; false when nothing was queued.
    bool AdaugaApelCTI(const QDateTime& sxStart, const QDateTime& sxStop, const QString& sxExt, const QString& sxClip,
        const QString& sxTrunk, const QString& sxTip);

    // True when the first row of extension sxExt (exact) is bound to a line.
    bool VerificaCTIModeActiv(const QString& sxExt);

    // Appends `lineIndex` to PendingRecordLines unless it is already an item, and
    // starts the recording trigger's timer.
    void queueForRecording(int lineIndex);

    // The voice line's caption for the mailbox dialog: DialLineState, empty when "IDLE".
    QString dialLineCaption() const { return m_caption; }

signals:
    void dialLineCaptionChanged(const QString& caption);
    // DialLineState took a new value (every event of the voice line).
    void dialLineStateChanged(const QString& state);

private:
    void followVoiceLine(ITAPICall* call);
    void followMonitoredLine(ITAPICall* call);

    TelephonyControl& m_control;
    RuntimeGlobals& m_globals;
    WorkQueues& m_queues;
    QTimer& m_checkRecord;
    CtiLines m_lines;
    QString m_caption;
};

// Items of a line-index queue text ("3,0,"): the text before the first ",".
namespace CtiQueue {
// Takes the first item off `text` (blank items are skipped); false when none is left.
bool takeItem(QString& text, QString& item);
// True when `item` is one of the items of `text`.
bool hasItem(const QString& text, const QString& item);
} // namespace CtiQueue
