#pragma once

#include "Database.h"

#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

// One row of the call-record layout shared by table `Records` of the main
// database, every day call-log table "Rec_" + yyyyMMdd and the in-memory `Temp`.
//
// Storage: C1 the date as "yyyy-MM-dd", C2 the time as "hh:mm:ss" (both TEXT),
// C11 as INTEGER 0/1, every other column TEXT. Values are stored as given (no
// truncation to the declared sizes).
struct CallRecord
{
    QString C1; // date of the call or of the recording's start, "yyyy-MM-dd"
    QString C2; // time of the call or of the recording's start, "hh:mm:ss"
    QString C3; // extension or mailbox; "201 (305)" when the audio lies in mailbox 305
    QString C4; // number dialled or caller number
    QString C5; // trunk
    QString C6; // talk duration "hh:mm:ss"; ">>:>>:>>" on a further recording of a call
    QString C7; // recording or message duration "hh:mm:ss"
    QString C8; // call-type word, "* " in front on a row that shares another leg's recording
    QString C9; // recording id (22 digits), empty when no audio is tied to the row
    QString C10; // "0" message or untied recording, "1" incoming, "2" outgoing, "3" internal
    bool C11 = false; // the stored file is a WAV voice file
    QString C12; // extension of the stored audio with its dot (".wav")
    QString CNP; // record id (25 digits); ordering by it orders by creation time

    // The row a record was read from; 0 for a record not read from a table.
    // Not a column: never written.
    qint64 rowId = 0;

    // "C1" ... "C12", "CNP" in table order.
    static const QStringList& columns();
    // The display label of a column ("Data", "Ora", ... "Extensia"); empty for CNP
    // and for names that are no column.
    static QString displayLabel(const QString& column);
    static bool isColumn(const QString& name);

    // The values in the order of columns(), ready to bind.
    QVariantList values() const;
    // The value of one column (a bool for C11, text otherwise); invalid for no column.
    QVariant value(const QString& column) const;
    // Reads the 13 columns by name, and "rowid" when the record has it.
    static CallRecord fromSqlRecord(const QSqlRecord& r);
    // Every row `q` has left, read as fromSqlRecord does; the columns are looked up
    // by name once.
    static QList<CallRecord> readAll(QSqlQuery& q);
    static QList<CallRecord> readAll(Database::EngineStatement& q);

    // Compares the 13 columns; rowId is not part of a record's value.
    bool operator==(const CallRecord& o) const;
    bool operator!=(const CallRecord& o) const { return !(*this == o); }
};

// One row of table `Mailbox` of the main database. Empty numeric cells read as 0.
struct Mailbox
{
    QString C0; // owner's name
    QString C1; // mailbox number (the key)
    QString C1n; // the exchange extensions of the mailbox, matched as a substring
    int C2 = 0; // message limit of the mailbox on the exchange
    double C3 = 0; // capacity in MB
    int C4 = 0; // message counter
    double C5 = 0; // used-space counter in MB of 1,000,000 bytes
    QString C6; // e-mail notification targets
    QString C7; // SMS notification targets
    QString CNP; // record id
    qint64 rowId = 0;

    // A mailbox is full when the message counter reached the limit or the used
    // space reached the capacity; a limit of 0 or less is always reached.
    static bool isFull(int c4, double c5, int c2, double c3) { return c4 >= c2 || !(c3 > c5); }
    bool isFull() const { return isFull(C4, C5, C2, C3); }

    static const QStringList& columns();
    static Mailbox fromSqlRecord(const QSqlRecord& r);
};
