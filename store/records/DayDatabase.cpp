#include "DayDatabase.h"

#include "Database.h"

#include <QHash>
#include <QSet>

namespace {

// The handle that currently owns each connection name (per thread, as are Qt's
// connections).
QHash<QString, quint64>& owners()
{
    thread_local QHash<QString, quint64> map;
    return map;
}

// The tables seen on each kept connection (per owner generation): a table the
// server has, it keeps, so the schema is read once per connection.
struct KnownTables
{
    quint64 generation = 0;
    QSet<QString> tables;
};
QHash<QString, KnownTables>& knownTables()
{
    thread_local QHash<QString, KnownTables> map;
    return map;
}

quint64 nextGeneration()
{
    thread_local quint64 counter = 0;
    return ++counter;
}

} // namespace

DayDatabase::~DayDatabase() { close(); }

DayDatabase::DayDatabase(DayDatabase&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_file(std::move(other.m_file))
    , m_table(std::move(other.m_table))
    , m_generation(other.m_generation)
    , m_kept(other.m_kept)
{
    other.m_connection.clear();
    other.m_generation = 0;
}

DayDatabase& DayDatabase::operator=(DayDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        m_connection = std::move(other.m_connection);
        m_file = std::move(other.m_file);
        m_table = std::move(other.m_table);
        m_generation = other.m_generation;
        m_kept = other.m_kept;
        other.m_connection.clear();
        other.m_generation = 0;
    }
    return *this;
}

DayDatabase DayDatabase::open(
    const QString& connectionName, const QString& file, const QString& table, bool create, QString* error)
{
    DayDatabase h;
    const QSqlDatabase db = Database::open(
        connectionName, file, create ? Database::OpenMode::CreateIfMissing : Database::OpenMode::OpenExisting, error);
    // Database::open closed whatever handle held the name before.
    release(connectionName);
    if (!db.isValid() || !db.isOpen()) {
        return h;
    }
    h.m_connection = connectionName;
    h.m_file = file;
    h.m_table = table;
    h.m_generation = claim(connectionName);
    return h;
}

quint64 DayDatabase::claim(const QString& connectionName)
{
    const quint64 generation = nextGeneration();
    owners().insert(connectionName, generation);
    return generation;
}

void DayDatabase::release(const QString& connectionName)
{
    owners().remove(connectionName);
    knownTables().remove(connectionName);
}

DayDatabase DayDatabase::borrowed(
    const QString& connectionName, quint64 generation, const QString& file, const QString& table)
{
    DayDatabase h;
    h.m_connection = connectionName;
    h.m_file = file;
    h.m_table = table;
    h.m_generation = generation;
    h.m_kept = true;
    return h;
}

bool DayDatabase::isOpen() const { return !m_connection.isEmpty() && owners().value(m_connection) == m_generation; }

QSqlDatabase DayDatabase::database() const
{
    if (!isOpen()) {
        return QSqlDatabase();
    }
    return QSqlDatabase::database(m_connection, false);
}

bool DayDatabase::hasTable() const
{
    if (!isOpen()) {
        return false;
    }
    if (!m_kept) {
        return Database::tableExists(database(), m_table);
    }
    KnownTables& known = knownTables()[m_connection];
    if (known.generation != m_generation) {
        known = KnownTables{ m_generation, {} };
    }
    if (known.tables.contains(m_table)) {
        return true;
    }
    if (!Database::tableExists(database(), m_table)) {
        return false;
    }
    known.tables.insert(m_table);
    return true;
}

CallRecordTable DayDatabase::callRecords() const
{
    return CallRecordTable(m_connection, m_table, CallRecordTable::Kind::Day);
}

void DayDatabase::close()
{
    if (m_connection.isEmpty()) {
        return;
    }
    if (!m_kept && owners().value(m_connection) == m_generation) {
        owners().remove(m_connection);
        Database::close(m_connection);
    }
    m_connection.clear();
    m_generation = 0;
    m_kept = false;
}
