#pragma once

#include <QString>

// Files on the disk where links, power cuts and other writers matter.
//
// Files taken in from the folders that others write into ("Messages/", "Audio
// Records/"): only a regular file that is no symbolic link and has no further
// name (hard link) is read. A link would let whoever writes into the folder have
// any file the server can read stored as a recording, and a FIFO or device would
// block or do worse when opened. The file is read through the descriptor that was
// checked, so a link swapped in after a check is refused as well.
namespace SafeFile {

// Why `path` may not be taken in ("is a symbolic link", "is no regular file",
// "has further names (hard links)"); empty when it may, and when nothing has
// that name. Looks at the entry itself, never at what a link points to.
QString refusal(const QString& path);

// Opens `path` read-only when it may be taken in (see refusal()), checking the
// opened descriptor itself. Returns the descriptor (the caller closes it), or -1
// with `why` (also "cannot be read: …" when the file cannot be opened).
int openForReading(const QString& path, QString* why);

// True when anything has the name `path`: a dangling link, a FIFO, a folder too.
bool exists(const QString& path);

// Renames the entry `from` itself (a link stays a link, its target is not
// touched) to `to`, never replacing what has that name. False, with errno set
// (EEXIST when `to` is taken), when nothing was renamed.
bool renameNoReplace(const QString& from, const QString& to);

// Makes the entries created, renamed or removed in `folder` so far durable.
// False when the folder could not be synced.
bool syncFolder(const QString& folder);

} // namespace SafeFile
