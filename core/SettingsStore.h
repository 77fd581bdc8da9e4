#pragma once

#include "Database.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

class QSqlDatabase;

// Typed key-value settings in table `Parameters` of an open database connection.
//
// Keys are matched case-insensitively (ASCII letters); a row keeps its key as the
// write that created it gave it. Keys and values are always bound parameters, so a
// key holding a quote (an operator-typed mailbox number) reaches only its own row.
// Each type has its own column, so one key may hold a value of several types.
// Nothing is cached: every call runs against the table.
//
// Readers return `sxr` when the key is absent or the read fails, and the type's
// empty value (0, false, empty text, null date/time) when the key exists but the
// column was never written. Writers update-or-insert only their own column in one
// transaction and return false on any failure, which leaves the table unchanged
// and is reported on the event log. Nothing here throws.
//
// The Server flavour creates the table on its first use when it is missing; the
// ReadOnly flavour (the launcher) never creates it and never writes.
//
// Storage: text as TEXT, integers and Booleans (0/1) as INTEGER, floats as REAL,
// dates "yyyy-MM-dd", times "hh:mm:ss" and date-times "yyyy-MM-dd hh:mm:ss" as TEXT
// (local wall time, no zone; sub-second parts are not kept). A null date, time or
// date-time is stored as NULL.
class SettingsStore
{
public:
    enum class Flavour { Server, ReadOnly };

    static constexpr const char* TableName = "Parameters";

    explicit SettingsStore(const QString& connectionName = QString::fromLatin1(Database::MainConnection),
        Flavour flavour = Flavour::Server);
    explicit SettingsStore(Flavour flavour);

    QString connectionName() const { return m_connection; }
    Flavour flavour() const { return m_flavour; }

    bool Param_Exists(const QString& sxn) const;

    QString GetParam_String(const QString& sxn, const QString& sxr) const;
    int GetParam_Integer(const QString& sxn, int sxr) const;
    double GetParam_Float(const QString& sxn, double sxr) const;
    bool GetParam_Boolean(const QString& sxn, bool sxr) const;
    QDate GetParam_Date(const QString& sxn, const QDate& sxr) const;
    QTime GetParam_Time(const QString& sxn, const QTime& sxr) const;
    QDateTime GetParam_DateTime(const QString& sxn, const QDateTime& sxr) const;
    QString GetParam_Memo(const QString& sxn, const QString& sxr) const;

    bool SetParam_String(const QString& sxn, const QString& sxv);
    bool SetParam_Integer(const QString& sxn, int sxv);
    bool SetParam_Float(const QString& sxn, double sxv);
    bool SetParam_Boolean(const QString& sxn, bool sxv);
    bool SetParam_Date(const QString& sxn, const QDate& sxv);
    bool SetParam_Time(const QString& sxn, const QTime& sxv);
    bool SetParam_DateTime(const QString& sxn, const QDateTime& sxv);
    bool SetParam_Memo(const QString& sxn, const QString& sxv);

private:
    enum Column { Cxn = 0, Cx1, Cx2, Cx3, Cx4, Cx5, Cx6, Cx7, Cx8 };

    struct Read
    {
        bool found = false; // a row for the key exists
        QVariant value; // the column's value; null when never written
    };

    QSqlDatabase database() const;
    bool ensureTable(QSqlDatabase& db, QString* error) const;
    // Reads one column of the key's row; false when the read itself failed.
    bool read(const QString& key, Column column, Read* out) const;
    bool write(const QString& key, Column column, const QVariant& value);

    QString m_connection;
    Flavour m_flavour;
};
