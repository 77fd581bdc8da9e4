#include "FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// File systems whose files are made up by the kernel on reading: a read may wait
// for good (/proc/kmsg), and nothing of ours is ever saved there.
bool pseudoFileSystem(decltype(statfs::f_type) type)
{
    switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570UL: // configfs
    case 0x65735543UL: // fusectl
    case 0x19800202UL: // mqueue
        return true;
    default:
        return false;
    }
}

FileDialogs::Folder checkNow(const QByteArray& path)
{
    using FileDialogs::Folder;
    struct stat st = {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || ::access(path.constData(), R_OK | X_OK) != 0) {
        return Folder::Missing;
    }
    struct statfs fs = {};
    if (::statfs(path.constData(), &fs) != 0) {
        return Folder::Missing;
    }
    if (pseudoFileSystem(fs.f_type)) {
        return Folder::PseudoFileSystem;
    }
    // devtmpfs says it is a tmpfs: the device folder is known by its place.
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved)) {
        return Folder::Missing;
    }
    const QByteArray real(resolved);
    if (real == "/dev" || real.startsWith("/dev/")) {
        return Folder::PseudoFileSystem;
    }
    return Folder::Usable;
}

} // namespace

namespace FileDialogs {

Folder checkFolder(const QString& folder, int answerMs)
{
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        Folder result = Folder::NoAnswer;
    };
    auto answer = std::make_shared<Answer>();
    const QByteArray path = QFile::encodeName(folder);
    // Detached: a thread stuck on a hung mount is left behind; it holds only its answer.
    std::thread([answer, path] {
        const Folder result = checkNow(path);
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->result = result;
            answer->done = true;
        }
        answer->ready.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->ready.wait_for(lock, std::chrono::milliseconds(answerMs), [&] { return answer->done; })) {
        return Folder::NoAnswer;
    }
    return answer->result;
}

QString startFolder(const QString& wanted, int answerMs)
{
    if (!wanted.isEmpty()) {
        const QString folder = QDir::cleanPath(QDir(wanted).absolutePath());
        if (checkFolder(folder, answerMs) == Folder::Usable) {
            return folder;
        }
    }
    return QDir::homePath();
}

void prepare(QFileDialog& dialog, QFileIconProvider& provider)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    dialog.setIconProvider(&provider);
    // What an earlier run kept in the side bar could lead anywhere.
    dialog.setSidebarUrls({ QUrl::fromLocalFile(QDir::rootPath()), QUrl::fromLocalFile(QDir::homePath()) });
}

QString chooseSaveFile(
    QWidget* parent, const QString& caption, const QString& wantedFolder, const QStringList& filters, int filterIndex)
{
    NameOnlyIconProvider provider;
    QFileDialog dialog(parent, caption, startFolder(wantedFolder), filters.join(QStringLiteral(";;")));
    prepare(dialog, provider);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (filterIndex >= 0 && filterIndex < filters.size()) {
        dialog.selectNameFilter(filters.at(filterIndex));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

QString chooseFolder(QWidget* parent, const QString& caption, const QString& wantedFolder)
{
    NameOnlyIconProvider provider;
    QFileDialog dialog(parent, caption, startFolder(wantedFolder));
    prepare(dialog, provider);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

} // namespace FileDialogs

QMimeType NameOnlyIconProvider::mimeTypeOf(const QFileInfo& info) const
{
    return m_mime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const
{
    if (info.isDir()) {
        return icon(QAbstractFileIconProvider::Folder);
    }
    const QMimeType mime = mimeTypeOf(info);
    QIcon themed = QIcon::fromTheme(mime.iconName());
    if (themed.isNull()) {
        themed = QIcon::fromTheme(mime.genericIconName());
    }
    return themed.isNull() ? icon(QAbstractFileIconProvider::File) : themed;
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const
{
    // Folders, links and the root: the base class names them without reading.
    if (!info.isFile()) {
        return QFileIconProvider::type(info);
    }
    const QMimeType mime = mimeTypeOf(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}
