#include "RecordStore.h"

#include "Clock.h"
#include "Conversions.h"
#include "DbWrite.h"
#include "EventTexts.h"
#include "MailboxTable.h"
#include "SafeFile.h"
#include "SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <limits>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

// Audio is moved between files and blobs in pieces of this size, so a recording is
// never held whole in memory.
constexpr qint64 ChunkBytes = 256 * 1024;

// The parts of a "yyyy-MM-dd" text: the year and day as their digit text, and the month as a
// number for monthFolderName.
struct DayParts
{
    QString year;
    int month = 0;
    QString day;
};

// "yyyy-MM-dd" with ASCII digits and a month of 01 to 12.
std::optional<DayParts> parseDay(const QString& s)
{
    // The pattern is anchored, so the whole text must match. Only the month is range-checked; the
    // day digits pass as written.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})")));
    const QRegularExpressionMatch m = form.match(s);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int month = m.captured(2).toInt();
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    return DayParts{ m.captured(1), month, m.captured(3) };
}

// Reports, then throws a DbError with the same operation and message, so the day-file functions
// that use it fail by exception.
[[noreturn]] void fail(const QString& operation, const QString& message)
{
    DbWrite::report(operation, message);
    throw DbError(operation, message, true);
}

// With no handle there is no engine message, so a fixed text takes its place.
QString sqliteMessage(sqlite3* h) { return h ? QString::fromUtf8(sqlite3_errmsg(h)) : EventTexts::text("ID0778"); }

// Owns an open blob handle.
struct Blob
{
    sqlite3_blob* p = nullptr;
    // Closes the handle on any early throw. Code that closes the blob itself clears p first, so
    // the blob is never closed twice.
    ~Blob()
    {
        if (p) {
            sqlite3_blob_close(p);
        }
    }
};

QString quoted(const QString& table) { return QLatin1Char('"') + table + QLatin1Char('"'); }

// The table and its C0 index are made in one DbWrite::run. IF NOT EXISTS lets it run again on a
// file that already has both.
void createAudioTable(QSqlDatabase& db, const QString& table, const QString& op)
{
    DbWrite::run(db, op, [&]() {
        DbWrite::exec(
            db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (C0 VARCHAR(25), C1 BLOB)").arg(quoted(table)), op);
        DbWrite::exec(
            db, QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_C0\" ON %2 (C0)").arg(table, quoted(table)), op);
    });
}

} // namespace

// The kept row count of `Records`, moved by the main connection's row hooks.
struct RecordStore::KeptCount
{
    std::optional<qint64> rows; // unknown until counted
    qint64 dataVersion = -1; // the file's data version when counted

    // Counts only while a count is known, and only rows of main.Records. Updates leave the count
    // as it is, and other tables and attached databases are ignored.
    static void rowChanged(void* self, int op, const char* database, const char* table, sqlite3_int64)
    {
        auto* count = static_cast<KeptCount*>(self);
        if (!count->rows || qstrcmp(database, "main") != 0 || qstrcmp(table, RecordsTable) != 0) {
            return;
        }
        if (op == SQLITE_INSERT) {
            ++*count->rows;
        } else if (op == SQLITE_DELETE) {
            --*count->rows;
        }
    }
    // A rollback may undo changes already counted, so the count becomes unknown and the next
    // recordCount counts again.
    static void rolledBack(void* self) { static_cast<KeptCount*>(self)->rows.reset(); }
};

