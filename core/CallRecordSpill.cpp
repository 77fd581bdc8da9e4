/*
 * Keeps call-accounting lines in a text file made of parts. Each part is a header line of kHeader
 * and an id, followed by the part's lines, encoded one per line; any bytes after the last newline
 * are kept as an unfinished line. append() adds a part at the file's end in place with pwrite and
 * fdatasync. write() rewrites the whole file through replaceDurably(), which writes and syncs a
 * temporary file, renames it over the target and syncs the folder. takeTemporaries() merges
 * temporary files left by an interrupted rewrite into the contents, keeps their own unfinished
 * lines in ".cut-" files and settles leftover copies of those. The optional fault hook makes a
 * chosen step fail with a given errno.
 */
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

// parse() rejects any other line beginning with #, which is why encodeLine() escapes a line's
// leading #.
const QByteArray kHeader = QByteArrayLiteral("#PendingCallRecords ");
const QLatin1String kCutSuffix(".cut-");
const QLatin1String kUnreadableSuffix(".unreadable-");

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
    // Loops over short writes. EINTR retries, and an error or a zero-byte write gives false.
    // pwrite gets the offset plus what is written so far, because it does not move the
    // descriptor's position.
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

// True when `path` names the file that was open as `st`.
bool holds(const QByteArray& path, const struct stat& st)
{
    struct stat now
    {
    };
    // Same device and inode means the same file, whatever happened to the name.
    return ::stat(path.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

QByteArray serializePart(const CallRecordSpill::Part& part)
{
    QByteArray out = kHeader + part.id.toLatin1() + '\n';
    for (const QString& line : part.lines) {
        out += CallRecordSpill::encodeLine(line) + '\n';
    }
    return out;
}

} // namespace

int CallRecordSpill::injected(Step step, const QByteArray& path) const
{
    // The hook returns an errno to fail the step with, or 0. A failure is put in errno so callers
    // report it like a real one.
    const int err = fault ? fault(step, QFile::decodeName(path)) : 0;
    if (err != 0) {
        errno = err;
    }
    return err;
}

bool CallRecordSpill::closeFile(int fd, const QByteArray& path) const
{
    // close() runs first, so an injected failure never leaves the descriptor open.
    return ::close(fd) == 0 && injected(Step::Close, path) == 0;
}

bool CallRecordSpill::removeFile(const QByteArray& path) const
{
    // ENOENT counts as removed, because the file is gone either way.
    if ((::unlink(path.constData()) == 0 && injected(Step::Remove, path) == 0) || errno == ENOENT) {
        return true;
    }
    const int err = errno;
    struct stat st
    {
    };
    // When the call failed but lstat finds no entry, the unlink took effect anyway, so it is
    // logged and treated as removed.
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
        EventLog::instance().Evenimente(EventTexts::text("ID0982").arg(QFile::decodeName(path), systemError(err)));
        return true;
    }
    // errno is set back to the removal's failure, which lstat overwrote.
    errno = err;
    return false;
}

