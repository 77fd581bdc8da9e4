/*
 * Hands out handles on a per-day database file, either owning a named connection opened by open()
 * or borrowing one that OpenDayFiles keeps open. Each handle reads its open flag and known tables
 * from a Shared object. For owned connections a per-thread map from connection name to that object
 * lets a newer open() under the same name mark the older handle closed. Moves pass the name and
 * state on and empty the source, so only one handle ever closes an owned connection.
 */
#include "DayDatabase.h"

#include "Database.h"
#include "DbWrite.h"

// Holds weak pointers, so an entry never keeps a destroyed handle's state alive; a name whose
// handle is gone simply fails to lock.
QHash<QString, std::weak_ptr<DayDatabase::Shared>>& DayDatabase::holders()
{
    // Per thread, as are Qt's connections.
    thread_local QHash<QString, std::weak_ptr<Shared>> map;
    return map;
}

DayDatabase::~DayDatabase() { close(); }

DayDatabase::DayDatabase(DayDatabase&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_file(std::move(other.m_file))
    , m_table(std::move(other.m_table))
    , m_state(std::move(other.m_state))
    , m_kept(other.m_kept)
{
    // With its name and state emptied, the source's close() returns at once and cannot close the
    // connection it gave away.
    other.m_connection.clear();
    other.m_state.reset();
}

DayDatabase& DayDatabase::operator=(DayDatabase&& other) noexcept
{
    if (this != &other) {
        // Releases this handle's own connection before taking over the other's, so it is not
        // leaked.
        close();
        m_connection = std::move(other.m_connection);
        m_file = std::move(other.m_file);
        m_table = std::move(other.m_table);
        m_state = std::move(other.m_state);
        m_kept = other.m_kept;
        other.m_connection.clear();
        other.m_state.reset();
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
    if (const std::shared_ptr<Shared> older = holders().take(connectionName).lock()) {
        older->open = false;
    }
    if (!db.isValid() || !db.isOpen()) {
        return h;
    }
    h.m_connection = connectionName;
    h.m_file = file;
    h.m_table = table;
    h.m_state = std::make_shared<Shared>();
    holders().insert(connectionName, h.m_state);
    return h;
}

DayDatabase DayDatabase::borrowed(
    std::shared_ptr<Shared> state, const QString& connectionName, const QString& file, const QString& table)
{
    DayDatabase h;
    h.m_connection = connectionName;
    h.m_file = file;
    h.m_table = table;
    h.m_state = std::move(state);
    h.m_kept = true;
    return h;
}

bool DayDatabase::isOpen() const { return m_state && m_state->open; }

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
    // Only a table found present is cached; a missing one is asked again next time, so a table
    // created later is seen.
    if (m_state->tables.contains(m_table)) {
        return true;
    }
    if (!Database::tableExists(database(), m_table)) {
        return false;
    }
    m_state->tables.insert(m_table);
    return true;
}

void DayDatabase::ensureTable(const std::function<void()>& create) const
{
    // Three cases: a missing table is created and any DbError reaches the caller; a present table
    // on a kept connection that is not yet current gets one pass of `create` with DbError ignored;
    // otherwise nothing runs.
    if (!hasTable()) {
        create();
    } else if (m_kept && isOpen() && !m_state->current.contains(m_table)) {
        try {
            create();
        } catch (const DbError&) {
            // reported; the table works as it is
        }
    } else {
        return;
    }
    // Either way the table is marked current, so a failed second pass is not retried on this
    // connection.
    if (m_kept && isOpen()) {
        m_state->tables.insert(m_table);
        m_state->current.insert(m_table);
    }
}

CallRecordTable DayDatabase::callRecords() const
{
    return CallRecordTable(m_connection, m_table, CallRecordTable::Kind::Day);
}

void DayDatabase::close()
{
    if (!m_state) {
        return;
    }
    // A kept handle only drops its reference. An owned handle whose name a newer handle took has
    // `open` false, so it neither removes the newer map entry nor closes its connection.
    if (!m_kept && m_state->open) {
        m_state->open = false;
        holders().remove(m_connection);
        Database::close(m_connection);
    }
    m_connection.clear();
    m_state.reset();
    m_kept = false;
}