RecordStore::RecordStore(const AppPaths& paths, const QString& mainConnection, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_mainConnection(mainConnection)
    , m_dayFiles(std::make_unique<OpenDayFiles>())
    , m_count(std::make_unique<KeptCount>())
{
}

RecordStore::~RecordStore()
{
    // The hooks point at m_count, which is freed with this object, so they are taken off the main
    // connection first.
    if (QSqlDatabase::contains(m_mainConnection)) {
        if (sqlite3* h = Database::engineHandle(mainDatabase())) {
            sqlite3_update_hook(h, nullptr, nullptr);
            sqlite3_rollback_hook(h, nullptr, nullptr);
        }
    }
}

// The false argument means the connection is only looked up here, never opened.
QSqlDatabase RecordStore::mainDatabase() const { return QSqlDatabase::database(m_mainConnection, false); }

// ---------------------------------------------------------------- paths

QString RecordStore::monthFolderName(int month)
{
    static const char* const names[12] = { "January", "February", "March", "April", "May", "June", "July", "August",
        "September", "Octomber", "Noiember", "December" };
    // The names are indexed by month - 1; a month outside 1 to 12 gives an empty name.
    if (month < 1 || month > 12) {
        return QString();
    }
    return QString::fromLatin1(names[month - 1]);
}

// For a valid day in month 3 this gives "Year_" + its year + "/March/". Text that parseDay refuses
// gives an empty string.
QString RecordStore::calcluna(const QString& s)
{
    const auto d = parseDay(s);
    if (!d) {
        return QString();
    }
    return QStringLiteral("Year_") + d->year + QLatin1Char('/') + monthFolderName(d->month) + QLatin1Char('/');
}

QString RecordStore::dirrecord(const QString& s) const
{
    // The day of the last call, asked for again with each record.
    if (s == m_lastDay.first && !s.isEmpty()) {
        // m_lastDay pairs the last text with its folder. An empty text never matches, so it always
        // goes on to the check below.
        return m_lastDay.second;
    }
    const auto d = parseDay(s);
    if (!d || m_paths.RecordsPath.isEmpty()) {
        return QString();
    }
    // The cache is set only after the day parsed and RecordsPath is known, so a failed lookup
    // leaves the last good entry in place.
    m_lastDay = { s, m_paths.RecordsPath + calcluna(s) + QStringLiteral("Day_") + d->day + QLatin1Char('/') };
    return m_lastDay.second;
}

// For example, "Name (201)" gives "201" and "201" stays "201". "x(201" with no closing bracket
// gives "201" untrimmed.
QString RecordStore::mailboxOf(const QString& m)
{
    QString mailbox = m;
    const int open = mailbox.indexOf(QLatin1Char('('));
    if (open >= 0) {
        mailbox = mailbox.mid(open + 1);
        const int close = mailbox.indexOf(QLatin1Char(')'));
        if (close >= 0) {
            mailbox = mailbox.left(close).trimmed();
        }
    }
    return mailbox;
}

bool RecordStore::isSafeMailbox(const QString& mailbox)
{
    // With no separators, ".." or NUL, the mailbox stays a single folder name under the day
    // folder.
    return !mailbox.contains(QLatin1Char('/')) && !mailbox.contains(QLatin1Char('\\'))
        && !mailbox.contains(QLatin1String("..")) && !mailbox.contains(QChar(0));
}

bool RecordStore::isSafeExtension(const QString& ext)
{
    // A dot and 1 to 10 ASCII letters or digits, e.g. ".wav". "wav", "." and ".w/v" all fail.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("\\.[A-Za-z0-9]{1,10}")));
    return form.match(ext).hasMatch();
}

bool RecordStore::isRecordingId(const QString& id)
{
    // 8 to 25 ASCII digits; copyAudio reads the first 8 as the day.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{8,25}")));
    return form.match(id).hasMatch();
}

QString RecordStore::dirrecordfile(const QString& s, const QString& m) const
{
    const QString day = dirrecord(s);
    const QString mailbox = mailboxOf(m);
    // An invalid day or an unsafe mailbox gives an empty folder, and so also an empty
    // dayAudioFile.
    if (day.isEmpty() || !isSafeMailbox(mailbox)) {
        return QString();
    }
    return day + QStringLiteral("VMBox_") + mailbox + QLatin1Char('/');
}

QString RecordStore::dayStamp(const QString& s)
{
    const auto d = parseDay(s);
    if (!d) {
        return QString();
    }
    // The month is taken as the text s.mid(5, 2) rather than d->month, so its leading zero stays:
    // month "03" gives "yyyy03dd".
    return d->year + s.mid(5, 2) + d->day;
}

QString RecordStore::dayLogTable(const QString& s)
{
    const QString stamp = dayStamp(s);
    return stamp.isEmpty() ? QString() : QStringLiteral("Rec_") + stamp;
}

QString RecordStore::dayAudioTable(const QString& s)
{
    const QString stamp = dayStamp(s);
    return stamp.isEmpty() ? QString() : QStringLiteral("Msg_") + stamp;
}

QString RecordStore::dayLogFile(const QString& s) const
{
    const QString folder = dirrecord(s);
    // The file is named after its table, so Rec_<stamp>.dbe holds the table Rec_<stamp>.
    return folder.isEmpty() ? QString() : folder + dayLogTable(s) + QStringLiteral(".dbe");
}

QString RecordStore::dayAudioFile(const QString& s, const QString& m) const
{
    const QString folder = dirrecordfile(s, m);
    return folder.isEmpty() ? QString() : folder + dayAudioTable(s) + QStringLiteral(".dbe");
}

// ---------------------------------------------------------------- Records

CallRecordTable RecordStore::records() const
{
    return CallRecordTable(m_mainConnection, QString::fromLatin1(RecordsTable), CallRecordTable::Kind::Rolling);
}

void RecordStore::ensureRecordsTable() { records().create(); }

// For example, 1000 monitor rows give a threshold of 1500.
qint64 RecordStore::packThreshold(int monitorRows) { return static_cast<qint64>(roundHalfEven(1.5 * monitorRows)); }

bool RecordStore::packDue(int monitorRows) const
{
    try {
        // The kept count only ever runs high: a trim it calls for is made sure of.
        const qint64 threshold = packThreshold(monitorRows);
        // The full recount runs only when the kept count is already over the threshold, so its
        // cost is paid only then.
        return recordCount() > threshold && recordCount(true) > threshold;
    } catch (...) {
        return false; // the count's failure is on the event log
    }
}

qint64 RecordStore::recordCount(bool recount) const
{
    QSqlDatabase db = mainDatabase();
    KeptCount* kept = m_count.get();
    // Setting the hooks answers whether they were this count's already: on a
    // connection opened anew they were not, and what it wrote went uncounted.
    sqlite3* h = Database::engineHandle(db);
    const bool rowsHooked = h && sqlite3_update_hook(h, &KeptCount::rowChanged, kept) == kept;
    const bool rollbackHooked = h && sqlite3_rollback_hook(h, &KeptCount::rolledBack, kept) == kept;
    const bool hooked = rowsHooked && rollbackHooked;
    qint64 version = -1;
    {
        // data_version changes when another connection commits to the file. This catches writes
        // that the hooks on this connection never see.
        Database::EngineStatement q(db, QStringLiteral("PRAGMA data_version"));
        if (q.next()) {
            version = q.value(0).toLongLong();
        }
    }
    // Counts again when asked to, when the hooks were only just installed, or when the count is
    // unknown. It also does so when the version could not be read or has changed. The reset comes
    // first, so the hooks cannot move a count that is being replaced, and a throwing count()
    // leaves it unknown.
    if (recount || !hooked || !kept->rows || version < 0 || version != kept->dataVersion) {
        kept->rows.reset();
        const qint64 rows = records().count();
        kept->rows = rows;
        kept->dataVersion = version;
    }
    return *kept->rows;
}

int RecordStore::PackTable(int monitorRows)
{
    const QString op = QStringLiteral("PackTable");
    int deleted = 0;
    try {
        QSqlDatabase db = mainDatabase();
        const CallRecordTable table = records();
        DbWrite::run(db, op, [&]() {
            QSqlQuery count(db);
            if (!count.exec(QStringLiteral("SELECT count(*) FROM ") + table.quotedName()) || !count.next()) {
                throw DbError(op, DbWrite::engineMessage(count));
            }
            const qint64 rows = count.value(0).toLongLong();
            // finish() ends the count statement before the DELETE runs on the same connection.
            count.finish();
            // Trimming waits for the threshold but then cuts down to monitorRows. With 1000
            // monitor rows, 1400 rows are kept as they are, while 1600 rows lose 600 (at most
            // MaxPackDeletes per call).
            if (rows < packThreshold(monitorRows)) {
                return;
            }
            const qint64 excess = rows - std::max(monitorRows, 0);
            const qint64 n = std::min<qint64>(excess, MaxPackDeletes);
            if (n <= 0) {
                return;
            }
            QSqlQuery del(db);
            // Rows with the lowest CNP go first, with rowid breaking ties. The limit is bound, so
            // one statement text serves every n.
            DbWrite::prepare(del,
                QStringLiteral("DELETE FROM %1 WHERE rowid IN "
                               "(SELECT rowid FROM %1 ORDER BY CNP ASC, rowid ASC LIMIT ?)")
                    .arg(table.quotedName()),
                op);
            del.addBindValue(n);
            DbWrite::exec(del, op);
            deleted = del.numRowsAffected();
        });
    } catch (...) {
        deleted = -1; // rolled back and logged by DbWrite
    }
    // A failure is signalled as 0 deleted rows but returned as -1.
    emit recordsPacked(std::max(deleted, 0));
    return deleted;
}

// ---------------------------------------------------------------- day databases

DayDatabase RecordStore::openForWrite(
    const QString& folder, const QString& file, const QString& table, const QString& op, int newPageSize) const
{
    // Any empty part, such as from a day that did not parse, throws through fail before anything
    // is created.
    if (folder.isEmpty() || file.isEmpty() || table.isEmpty()) {
        fail(op, EventTexts::text("ID0771"));
    }
    // A commit to a new file is on the disk, and so must be its name and the
    // names of the folders made for it: the folders whose entries change here.
    QStringList changed;
    // Only for a new file. If folder Y/M/D is missing and only Y exists, then changed is Y, Y/M
    // and Y/M/D. Those are the parents whose entries get a new folder, plus D for the file itself.
    if (!QFileInfo::exists(file)) {
        for (QString f = QDir::cleanPath(folder); !f.isEmpty() && !QFileInfo::exists(f);
             f = QFileInfo(f).absolutePath()) {
            changed.prepend(QFileInfo(f).absolutePath());
        }
        changed << QDir::cleanPath(folder);
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        fail(op, EventTexts::text("ID0772").arg(folder));
    }
    QString error;
    DayDatabase day = m_dayFiles->acquire(file, table, true, &error, newPageSize);
    if (!day.isOpen()) {
        fail(op, error);
    }
    // The sync runs after acquire has created the file, so the new file's entry is among what is
    // made durable. A failed sync throws although the file now exists.
    for (const QString& f : std::as_const(changed)) {
        if (!SafeFile::syncFolder(f)) {
            fail(op, EventTexts::text("ID0773").arg(f));
        }
    }
    return day;
}

// Write makes folders and file as needed. Update reuses the kept connection for an existing file.
// Any other access opens its own named connection, one for search and one for reports.
DayDatabase RecordStore::openDayLog(const QString& s, Access access) const
{
    const QString file = dayLogFile(s);
    const QString table = dayLogTable(s);
    const QString op = EventTexts::text("ID0767").arg(table.isEmpty() ? s : table);
    const auto ensureTable = [](const DayDatabase& day) { day.ensureTable([&]() { day.callRecords().create(); }); };
    if (access == Access::Write) {
        DayDatabase day = openForWrite(dirrecord(s), file, table, op);
        ensureTable(day);
        return day;
    }
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        return DayDatabase();
    }
    QString error;
    DayDatabase day;
    if (access == Access::Update) {
        day = m_dayFiles->acquire(file, table, false, &error);
        // The table's ensureTable runs only on a file that already has the table; a file without
        // it is left unchanged.
        if (day.isOpen() && day.hasTable()) {
            ensureTable(day);
        }
    } else {
        m_dayFiles->dropStale(file);
        const char* connection = access == Access::Search ? LogSearchConnection : ReportConnection;
        day = DayDatabase::open(QString::fromLatin1(connection), file, table, false, &error);
    }
    // A failed open is reported, not thrown; the caller gets the closed handle.
    if (!day.isOpen()) {
        DbWrite::report(op, error);
    }
    return day;
}

