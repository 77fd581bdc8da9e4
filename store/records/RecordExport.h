#pragma once

#include "CallRecord.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class RecordStore;

// Names for recordings written out of the store, as small pure functions.
namespace ExportNames {

// Which fields lead the name of an exported recording: chosen by the key held
// (Ctrl, else Shift, else Alt, else none).
enum class Mode { Extension, Time, Number, Trunk };

// The mode for the keys held; Ctrl wins over Shift, Shift over Alt.
Mode modeFor(Qt::KeyboardModifiers keys);

// `s` with every character dropped except "#", "*", ASCII digits and letters and "_".
QString Verificanume(const QString& s);

// The word of a type code: "1" "IN", "2" "OUT", "3" "INT", anything else "REC".
QString Get_tipapel(const QString& s);

// The file name of `rec` without its extension, e.g. with Mode::Extension
// "EXT201_20240115_123045_201_40722123456_005_IN".
QString exportName(const CallRecord& rec, Mode mode);

// The name typed in the save dialog without a trailing `ext` (any case), so
// "x.wav" for a ".wav" row is written as "x.wav" and not "x.wav.wav".
QString stripExtension(const QString& chosen, const QString& ext);

// The save dialog's filter entry for an extension compared exactly: ".wav" 0,
// ".tif" 1, anything else 2 ("*.*").
int saveFilterIndex(const QString& ext);

} // namespace ExportNames

// The result of one export run.
struct ExportResult
{
    int written = 0; // files written
    int failed = 0; // rows with a recording whose file could not be written
    int skipped = 0; // rows without an extension or a recording
    bool stopped = false; // ended by a stop request before the last row
    // "n written, k failed" (with ", stopped" when stopped).
    QString summary() const;
};

// Writes the recordings of a list of call records into one folder under names
// built from their fields; see ExportNames::exportName. The rows are a snapshot
// taken at the start, so a view that refreshes or a log-out meanwhile cannot
// change what is written. Two rows that would get the same name in one run are
// written as name, name_2, name_3 (nothing already written is replaced). Every
// file is streamed from its day audio database by RecordStore::save_file; a row
// that fails is counted and logged and the run goes on.
//
// GUI thread only. step() writes one row; the window drives it from the event
// loop (start()) so it stays responsive and a second command can stop it.
class RecordExport : public QObject
{
    Q_OBJECT
public:
    explicit RecordExport(const RecordStore& store, QObject* parent = nullptr);

    // The name mode read before each row (the keys held at that moment).
    void setModeSource(std::function<ExportNames::Mode()> source) { m_modeSource = std::move(source); }

    // Sets up a run over `rows` into `folder` (created by the caller); false when
    // a run is going on or the folder is empty.
    bool begin(const QList<CallRecord>& rows, const QString& folder);
    // Writes the next row; false when the run has ended (then finished() was emitted).
    bool step();
    // begin(), then one step() per event-loop turn until the end.
    bool start(const QList<CallRecord>& rows, const QString& folder);
    // The run ends before its next row.
    void requestStop() { m_stopRequested = true; }

    bool isRunning() const { return m_running; }
    int position() const { return m_next; } // rows handled so far
    int count() const { return int(m_rows.size()); }
    ExportResult result() const { return m_result; }

signals:
    // Before row `row` (1-based) of `count`.
    void progress(int row, int count);
    void finished(const ExportResult& result);

private:
    void runNext();
    void finish();
    QString uniqueName(const QString& name, const QString& ext);

    const RecordStore& m_store;
    std::function<ExportNames::Mode()> m_modeSource;
    QList<CallRecord> m_rows;
    QString m_folder;
    QSet<QString> m_used;
    ExportResult m_result;
    int m_next = 0;
    bool m_running = false;
    bool m_stopRequested = false;
};
