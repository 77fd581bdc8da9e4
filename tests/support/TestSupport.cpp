/*
 * Builds fixtures for tests that need real files, processes and disks: a temporary program folder
 * seeded with the database, sound files written through libsndfile, event-text and event-log
 * lookups, a sqlite3 run, a lock file, the immutable flag through chattr, and a size-limited
 * tmpfs. The guard classes undo their work in their destructors. SmallDisk's fill() and giveBack()
 * both judge success by freeBytes(), which statvfs reads on the mounted folder.
 */
#include "TestSupport.h"

#include "EventLog.h"
#include "EventTexts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

TempProgramFolder::TempProgramFolder(Seed seed)
{
    if (!m_dir.isValid()) {
        return;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
    if (seed == WithShippedDatabase) {
        QFile::copy(TestSupport::seedDatabase(), mainDatabase());
        // Owner read and write are set on the copy, whatever mode the shipped file has, so tests
        // can write to it.
        QFile(mainDatabase()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

namespace TestSupport {

QString seedDatabase() { return QStringLiteral(ORVENDAL_SEED_DB); }

QString binDir() { return QStringLiteral(ORVENDAL_BIN_DIR); }

// A sound file for writing; nullptr when the format is refused or the file cannot be made.
static SNDFILE* openForWrite(const QString& path, int format, int sampleRate, int channels)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    // Formats libsndfile cannot write at this rate and channel count are refused before any file
    // is made.
    return sf_format_check(&info) ? sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info) : nullptr;
}

bool writeWav(const QString& path, double seconds, int format, int sampleRate, int channels)
{
    SNDFILE* f = openForWrite(path, format, sampleRate, channels);
    if (!f) {
        return false;
    }
    // Frames truncate: 1.5 s at 8000 Hz gives 12000, and 0.0001 s gives 0 and a file with no
    // samples.
    const sf_count_t frames = static_cast<sf_count_t>(seconds * sampleRate);
    std::vector<short> buffer(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Steps of 37 through -1000..999, so the data is not silence: i = 1 gives -963, and i = 30
        // gives 110.
        buffer[i] = static_cast<short>((i * 37) % 2000 - 1000);
    }
    const sf_count_t written = sf_writef_short(f, buffer.data(), frames);
    sf_close(f);
    return written == frames;
}

bool writeTone(const QString& path, double seconds, int format, int sampleRate, int channels, double hz)
{
    SNDFILE* f = openForWrite(path, format, sampleRate, channels);
    if (!f) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(seconds * sampleRate);
    std::vector<float> buffer(static_cast<size_t>(frames) * channels);
    for (sf_count_t i = 0; i < frames; ++i) {
        // At 440 Hz and 8000 Hz, frame 5 has phase 2π·440·5/8000 ≈ 1.73 rad, so v ≈ 0.49.
        const float v = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / sampleRate));
        for (int c = 0; c < channels; ++c) {
            buffer[size_t(i * channels + c)] = v;
        }
    }
    const sf_count_t written = sf_writef_float(f, buffer.data(), frames);
    sf_close(f);
    return written == frames;
}

QString eventTextPart(const char* id, int part)
{
    static const QRegularExpression marker(QStringLiteral("%L?[1-9][0-9]?"));
    // value() yields an empty string for a part past the last, e.g. part 2 of a text with one
    // marker.
    return EventTexts::text(id).split(marker).value(part);
}

bool eventLogContains(const QString& text)
{
    for (const QString& line : EventLog::instance().lines()) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace TestSupport

QString TestSupport::sqliteShell(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { file, sql });
    // A shell still running after 30 s is killed, and this message stands in for its output.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("sqlite3 did not finish");
    }
    // Errors follow the output in one string, so a test can match either.
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

bool TestSupport::writeLockFile(const QString& path, qint64 pid, const QByteArray& appName)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write(QByteArray::number(pid) + '\n' + appName + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
        + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n');
    return f.flush();
}

ImmutablePath::ImmutablePath(const QString& path)
    : m_path(path)
{
    // Without chattr on PATH nothing is tried; a nonzero exit, as without rights, also leaves
    // m_set false.
    m_set = !QStandardPaths::findExecutable(QStringLiteral("chattr")).isEmpty()
        && QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), m_path }) == 0;
}

bool ImmutablePath::release()
{
    // Only a flag this object set is cleared; when chattr -i fails, m_set stays true, so the
    // destructor tries again.
    if (m_set && QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), m_path }) == 0) {
        m_set = false;
    }
    return !m_set;
}

SmallDisk::SmallDisk(const QString& folder, qint64 bytes)
    : m_folder(folder)
    , m_filler(folder + QStringLiteral("/.filler"))
{
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs on %1: %2 (this needs root or CAP_SYS_ADMIN)")
                      .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (!m_mounted) {
        return;
    }
    const QByteArray path = QFile::encodeName(m_folder);
    // A process that still has a file open there must not keep the test from ending.
    if (::umount2(path.constData(), 0) != 0) {
        ::umount2(path.constData(), MNT_DETACH);
    }
}

bool SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(m_filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Large writes first, then ever smaller ones, until not one byte more fits.
    std::vector<char> block(1 << 20, 'f');
    // Sizes halve from 1 MiB down to 1 byte, and each is written until a write returns less than
    // asked.
    for (size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == ssize_t(size)) { }
    }
    ::close(fd);
    // freeBytes() gives -1 when statvfs fails, which counts as not full.
    return freeBytes() == 0;
}

bool SmallDisk::giveBack() { return QFile::remove(m_filler) && freeBytes() > 0; }

qint64 SmallDisk::freeBytes() const
{
    struct statvfs st
    {
    };
    if (::statvfs(QFile::encodeName(m_folder).constData(), &st) != 0) {
        return -1;
    }
    // Blocks free to unprivileged users times the fragment size: 256 blocks of 4096 give 1048576
    // bytes.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
