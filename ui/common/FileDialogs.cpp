#include "FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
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

struct FolderChecker::State
{
    // One look's answer; the look's thread fills it even when nobody waits any more.
    struct Answer
    {
        bool done = false;
        Folder result = Folder::NoAnswer;
    };

    std::mutex mutex;
    std::condition_variable answered;
    QSet<QByteArray> silent; // did not answer in time: never looked at again
    QSet<QByteArray> looking; // a look runs (or is stuck) on each
};

FolderChecker::FolderChecker(Look look)
    : m_state(std::make_shared<State>())
    , m_look(look ? std::move(look) : Look(checkNow))
{
}

Folder FolderChecker::check(const QString& folder, int answerMs) const
{
    const QByteArray path = QFile::encodeName(folder);
    auto answer = std::make_shared<State::Answer>();
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // A folder that is being looked at by another caller counts as silent too:
    // only one caller ever waits for a folder.
    if (m_state->silent.contains(path) || m_state->looking.contains(path) || m_state->looking.size() >= MaxLooks) {
        return Folder::NoAnswer;
    }
    m_state->looking.insert(path);
    try {
        // Detached: a thread stuck on a hung mount is left behind. It holds the
        // state, not the checker, so its late answer lands in memory that lives.
        std::thread([state = m_state, look = m_look, answer, path] {
            const Folder result = look(path);
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                answer->result = result;
                answer->done = true;
                state->looking.remove(path);
            }
            state->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the dialog starts at home; the folder may be tried again.
        m_state->looking.remove(path);
        return Folder::NoAnswer;
    }
    if (!m_state->answered.wait_for(lock, std::chrono::milliseconds(answerMs), [&] { return answer->done; })) {
        m_state->silent.insert(path);
        return Folder::NoAnswer;
    }
    return answer->result;
}

QString FolderChecker::startFolder(const QString& wanted, int answerMs) const
{
    if (!wanted.isEmpty()) {
        const QString folder = QDir::cleanPath(QDir(wanted).absolutePath());
        if (check(folder, answerMs) == Folder::Usable) {
            return folder;
        }
    }
    return QDir::homePath();
}

int FolderChecker::outstanding() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return int(m_state->looking.size());
}

namespace {
    std::atomic<FolderChecker*> g_shared{ nullptr };
}

FolderChecker& FolderChecker::shared()
{
    static FolderChecker own;
    FolderChecker* put = g_shared.load();
    return put ? *put : own;
}

void FolderChecker::setShared(FolderChecker* checker) { g_shared.store(checker); }

Folder checkFolder(const QString& folder, int answerMs) { return FolderChecker::shared().check(folder, answerMs); }

QString startFolder(const QString& wanted, int answerMs)
{
    return FolderChecker::shared().startFolder(wanted, answerMs);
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
    return chooseSaveFileIn(parent, caption, startFolder(wantedFolder), filters, filterIndex);
}

QString chooseSaveFileIn(
    QWidget* parent, const QString& caption, const QString& folder, const QStringList& filters, int filterIndex)
{
    NameOnlyIconProvider provider;
    QFileDialog dialog(parent, caption, folder, filters.join(QStringLiteral(";;")));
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