void RecordStore::appendDayRecord(const CallRecord& rec) const
{
    // Throws through openForWrite when the day file cannot be opened.
    DayDatabase day = openDayLog(rec.C1, Access::Write);
    day.callRecords().append(rec);
}

// Returns whether the source had content. A missing source still stores a row, with C1 NULL.
bool RecordStore::appendAudio(
    const QString& s, const QString& m, const QString& recordingId, const QString& sourceFile) const
{
    const QString table = dayAudioTable(s);
    const QString op = EventTexts::text("ID0769").arg(table.isEmpty() ? s : table, recordingId);
    const QString file = dayAudioFile(s, m);
    DayDatabase day = openForWrite(dirrecordfile(s, m), file, table, op, AudioPageSize);
    QSqlDatabase db = day.database();
    day.ensureTable([&]() { createAudioTable(db, table, op); });

    // Only a regular file of one name is read, through the descriptor that was
    // checked: a link (also one swapped in after the intake's own check) is refused.
    const bool hasContent = SafeFile::exists(sourceFile);
    QFile source;
    qint64 size = 0;
    if (hasContent) {
        QString why;
        const int fd = SafeFile::openForReading(sourceFile, &why);
        if (fd < 0) {
            fail(op, sourceFile + QStringLiteral(" ") + why);
        }
        // On failure the QFile has not taken the descriptor, so it is closed here.
        if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            fail(op, EventTexts::text("ID0774").arg(sourceFile, SystemReason::ofText(source.errorString())));
        }
        size = source.size();
        // The SQLite blob calls take int offsets and sizes, so a larger file could not be written.
        if (size > std::numeric_limits<int>::max()) {
            fail(op, EventTexts::text("ID0775").arg(sourceFile));
        }
    }

    DbWrite::run(db, op, [&]() {
        // zeroblob(size) reserves the blob at full length, and the blob writes below then fill it
        // in place.
        const QString sql = hasContent
            ? QStringLiteral("INSERT INTO %1 (C0, C1) VALUES (?, zeroblob(?))").arg(quoted(table))
            : QStringLiteral("INSERT INTO %1 (C0, C1) VALUES (?, NULL)").arg(quoted(table));
        qint64 rowId = 0;
        {
            Database::EngineStatement insert(db, sql);
            insert.bind(hasContent ? QVariantList{ recordingId, size } : QVariantList{ recordingId });
            if (!insert.exec()) {
                throw DbError(op, insert.error());
            }
            rowId = insert.lastInsertId();
        }
        // An empty source keeps its zero-length blob, so there is nothing to write.
        if (!hasContent || size == 0) {
            return;
        }
        sqlite3* h = Database::engineHandle(db);
        Blob blob;
        // The last argument 1 opens the blob for writing.
        if (!h || sqlite3_blob_open(h, "main", table.toUtf8().constData(), "C1", rowId, 1, &blob.p) != SQLITE_OK) {
            throw DbError(op, sqliteMessage(h));
        }
        // For example, a 600 KiB file is written as pieces of 256, 256 and 88 KiB through one 256
        // KiB buffer.
        std::vector<char> buffer(static_cast<size_t>(std::min(size, ChunkBytes)));
        qint64 offset = 0;
        while (offset < size) {
            const qint64 want = std::min<qint64>(ChunkBytes, size - offset);
            const qint64 got = source.read(buffer.data(), want);
            // A short read, such as from a file cut while being read, throws inside DbWrite::run
            // instead of leaving zero bytes in the blob unnoticed.
            if (got != want) {
                throw DbError(op, EventTexts::text("ID0777").arg(sourceFile));
            }
            if (sqlite3_blob_write(blob.p, buffer.data(), int(got), int(offset)) != SQLITE_OK) {
                throw DbError(op, sqliteMessage(h));
            }
            offset += got;
        }
        // The blob is closed here so its result can be checked; p is cleared so the destructor
        // leaves it alone.
        const int rc = sqlite3_blob_close(blob.p);
        blob.p = nullptr;
        if (rc != SQLITE_OK) {
            throw DbError(op, sqliteMessage(h));
        }
    });
    return hasContent;
}

