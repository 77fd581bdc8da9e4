#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
// The file is only ever replaced whole: written under a temporary name,
// fsynced, renamed over the old one, the folder fsynced. Never throws.
class CallRecordSpill
{
public:
    static constexpr const char* FileName = "PendingCallRecords.txt";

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
    // Replaces the file with `contents`; empty contents remove it. False (and
    // `error`) when it could not be written, the old file then unchanged.
    bool write(const Contents& contents, QString* error = nullptr) const;
    // Renames an unreadable file aside (its name with ".unreadable-<id>" added)
    // so that a new one can be written; the new name, empty on failure.
    QString setAside(QString* error = nullptr) const;

    // A new part id: 16 hexadecimal digits.
    static QString newId();
    // One line as it stands in the file (without its LF), and back.
    static QByteArray encodeLine(const QString& line);
    static QString decodeLine(const QByteArray& bytes);
    // The file's bytes, and back; false when `bytes` is not such a file.
    static QByteArray serialize(const Contents& contents);
    static bool parse(const QByteArray& bytes, Contents& contents);

private:
    QString m_path;
};
