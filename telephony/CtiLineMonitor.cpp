#include "CtiLineMonitor.h"

#include "Clock.h"
#include "CtiScan.h"
#include "Globals.h"
#include "WorkQueues.h"

#include <QTimer>

namespace CtiQueue {

bool takeItem(QString& text, QString& item)
{
    while (!text.isEmpty()) {
        const qsizetype comma = text.indexOf(QLatin1Char(','));
        item = comma < 0 ? text : text.left(comma);
        text = comma < 0 ? QString() : text.mid(comma + 1);
        if (!item.trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

bool hasItem(const QString& text, const QString& item)
{
    const QStringList items = text.split(QLatin1Char(','));
    return items.contains(item);
}

} // namespace CtiQueue

CtiLineMonitor::CtiLineMonitor(
    TelephonyControl& control, RuntimeGlobals& globals, WorkQueues& queues, QTimer& checkRecordTimer, QObject* parent)
    : QObject(parent)
    , m_control(control)
    , m_globals(globals)
    , m_queues(queues)
    , m_checkRecord(checkRecordTimer)
{
}

void CtiLineMonitor::createLinesTable() { m_lines.clear(); }

void CtiLineMonitor::AdaugaMonitorCasuta(const QString& sxNum, const QString& sxCTIName)
{
    if (sxNum.isEmpty() || !m_globals.MonitorCTI || m_lines.byExtension(sxNum)) {
        return;
    }
    CtiLineRow row;
    row.C0 = sxNum;
    row.C1n = sxCTIName;
    m_lines.append(row);
    m_globals.MonitoredLineNames += sxCTIName + QLatin1Char('|');
}

void CtiLineMonitor::AdaugaCTILine(int sxCTI, const QString& sxCTIName)
{
    if (sxCTIName.isEmpty()) {
        return;
    }
    // The first row naming the line; a second row naming it stays unbound.
    CtiLineRow* row = m_lines.byName(sxCTIName);
    if (!row) {
        return;
    }
    row->C1 = sxCTI;
    row->C1n = sxCTIName;
    row->C5 = 0;
    try {
        ITAPILine* line = m_control.Lines()->Item(sxCTI);
        line->Open(ITAPILine::OpenMonitor);
        line->Ready();
    } catch (...) {
        // The row stays bound; the line raises no events.
    }
}

void CtiLineMonitor::TAPIExCallStateChange(ITAPICall* m_Call, int NewState)
{
    Q_UNUSED(NewState)
    try {
        followVoiceLine(m_Call);
    } catch (...) {
    }
    if (!m_globals.MonitorCTI) {
        return;
    }
    try {
        followMonitoredLine(m_Call);
    } catch (...) {
    }
}

void CtiLineMonitor::followVoiceLine(ITAPICall* call)
{
    if (m_globals.DialLineIndex < 0 || call->Line()->Index() != m_globals.DialLineIndex) {
        return;
    }
    m_globals.DialLineState = call->StateText().trimmed().toUpper();
    const QString caption = m_globals.DialLineState == QLatin1String("IDLE") ? QString() : m_globals.DialLineState;
    if (caption != m_caption) {
        m_caption = caption;
        emit dialLineCaptionChanged(m_caption);
    }
    emit dialLineStateChanged(m_globals.DialLineState);
}

void CtiLineMonitor::followMonitoredLine(ITAPICall* call)
{
    const int state = call->State();
    const QString name = CtiScan::StareApel(state);
    if (name != QLatin1String("CONNECTED") && name != QLatin1String("DISCONNECTED") && name != QLatin1String("ONHOLD")
        && name != QLatin1String("CONFERENCED")) {
        return;
    }
    ITAPILine* line = call->Line();
    if (!m_globals.MonitoredLineNames.contains(QLatin1Char('|') + line->Name() + QLatin1Char('|'))) {
        return;
    }
    if (call->Trunk() <= 0) {
        return; // internal calls are not followed
    }
    VerificaStareCTILines(line->Index(), state);
}

void CtiLineMonitor::TAPIExIdle(ITAPICall* m_Call)
{
    try {
        CtiScan::VerificaApeluri(m_Call->Line());
    } catch (...) {
    }
}

// The row is changed on a copy and written back at the end, so an error on the
// way leaves it as it was. At the end of a followed call the cleared row is
// written before its record is queued: whatever fails after that, the same call
// can never be queued a second time by a later DISCONNECTED.
void CtiLineMonitor::VerificaStareCTILines(int sxCTI, int sxStare)
{
    if (sxCTI < 0) {
        return;
    }
    CtiLineRow* stored = m_lines.byLine(sxCTI);
    if (!stored) {
        return;
    }
    try {
        ITAPILine* line = m_control.Lines()->Item(sxCTI);
        const QString state = CtiScan::StareApel(sxStare);
        CtiLineRow row = *stored;
        row.C5 = CtiScan::StareLinieCTI(line);

        if (state == QLatin1String("CONFERENCED") && !row.following()) {
            const QString number = CtiScan::NumarApelConectat(line);
            if (number != row.C0 && CtiScan::VerificaConferintaActiva(line) && row.C2.isEmpty()) {
                row.C2 = number;
                row.C3 = CtiScan::TrunchiApelConectat(line);
                row.C4 = false;
                row.C6 = Clock::instance().now();
                row.C7 = QDateTime();
                row.C8 = Clock::instance().tickMs();
                row.C9 = 0;
            }
        }

        if (state == QLatin1String("DISCONNECTED") && !CtiScan::VerificaConferintaActiva(line) && !row.C2.isEmpty()
            && row.C2 == CtiScan::NumarApelDeconectat(line)) {
            bool queue = false;
            CtiLineRow ended = row;
            if (row.following()) {
                ended.C7 = Clock::instance().now();
                queue = !row.C3.isEmpty() && row.C3 != QLatin1String("-1");
            }
            const QString type = queue ? CtiScan::TipApelDeconectat(line) : QString();
            row.clearCall(Clock::instance().tickMs());
            *stored = row;
            if (queue) {
                AdaugaApelCTI(ended.C6, ended.C7, ended.C0, ended.C2, ended.C3, type);
            }
        }

        CtiScan::VerificaApeluri(line);
        if (CtiScan::VerificaPornireInregistrare(line)) {
            queueForRecording(sxCTI);
        }
        *stored = row;
    } catch (...) {
    }
}

bool CtiLineMonitor::AdaugaApelCTI(const QDateTime& sxStart, const QDateTime& sxStop, const QString& sxExt,
    const QString& sxClip, const QString& sxTrunk, const QString& sxTip)
{
    if (!m_globals.MonitorCTI) {
        return false;
    }
    try {
        QString record = CtiScan::ctiCallRecord(sxStart, sxStop, sxExt, sxClip, sxTrunk, sxTip);
        // The list holds lines: the record goes in without its line end.
        while (record.endsWith(QLatin1Char('\n')) || record.endsWith(QLatin1Char('\r'))) {
            record.chop(1);
        }
        // Journalled like the link's lines, or synced into the kept file while
        // the journal cannot be written, so neither a stop nor a kill loses it.
        m_queues.keepCallRecords(QStringList{ record });
        if (m_queues.nudgeIntake) {
            m_queues.nudgeIntake();
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CtiLineMonitor::VerificaCTIModeActiv(const QString& sxExt)
{
    const CtiLineRow* row = m_lines.byExtension(sxExt);
    return row && row->C1 >= 0;
}

void CtiLineMonitor::queueForRecording(int lineIndex)
{
    const QString item = QString::number(lineIndex);
    if (!CtiQueue::hasItem(m_globals.PendingRecordLines, item)) {
        m_globals.PendingRecordLines += item + QLatin1Char(',');
    }
    // Enabling a running timer keeps its pace.
    if (!m_checkRecord.isActive()) {
        m_checkRecord.start();
    }
}
