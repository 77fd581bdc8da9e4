/*
 * Derives every folder from the program folder's absolute, cleaned path.
 */
#include "Globals.h"

#include <QDir>

AppPaths AppPaths::fromProgramFolder(const QString& folder)
{
    AppPaths p;
    QString base = QDir::cleanPath(QDir(folder).absolutePath());
    // cleanPath drops a trailing slash except on a root, so "/opt/app/" becomes "/opt/app" and
    // gets its slash back, while "/" keeps just one.
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    p.ApplicationPath = base;
    p.DataPath = base + QStringLiteral("Data/");
    p.RecordsPath = base + QStringLiteral("Records/");
    p.MessagesPath = base + QStringLiteral("Messages/");
    p.TempPath = base + QStringLiteral("Temp/");
    p.AudioRecordsPath = base + QStringLiteral("Audio Records/");
    return p;
}
