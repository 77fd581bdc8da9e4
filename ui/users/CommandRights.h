#pragma once

#include "UserAccounts.h"

#include <QString>
#include <QStringList>

// Which of the main window's commands a set of role rights enables. The
// commands are named by their object names ("Action1" ... "Action25", and
// "DBGrid1" for the record grid); the exit, show, hide and about commands are
// not ruled here and stay enabled in every state.
namespace CommandRights {

// Every ruled command, in the window's order.
const QStringList& ruledCommands();

// The enabled state of `command` for rights `r`; false for a command that is
// not ruled.
bool enabled(const QString& command, const RoleRights& r);

} // namespace CommandRights
