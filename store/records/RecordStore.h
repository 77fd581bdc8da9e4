#pragma once

#include "CallRecord.h"
#include "CallRecordTable.h"
#include "Database.h"
#include "DayDatabase.h"
#include "Globals.h"
#include "OpenDayFiles.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The record databases: table `Records` and table `Mailbox` of the main database,
// the per-day call-log files "Rec_" + yyyyMMdd + ".dbe" and the per-day audio files
// "Msg_" + yyyyMMdd + ".dbe" of each mailbox under the dated folder tree
//   Records/Year_yyyy/<month folder>/Day_dd/            (call log of the day)
//   Records/Year_yyyy/<month folder>/Day_dd/VMBox_nnn/  (audio of mailbox nnn)
// with the month folders "January" ... "September", "Octomber", "Noiember",
// "December", under which stored files are found.
//
// Dates are texts "yyyy-MM-dd". The path functions never touch the disk and give
// an empty path for a date that is not of that form or whose month is not 01-12,
// and for a mailbox text that would put a separator or ".." into the path.
//
// Errors: writes follow DbWrite's policy (transaction, rollback, one event-log
// line, DbError to the caller); so do reads of the main tables. get_file,
// save_file, PackTable and packDue catch everything themselves. A day file that
// exists but cannot be opened or is no database is reported and never deleted,
// overwritten or created anew.
//
// The day files that are written (call logs and audio) stay open between
// operations in dayFiles(), which also serves the audio reads (get_file,
// save_file); every commit there is durable when it returns. Searches of a day's
// call log open their file for one operation under the logical connection name of
// their use, next to the kept one; the multi-day filter attaches it read-only to
// the in-memory connection for one statement. GUI thread only
// (Qt connections are per thread).
class RecordStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* RecordsTable = "Records";
    static constexpr const char* MailboxTable = "Mailbox";
    static constexpr const char* TempTable = "Temp";

    static constexpr const char* LogWriteConnection = "VMRavikLog1"; // writing day call logs and audio
    static constexpr const char* AudioReadConnection = "VMRavikLog2"; // get_file, save_file
    static constexpr const char* LogSearchConnection = "VMRavikLog3"; // searches of a day's call log
    static constexpr const char* ReportConnection = "VMRavikRaport"; // Access::Report reads
    static constexpr const char* MemoryConnection = "MEMORY"; // in-memory tables

    // The most rows one PackTable call deletes.
    static constexpr int MaxPackDeletes = 1001;

    // Page size of a day audio file when it is created: a 30 MB recording is read
    // back in a few hundred pages instead of thousands. Existing files keep theirs.
    static constexpr int AudioPageSize = 65536;

    enum class Access {
        Write, // the kept connection; creates the folder, the file and the table when missing
        Update, // the kept connection; an existing file only
        Search, // VMRavikLog3; an existing file only
        Report, // VMRavikRaport; an existing file only
    };

    // Where save_file's copy goes: a file of the user's (flushed to the disk
    // before it replaces the target), or a temporary copy that is deleted after
    // use (an attachment), written without waiting for the disk.
    enum class Copy { Durable, Temporary };

    explicit RecordStore(const AppPaths& paths,
        const QString& mainConnection = QString::fromLatin1(Database::MainConnection), QObject* parent = nullptr);
    ~RecordStore() override;

    const AppPaths& paths() const { return m_paths; }
    QString mainConnection() const { return m_mainConnection; }
    // The day files kept open (closed idle, at the day's change and by the close sequence).
    OpenDayFiles& dayFiles() const { return *m_dayFiles; }

    // ---- Paths ----
    // "January" ... "December" with "Octomber" and "Noiember"; empty outside 1-12.
    static QString monthFolderName(int month);
    // "Year_" + yyyy + "/" + month folder + "/" (relative); empty for a bad date.
    static QString calcluna(const QString& s);
    // RecordsPath + calcluna(s) + "Day_" + dd + "/".
    QString dirrecord(const QString& s) const;
    // dirrecord(s) + "VMBox_" + mailboxOf(m) + "/".
    QString dirrecordfile(const QString& s, const QString& m) const;
    // The mailbox a mailbox text names: "201 (305)" and "305" both give "305".
    static QString mailboxOf(const QString& m);
    // True for a mailbox that may become a folder name: no "/", "\", ".." or NUL.
    static bool isSafeMailbox(const QString& mailbox);
    // A dot and 1 to 10 ASCII letters or digits.
    static bool isSafeExtension(const QString& ext);
    // 8 to 25 ASCII digits, the first eight being yyyyMMdd.
    static bool isRecordingId(const QString& id);
    // yyyyMMdd of a "yyyy-MM-dd" date; empty for a bad date.
    static QString dayStamp(const QString& s);
    static QString dayLogTable(const QString& s); // "Rec_" + yyyyMMdd
    static QString dayAudioTable(const QString& s); // "Msg_" + yyyyMMdd
    QString dayLogFile(const QString& s) const; // dirrecord(s) + "Rec_" + yyyyMMdd + ".dbe"
    QString dayAudioFile(const QString& s, const QString& m) const;

    // ---- Table `Records` (main database) ----
    CallRecordTable records() const;
    // Creates `Records` (and its lookup indexes) when missing. Throws DbError.
    void ensureRecordsTable();
    // The row count from which PackTable trims: 1.5 x monitorRows, halves to even.
    static qint64 packThreshold(int monitorRows);
    // True when `Records` holds more rows than packThreshold (the writers' check
    // after a post). False, with an event-log line, when the count fails.
    bool packDue(int monitorRows) const;
    // The rows of `Records`. Counted once, then kept: every row this process's
    // main connection adds or deletes moves it, whatever code writes it; a
    // rolled-back transaction, a new connection or a write by another connection
    // or process (the file's data version moved) has it counted again, as does
    // `recount`. Without `recount` it may run high, never low: a row added in a
    // savepoint that was rolled back, rows deleted by emptying the whole table.
    // Throws DbError.
    qint64 recordCount(bool recount = false) const;
    // When `Records` holds at least packThreshold rows, deletes the oldest (smallest
    // CNP) until monitorRows are left, at most MaxPackDeletes per call. Returns the
    // rows deleted, or -1 when the delete failed (then nothing was deleted and the
    // failure is on the event log). Emits recordsPacked in every case.
    int PackTable(int monitorRows);

    // ---- Day call logs ----
    // Opens the day call-log file of `s` for `access`. Write creates the folder,
    // the file and the table when missing and throws DbError when it cannot; the
    // other accesses give a closed handle for a missing file (creating nothing),
    // and for a file that fails to open also an event-log line. Write and Update
    // give an existing table the indexes it lacks, once per kept connection.
    DayDatabase openDayLog(const QString& s, Access access) const;
    // Appends `rec` to the call log of its day rec.C1 (Write access). Throws DbError.
    void appendDayRecord(const CallRecord& rec) const;
    // True when the audio file of day `s` and mailbox text `m` holds a row of
    // `recordingId`; false when it has none or there is no such file. Throws
    // DbError when an existing file cannot be read.
    bool hasAudio(const QString& s, const QString& m, const QString& recordingId) const;
    // The size in bytes of that recording's stored audio, -1 for a row stored
    // without content, nullopt when there is no row. Throws as hasAudio.
    std::optional<qint64> audioBytes(const QString& s, const QString& m, const QString& recordingId) const;

    // ---- Day audio ----
    // Appends the audio row C0 = recordingId to the audio file of day `s` and
    // mailbox text `m`, creating folder, file and table when missing. The content
    // is streamed from `sourceFile` in chunks; when that file does not exist the row
    // is stored without content. Returns whether content was stored. Throws
    // DbError (nothing stored) on any failure, also when the file cannot be read
    // or is a link or anything but a regular file of one name (SafeFile).
    bool appendAudio(const QString& s, const QString& m, const QString& recordingId, const QString& sourceFile) const;

    // Copies the stored audio of recording IDr (mailbox text IDm) to a new file
    // TempPath + "Temp_" + tick + ext and returns its path; the caller deletes it.
    // The copy is not flushed to the disk: it is thrown away after use.
    // Empty when the id, mailbox or extension is unsafe, or the file, table, row or
    // content is missing, or the copy fails. Creates nothing then.
    QString get_file(const QString& IDr, const QString& IDm, const QString& ext) const;
    // Writes the stored audio of recording IDr to fis + Ext (an existing file is
    // overwritten). Returns whether the file was written; on false a Durable copy
    // left the target as it was and a Temporary one left no file.
    bool save_file(const QString& IDr, const QString& IDm, const QString& Ext, const QString& fis,
        Copy copy = Copy::Durable) const;

    // ---- Table `Mailbox` (main database) ----
    // Creates `Mailbox` when missing. Throws DbError.
    void ensureMailboxTable();
    // Every mailbox ordered by C1. Throws DbError.
    QList<Mailbox> mailboxes() const;
    // The first row whose C1 is `number`. Throws DbError.
    std::optional<Mailbox> mailbox(const QString& number) const;
    // Appends a mailbox; returns its rowid. Throws DbError.
    qint64 appendMailbox(const Mailbox& m);
    // Counts one message of `sizeMb` for the first row whose C1 is `number`: C4 + 1
    // and C5 + sizeMb, both back to 0 when C4 reaches 1000. Returns the row as
    // written; nullopt when there is no such mailbox. Throws DbError.
    std::optional<Mailbox> countMessage(const QString& number, double sizeMb);
    // Sets C4 and C5 of the first row whose C1 is `number` to 0; false when there
    // is no such mailbox. Throws DbError.
    bool resetCounters(const QString& number);
    // The numbers of the full mailboxes, ordered by C1, each once (start-up's
    // queue of mailboxes to clear). Throws DbError.
    QStringList fullMailboxes() const;

    // ---- In-memory tables ----
    // Opens the connection "MEMORY" (an in-memory database) when it is not open.
    static bool openMemory(QString* error = nullptr);
    // Table `Temp` of the multi-day filter, on "MEMORY".
    static CallRecordTable tempTable();

signals:
    // PackTable ran; the record view refreshes and moves to its last row.
    void recordsPacked(int deleted);

private:
    QSqlDatabase mainDatabase() const;
    DayDatabase openForWrite(const QString& folder, const QString& file, const QString& table, const QString& operation,
        int newPageSize = 0) const;
    bool copyAudio(const QString& IDr, const QString& IDm, const QString& ext, const QString& operation,
        const std::function<QString()>& target, Copy copy, QString* written) const;

    AppPaths m_paths;
    QString m_mainConnection;
    std::unique_ptr<OpenDayFiles> m_dayFiles;
    struct KeptCount;
    std::unique_ptr<KeptCount> m_count;
    // The last day dirrecord() was asked for, and its folder.
    mutable std::pair<QString, QString> m_lastDay;
    // The tick of the last name get_file handed out.
    mutable std::optional<quint32> m_lastTempTick;
};
