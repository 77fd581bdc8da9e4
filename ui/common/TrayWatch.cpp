#include "TrayWatch.h"

#include "WindowManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSystemTrayIcon>

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer within this costs the press no more.
constexpr int WatcherTimeoutMs = 2000;

// A status-notifier watcher runs on the session bus and says a host shows its items.
bool busTray()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(WatcherService);
    if (!registered.isValid() || !registered.value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> host = bus.call(get, QDBus::Block, WatcherTimeoutMs);
    return host.isValid() && host.value().variant().toBool();
}
} // namespace

TrayWatch::TrayWatch(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    auto* watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayWatch::changed);
    // A host may register with a watcher that is already there, or leave it.
    for (const char* signal : { "StatusNotifierHostRegistered", "StatusNotifierHostUnregistered" }) {
        bus.connect(WatcherService, WatcherPath, WatcherService, QString::fromLatin1(signal), this, SIGNAL(changed()));
    }
}

bool TrayWatch::present() const
{
    if (!busTray() && !WindowManager::x11SelectionOwned(QByteArrayLiteral("_NET_SYSTEM_TRAY_S"))) {
        return false;
    }
    // Qt's answer also says whether this platform holds an icon at all (offscreen never).
    return QSystemTrayIcon::isSystemTrayAvailable();
}
