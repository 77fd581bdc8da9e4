#include "CallRecordSpill.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "SafeFile.h"
#include "SystemReason.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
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

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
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

// `data` under a temporary name beside `path`, on the disk, then renamed over `path`.
bool replaceDurably(const QString& path, const QByteArray& data, QString* error)
{
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(path);
    return true;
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
        out += kHeader + part.id.toLatin1() + '\n';
        for (const QString& line : part.lines) {
            out += encodeLine(line) + '\n';
        }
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
    QFile file(m_path);
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = SystemReason::ofText(file.errorString());
        }
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error) {
            *error = SystemReason::ofText(file.errorString());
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
    const QString target = m_path + QStringLiteral(".unreadable-") + newId();
    if (!SafeFile::renameNoReplace(m_path, target)) {
        if (error) {
            *error = systemError(errno);
        }
        return QString();
    }
    syncFolder(m_path);
    return target;
}