bool RecordStore::copyAudio(const QString& IDr, const QString& IDm, const QString& ext, const QString& op,
    const std::function<QString()>& target, Copy copy, QString* written) const
{
    // An empty id means there is no recording: the result is false with nothing reported.
    if (IDr.isEmpty()) {
        return false;
    }
    // Every piece of the path comes from stored rows or received mail: refuse what
    // could leave the folder tree or name an odd file.
    if (!isRecordingId(IDr) || !isSafeExtension(ext) || !isSafeMailbox(mailboxOf(IDm))) {
        DbWrite::report(op, EventTexts::text("ID0776"));
        return false;
    }
    // isRecordingId guarantees at least 8 digits. Digits 1-4, 5-6 and 7-8 form the yyyy-MM-dd text
    // the path functions parse.
    const QString date = IDr.left(4) + QLatin1Char('-') + IDr.mid(4, 2) + QLatin1Char('-') + IDr.mid(6, 2);
    const QString file = dayAudioFile(date, IDm);
    const QString table = dayAudioTable(date);
    // A day file that does not exist is not an error here: the result is false with no report.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        return false;
    }

    try {
        QString error;
        // With create false, a read never makes a file.
        DayDatabase day = m_dayFiles->acquire(file, table, false, &error);
        if (!day.isOpen()) {
            DbWrite::report(op, error);
            return false;
        }
        if (!day.hasTable()) {
            return false;
        }
        QSqlDatabase db = day.database();
        qint64 rowId = 0;
        {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // typeof() reads the cell's type only; "C1 IS NULL" would load the whole blob.
            if (!q.prepare(QStringLiteral("SELECT rowid, typeof(C1) FROM %1 WHERE C0=? ORDER BY rowid LIMIT 1")
                               .arg(quoted(table)))) {
                DbWrite::report(op, DbWrite::engineMessage(q));
                return false;
            }
            q.addBindValue(IDr);
            if (!q.exec()) {
                DbWrite::report(op, DbWrite::engineMessage(q));
                return false;
            }
            // With several rows for one id, the first stored one is copied.
            if (!q.next() || q.value(1).toString() == QLatin1String("null")) {
                return false; // no such row, or a row stored without content
            }
            rowId = q.value(0).toLongLong();
        }

        sqlite3* h = Database::engineHandle(db);
        Blob blob;
        // The last argument 0 opens the blob read-only.
        if (!h || sqlite3_blob_open(h, "main", table.toUtf8().constData(), "C1", rowId, 0, &blob.p) != SQLITE_OK) {
            DbWrite::report(op, sqliteMessage(h));
            return false;
        }
        const qint64 size = sqlite3_blob_bytes(blob.p);
        // The path is asked for only once the blob is open, so get_file uses up a temp name only
        // for a copy that can start.
        const QString path = target();
        // A user's file replaces the target only once it is whole and on the disk;
        // a temporary copy is written straight and removed again when it fails.
        std::unique_ptr<QFileDevice> out;
        if (copy == Copy::Durable) {
            out = std::make_unique<QSaveFile>(path);
        } else {
            out = std::make_unique<QFile>(path);
        }
        // abandon reports the message and returns false. A QSaveFile's writing is cancelled, so
        // the target keeps its old content; a plain file is closed and removed.
        auto abandon = [&](const QString& message) {
            DbWrite::report(op, message);
            if (auto* save = qobject_cast<QSaveFile*>(out.get())) {
                save->cancelWriting();
            } else {
                out->close();
                QFile::remove(path);
            }
            return false;
        };
        if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            DbWrite::report(op, path + QStringLiteral(": ") + SystemReason::ofText(out->errorString()));
            return false;
        }
        // The buffer has at least one byte, so it has storage even for an empty blob, which is
        // written as an empty file.
        std::vector<char> buffer(static_cast<size_t>(std::max<qint64>(1, std::min(size, ChunkBytes))));
        qint64 offset = 0;
        while (offset < size) {
            const qint64 n = std::min<qint64>(ChunkBytes, size - offset);
            if (sqlite3_blob_read(blob.p, buffer.data(), int(n), int(offset)) != SQLITE_OK) {
                return abandon(sqliteMessage(h));
            }
            if (out->write(buffer.data(), n) != n) {
                return abandon(path + QStringLiteral(": ") + SystemReason::ofText(out->errorString()));
            }
            offset += n;
        }
        if (auto* save = qobject_cast<QSaveFile*>(out.get())) {
            // commit() puts the whole file in place of the target; when it fails, the target stays
            // as it was.
            if (!save->commit()) {
                DbWrite::report(op, path + QStringLiteral(": ") + SystemReason::ofText(save->errorString()));
                return false;
            }
        } else {
            // Errors that appear only on close, such as a full disk when flushing, are caught here
            // and the partial file is removed.
            out->close();
            if (out->error() != QFileDevice::NoError) {
                const QString message = path + QStringLiteral(": ") + SystemReason::ofText(out->errorString());
                QFile::remove(path);
                DbWrite::report(op, message);
                return false;
            }
        }
        if (written) {
            *written = path;
        }
        return true;
    } catch (const std::exception& e) {
        DbWrite::report(op, QString::fromUtf8(e.what()));
    } catch (...) {
        DbWrite::report(op, EventTexts::text("ID0577"));
    }
    return false;
}