bool CallRecordSpill::replaceDurably(const QString& path, const QByteArray& data, QString* error) const
{
    QByteArray temporary;
    int fd = -1;
    // A fresh random name is tried up to four times when one exists already (O_EXCL); any other
    // error ends the tries.
    for (int tries = 0; fd < 0 && tries < 4; ++tries) {
        temporary = QFile::encodeName(path + QLatin1String(TemporarySuffix) + newId());
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    struct stat st
    {
    };
    // fstat keeps the temporary file's device and inode for holds(), in case the rename reports a
    // failure.
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    // errno is taken before close() can overwrite it.
    int err = errno;
    if (!closeFile(fd, temporary) && ok) {
        ok = false;
        err = errno;
    }
    const QByteArray target = QFile::encodeName(path);
    if (ok && (::rename(temporary.constData(), target.constData()) != 0 || injected(Step::Rename, target) != 0)) {
        err = errno;
        // A rename that reports a failure once it took place (a network file
        // system's retried call) has replaced the file all the same.
        ok = holds(target, st);
        if (ok) {
            EventLog::instance().Evenimente(
                EventTexts::text("ID0981").arg(QFile::decodeName(temporary), path, systemError(err)));
        }
    }
    if (!ok) {
        *error = systemError(err);
        removeFile(temporary); // ours, and what it held is still where it came from
        return false;
    }
    // The folder is synced so the rename itself survives a power cut.
    syncFolder(path);
    return true;
}

// The bytes of `path`; false (and `error`) when it exists but cannot be read.
bool CallRecordSpill::readBytes(const QString& path, QByteArray& bytes, bool* exists, QString* error) const
{
    bytes.clear();
    QFile file(path);
    *exists = file.exists();
    if (!*exists) {
        return true;
    }
    if (injected(Step::Read, QFile::encodeName(path)) != 0) {
        *error = systemError(errno);
        return false;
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

bool CallRecordSpill::renameTo(const QString& path, const QString& target, QString* error) const
{
    if (!SafeFile::renameNoReplace(path, target) || injected(Step::Rename, QFile::encodeName(target)) != 0) {
        const int err = errno;
        // The new name is ours alone: when it is there and the old one gone,
        // the rename took place whatever it reported.
        if (!SafeFile::exists(target) || SafeFile::exists(path)) {
            if (error) {
                *error = systemError(err);
            }
            return false;
        }
        EventLog::instance().Evenimente(EventTexts::text("ID0981").arg(path, target, systemError(err)));
    }
    syncFolder(target);
    return true;
}

QString CallRecordSpill::renameAside(const QString& path, const QString& suffix, QString* error) const
{
    // The new name is the path, the suffix and a random id; the result is empty when the rename
    // failed.
    const QString target = path + suffix + newId();
    return renameTo(path, target, error) ? target : QString();
}

// 64 random bits as 16 zero-padded hex digits, e.g. 0xabc gives 0000000000000abc.
QString CallRecordSpill::newId()
{
    // A part whose id the journal knows is taken for one already journalled:
    // ids come from the system's generator, never from a clock-seeded one.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Escapes backslash, LF and CR, and puts a backslash before a leading #, so each line stays one
// file line and never reads as a header. Example: # a, a newline, b becomes \#a\nb.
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
        // A lone backslash at the end is kept unchanged.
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
    // The unfinished bytes go last without a newline, so parse() returns them as unfinished again.
    return out + contents.unfinished;
}

bool CallRecordSpill::parse(const QByteArray& bytes, Contents& contents)
{
    contents = Contents();
    // end is just past the last newline. With no newline at all it is 0, and the whole input is
    // unfinished, with no parts.
    const qsizetype end = bytes.lastIndexOf('\n') + 1;
    contents.unfinished = bytes.mid(end);
    qsizetype at = 0;
    while (at < end) {
        const qsizetype lf = bytes.indexOf('\n', at);
        const QByteArray line = bytes.mid(at, lf - at);
        at = lf + 1;
        if (line.startsWith(kHeader)) {
            const QByteArray id = line.mid(kHeader.size());
            // An empty id, or one with a space, makes the whole file unreadable.
            if (id.isEmpty() || id.contains(' ')) {
                return false;
            }
            contents.parts.append({ QString::fromLatin1(id), {} });
        } else if (contents.parts.isEmpty() || line.startsWith('#')) {
            return false; // lines before any part, or a header of another kind
        } else {
            // A blank line is kept as an empty line of the part.
            contents.parts.last().lines.append(decodeLine(line));
        }
    }
    return true;
}

bool CallRecordSpill::read(Contents& contents, QString* error) const
{
    // A missing file reads as empty contents and true; a parse failure also leaves the contents
    // empty.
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
    // With nothing left to keep, the file is removed rather than written empty, and the folder is
    // synced.
    if (contents.isEmpty()) {
        if (!removeFile(QFile::encodeName(m_path))) {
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

QString CallRecordSpill::setAside(QString* error) const { return renameAside(m_path, kUnreadableSuffix, error); }

bool CallRecordSpill::append(const Part& part, QString* error, bool* leftInFile) const
{
    if (leftInFile) {
        *leftInFile = false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    bool created = false;
    // An existing file is opened first. Only on ENOENT is one created, with O_EXCL, so created is
    // true only when this call made the file.
    int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    struct stat st
    {
    };
    char last = '\n';
    // The last byte shows whether the file ends with a newline; an empty file keeps the newline
    // default.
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
    // The part goes at the size read by fstat, which is the file's end.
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
    if (!closeFile(fd, name) && ok) {
        // Written and synced, the part is in the file: reported as not kept,
        // the caller would keep its lines a second time.
        EventLog::instance().Evenimente(EventTexts::text("ID0980").arg(m_path, systemError(errno)));
    }
    if (!ok) {
        // A file this call created is removed, and the result then depends on that removal.
        if (created) {
            cutBack = removeFile(name);
        }
        // leftInFile is true when bytes of the part may remain, because the cut or the removal
        // failed.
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

// Parts are matched by id. A new id is appended, a known one is replaced only by a longer list,
// and gained counts the lines added. Example: into holds A with 2 lines and from holds A with 5,
// so A takes the 5 lines and 3 is returned.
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
    // QDir::Time sorts newest first, so reversed, the oldest temporary comes first.
    folder.setSorting(QDir::Time | QDir::Reversed);
    QStringList paths;
    for (const QFileInfo& entry : folder.entryInfoList()) {
        // One that was set aside as unreadable is never read again.
        if (!entry.fileName().contains(kUnreadableSuffix)) {
            paths.append(entry.filePath());
        }
    }
    return paths;
}

// Every path is tried even after a failure; error names only the first one that failed.
bool CallRecordSpill::removeTemporaries(const QStringList& paths, QString* error) const
{
    bool ok = true;
    for (const QString& path : paths) {
        if (!removeFile(QFile::encodeName(path))) {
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

CallRecordSpill::CutFiles CallRecordSpill::cutFiles(bool copies) const
{
    const QFileInfo file(m_path);
    QDir folder = file.absoluteDir();
    const QString cut = file.fileName() + kCutSuffix + QLatin1Char('*');
    // The pattern for cut files also matches their temporaries, so each entry's kind is checked
    // again below.
    folder.setNameFilters({ copies ? cut + QLatin1String(TemporarySuffix) + QLatin1Char('*') : cut });
    folder.setFilter(QDir::Files | QDir::Hidden);
    folder.setSorting(QDir::Name);
    CutFiles found;
    for (const QFileInfo& entry : folder.entryInfoList()) {
        // A copy is one whose name holds TemporarySuffix after the main file's name.
        const bool copy = entry.fileName().indexOf(QLatin1String(TemporarySuffix), file.fileName().size()) >= 0;
        QByteArray bytes;
        bool exists = false;
        QString error;
        // Entries of the other kind, missing ones and unreadable ones are skipped.
        if (copy == copies && readBytes(entry.filePath(), bytes, &exists, &error) && exists) {
            found.append({ entry.filePath(), bytes });
        }
    }
    return found;
}

QString CallRecordSpill::keepCut(const QByteArray& cut, CutFiles& kept, QString* error) const
{
    // Identical bytes already in a cut file reuse that file instead of writing a second one.
    for (const auto& [path, bytes] : std::as_const(kept)) {
        if (bytes == cut) {
            return path; // an earlier start kept it, and ended before the temporary file went
        }
    }
    const QString target = m_path + kCutSuffix + newId();
    // Written through a temporary file, like the main file; the result is empty on failure.
    if (!replaceDurably(target, cut, error)) {
        return QString();
    }
    kept.append({ target, cut });
    return target;
}

void CallRecordSpill::takeCutCopies(CutFiles& kept, const QList<QByteArray>& cuts, QList<Temporary>& taken) const
{
    // A copy holds the line, or the first bytes of it when the kill came
    // during its write.
    const auto heldElsewhere = [&](const QByteArray& bytes) {
        // A copy is redundant when it is empty or is a prefix of a kept cut file or of a cut found
        // in this run; it is then removed.
        return bytes.isEmpty()
            || std::any_of(kept.cbegin(), kept.cend(), [&](const auto& file) { return file.second.startsWith(bytes); })
            || std::any_of(cuts.cbegin(), cuts.cend(), [&](const QByteArray& cut) { return cut.startsWith(bytes); });
    };
    for (const auto& [path, bytes] : cutFiles(true)) {
        if (heldElsewhere(bytes)) {
            // A failed removal is reported in taken, with its error.
            if (!removeFile(QFile::encodeName(path))) {
                Temporary left;
                left.path = path;
                left.cut = bytes;
                left.cutCopy = true;
                left.error = systemError(errno);
                taken.append(left);
            }
            continue;
        }
        // The only copy of its line: it becomes the line's ".cut-" file.
        Temporary copy;
        copy.path = path;
        copy.cut = bytes;
        copy.cutCopy = true;
        const QString target = m_path + kCutSuffix + newId();
        // On a failed rename the error is recorded and cutKeptIn stays empty.
        if (renameTo(path, target, &copy.error)) {
            copy.cutKeptIn = target;
            kept.append({ target, bytes });
        }
        taken.append(copy);
    }
}

QList<CallRecordSpill::Temporary> CallRecordSpill::takeTemporaries(Contents& contents) const
{
    QList<Temporary> taken;
    // The main file's own unfinished line, used to tell a temporary file's own one apart.
    const QByteArray fileUnfinished = contents.unfinished;
    // The cut files already on disk are read first, so keepCut() can reuse one instead of writing
    // a duplicate.
    CutFiles kept = cutFiles(false);
    QList<QByteArray> cuts;
    for (const QString& path : temporaryPaths()) {
        Temporary found;
        found.path = path;
        QByteArray bytes;
        bool exists = false;
        Contents temporary;
        // An unreadable temporary is reported with its error and left in place.
        if (!readBytes(path, bytes, &exists, &found.error)) {
            taken.append(found);
            continue;
        }
        // Gone since it was listed, so there is nothing to take.
        if (!exists) {
            continue;
        }
        if (!parse(bytes, temporary)) {
            found.error = EventTexts::text("ID0657");
            // A temporary that does not parse is renamed aside, so temporaryPaths() skips it from
            // now on.
            found.setAsideAs = renameAside(path, kUnreadableSuffix, &found.error);
            taken.append(found);
            continue;
        }
        // lines is the number of lines the merge added to contents.
        found.lines = merge(contents, temporary);
        // A replace writes the old file's unfinished line last: only another one is the temporary file's own.
        if (!temporary.unfinished.isEmpty() && temporary.unfinished != fileUnfinished) {
            found.cut = temporary.unfinished;
            found.cutKeptIn = keepCut(found.cut, kept, &found.error);
            cuts.append(found.cut);
        }
        taken.append(found);
    }
    // Copies are settled only after every temporary, so cuts holds all the tails found in this
    // run.
    takeCutCopies(kept, cuts, taken);
    return taken;
}
