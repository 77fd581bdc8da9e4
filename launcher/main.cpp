// Entry of the launcher Start: counts down, then starts Orvendal from its own folder.
#include "Database.h"
#include "Globals.h"
#include "Launcher.h"
#include "SettingsStore.h"
#include "StartWindow.h"
#include "Translation.h"

#include <QApplication>
#include <QFileInfo>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Start"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvendal Start"));
    // The window is hidden by its own button while the countdown goes on.
    QApplication::setQuitOnLastWindowClosed(false);

    const AppPaths paths = AppPaths::fromProgramFolder(QApplication::applicationDirPath());
    // Shared with the server and only read: a missing file is never created.
    std::unique_ptr<SettingsStore> settings;
    if (QFileInfo::exists(paths.mainDatabaseFile())) {
        QString error;
        const QSqlDatabase db = Database::open(QString::fromLatin1(Database::MainConnection), paths.mainDatabaseFile(),
            Database::OpenMode::ReadOnly, &error);
        if (db.isOpen()) {
            settings = std::make_unique<SettingsStore>(SettingsStore::Flavour::ReadOnly);
        } else {
            qWarning("Start: %s", qPrintable(error));
        }
    }

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const LauncherStart start = LauncherRules::readStart(settings.get(), arguments);
    if (start.endAtOnce) {
        Database::close(QString::fromLatin1(Database::MainConnection));
        return 0; // "Automatic open" is off: the server is not started
    }

    Translator translator;
    translator.open();
    translator.LanguageIndex = start.LanguageIndex;
    translator.ForceRightToLeft = start.ForceRightToLeft;

    int rc = 0;
    {
        const QString folder = paths.ApplicationPath;
        Launcher launcher(start.countdown, [folder] {
            const bool ok = LauncherRules::startServer(folder);
            if (!ok) {
                qWarning("Start: could not start %sOrvendal", qPrintable(folder));
            }
            return ok;
        });
        StartWindow window(launcher, translator);
        window.setWindowOpacity(start.opacity / 255.0);
        window.placeOnScreen();
        QObject::connect(&launcher, &Launcher::finished, &app, &QApplication::quit, Qt::QueuedConnection);
        window.show();
        rc = app.exec();
    }
    translator.close();
    Database::close(QString::fromLatin1(Database::MainConnection));
    return rc;
}
