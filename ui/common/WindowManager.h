#pragma once

#include <QByteArray>
#include <QString>

// Whether the desktop has a window manager that minimises (iconifies) windows.
// Without one a request to minimise changes nothing on the screen, while the
// window believes itself minimised.
namespace WindowManager {

// What is known of the desktop.
struct Desktop
{
    QString platform; // the platform plug-in's name ("xcb", "wayland", "offscreen", ...)
    // X11: a window manager has announced itself, by owning the selection WM_S<n>
    // of a screen or by a root property _NET_SUPPORTING_WM_CHECK that names a
    // window naming itself.
    bool x11ManagerAnnounced = false;
};

// X11 only with an announced manager; the platforms that draw without any window
// manager (offscreen, minimal, minimalegl, linuxfb, eglfs, vnc, vkkhrdisplay)
// never; the others (a Wayland compositor, Windows, macOS) always.
bool canMinimise(const Desktop& desktop);

// The running application's desktop, as it is now.
Desktop current();

inline bool canMinimise() { return canMinimise(current()); }

// X11: whether a client owns the selection `prefix` + n of some screen n now
// ("WM_S": a window manager, "_NET_SYSTEM_TRAY_S": a system tray); false on
// other platforms.
bool x11SelectionOwned(const QByteArray& prefix);

} // namespace WindowManager
