#include "CallRecordSpill.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "SafeFile.h"
#include "SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHeader = QByteArrayLiteral("#PendingCallRecords ");

QString systemError(int err) { return SystemReason::ofErrno(err); }

// The folder's entries (a rename, a removal) on the disk. A failure is logged:
// the change itself has been made.
void syncFolder(const QString& file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!SafeFile::syncFolder(folder)) {
        EventLog::instance().Evenimente(EventTexts::text("ID0656").arg(folder, systemError(errno)));
    }
}

// `data` written at `offset` (-1: at the descriptor's position).
bool writeAll(int fd, const QByteArray& data, off_t offset = -1)
{
    qsizetype at = 0;
    while (at < data.size()) {
        const char* from = data.constData() + at;
        const size_t count = size_t(data.size() - at);
        const ssize_t n = offset < 0 ? ::write(fd, from, count) : ::pwrite(fd, from, count, offset + off_t(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// `data` under a temporary name of its own beside `path` (never one a
// replace cut short may have left), on the disk, then renamed over `path`.
bool replaceDurably(const QString& path, const QByteArray& data, QString* error)
{
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 4; ++tries) {
        temporary
            = QFile::encodeName(path + QLatin1String(CallRecordSpill::TemporarySuffix) + CallRecordSpill::newId());
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        *error = systemError(err);
        ::unlink(temporary.constData()); // ours, and what it held is still where it came from
        return false;
    }
    syncFolder(path);
    return true;
}

QByteArray serializePart(const CallRecordSpill::Part& part)
{
    QByteArray out = kHeader + part.id.toLatin1() + '\n';
    for (const QString& line : part.lines) {
        out += CallRecordSpill::encodeLine(line) + '\n';
    }
    return out;
}

// The bytes of `path`; false (and `error`) when it exists but cannot be read.
bool readBytes(const QString& path, QByteArray& bytes, bool* exists, QString* error)
{
    bytes.clear();
    QFile file(path);
    *exists = file.exists();
    if (!*exists) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = SystemReason::ofText(file.errorString());
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = SystemReason::ofText(file.errorString());
        return false;
    }
    return true;
}

// Renames `path` to its name with `suffix` and a new id; the new name, empty on failure.
QString renameAside(const QString& path, const QString& suffix, QString* error)
{
    const QString target = path + suffix + CallRecordSpill::newId();
    if (!SafeFile::renameNoReplace(path, target)) {
        if (error) {
            *error = systemError(errno);
        }
        return QString();
    }
    syncFolder(path);
    return target;
}

} // namespace

QString CallRecordSpill::newId()
{
    // A part whose id the journal knows is taken for one already journalled:
    // ids come from the system's generator, never from a clock-seeded one.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QByteArray CallRecordSpill::encodeLine(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 1);
    if (utf8.startsWith('#')) {
        out += '\\';
    }
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString CallRecordSpill::decodeLine(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\\' || i + 1 == bytes.size()) {
            out += c;
            continue;
        }
        const char next = bytes.at(++i);
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return QString::fromUtf8(out);
}

QByteArray CallRecordSpill::serialize(const Contents& contents)
{
    QByteArray out;
    for (const Part& part : contents.parts) {
        out += serializePart(part);
    }
    return out + contents.unfinished;
}

bool CallRecordSpill::parse(const QByteArray& bytes, Contents& contents)
{
    contents = Contents();
    const qsizetype end = bytes.lastIndexOf('\n') + 1;
    contents.unfinished = bytes.mid(end);
    qsizetype at = 0;
    while (at < end) {
        const qsizetype lf = bytes.indexOf('\n', at);
        const QByteArray line = bytes.mid(at, lf - at);
        at = lf + 1;
        if (line.startsWith(kHeader)) {
            const QByteArray id = line.mid(kHeader.size());
            if (id.isEmpty() || id.contains(' ')) {
                return false;
            }
            contents.parts.append({ QString::fromLatin1(id), {} });
        } else if (contents.parts.isEmpty() || line.startsWith('#')) {
            return false; // lines before any part, or a header of another kind
        } else {
            contents.parts.last().lines.append(decodeLine(line));
        }
    }
    return true;
}

bool CallRecordSpill::read(Contents& contents, QString* error) const
{
    contents = Contents();
    QByteArray bytes;
    bool exists = false;
    QString failure;
    if (!readBytes(m_path, bytes, &exists, &failure)) {
        if (error) {
            *error = failure;
        }
        return false;
    }
    if (!parse(bytes, contents)) {
        contents = Contents();
        if (error) {
            *error = EventTexts::text("ID0657");
        }
        return false;
    }
    return true;
}

bool CallRecordSpill::write(const Contents& contents, QString* error) const
{
    QString failure;
    if (contents.isEmpty()) {
        if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT) {
            failure = systemError(errno);
        } else {
            syncFolder(m_path);
            return true;
        }
    } else if (replaceDurably(m_path, serialize(contents), &failure)) {
        return true;
    }
    if (error) {
        *error = failure;
    }
    return false;
}

