/*
 * Writes the recordings of a snapshot of call rows into one folder. It also holds the pure helpers
 * that name each exported file. begin() copies the rows and resets the run state, and each step()
 * handles one row. A step skips the row, refuses it, or has RecordStore::save_file stream its
 * audio to a unique name. runNext() re-queues itself on the event loop after every step, so a stop
 * request set meanwhile is seen before the next row. finish() clears the run and emits finished()
 * with the counts.
 */
#include "RecordExport.h"

#include "DbWrite.h"
#include "EventLog.h"
#include "EventTexts.h"
#include "RecordStore.h"

#include <QDate>
#include <QTime>
#include <QTimer>

namespace ExportNames {

Mode modeFor(Qt::KeyboardModifiers keys)
{
    if (keys & Qt::ControlModifier) {
        return Mode::Time;
    }
    if (keys & Qt::ShiftModifier) {
        return Mode::Number;
    }
    if (keys & Qt::AltModifier) {
        return Mode::Trunk;
    }
    return Mode::Extension;
}

QString Verificanume(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        // Only these ASCII characters pass, so anything else, such as "+", spaces, "/" or letters
        // outside ASCII, is dropped rather than replaced.
        if (c == u'#' || c == u'*' || c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z')
            || (c >= u'a' && c <= u'z')) {
            out += ch;
        }
    }
    return out;
}

QString Get_tipapel(const QString& s)
{
    if (s == QLatin1String("1")) {
        return QStringLiteral("IN");
    }
    if (s == QLatin1String("2")) {
        return QStringLiteral("OUT");
    }
    if (s == QLatin1String("3")) {
        return QStringLiteral("INT");
    }
    return QStringLiteral("REC");
}

// The body is filtered before the type word is added, so the "_" that joins them always stays. For
// example, with Mode::Number and C4 "+40 722", the body starts "TEL40722_" because the plus and
// the space are dropped.
QString exportName(const CallRecord& rec, Mode mode)
{
    const QString fields = rec.C1 + QLatin1Char('_') + rec.C2 + QLatin1Char('_') + rec.C3 + QLatin1Char('_') + rec.C4
        + QLatin1Char('_') + rec.C5;
    QString body;
    switch (mode) {
    case Mode::Time:
        body = QStringLiteral("TIME") + fields;
        break;
    case Mode::Number:
        body = QStringLiteral("TEL") + rec.C4 + QLatin1Char('_') + fields;
        break;
    case Mode::Trunk:
        body = QStringLiteral("TK") + rec.C5 + QLatin1Char('_') + fields;
        break;
    case Mode::Extension:
        body = QStringLiteral("EXT") + rec.C3 + QLatin1Char('_') + fields;
        break;
    }
    return Verificanume(body) + QLatin1Char('_') + Get_tipapel(rec.C10);
}

QString stripExtension(const QString& chosen, const QString& ext)
{
    // The name must be longer than the extension, so a name typed as only ".wav" is kept whole
    // rather than cut to nothing.
    if (!ext.isEmpty() && chosen.size() > ext.size() && chosen.endsWith(ext, Qt::CaseInsensitive)) {
        return chosen.left(chosen.size() - ext.size());
    }
    return chosen;
}

int saveFilterIndex(const QString& ext)
{
    if (ext == QLatin1String(".wav")) {
        return 0;
    }
    if (ext == QLatin1String(".tif")) {
        return 1;
    }
    return 2;
}

} // namespace ExportNames

QString ExportResult::summary() const
{
    // Skipped rows are not part of the text, e.g. "3 written, 1 failed, stopped".
    QString s = QStringLiteral("%1 written, %2 failed").arg(written).arg(failed);
    if (stopped) {
        s += QStringLiteral(", stopped");
    }
    return s;
}

RecordExport::RecordExport(const RecordStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_modeSource([] { return ExportNames::Mode::Extension; })
{
}

bool RecordExport::begin(const QList<CallRecord>& rows, const QString& folder)
{
    if (m_running || folder.isEmpty()) {
        return false;
    }
    m_rows = rows;
    // The trailing "/" lets each name be appended straight to m_folder.
    m_folder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Names are unique only within one run, so the set starts empty each time.
    m_used.clear();
    m_result = ExportResult();
    m_next = 0;
    m_stopRequested = false;
    m_running = true;
    return true;
}

QString RecordExport::uniqueName(const QString& name, const QString& ext)
{
    QString candidate = name;
    // The comparison is on name plus extension in lower case, so "A.wav" and "a.WAV" collide. For
    // example, with "A" taken the next row gets "A_2", then "A_3".
    for (int n = 2; m_used.contains((candidate + ext).toLower()); ++n) {
        candidate = name + QStringLiteral("_") + QString::number(n);
    }
    m_used.insert((candidate + ext).toLower());
    return candidate;
}

bool RecordExport::step()
{
    if (!m_running) {
        return false;
    }
    // The stop is honoured only while rows remain, so a stop asked after the last row still ends
    // as a complete run.
    if (m_stopRequested && m_next < m_rows.size()) {
        m_result.stopped = true;
        finish();
        return false;
    }
    if (m_next >= m_rows.size()) {
        finish();
        return false;
    }
    const CallRecord& rec = m_rows.at(m_next);
    ++m_next;
    // Progress is emitted before the row's checks, so skipped and failed rows advance it too.
    emit progress(m_next, int(m_rows.size()));
    if (rec.C3.isEmpty() || rec.C9.isEmpty()) {
        ++m_result.skipped;
        return true;
    }
    if (!RecordStore::isSafeExtension(rec.C12)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0594").arg(rec.C9, rec.C12));
        ++m_result.failed;
        return true;
    }
    // The mode is read for each row, so changing the keys held mid-run changes the names from the
    // next row on.
    const QString name = uniqueName(ExportNames::exportName(rec, m_modeSource()), rec.C12);
    if (m_store.save_file(rec.C9, rec.C3, rec.C12, m_folder + name)) {
        ++m_result.written;
    } else {
        // save_file logged why, unless the recording is simply not stored.
        EventLog::instance().Evenimente(EventTexts::text("ID0595").arg(rec.C9, m_folder + name + rec.C12));
        ++m_result.failed;
    }
    return true;
}

bool RecordExport::start(const QList<CallRecord>& rows, const QString& folder)
{
    if (!begin(rows, folder)) {
        return false;
    }
    QTimer::singleShot(0, this, &RecordExport::runNext);
    return true;
}

void RecordExport::runNext()
{
    if (step()) {
        // Each row runs in its own event-loop turn, which lets a requestStop() from the window
        // land between rows.
        QTimer::singleShot(0, this, &RecordExport::runNext);
    }
}

void RecordExport::finish()
{
    m_running = false;
    // The flag is cleared so a stop asked during this run does not stop the next one.
    m_stopRequested = false;
    emit finished(m_result);
}