// Copies a recording to a new file in TempPath and returns its path. Without TempPath, or on any
// failure, it returns an empty string.
QString RecordStore::get_file(const QString& IDr, const QString& IDm, const QString& ext) const
{
    auto target = [&]() {
        // "Temp_" + the tick; a name taken by an earlier copy that is still in use
        // moves on to the next number rather than overwrite it, and so does a name
        // handed out before within the same tick (a viewer may still hold it).
        quint32 tick = static_cast<quint32>(Clock::instance().tickMs());
        // Unsigned 32-bit arithmetic: unless the tick comes after the last one handed out, it
        // moves to last + 1. With a last of 5000, a tick of 5000 gives 5000 - 5000 - 1 =
        // 0xFFFFFFFF, so 5001 is used. A tick of 5003 gives 2 and is kept.
        if (m_lastTempTick && tick - *m_lastTempTick - 1 > 0x7fffffffu) {
            tick = *m_lastTempTick + 1;
        }
        QString path;
        // Up to 1000 numbers from tick on are tried, and the first free one is remembered for the
        // next call.
        for (quint32 i = 0; i < 1000; ++i) {
            path = m_paths.TempPath + QStringLiteral("Temp_") + QString::number(quint32(tick + i)) + ext;
            if (!QFileInfo::exists(path)) {
                m_lastTempTick = quint32(tick + i);
                break;
            }
        }
        return path;
    };
    QString path;
    if (m_paths.TempPath.isEmpty()
        || !copyAudio(IDr, IDm, ext, QStringLiteral("get_file"), target, Copy::Temporary, &path)) {
        return QString();
    }
    return path;
}

