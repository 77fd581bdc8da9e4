/*
 * Checks entries with lstat before use and refuses symbolic links, anything that is not a regular
 * file, and regular files with more than one name. openForReading repeats the same refusalOf test
 * on the opened descriptor. The other functions test existence without following links, rename
 * without replacing, and make a folder's entries durable with fsync.
 */
#include "SafeFile.h"

#include "EventTexts.h"
#include "SystemReason.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

    QString refusalOf(const struct stat& st)
    {
        if (S_ISLNK(st.st_mode)) {
            return EventTexts::text("ID0671");
        }
        if (!S_ISREG(st.st_mode)) {
            return EventTexts::text("ID0672");
        }
        if (st.st_nlink > 1) {
            return EventTexts::text("ID0673");
        }
        return QString();
    }

} // namespace

// A failing lstat, for example when no entry has the name, gives no refusal; openForReading
// reports that case instead.
QString refusal(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return QString();
    }
    return refusalOf(st);
}

int openForReading(const QString& path, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    auto fail = [why](const QString& text) {
        if (why) {
            *why = text;
        }
        return -1;
    };
    // Anything but a regular file is refused before it is opened: opening a
    // device or a FIFO may block or have effects of its own.
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        return fail(EventTexts::text("ID0674").arg(SystemReason::ofErrno(errno)));
    }
    if (const QString refused = refusalOf(st); !refused.isEmpty()) {
        return fail(refused);
    }
    // O_NOFOLLOW turns a link put in place after the lstat into ELOOP. O_NONBLOCK keeps the open
    // from waiting, and the returned descriptor keeps that flag. O_CLOEXEC keeps the descriptor
    // out of started programs.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fail(
            errno == ELOOP ? EventTexts::text("ID0671") : EventTexts::text("ID0674").arg(SystemReason::ofErrno(errno)));
    }
    // What was opened is checked again: the name may have been given to another entry meanwhile.
    if (::fstat(fd, &st) != 0) {
        // The message is built before close, so close cannot change errno first.
        const QString text = EventTexts::text("ID0674").arg(SystemReason::ofErrno(errno));
        ::close(fd);
        return fail(text);
    }
    if (const QString refused = refusalOf(st); !refused.isEmpty()) {
        ::close(fd);
        return fail(refused);
    }
    return fd;
}

bool exists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL or ENOSYS means the flag or the call is not supported, and the code falls through to
    // the checked rename. Any other error, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    // A file system without the flag: a checked rename.
    struct stat st;
    if (::lstat(target.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The result is that of fsync; the outcome of close is not checked.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace SafeFile
