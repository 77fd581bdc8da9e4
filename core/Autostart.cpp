/*
 * Finds the session's autostart folder by the XDG base directory rules and manages one desktop
 * entry in it that starts the launcher of a program folder. ensure() writes the entry only when
 * exists() finds nothing at its path, building the Exec value with execValue() and writing through
 * QSaveFile. storedExec() reads the Exec key back from the [Desktop Entry] group, and
 * launcherFromExec() reverses execValue() to recover the launcher path. remove() deletes the entry
 * file.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A value of the desktop-entry string type: backslash and control characters escaped.
QString escapeString(const QString& text)
{
    // Each backslash, newline, tab and carriage return becomes a two-character escape, and every
    // other character passes unchanged: a\b gives a\\b.
    QString value;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

QString Autostart::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules say to ignore a relative value.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    // cleanPath folds doubled or trailing slashes, so a base of /home/u/.config/ gives
    // /home/u/.config/autostart.
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

Autostart::Autostart(const QString& folder)
    : m_folder(folder)
{
}

QString Autostart::entryFile() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(EntryName) + QStringLiteral(".desktop"));
}

bool Autostart::exists() const
{
    // A dangling link or a directory of that name still counts as "there": it is
    // not ours to replace.
    const QFileInfo info(entryFile());
    // QFileInfo::exists() follows links and is false for a dangling one, so isSymLink() catches
    // that case.
    return info.exists() || info.isSymLink();
}

QString Autostart::execValue(const QString& launcherPath)
{
    // Inside a quoted Exec argument ", `, $ and \ take a backslash, and a literal
    // % is doubled (it would start a field code).
    QString quoted = QStringLiteral("\"");
    // Example: the path /x$y/S becomes "/x\$y/S" here, and escapeString() then doubles the
    // backslash to give "/x\\$y/S".
    for (const QChar c : launcherPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        if (c == QLatin1Char('%')) {
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return escapeString(quoted);
}

QString Autostart::launcherFromExec(const QString& exec)
{
    // Undo the string escapes and the doubled %.
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar n = exec.at(++i);
            switch (n.unicode()) {
            case 'n':
                unescaped += QLatin1Char('\n');
                break;
            case 't':
                unescaped += QLatin1Char('\t');
                break;
            case 'r':
                unescaped += QLatin1Char('\r');
                break;
            case 's':
                unescaped += QLatin1Char(' ');
                break;
            default:
                unescaped += n;
            }
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%')) {
            unescaped += c;
            ++i;
        } else {
            unescaped += c;
        }
    }
    // Then the quoting of the first argument.
    if (!unescaped.startsWith(QLatin1Char('"'))) {
        // An unquoted value holds the launcher up to the first space, so /opt/Start --x gives
        // /opt/Start.
        return unescaped.section(QLatin1Char(' '), 0, 0);
    }
    QString path;
    for (int i = 1; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            path += unescaped.at(++i);
        } else if (c == QLatin1Char('"')) {
            // The closing quote ends the path, and anything after it, such as arguments, is
            // dropped.
            break;
        } else {
            path += c;
        }
    }
    return path;
}

QString Autostart::storedExec() const
{
    QFile file(entryFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Only the Exec key inside the [Desktop Entry] group counts. Any line opening with [ switches
    // groups, and the first match is returned.
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup && line.startsWith(QLatin1String("Exec"))) {
            const int eq = line.indexOf(QLatin1Char('='));
            // Comparing the trimmed key keeps out longer keys that merely begin with Exec.
            if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Exec")) {
                return line.mid(eq + 1).trimmed();
            }
        }
    }
    return {};
}

bool Autostart::ensure(const QString& programFolder) const
{
    if (exists()) {
        return true;
    }
    if (!QDir().mkpath(m_folder)) {
        return false;
    }
    const QString launcher = QDir(programFolder).absoluteFilePath(QString::fromLatin1(LauncherName));
    // The multi-argument arg() fills all placeholders in one pass, so a % inside the escaped
    // values is never read as another placeholder.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Path=%3\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(QString::fromLatin1(EntryName), execValue(launcher),
                                 escapeString(QDir(programFolder).absolutePath()));
    // QSaveFile writes to a temporary file and commit() moves it into place, so a failed write
    // leaves no half-written entry; a write error makes commit() fail.
    QSaveFile file(entryFile());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text.toUtf8());
    return file.commit();
}

bool Autostart::remove() const
{
    if (!exists()) {
        return true;
    }
    // When the name is a directory, QFile::remove() fails and the result is false.
    return QFile::remove(entryFile());
}