bool RecordStore::save_file(
    const QString& IDr, const QString& IDm, const QString& Ext, const QString& fis, Copy copy) const
{
    // An empty name is refused, as the target would otherwise be only the extension.
    if (fis.isEmpty()) {
        return false;
    }
    return copyAudio(
        IDr, IDm, Ext, QStringLiteral("save_file"), [&]() { return fis + Ext; }, copy, nullptr);
}

// ---------------------------------------------------------------- Mailbox

void RecordStore::ensureMailboxTable()
{
    QSqlDatabase db = mainDatabase();
    const QString op = EventTexts::text("ID0651").arg(QStringLiteral("Mailbox"));
    DbWrite::run(db, op, [&]() {
        // IF NOT EXISTS means running this on a database that already has the table changes
        // nothing.
        DbWrite::exec(db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS \"Mailbox\" (C0 VARCHAR(50), C1 VARCHAR(15), "
                           "C1n VARCHAR(100), C2 INTEGER, C3 FLOAT, C4 INTEGER, C5 FLOAT, "
                           "C6 VARCHAR(250), C7 VARCHAR(250), CNP VARCHAR(25))"),
            op);
    });
}

QList<Mailbox> RecordStore::mailboxes() const { return ::MailboxTable(m_mainConnection).rows(); }

