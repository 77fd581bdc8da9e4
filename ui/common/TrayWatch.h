#pragma once

#include <QObject>

// Whether the desktop has a system tray an icon can go into, as it is at the
// moment of asking, and a signal when a tray on the session bus comes or goes:
// a panel may start after the program or end and come back.
//
// Two kinds are known: a status-notifier watcher on the session bus with a host
// registered, and an X11 tray (the owner of a selection _NET_SYSTEM_TRAY_S<n>).
// Qt's platform theme decides once, at its first look, whether tray icons go
// over the bus; Qt is asked only once one of the two is there, so that an icon
// made after a late panel's start still goes into it.
class TrayWatch : public QObject
{
    Q_OBJECT
public:
    explicit TrayWatch(QObject* parent = nullptr);

    // A tray that Qt can put an icon into is there now.
    bool present() const;

signals:
    // A tray on the session bus appeared, went away or took another owner; an
    // X11 tray's changes are seen by the next present().
    void changed();
};
