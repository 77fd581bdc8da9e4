#include "RecordingTrigger.h"

#include "Clock.h"
#include "Conversions.h"
#include "CtiLineMonitor.h"
#include "CtiScan.h"
#include "Globals.h"
#include "TapiConstants.h"

#include <QSet>

RecordingTrigger::RecordingTrigger(CtiLineMonitor& monitor, RuntimeGlobals& globals, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_globals(globals)
{
}

void RecordingTrigger::TMCheckRecordTimer()
{
    if (!m_globals.PendingHoldLines.isEmpty()) {
        handleHeldLines();
    } else if (!m_globals.PendingRecordLines.isEmpty()) {
        startRecordings();
    } else if (Clock::instance().tickMs() - m_globals.CTICheckTick > CheckIntervalMs) {
        m_globals.CTICheckTick = Clock::instance().tickMs();
        VerificaCTILines();
    }
}

// Line 0 is a line like any other.
void RecordingTrigger::handleHeldLines()
{
    QString item;
    while (CtiQueue::takeItem(m_globals.PendingHoldLines, item)) {
        const int index = TextToIntOr(item, -1);
        if (index < 0) {
            continue;
        }
        try {
            ITAPICall* held = nullptr;
            if (CtiScan::VerificaApelHold(m_monitor.control().Lines()->Item(index), &held) && held) {
                held->KeysetHoldAction();
            }
        } catch (...) {
        }
    }
}

// A failing control call ends the tick: the rest of the work and the lines to
// try again are dropped; the check of all lines queues due lines again.
void RecordingTrigger::startRecordings()
{
    QString work = m_globals.PendingRecordLines;
    m_globals.PendingRecordLines.clear();
    QString requeue;
    QSet<int> handled;
    const QString recorder = m_globals.StartRecording;
    try {
        QString item;
        while (CtiQueue::takeItem(work, item)) {
            const int index = TextToIntOr(item, -1);
            if (handled.contains(index)) {
                continue; // once per tick
            }
            handled.insert(index);
            ITAPILine* line = nullptr;
            ITAPICall* call = nullptr;
            try {
                line = m_monitor.control().Lines()->Item(index);
            } catch (...) {
                continue;
            }
            if (!CtiScan::VerificaPornireInregistrare(line, &call) || !call || recorder.trimmed().isEmpty()
                || !VerificaNumarIncercari(index)) {
                continue;
            }
            const QString text = QString::number(index);
            if (call->StateText().toUpper().contains(QLatin1String(Tapi::ActiveHeldMark))) {
                // Held on a key-set: handled at the next tick, without counting an attempt.
                if (line->Name().toUpper().contains(QLatin1String("KEYSET")) && call->KeysetHoldCheck()) {
                    m_globals.PendingHoldLines += text + QLatin1Char(',');
                }
                continue;
            }
            SalveazaIncercari(index);
            if (!CtiQueue::hasItem(work, text) && !CtiQueue::hasItem(requeue, text)) {
                requeue += text + QLatin1Char(',');
            }
            call->BeginAddParty();
            line->PartyCall()->Dial(recorder);
            line->PartyCall()->CompleteAddParty(ITAPIPartyCall::CompleteConference);
            line->PartyCall()->FinishAddParty();
        }
        m_globals.PendingRecordLines += requeue;
    } catch (...) {
    }
}

bool RecordingTrigger::VerificaNumarIncercari(int sxCTI)
{
    const CtiLineRow* row = m_monitor.lines().byLine(sxCTI);
    if (!row || row->C1 < 0) {
        return false;
    }
    return row->C9 < FreeAttempts || Clock::instance().tickMs() - row->C8 > AttemptPauseMs;
}

void RecordingTrigger::SalveazaIncercari(int sxCTI)
{
    CtiLineRow* row = m_monitor.lines().byLine(sxCTI);
    if (!row || row->C1 < 0) {
        return;
    }
    row->C9 += 1;
    // Only the first three attempts are stamped: the pause counts from the third,
    // and once it has passed every later tick may try again.
    if (row->C9 < FreeAttempts) {
        row->C8 = Clock::instance().tickMs();
    }
}

void RecordingTrigger::SalveazaHold(int sxCTI)
{
    CtiLineRow* row = m_monitor.lines().byLine(sxCTI);
    if (row && row->C1 >= 0) {
        row->C4 = true;
    }
}

// A followed row whose call has gone, with or without calls left on the line,
// is cleared: left followed, no later call of that extension would be logged.
void RecordingTrigger::VerificaCTILines()
{
    auto& rows = m_monitor.lines().rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        try {
            CtiLineRow& row = rows[i];
            if (row.C1 < 0) {
                continue;
            }
            ITAPILine* line = m_monitor.control().Lines()->Item(row.C1);
            if (line->Calls()->Count() == 0) {
                if (row.following()) {
                    row.clearCall(Clock::instance().tickMs());
                }
                continue;
            }
            if (row.following() && !CtiScan::VerificaConferintaActiva(line)) {
                row.clearCall(Clock::instance().tickMs());
            }
            if (CtiScan::VerificaPornireInregistrare(line)) {
                m_monitor.queueForRecording(row.C1);
            }
        } catch (...) {
        }
    }
}
