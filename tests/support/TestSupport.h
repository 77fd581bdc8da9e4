#pragma once

#include "Globals.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A program folder in a temporary directory: Data/ (optionally with a copy of the
// shipped main database), deleted with the object.
class TempProgramFolder
{
public:
    enum Seed { WithShippedDatabase, WithoutDatabase };
    explicit TempProgramFolder(Seed seed = WithShippedDatabase);

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    AppPaths paths() const { return AppPaths::fromProgramFolder(m_dir.path()); }
    QString mainDatabase() const { return paths().mainDatabaseFile(); }

private:
    QTemporaryDir m_dir;
};

// Sets the immutable flag of a file or folder (chattr +i), so that even root can
// neither write, remove nor create there, and clears it again with release() or
// at the latest with the object. isSet() is false where chattr or the flag is
// not to be had: the test then skips.
class ImmutablePath
{
public:
    explicit ImmutablePath(const QString& path);
    ~ImmutablePath() { release(); }
    ImmutablePath(const ImmutablePath&) = delete;
    ImmutablePath& operator=(const ImmutablePath&) = delete;
    bool isSet() const { return m_set; }
    // Clears the flag; false when it could not be cleared.
    bool release();

private:
    QString m_path;
    bool m_set = false;
};

// A small tmpfs mounted over a folder, so that a test can fill the disk and give
// the space back. Mounting needs root (or CAP_SYS_ADMIN): where it is refused,
// isMounted() is false and error() says why, and the test then skips. What the
// folder held before is hidden while the disk is mounted; the disk and all on it
// go with the object.
class SmallDisk
{
public:
    SmallDisk(const QString& folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    // Writes one file that takes every free byte; true when none is left.
    bool fill();
    // Removes that file: the space is back.
    bool giveBack();
    qint64 freeBytes() const;

private:
    QString m_folder;
    QString m_filler;
    bool m_mounted = false;
    QString m_error;
};

namespace TestSupport {
// The shipped seed database built by the build, and the folder of the binaries.
QString seedDatabase();
QString binDir();
// Writes a WAV file of `seconds` length through libsndfile (format: SF_FORMAT_* major|minor).
bool writeWav(const QString& path, double seconds, int format, int sampleRate = 8000, int channels = 1);
// Writes a sine tone of `hz` at half full scale, the same on every channel.
bool writeTone(
    const QString& path, double seconds, int format, int sampleRate = 8000, int channels = 1, double hz = 440);
// True when a line of the event log contains `text`.
bool eventLogContains(const QString& text);
// A fixed part of the event-log text `id` as this process reads it (the shipped
// first language, which the test's program speaks too, unless a translator
// applied another): part 0 comes before its first marker, part n after its
// n-th. A line is found by a part when its details are not known in advance.
QString eventTextPart(const char* id, int part);
// Runs `sql` on the database `file` in the sqlite3 shell, a process of its own;
// what it printed (errors included), trimmed.
QString sqliteShell(const QString& file, const QString& sql);

// Writes a lock file naming process `pid` of `appName` on this machine, in the
// form QLockFile writes it (a stale or foreign lock for the single-instance tests).
bool writeLockFile(const QString& path, qint64 pid, const QByteArray& appName);
} // namespace TestSupport
