#include "QtTexts.h"

#include "EventTexts.h"
#include "Translation.h"

#include <QCalendarWidget>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTabBar>
#include <QThread>
#include <QToolButton>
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
    { "&Basic colors", "ID0526" },
    { "&Custom colors", "ID0527" },
    { "&Add to Custom Colors", "ID0528" },
    { "&Pick Screen Color", "ID0529" },
    { "Hu&e:", "ID0530" },
    { "&Sat:", "ID0531" },
    { "&Val:", "ID0532" },
    { "&Red:", "ID0533" },
    { "&Green:", "ID0534" },
    { "Bl&ue:", "ID0535" },
    { "A&lpha channel:", "ID0536" },
    { "&HTML:", "ID0537" },
    { "Select Color", "ID0538" },
    { "Cursor at %1, %2", "ID0539" },
    { "Press ESC to cancel", "ID0540" },
    { "&Font", "ID0541" },
    { "Font st&yle", "ID0542" },
    { "&Size", "ID0543" },
    { "Effects", "ID0544" },
    { "Stri&keout", "ID0545" },
    { "&Underline", "ID0546" },
    { "Sample", "ID0547" },
    { "Wr&iting System", "ID0548" },
    { "Select Font", "ID0549" },
    { "Any", "ID0550" },
    { "Scroll Left", "ID0551" },
    { "Scroll Right", "ID0552" },
    { "Go back", "ID0553" },
    { "Go forward", "ID0554" },
    { "Go to the parent directory", "ID0555" },
    { "Create a New Folder", "ID0556" },
    { "Change to list view mode", "ID0557" },
    { "Change to detail view mode", "ID0558" },
    { "Sidebar", "ID0559" },
    { "List of places and bookmarks", "ID0560" },
    { "Directories", "ID0561" },
    { "Files", "ID0403" },
    { "%1 already exists.", "ID0881" },
    { "Do you want to replace it?", "ID0882" },
    { "Directory not found.", "ID0883" },
    { "Please verify the correct directory name was given.", "ID0884" },
    { "File not found.", "ID0885" },
    { "Please verify the correct file name was given.", "ID0886" },
    { "'%1' is write protected.", "ID0887" },
    { "Do you want to delete it anyway?", "ID0888" },
    { "Are you sure you want to delete '%1'?", "ID0889" },
    { "Could not delete directory.", "ID0890" },
    { "Folder", "ID0891" },
    { "Drive", "ID0892" },
};
// clang-format on

// Answers Qt's lookups from the active translator; a text the table lacks (or
// leaves blank) falls through to the catalogue and then to Qt's source text.
// A text of several lines is looked up line by line (a line of the table
// holds no line break; a line that is only a marker, "%1", stays as it is);
// it is answered only when every line is.
class TableTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char*, const char* source, const char*, int) const override
    {
        if (!source) {
            return {};
        }
        // The table is read on the connection of the window's thread; Qt asks
        // from its worker threads too (the file dialog's file types), which
        // read the texts of the language in force that the event log reads.
        const bool guiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        const Translator* t = guiThread ? Translator::active() : nullptr;
        if (guiThread ? !t : !EventTexts::applied()) {
            return {};
        }
        static const QRegularExpression markersOnly(QStringLiteral("^(%L?\\d+\\s*)+$"));
        QStringList lines;
        for (const QByteArray& line : QByteArray(source).split('\n')) {
            const QString id = QtTexts::idOf(line.constData());
            QString text;
            if (id.isEmpty()) {
                if (!markersOnly.match(QString::fromLatin1(line)).hasMatch()) {
                    return {};
                }
                text = QString::fromLatin1(line);
            } else if (!guiThread) {
                text = EventTexts::text(id.toLatin1().constData());
            } else if (t->LanguageIndex >= 0) {
                text = t->translationLines(id).value(t->LanguageIndex);
                // Reversed as the other texts are, its markers kept for arg().
                if (t->ForceRightToLeft) {
                    text = Translator::reverseKeepingMarkers(text);
                }
            }
            if (text.isEmpty()) {
                return {};
            }
            lines << text;
        }
        return lines.join(QLatin1Char('\n'));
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
        // Qt gives these only when the dialog is made: they are set again here.
        for (QColorDialog* colours : root->findChildren<QColorDialog*>()) {
            colours->setWindowTitle(QColorDialog::tr("Select Color"));
        }
        // The scroll buttons of a tab bar, which show arrows and are read by their names.
        for (QTabBar* bar : root->findChildren<QTabBar*>()) {
            if (auto* left = bar->findChild<QToolButton*>(QStringLiteral("ScrollLeftButton"))) {
                left->setAccessibleName(QTabBar::tr("Scroll Left"));
            }
            if (auto* right = bar->findChild<QToolButton*>(QStringLiteral("ScrollRightButton"))) {
                right->setAccessibleName(QTabBar::tr("Scroll Right"));
            }
        }
        for (QFontDialog* fonts : root->findChildren<QFontDialog*>()) {
            fonts->setWindowTitle(QFontDialog::tr("Select Font"));
            // Its one list box names the writing systems, in their order from Any on.
            for (QComboBox* systems : fonts->findChildren<QComboBox*>()) {
                for (int i = 0; i < systems->count() && i < QFontDatabase::WritingSystemsCount; ++i) {
                    systems->setItemText(i, QFontDatabase::writingSystemName(QFontDatabase::WritingSystem(i)));
                }
            }
        }
        const QLocale locale = code == QLatin1String("ro") ? QLocale(QLocale::Romanian, QLocale::Romania)
                                                           : QLocale(QLocale::English, QLocale::UnitedKingdom);
        for (QCalendarWidget* calendar : root->findChildren<QCalendarWidget*>()) {
            calendar->setLocale(locale);
        }
    }
}

} // namespace QtTexts
