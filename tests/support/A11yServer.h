#pragma once

// The real program on an accessibility session's display, in a program folder
// of its own: the mail server on a free port, neither mail nor SMS notification,
// the settings a test stores besides, and the shipped administrator (empty name
// and password) logged in automatically.

#include "E2eSupport.h"
#include "SettingsStore.h"
#include "TestSupport.h"

#include <functional>

class A11yServer
{
public:
    // `seed` stores further settings before the start; false from it fails the start.
    explicit A11yServer(const std::function<bool(SettingsStore&)>& seed = {})
        : m_seed(seed)
    {
    }

    // Seeds the folder and starts the program; false (error() says why) when either fails.
    bool start();
    QString error() const { return m_error; }
    E2eServer& server() { return m_server; }

private:
    TempProgramFolder m_folder;
    E2eServer m_server{ m_folder };
    std::function<bool(SettingsStore&)> m_seed;
    QString m_error;
};
