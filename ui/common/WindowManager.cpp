/*
 * Answers questions about the desktop over the application's own XCB connection: whether a client
 * owns a per-screen selection, and whether a window manager has announced itself. current() fills
 * a Desktop from the platform name and, on xcb only, from that announcement; canMinimise then
 * decides from the Desktop alone. Each X11 query is a blocking round trip, and each one gives
 * false when there is no usable connection.
 */
#include "WindowManager.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Interns `name` with only_if_exists set, so an atom that no client has created comes back as
// XCB_ATOM_NONE instead of being made. A failed request also gives NONE.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window named by `window`'s property `property` of type WINDOW; XCB_WINDOW_NONE
// when unset or when `window` is gone (the error is taken here, not left to the
// event queue where it would be reported as a fault).
xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    xcb_generic_error_t* error = nullptr;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), &error), &std::free);
    // The error is only freed here. A missing or wrong-typed reply is what the check below acts
    // on, and freeing a null pointer does nothing.
    std::free(error);
    // Requires type WINDOW, 32-bit format and at least 4 bytes, so the first value can be read as
    // exactly one window id.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32
        || xcb_get_property_value_length(reply.get()) < 4) {
        return XCB_WINDOW_NONE;
    }
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

xcb_connection_t* x11Connection()
{
    // qGuiApp is null before the application exists, and the X11 interface is null on other
    // platforms. Both lead to nullptr, as does a connection in error.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

// Whether a client owns the selection `prefix` + the number of screen `n`.
bool screenSelectionOwned(xcb_connection_t* c, const QByteArray& prefix, int n)
{
    const xcb_atom_t selection = atom(c, prefix + QByteArray::number(n));
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool x11ManagerAnnounced()
{
    xcb_connection_t* c = x11Connection();
    if (!c) {
        return false;
    }
    const xcb_atom_t check = atom(c, QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK"));
    int n = 0;
    // n counts the screens in setup order, which is the number appended to selection names such as
    // WM_S0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++n) {
        if (screenSelectionOwned(c, QByteArrayLiteral("WM_S"), n)) {
            return true;
        }
        // A manager that ended leaves its root property behind; its window is gone then.
        const xcb_window_t w
            = check != XCB_ATOM_NONE ? windowProperty(c, it.data->root, check) : xcb_window_t(XCB_WINDOW_NONE);
        // The named window must carry the same property naming itself. When the window is gone,
        // the read gives NONE and the test fails.
        if (w != XCB_WINDOW_NONE && windowProperty(c, w, check) == w) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace WindowManager {

bool canMinimise(const Desktop& desktop)
{
    static const QStringList withoutManager = { QStringLiteral("offscreen"), QStringLiteral("minimal"),
        QStringLiteral("minimalegl"), QStringLiteral("linuxfb"), QStringLiteral("eglfs"), QStringLiteral("vnc"),
        QStringLiteral("vkkhrdisplay") };
    // On xcb the answer rests only on what current() found. Any other platform that is not in the
    // list counts as having a manager.
    if (desktop.platform == QLatin1String("xcb")) {
        return desktop.x11ManagerAnnounced;
    }
    return !withoutManager.contains(desktop.platform);
}

bool x11SelectionOwned(const QByteArray& prefix)
{
    xcb_connection_t* c = x11Connection();
    if (!c) {
        return false;
    }
    int n = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++n) {
        if (screenSelectionOwned(c, prefix, n)) {
            return true;
        }
    }
    return false;
}

Desktop current()
{
    Desktop d;
    d.platform = QGuiApplication::platformName();
    // Only xcb asks the X server; every other platform keeps x11ManagerAnnounced false.
    if (d.platform == QLatin1String("xcb")) {
        d.x11ManagerAnnounced = x11ManagerAnnounced();
    }
    return d;
}

} // namespace WindowManager
