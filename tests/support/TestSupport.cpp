#include "TestSupport.h"

#include "Database.h"
#include "EventLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <cmath>
#include <sndfile.h>
#include <vector>

TempProgramFolder::TempProgramFolder(Seed seed)
{
    if (!m_dir.isValid()) {
        return;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
    if (seed == WithShippedDatabase) {
        QFile::copy(TestSupport::seedDatabase(), mainDatabase());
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
    return sf_format_check(&info) ? sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info) : nullptr;
}

bool writeWav(const QString& path, double seconds, int format, int sampleRate, int channels)
{
    SNDFILE* f = openForWrite(path, format, sampleRate, channels);
    if (!f) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(seconds * sampleRate);
    std::vector<short> buffer(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < buffer.size(); ++i) {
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
        const float v = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / sampleRate));
        for (int c = 0; c < channels; ++c) {
            buffer[size_t(i * channels + c)] = v;
        }
    }
    const sf_count_t written = sf_writef_float(f, buffer.data(), frames);
    sf_close(f);
    return written == frames;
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
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("sqlite3 did not finish");
    }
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
    m_set = !QStandardPaths::findExecutable(QStringLiteral("chattr")).isEmpty()
        && QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), m_path }) == 0;
}

bool ImmutablePath::release()
{
    if (m_set && QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), m_path }) == 0) {
        m_set = false;
    }
    return !m_set;
}

ForeignWriteLock::ForeignWriteLock(const QString& file)
{
    static int counter = 0;
    m_connection = QStringLiteral("foreignWriteLock_%1").arg(++counter);
    QSqlDatabase db = Database::open(m_connection, file, Database::OpenMode::OpenExisting);
    QSqlQuery lock(db);
    m_held = db.isOpen() && lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

void ForeignWriteLock::release()
{
    if (m_connection.isEmpty()) {
        return;
    }
    if (m_held) {
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(QStringLiteral("COMMIT"));
        m_held = false;
    }
    Database::close(m_connection);
    m_connection.clear();
}
