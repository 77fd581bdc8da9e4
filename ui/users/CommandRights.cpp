#include "CommandRights.h"

namespace CommandRights {
namespace {
enum class Rule {
    Nobody, // none of the rights: only the log-in command
    Any, // any right
    AdminOrSupervisor,
    Admin,
    Never, // playback enables these itself
};

struct Entry
{
    const char* command;
    Rule rule;
};

constexpr Entry Table[] = {
    { "Action1", Rule::Nobody }, // "Deschide"
    { "Action2", Rule::Any }, // "Închide"
    { "Action4", Rule::AdminOrSupervisor }, // "Căsuţe vocale"
    { "Action12", Rule::Admin }, // "Utilizatori"
    { "Action13", Rule::AdminOrSupervisor }, // "Opţiuni"
    { "Action23", Rule::AdminOrSupervisor }, // "Personalizare limbă"
    { "DBGrid1", Rule::Any },
    { "Action22", Rule::Any }, // "Monitor"
    { "Action16", Rule::Any }, // "Filtrare"
    { "Action5", Rule::Any }, // "Redare"
    { "Action15", Rule::Any }, // "Salvează"
    { "Action24", Rule::Any }, // "Exportă"
    { "Action25", Rule::Any }, // "Evenimente"
    { "Action9", Rule::Never }, // "Stop"
    { "Action10", Rule::Never }, // "Înainte"
    { "Action11", Rule::Never }, // "Înapoi"
    { "Action17", Rule::Never }, // "La început"
    { "Action18", Rule::Never }, // "La sfârşit"
    { "Action19", Rule::Never }, // "Pauză"
    { "Action20", Rule::Never }, // "Volum +"
    { "Action21", Rule::Never }, // "Volum -"
};
} // namespace

const QStringList& ruledCommands()
{
    static const QStringList names = [] {
        QStringList out;
        for (const Entry& e : Table) {
            out << QString::fromLatin1(e.command);
        }
        return out;
    }();
    return names;
}

bool enabled(const QString& command, const RoleRights& r)
{
    for (const Entry& e : Table) {
        if (command != QLatin1String(e.command)) {
            continue;
        }
        switch (e.rule) {
        case Rule::Nobody:
            return !r.any();
        case Rule::Any:
            return r.any();
        case Rule::AdminOrSupervisor:
            return r.administrator || r.supervisor;
        case Rule::Admin:
            return r.administrator;
        case Rule::Never:
            return false;
        }
    }
    return false;
}

} // namespace CommandRights
