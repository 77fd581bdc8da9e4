#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// The call-accounting lines that could not be journalled when the server
// stopped: a plain file beside the main database that the next start takes in
// ahead of anything new and removes once its lines are journalled.
//
// The file holds parts, each written by one stop: a line "#PendingCallRecords
// <id>" naming the part, then its lines, oldest first, each ended by LF (UTF-8;
// a backslash, CR or LF inside a line is written \\, \r, \n, and a line that
// begins with "#" gets a backslash in front). The journal records a part's id
// in the transaction that takes the part's lines, so a start after a crash
// between that commit and the file's removal knows the part is in already.
// Bytes after the last LF are an unfinished line (a torn write): never taken as
// a line, and kept at the end of the file whenever it is written again.
//
// A part is added either by appending it in one write followed by fdatasync
// (the link's lines while the journal cannot be written: a kill or a power cut
// during that write leaves at most a cut last line, which the reader keeps
// aside), or by replacing the file whole: written under a temporary name of
// its own (the file's name with ".tmp-<id>"), fsynced, renamed over the old
// one, the folder fsynced. A replace cut short by a kill leaves its temporary
// file beside the old one; the next start takes in its whole lines
// (takeTemporaries). A temporary file is never written over nor removed before
// what it holds is in the file or journalled, its cut last line kept aside: the
// owner removes it (removeTemporaries). Never throws.
//
// A close, rename or removal that reports a failure once it has taken effect
// (a disk or network file system that fails late) counts by what the disk
// shows: an append whose write and sync succeeded is in the file, a rename or
// removal that took place did. Reporting such a change as failed would have
// the caller keep the same lines a second time.
class CallRecordSpill
{
public:
    static constexpr const char* FileName = "PendingCallRecords.txt";
    // A replace's temporary file: the file's name, this and a new id.
    static constexpr const char* TemporarySuffix = ".tmp-";

    struct Part
    {
        QString id;
        QStringList lines;
    };
    struct Contents
    {
        QList<Part> parts;
        QByteArray unfinished;
        bool isEmpty() const { return parts.isEmpty() && unfinished.isEmpty(); }
    };

    explicit CallRecordSpill(const QString& path)
        : m_path(path)
    {
    }
    QString path() const { return m_path; }

    // The file's contents; empty when there is no file. False (and `error`)
    // when it exists but cannot be read or is not such a file.
    bool read(Contents& contents, QString* error = nullptr) const;
    // Replaces the file with `contents` (under a temporary name of its own);
    // empty contents remove it. Temporary files left beside it stay. False (and
    // `error`) when it could not be written, the old file then unchanged.
    bool write(const Contents& contents, QString* error = nullptr) const;
    // Adds `part` at the end of the file (made when missing), on the disk when
    // it returns. A file that ends in an unfinished line is replaced whole
    // instead, the part going ahead of that line. False (and `error`) when it
    // could not be written: what was written of it is cut off again, and the
    // file's lines are as before; only when that cut fails too is `leftInFile`
    // set: the part's first lines may then be in the file, under its id. Once
    // the part is written and synced it is kept: a close that fails then is
    // only named on the event log.
    bool append(const Part& part, QString* error = nullptr, bool* leftInFile = nullptr) const;
    // Renames an unreadable file aside (its name with ".unreadable-<id>" added)
    // so that a new one can be written; the new name, empty on failure.
    QString setAside(QString* error = nullptr) const;