std::optional<Mailbox> RecordStore::mailbox(const QString& number) const
{
    return ::MailboxTable(m_mainConnection).find(number);
}

qint64 RecordStore::appendMailbox(const Mailbox& m) { return ::MailboxTable(m_mainConnection).insert(m); }

// Adds one message of sizeMb to the first mailbox row with this number and returns the row as
// stored. It returns nullopt when no row has the number.
std::optional<Mailbox> RecordStore::countMessage(const QString& number, double sizeMb)
{
    QSqlDatabase db = mainDatabase();
    const QString op = EventTexts::text("ID0768").arg(number);
    std::optional<Mailbox> result;
    DbWrite::run(db, op, [&]() {
        Mailbox m;
        {
            QSqlQuery q(db);
            DbWrite::prepare(
                q, QStringLiteral("SELECT rowid, * FROM \"Mailbox\" WHERE C1=? ORDER BY rowid LIMIT 1"), op);
            q.addBindValue(number);
            DbWrite::exec(q, op);
            if (!q.next()) {
                return;
            }
            m = Mailbox::fromSqlRecord(q.record());
        }
        m.C4 += 1;
        m.C5 += sizeMb;
        // The counters wrap together: a count of 999 plus one reaches 1000, so count and size both
        // go back to 0.
        if (m.C4 >= 1000) {
            m.C4 = 0;
            m.C5 = 0;
        }
        QSqlQuery u(db);
        DbWrite::prepare(u, QStringLiteral("UPDATE \"Mailbox\" SET C4=?, C5=? WHERE rowid=?"), op);
        u.addBindValue(m.C4);
        u.addBindValue(m.C5);
        u.addBindValue(m.rowId);
        DbWrite::exec(u, op);
        result = m;
    });
    return result;
}

