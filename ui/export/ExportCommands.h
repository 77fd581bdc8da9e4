#pragma once

#include "CallRecord.h"
#include "RecordExport.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class RecordStore;
class Translator;
class QWidget;

// The window's "Salvează" (save the current row's recording under a chosen name)
// and "Exportă" (write every recording of the current view into a chosen folder,
// or stop the export that runs). The row and the view are taken before any dialog
// opens, so what the grid does meanwhile cannot change what is written; the
// running state is a flag, never a caption. Results and failures are said in
// message().
class ExportCommands : public QObject
{
    Q_OBJECT
public:
    ExportCommands(const RecordStore& store, const Translator& translator, QWidget* window);

    // The current view's rows, in the grid's order, and its current row.
    std::function<QList<CallRecord>()> viewRows;
    std::function<std::optional<CallRecord>()> currentRow;
    // Dialogs, replaceable in tests. chooseFolder gets the caption; chooseSaveFile
    // the filter entry to select and the folder to start in, one that exists on
    // a real file system (FileDialogs::startFolder, the press's one look at the
    // file system: the dialog opens there as it stands). Empty: cancelled.
    std::function<QString(const QString& caption)> chooseFolder;
    std::function<QString(int filterIndex, const QString& folder)> chooseSaveFile;
    // The keys held now (the export name mode is read before each row).
    std::function<Qt::KeyboardModifiers()> keysHeld;

    void Action15Execute();
    void Action24Execute();
    // The user or the rights changed: an export that runs stops before its next row.
    void rightsChanged();

    bool exportRunning() const { return m_export.isRunning(); }
    // "Exportă" while idle, the stop caption while an export runs (translated).
    QString exportCaption() const;
    RecordExport& exporter() { return m_export; }

signals:
    void exportCaptionChanged(const QString& caption);
    // The progress caption ("<entry 10> 3/120"); empty when no export runs.
    void progressText(const QString& text);
    void message(const QString& text);

private:
    QString translated(const char* id, const char* fallback) const;

    const RecordStore& m_store;
    const Translator& m_translator;
    QWidget* m_window;
    RecordExport m_export;
    QString m_lastSaveName;
};