    // The temporary files that replaces cut short left beside the file, the
    // oldest first: "<file>.tmp" (the name earlier versions wrote under) and
    // "<file>.tmp-<id>".
    QStringList temporaryPaths() const;
    // Removes the temporary files `paths`, once what they held is in the file
    // or journalled. False (and `error`) when one could not be removed.
    bool removeTemporaries(const QStringList& paths, QString* error = nullptr) const;
    // What takeTemporaries() found in one temporary file.
    struct Temporary
    {
        QString path;
        qsizetype lines = 0; // lines only the temporary file held
        QByteArray cut; // its own unfinished last line
        QString cutKeptIn; // where that line is kept; empty when it could not be
        QString setAsideAs; // the temporary file's new name when it was not such a file
        QString error; // why something of the above failed
        bool cutCopy = false; // `path` was a cut line's copy a kill left, and `cut` its bytes
    };
    // Merges the temporary files replaces cut short left into `contents` (the
    // file's, as read), the oldest first: a part both hold keeps the longer
    // copy of its lines (a cut write holds the first lines of a part), a part
    // only a temporary file holds follows the others in its order. Its
    // unfinished last line, unless it is the file's own, is kept in a file of
    // its own (the file's name with ".cut-<id>"), one per line: a line that
    // such a file holds already (an earlier start ended before it removed the
    // temporary file) is not written again. A temporary file that is not
    // such a file is set aside as an unreadable one and adds nothing. Nothing
    // is written to the file itself, and the temporary files stay.
    //
    // A kill while a cut line was written leaves "<file>.cut-<id>.tmp-<id>":
    // removed when a ".cut-" file or a temporary file holds its bytes, else
    // renamed to a ".cut-<id>" of its own (listed, with `cutKeptIn`, as
    // `cutCopy`).
    QList<Temporary> takeTemporaries(Contents& contents) const;

    // A new part id: 16 hexadecimal digits.
    static QString newId();
    // One line as it stands in the file (without its LF), and back.
    static QByteArray encodeLine(const QString& line);
    static QString decodeLine(const QByteArray& bytes);
    // The file's bytes, and back; false when `bytes` is not such a file.
    static QByteArray serialize(const Contents& contents);
    static bool parse(const QByteArray& bytes, Contents& contents);
    // The lines of parts with the same id in `from` that `into` lacks go into
    // `into` (the longer copy of a part wins), parts only `from` has follow in
    // its order. Returns how many lines `into` gained.
    static qsizetype merge(Contents& into, const Contents& from);

    // A test seam standing in for a disk that fails, asked with the path
    // concerned: before a file is opened to be read (Read), and after a close,
    // a rename or a removal has taken effect. An errno it returns (0: none)
    // makes that call fail with it. It may end the process there, as a kill.
    enum class Step { Read, Close, Rename, Remove };
    std::function<int(Step, const QString&)> fault;

private:
    // The seam's errno for `step` on `path` (0: none); sets errno too.
    int injected(Step step, const QByteArray& path) const;
    // Closes `fd` (the file `path`); false, with errno, when the close failed.
    bool closeFile(int fd, const QByteArray& path) const;
    // Removes `path`; true when the name is gone, also when the removal
    // reported a failure after it took place (named on the event log).
    bool removeFile(const QByteArray& path) const;
    // `data` under a temporary name of its own beside `path` (never one a
    // replace cut short may have left), on the disk, then renamed over `path`.
    bool replaceDurably(const QString& path, const QByteArray& data, QString* error) const;
    // The bytes of `path`; false (and `error`) when it exists but cannot be read.
    bool readBytes(const QString& path, QByteArray& bytes, bool* exists, QString* error) const;
    // Renames `path` to `target`, a new name of its own, never over a file;
    // true too when the rename reported a failure once it took place. False
    // (and `error`) when it did not.
    bool renameTo(const QString& path, const QString& target, QString* error) const;
    // Renames `path` to its name with `suffix` and a new id; the new name, empty on failure.
    QString renameAside(const QString& path, const QString& suffix, QString* error) const;
    // The ".cut-" files beside the file (`copies`: the copies a kill left of
    // one being written, "<file>.cut-<id>.tmp-<id>"), with their bytes; one
    // that cannot be read is left out.
    using CutFiles = QList<std::pair<QString, QByteArray>>;
    CutFiles cutFiles(bool copies) const;
    // Where `cut` is kept: a file of `kept` that holds it already, else a new
    // one (added to `kept`); empty (and `error`) when it could not be written.
    QString keepCut(const QByteArray& cut, CutFiles& kept, QString* error) const;
    // Settles the copies of cut lines a kill left (see takeTemporaries), once
    // `kept` holds the ".cut-" files and `cuts` the temporary files' cut lines.
    void takeCutCopies(CutFiles& kept, const QList<QByteArray>& cuts, QList<Temporary>& taken) const;

    QString m_path;
};
