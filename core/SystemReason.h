#pragma once

#include <QAbstractSocket>
#include <QString>

// The reason of a failure that the system or Qt reports (an errno value, a
// socket's error, the words of strerror() or of QFile::errorString()), named
// in the language in force for an event-log line or the status bar. One table
// names each reason once; errno values and socket errors of the same condition
// share its text. Any thread (the texts come from EventTexts).
namespace SystemReason {

// The reason of errno value `err`. One the table does not name gives "system
// error N" with the system's own words after it.
QString ofErrno(int err);

// The reason of a socket's or server's failure; `systemText` (its
// errorString()) stands after an error the table does not name.
QString ofSocket(QAbstractSocket::SocketError error, const QString& systemText);

// The reason whose system words are `systemText` (strerror() in the system's
// language or in English, as qt_error_string() and QFile::errorString() give
// them); other words come back as they are.
QString ofText(const QString& systemText);

// The ids of the reasons the table names (tests check their texts).
QStringList ids();

} // namespace SystemReason
