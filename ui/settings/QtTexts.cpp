#include "QtTexts.h"

#include "Translation.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QThread>
#include <QTranslator>
#include <QWidget>

#include <memory>

namespace {

struct QtText
{
    const char* source;
    const char* id;
};

// Qt's texts that the program's dialogs show, whatever Qt's context.
// clang-format off
const QtText Texts[] = {
    { "OK", "ID0440" },
    { "Save", "ID0441" },
    { "Save All", "ID0442" },
    { "Open", "ID0443" },
    { "&Yes", "ID0444" },
    { "Yes to &All", "ID0445" },
    { "&No", "ID0446" },
    { "N&o to All", "ID0447" },
    { "Abort", "ID0448" },
    { "Retry", "ID0449" },
    { "Ignore", "ID0450" },
    { "Close", "ID0451" },
    { "Cancel", "ID0452" },
    { "Discard", "ID0453" },
    { "Help", "ID0454" },
    { "Apply", "ID0455" },
    { "Reset", "ID0456" },
    { "Restore Defaults", "ID0457" },
    { "Show Details...", "ID0458" },
    { "Hide Details...", "ID0459" },
    { "Look in:", "ID0460" },
    { "Back", "ID0461" },
    { "Forward", "ID0462" },
    { "Parent Directory", "ID0463" },
    { "Create New Folder", "ID0464" },
    { "List View", "ID0465" },
    { "Detail View", "ID0466" },
    { "Files of type:", "ID0467" },
    { "File &name:", "ID0468" },
    { "Directory:", "ID0469" },
    { "&Open", "ID0470" },
    { "&Save", "ID0471" },
    { "&Choose", "ID0472" },
    { "Save As", "ID0473" },
    { "Find Directory", "ID0474" },
    { "All Files (*)", "ID0475" },
    { "New Folder", "ID0476" },
    { "&Rename", "ID0477" },
    { "&Delete", "ID0478" },
    { "Show &hidden files", "ID0479" },
    { "&New Folder", "ID0480" },
    { "Name", "ID0481" },
    { "Size", "ID0482" },
    { "Type", "ID0483" },
    { "Date Modified", "ID0484" },
    { "My Computer", "ID0485" },
    { "Computer", "ID0486" },
    { "Recent Places", "ID0487" },
    { "&Undo", "ID0488" },
    { "&Redo", "ID0489" },
    { "Cu&t", "ID0490" },
    { "&Copy", "ID0491" },
    { "&Paste", "ID0492" },
    { "Delete", "ID0493" },
    { "Select All", "ID0494" },
};
// clang-format on

// Answers Qt's lookups from the active translator; a text the table lacks (or
// leaves blank) falls through to the catalogue and then to Qt's source text.
class TableTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char*, const char* source, const char*, int) const override
    {
        // The table is read on the connection of the window's thread; Qt asks
        // from its worker threads too (the file dialog's file types).
        const Translator* t = Translator::active();
        if (!t || !source || QThread::currentThread() != QCoreApplication::instance()->thread()) {
            return {};
        }
        const QString id = QtTexts::idOf(source);
        return id.isEmpty() ? QString() : t->GetTranslation(id);
    }
};

TableTranslator* g_table = nullptr;
QTranslator* g_catalogue = nullptr;
QString g_catalogueCode;

} // namespace

namespace QtTexts {

QString idOf(const char* source)
{
    static const QHash<QByteArray, QString> ids = [] {
        QHash<QByteArray, QString> h;
        for (const QtText& t : Texts) {
            h.insert(QByteArray(t.source), QString::fromLatin1(t.id));
        }
        return h;
    }();
    return ids.value(QByteArray(source));
}

QString languageCode(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("ro");
    case 1:
        return QStringLiteral("en");
    default:
        return {};
    }
}

void apply(const Translator& translator, QWidget* root)
{
    const QString code = languageCode(translator.LanguageIndex);
    if (code != g_catalogueCode) {
        if (g_catalogue) {
            QCoreApplication::removeTranslator(g_catalogue);
            delete g_catalogue;
            g_catalogue = nullptr;
        }
        g_catalogueCode = code;
        auto catalogue = std::make_unique<QTranslator>();
        if (!code.isEmpty()
            && catalogue->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            g_catalogue = catalogue.release();
            QCoreApplication::installTranslator(g_catalogue);
        }
    }
    // Installed last, so it is asked first: the table wins over the catalogue.
    if (!g_table) {
        g_table = new TableTranslator(QCoreApplication::instance());
    } else {
        QCoreApplication::removeTranslator(g_table);
    }
    QCoreApplication::installTranslator(g_table);

    if (root) {
        const QLocale locale = code == QLatin1String("ro") ? QLocale(QLocale::Romanian, QLocale::Romania)
                                                           : QLocale(QLocale::English, QLocale::UnitedKingdom);
        for (QCalendarWidget* calendar : root->findChildren<QCalendarWidget*>()) {
            calendar->setLocale(locale);
        }
    }
}

} // namespace QtTexts
