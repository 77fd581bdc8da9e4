#pragma once

// The stand-in system tray (fake_tray_watcher.py beside this file) on an
// accessibility session's bus, started and stopped at will: a tray that is
// there at a program's start, goes away, comes back, or comes only later.

#include "E2eSupport.h"

#include <QByteArray>
#include <QProcess>

class A11yTray
{
public:
    A11yTray() = default;
    ~A11yTray() { stop(); }
    A11yTray(const A11yTray&) = delete;
    A11yTray& operator=(const A11yTray&) = delete;

    // Starts it and waits until it owns its name; false when it does not say so.
    bool start();
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Waits until process `pid` has put an item (an icon) into this run of it.
    bool waitForItemOf(qint64 pid, int timeoutMs = E2e::EventWaitMs);
    // What this run printed so far (for a failure message).
    QByteArray output() const { return m_output; }

private:
    QProcess m_process;
    QByteArray m_output;
};
