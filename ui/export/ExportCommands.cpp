#include "ExportCommands.h"

#include "FileDialogs.h"
#include "RecordStore.h"
#include "Translation.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

ExportCommands::ExportCommands(const RecordStore& store, const Translator& translator, QWidget* window)
    : QObject(window)
    , m_store(store)
    , m_translator(translator)
    , m_window(window)
    , m_export(store)
{
    chooseFolder
        = [this](const QString& caption) { return FileDialogs::chooseFolder(m_window, caption, QDir::homePath()); };
    chooseSaveFile = [this](int filterIndex, const QString& folder) {
        const QStringList filters = { QStringLiteral("*.wav"), QStringLiteral("*.tif"), QStringLiteral("*.*") };
        return FileDialogs::chooseSaveFileIn(m_window, QString(), folder, filters, filterIndex);
    };
    keysHeld = [] { return QGuiApplication::queryKeyboardModifiers(); };
    m_export.setModeSource([this] { return ExportNames::modeFor(keysHeld()); });

    connect(&m_export, &RecordExport::progress, this, [this](int row, int count) {
        emit progressText(m_translator.MessageTexts[10] + QLatin1Char(' ') + QString::number(row) + QLatin1Char('/')
            + QString::number(count));
    });
    connect(&m_export, &RecordExport::finished, this, [this](const ExportResult& result) {
        emit progressText(QString());
        emit exportCaptionChanged(exportCaption());
        emit message(m_translator.text(QString::fromLatin1(result.stopped ? "ID0418" : "ID0417"))
                         .arg(result.written)
                         .arg(result.failed));
    });
}

QString ExportCommands::translated(const char* id, const char* fallback) const
{
    const QString t = m_translator.GetTranslation(QString::fromLatin1(id));
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

QString ExportCommands::exportCaption() const
{
    return m_export.isRunning() ? translated("ID0012", "Stop") : translated("ID0165", "Exportă");
}

void ExportCommands::Action15Execute()
{
    // The row is taken now: the grid may move while the dialog is open.
    const std::optional<CallRecord> row = currentRow ? currentRow() : std::nullopt;
    if (!row || row->C3.isEmpty() || row->C9.isEmpty()) {
        return;
    }
    // The folder of the last name, as long as it can be shown without waiting:
    // a failed save into /proc or a lost mount starts the next one at home. The
    // one look of this press: the dialog opens in what it gives.
    const QString folder
        = FileDialogs::startFolder(m_lastSaveName.isEmpty() ? QString() : QFileInfo(m_lastSaveName).absolutePath());
    const QString chosen = chooseSaveFile(ExportNames::saveFilterIndex(row->C12), folder);
    if (chosen.isEmpty()) {
        return;
    }
    m_lastSaveName = chosen;
    const QString target = ExportNames::stripExtension(chosen, row->C12);
    if (m_store.save_file(row->C9, row->C3, row->C12, target)) {
        emit message(m_translator.text(QStringLiteral("ID0419")).arg(target + row->C12));
    } else {
        emit message(m_translator.text(QStringLiteral("ID0523")).arg(target + row->C12));
    }
}

void ExportCommands::Action24Execute()
{
    if (m_export.isRunning()) {
        m_export.requestStop();
        return;
    }
    // The rows are taken before the folder dialog, as the operator saw them.
    const QList<CallRecord> rows = viewRows ? viewRows() : QList<CallRecord>();
    const QString folder = chooseFolder(translated("ID0167", "Alegeţi directorul"));
    if (folder.isEmpty()) {
        return;
    }
    if (!m_export.start(rows, folder)) {
        return;
    }
    emit exportCaptionChanged(exportCaption());
}

void ExportCommands::rightsChanged()
{
    if (m_export.isRunning()) {
        m_export.requestStop();
    }
}
