#include "OpenDayFiles.h"

#include "Clock.h"
#include "Database.h"
#include "DbWrite.h"
#include "EventTexts.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace {

quint64 nextSerial()
{
    thread_local quint64 counter = 0;
    return ++counter;
}

// Device and inode of `file`; false when it cannot be read (gone).
bool identityOf(const QString& file, dev_t* dev, ino_t* ino)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
        return false;
    }
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

// Device and inode of a file; equal only when both are known.
struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;

    static FileId of(const QString& file)
    {
        FileId id;
        id.known = identityOf(file, &id.dev, &id.ino);
        return id;
    }
    bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};

} // namespace

struct OpenDayFiles::Entry
{
    QString connection;
    // What the handles lent out read: open until the entry closes, and the tables
    // seen or created on the connection.
    std::shared_ptr<DayDatabase::Shared> state = std::make_shared<DayDatabase::Shared>();
    qint64 lastUseMs = 0;
    FileId file;
    // The WAL and shared-memory files the connection works with.
    FileId wal;
    FileId shm;
};

namespace {

QString walOf(const QString& file) { return file + QStringLiteral("-wal"); }
QString shmOf(const QString& file) { return file + QStringLiteral("-shm"); }

} // namespace

OpenDayFiles::OpenDayFiles(QObject* parent)
    : QObject(parent)
{
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &OpenDayFiles::closeIdle);
}

OpenDayFiles::~OpenDayFiles() { closeAll(); }

QString OpenDayFiles::connectionOf(const QString& file) const
{
    const auto it = m_files.constFind(file);
    return it == m_files.constEnd() ? QString() : (*it)->connection;
}

DayDatabase OpenDayFiles::acquire(
    const QString& file, const QString& table, bool create, QString* error, int newPageSize)
{
    closeDayChange();
    const qint64 now = Clock::instance().tickMs();
    if (const auto it = m_files.constFind(file); it != m_files.constEnd()) {
        const std::shared_ptr<Entry> e = *it;
        if (sameFile(file, *e)) {
            e->lastUseMs = now;
            if (!e->wal.known) {
                // A new file gets its WAL with its first write.
                e->wal = FileId::of(walOf(file));
                e->shm = FileId::of(shmOf(file));
            }
            return DayDatabase::borrowed(e->state, e->connection, file, table);
        }
        // Removed or replaced behind the kept connection: whatever it would write
        // now would land in a file nobody reads.
        closeEntry(file, false, nullptr);
    }
    if (!create && !QFileInfo::exists(file)) {
        if (error) {
            *error = EventTexts::text("ID0599").arg(file);
        }
        return DayDatabase();
    }

    const QString name = QStringLiteral("VMRavikLog1#%1").arg(nextSerial());
    QSqlDatabase db = Database::open(name, file,
        create ? Database::OpenMode::CreateIfMissing : Database::OpenMode::OpenExisting, error, newPageSize);
    if (!db.isValid() || !db.isOpen()) {
        return DayDatabase();
    }
    {
        QSqlQuery q(db);
        // A commit returns once it is on the disk, the file staying open or not.
        const bool durable = q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // A WAL left longer than this by a large write is cut back after its checkpoint.
        q.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalBytes));
        // The WAL is folded in by its size, whatever the file's page size (an
        // audio file's large pages would let a count of pages grow it to 64 MB).
        if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next() && q.value(0).toInt() > 0) {
            const qint64 pages = std::max<qint64>(1, WalBytes / q.value(0).toInt());
            q.finish();
            q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(pages));
        }
        if (!durable) {
            if (error) {
                *error = QStringLiteral("%1: %2").arg(file, DbWrite::engineMessage(q));
            }
            q = QSqlQuery();
            db = QSqlDatabase();
            Database::close(name);
            return DayDatabase();
        }
    }
    auto e = std::make_shared<Entry>();
    e->connection = name;
    e->lastUseMs = now;
    e->file = FileId::of(file);
    // Reading a WAL database has made both; they stay until the connection closes.
    e->wal = FileId::of(walOf(file));
    e->shm = FileId::of(shmOf(file));
    if (m_files.isEmpty()) {
        m_day = Clock::instance().now().date();
    }
    m_files.insert(file, e);
    if (!m_idle.isActive()) {
        arm();
    }
    return DayDatabase::borrowed(e->state, name, file, table);
}

bool OpenDayFiles::sameFile(const QString& file, const Entry& e) { return FileId::of(file) == e.file; }

void OpenDayFiles::dropStale(const QString& file)
{
    const auto it = m_files.constFind(file);
    if (it != m_files.constEnd() && !sameFile(file, **it)) {
        closeEntry(file, false, nullptr);
        arm();
    }
}

bool OpenDayFiles::release(const QString& file)
{
    bool ok = true;
    if (m_files.contains(file)) {
        closeEntry(file, true, &ok);
    }
    arm();
    return ok;
}

void OpenDayFiles::closeIdle()
{
    closeDayChange();
    const qint64 now = Clock::instance().tickMs();
    const QStringList files = m_files.keys();
    for (const QString& file : files) {
        if (now - m_files.value(file)->lastUseMs >= IdleCloseMs) {
            closeEntry(file, true, nullptr);
        }
    }
    arm();
}

bool OpenDayFiles::closeAll()
{
    bool ok = true;
    const QStringList files = m_files.keys();
    for (const QString& file : files) {
        closeEntry(file, true, &ok);
    }
    m_idle.stop();
    return ok;
}

void OpenDayFiles::closeDayChange()
{
    if (!m_files.isEmpty() && Clock::instance().now().date() != m_day) {
        closeAll();
    }
}

void OpenDayFiles::arm()
{
    if (m_files.isEmpty()) {
        m_idle.stop();
        return;
    }
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const auto& e : std::as_const(m_files)) {
        oldest = std::min(oldest, e->lastUseMs);
    }
    const qint64 due = oldest + IdleCloseMs - Clock::instance().tickMs();
    m_idle.start(int(std::clamp<qint64>(due, 1000, IdleCloseMs)));
}

void OpenDayFiles::closeEntry(const QString& file, bool checkpoint, bool* ok)
{
    const std::shared_ptr<Entry> e = m_files.take(file);
    if (!e) {
        return;
    }
    // Handles lent out read as closed from here on.
    e->state->open = false;
    e->state->tables.clear();
    if (checkpoint) {
        QSqlQuery q(QSqlDatabase::database(e->connection, false));
        // PASSIVE never waits for readers; the close below finishes what is left
        // when no other connection has the file open.
        if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"))) {
            DbWrite::report(EventTexts::text("ID0766").arg(QFileInfo(file).fileName()), DbWrite::engineMessage(q));
            if (ok) {
                *ok = false;
            }
        }
    }
    Database::close(e->connection);
    if (!checkpoint && !(FileId::of(file) == e->file)) {
        // The engine leaves the WAL of a file that was replaced where it is, and the
        // next connection would lay it over the new file. These are ours: remove them.
        if (FileId::of(walOf(file)) == e->wal) {
            QFile::remove(walOf(file));
        }
        if (FileId::of(shmOf(file)) == e->shm) {
            QFile::remove(shmOf(file));
        }
    }
}
