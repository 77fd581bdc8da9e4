#pragma once

#include <QString>

// The launcher's entry in the desktop session's autostart folder: an XDG
// autostart file "Start Orvendal.desktop" whose Exec starts the launcher `Start`
// of the program folder. The folder is injectable; by default it is
// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset.
//
// An existing entry is never rewritten (an administrator may have pointed it
// elsewhere). Nothing here throws; failures come back as false.
class Autostart
{
public:
    static constexpr const char* EntryName = "Start Orvendal";
    static constexpr const char* LauncherName = "Start";

    static QString defaultFolder();

    explicit Autostart(const QString& folder = defaultFolder());

    QString folder() const { return m_folder; }
    QString entryFile() const;
    bool exists() const;

    // Writes the entry for the launcher of `programFolder` when none exists; the
    // folder is created when missing. True when an entry exists afterwards.
    bool ensure(const QString& programFolder) const;
    // Deletes the entry; true when none exists afterwards.
    bool remove() const;

    // The Exec value for a launcher path: the path as one quoted argument,
    // escaped for the Exec field and then for a desktop-entry string.
    static QString execValue(const QString& launcherPath);
    // The launcher path back from an Exec value written by execValue().
    static QString launcherFromExec(const QString& exec);
    // The Exec value of the entry as stored; empty when there is none.
    QString storedExec() const;

private:
    QString m_folder;
};