QString CallRecordSpill::setAside(QString* error) const
{
    return renameAside(m_path, QStringLiteral(".unreadable-"), error);
}

bool CallRecordSpill::append(const Part& part, QString* error, bool* leftInFile) const
{
    if (leftInFile) {
        *leftInFile = false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    bool created = false;
    int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    struct stat st
    {
    };
    char last = '\n';
    if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)) {
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (error) {
            *error = systemError(err);
        }
        return false;
    }
    if (last != '\n') {
        // An unfinished line stays the file's last: the file is written anew.
        ::close(fd);
        Contents contents;
        if (!read(contents, error)) {
            return false;
        }
        contents.parts.append(part);
        return write(contents, error);
    }
    bool ok = writeAll(fd, serializePart(part), st.st_size) && ::fdatasync(fd) == 0;
    int err = errno;
    bool cutBack = true;
    if (!ok) {
        // What was written of the part goes again: a line of it must not come
        // back at the next start when the caller keeps it elsewhere.
        cutBack = ::ftruncate(fd, st.st_size) == 0;
        if (cutBack) {
            ::fdatasync(fd);
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (created) {
            cutBack = ::unlink(name.constData()) == 0 || errno == ENOENT;
        }
        if (leftInFile) {
            *leftInFile = !cutBack;
        }
        if (error) {
            *error = systemError(err);
        }
        return false;
    }
    if (created) {
        syncFolder(m_path);
    }
    return true;
}

qsizetype CallRecordSpill::merge(Contents& into, const Contents& from)
{
    qsizetype gained = 0;
    for (const Part& part : from.parts) {
        const auto same
            = std::find_if(into.parts.begin(), into.parts.end(), [&](const Part& p) { return p.id == part.id; });
        if (same == into.parts.end()) {
            into.parts.append(part);
            gained += part.lines.size();
        } else if (same->lines.size() < part.lines.size()) {
            gained += part.lines.size() - same->lines.size();
            same->lines = part.lines;
        }
    }
    return gained;
}

QStringList CallRecordSpill::temporaryPaths() const
{
    const QFileInfo file(m_path);
    QDir folder = file.absoluteDir();
    const QString name = file.fileName() + QLatin1String(TemporarySuffix);
    // "<file>.tmp" and "<file>.tmp-<id>".
    folder.setNameFilters({ name.chopped(1), name + QLatin1Char('*') });
    folder.setFilter(QDir::Files | QDir::Hidden);
    folder.setSorting(QDir::Time | QDir::Reversed);
    QStringList paths;
    for (const QFileInfo& entry : folder.entryInfoList()) {
        // One that was set aside as unreadable is never read again.
        if (!entry.fileName().contains(QLatin1String(".unreadable-"))) {
            paths.append(entry.filePath());
        }
    }
    return paths;
}

bool CallRecordSpill::removeTemporaries(const QStringList& paths, QString* error) const
{
    bool ok = true;
    for (const QString& path : paths) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            if (error && ok) {
                *error = path + QStringLiteral(" : ") + systemError(errno);
            }
            ok = false;
        }
    }
    if (!paths.isEmpty()) {
        syncFolder(m_path);
    }
    return ok;
}

QList<CallRecordSpill::Temporary> CallRecordSpill::takeTemporaries(Contents& contents) const
{
    QList<Temporary> taken;
    const QByteArray fileUnfinished = contents.unfinished;
    for (const QString& path : temporaryPaths()) {
        Temporary found;
        found.path = path;
        QByteArray bytes;
        bool exists = false;
        Contents temporary;
        if (!readBytes(path, bytes, &exists, &found.error)) {
            taken.append(found);
            continue;
        }
        if (!exists) {
            continue;
        }
        if (!parse(bytes, temporary)) {
            found.error = EventTexts::text("ID0657");
            found.setAsideAs = renameAside(path, QStringLiteral(".unreadable-"), &found.error);
            taken.append(found);
            continue;
        }
        found.lines = merge(contents, temporary);
        // A replace writes the old file's unfinished line last: only another one is the temporary file's own.
        if (!temporary.unfinished.isEmpty() && temporary.unfinished != fileUnfinished) {
            found.cut = temporary.unfinished;
            const QString target = m_path + QStringLiteral(".cut-") + newId();
            if (replaceDurably(target, found.cut, &found.error)) {
                found.cutKeptIn = target;
            }
        }
        taken.append(found);
    }
    return taken;
}