// Works on the first row with the number, as countMessage does. Returns false when there is no
// such row.
bool RecordStore::resetCounters(const QString& number)
{
    QSqlDatabase db = mainDatabase();
    const QString op = EventTexts::text("ID0768").arg(number);
    bool found = false;
    DbWrite::run(db, op, [&]() {
        QSqlQuery u(db);
        DbWrite::prepare(u,
            QStringLiteral("UPDATE \"Mailbox\" SET C4=0, C5=0 WHERE rowid="
                           "(SELECT rowid FROM \"Mailbox\" WHERE C1=? ORDER BY rowid LIMIT 1)"),
            op);
        u.addBindValue(number);
        DbWrite::exec(u, op);
        found = u.numRowsAffected() > 0;
    });
    return found;
}

// One entry per number, compared without case, in the order mailboxes() gives.
QStringList RecordStore::fullMailboxes() const
{
    QStringList full;
    for (const Mailbox& m : mailboxes()) {
        if (m.isFull() && !full.contains(m.C1, Qt::CaseInsensitive)) {
            full << m.C1;
        }
    }
    return full;
}

// ---------------------------------------------------------------- in memory

bool RecordStore::openMemory(QString* error)
{
    const QString name = QString::fromLatin1(MemoryConnection);
    // An open connection needs nothing; a known but closed one is reused and opened again below.
    if (QSqlDatabase::contains(name) && QSqlDatabase::database(name, false).isOpen()) {
        return true;
    }
    {
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        // The multi-day filter attaches day files to it read-only, by URI; a file
        // being written waits for its writer as any reader does.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::BusyTimeoutMs));
        if (db.open()) {
            return true;
        }
        if (error) {
            *error = DbWrite::engineMessage(db);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return false;
}

CallRecordTable RecordStore::tempTable()
{
    return CallRecordTable(
        QString::fromLatin1(MemoryConnection), QString::fromLatin1(TempTable), CallRecordTable::Kind::Memory);
}

// ---------------------------------------------------------------- audio rows

bool RecordStore::hasAudio(const QString& s, const QString& m, const QString& recordingId) const
{
    // Also true for a row stored without content, which audioBytes reports as -1.
    return audioBytes(s, m, recordingId).has_value();
}

// Returns nullopt when the file, the table or the row is missing, -1 for a row stored as NULL, and
// otherwise the blob's size in bytes. Open and query failures throw through fail.
std::optional<qint64> RecordStore::audioBytes(const QString& s, const QString& m, const QString& recordingId) const
{
    const QString table = dayAudioTable(s);
    const QString file = dayAudioFile(s, m);
    const QString op = EventTexts::text("ID0770").arg(table.isEmpty() ? s : table, recordingId);
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        return std::nullopt;
    }
    // The kept connection that writes the file answers for it too.
    QString error;
    DayDatabase day = m_dayFiles->acquire(file, table, false, &error);
    if (!day.isOpen()) {
        fail(op, error);
    }
    if (!day.hasTable()) {
        return std::nullopt;
    }
    QSqlQuery q(day.database());
    q.setForwardOnly(true);
    // length() of a blob reads its size only, never its content.
    if (!q.prepare(QStringLiteral("SELECT typeof(C1), length(C1) FROM %1 WHERE C0=? LIMIT 1").arg(quoted(table)))) {
        fail(op, DbWrite::engineMessage(q));
    }
    q.addBindValue(recordingId);
    if (!q.exec()) {
        fail(op, DbWrite::engineMessage(q));
    }
    if (!q.next()) {
        return std::nullopt;
    }
    return q.value(0).toString() == QLatin1String("null") ? -1 : q.value(1).toLongLong();
}
