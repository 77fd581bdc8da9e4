#pragma once

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

// Every file dialog of the window goes through here. The window's thread runs
// the mail server's and the link's work too, so a dialog must never make it wait
// on a file system:
// - a dialog starts only in a folder that answers at once and lies on a real
//   file system (not /proc, /sys, /dev and their kin, where reading a file can
//   block for good); anything else starts in the home folder;
// - the dialog names a file's type from its name alone. Qt's own icon provider
//   reads a file's first bytes when its name says nothing, which blocks on
//   /proc/kmsg or on a hung network mount.
namespace FileDialogs {

enum class Folder {
    Usable,
    Missing, // not there, not a folder, or not readable
    PseudoFileSystem, // proc, sysfs, devpts, debugfs, cgroup, ... or under /dev
    NoAnswer, // the file system did not answer within the time allowed
};

// How long a start folder may take to answer before the home folder is taken.
inline constexpr int FolderAnswerMs = 1500;

// Tells whether a folder can be shown without waiting. Each look runs on a
// thread of its own, so a hung mount blocks that thread, never the caller, who
// waits at most `answerMs`. A folder that did not answer in time is taken
// as silent for the rest of the run and never looked at again: a stuck thread is
// never joined by a second one for the same folder, and only one caller at a
// time waits for a folder. At most MaxLooks looks are outstanding in all (stuck
// ones included; each holds a thread); past that every folder is NoAnswer at
// once, without a thread, and is not remembered. Safe from any thread.
class FolderChecker
{
public:
    using Look = std::function<Folder(const QByteArray& path)>;
    static constexpr int MaxLooks = 4;

    // `look` stands in for the real look at the file system (tests).
    explicit FolderChecker(Look look = {});

    Folder check(const QString& folder, int answerMs = FolderAnswerMs) const;
    // `wanted` (made absolute and clean) when it is usable, else the home folder.
    QString startFolder(const QString& wanted, int answerMs = FolderAnswerMs) const;
    // Looks still running, stuck ones included.
    int outstanding() const;

    // The one the window's dialogs use: a checker of its own, unless a test has
    // put one in place (nullptr gives the own one back).
    static FolderChecker& shared();
    static void setShared(FolderChecker* checker);

private:
    struct State;
    std::shared_ptr<State> m_state;
    Look m_look;
};

// FolderChecker::shared().check(folder).
Folder checkFolder(const QString& folder, int answerMs = FolderAnswerMs);

// The folder a dialog starts in: FolderChecker::shared().startFolder(wanted).
QString startFolder(const QString& wanted, int answerMs = FolderAnswerMs);

// Makes a dialog of ours: Qt's own widgets (so the rules above hold; a platform
// dialog would sniff contents itself), the name-only icon provider, and a side
// bar that holds only the file system's root and the home folder. The provider
// must outlive the dialog.
void prepare(QFileDialog& dialog, QFileIconProvider& provider);

// A save dialog started in startFolder(wantedFolder) with `filters` ("*.wav"
// and the like), entry `filterIndex` selected. Empty when cancelled.
QString chooseSaveFile(
    QWidget* parent, const QString& caption, const QString& wantedFolder, const QStringList& filters, int filterIndex);

// The same, started in `folder` as it stands: the caller took it from a
// startFolder() of its own, so the press looks at the file system once.
QString chooseSaveFileIn(
    QWidget* parent, const QString& caption, const QString& folder, const QStringList& filters, int filterIndex);

// A folder dialog started in startFolder(wantedFolder). Empty when cancelled.
QString chooseFolder(QWidget* parent, const QString& caption, const QString& wantedFolder);

} // namespace FileDialogs

// Icons and type names from a file's name only: never opens a file.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeType mimeTypeOf(const QFileInfo& info) const;

    QMimeDatabase m_mime;
};
