#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

// The server's short in-memory event log. Lines read
// "[yyyy-MM-dd hh:mm:ss] = " + text, oldest first. When it reaches 250 lines it
// drops back to the newest 200. It is collected from program start whether or
// not the log window is shown, and every line is echoed to standard error so a
// headless run shows it too.
//
// Any thread may append: the line is stamped at once and added under a lock;
// `changed` is emitted on the log's own (GUI) thread.
class EventLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int TrimAt = 250;
    static constexpr int TrimTo = 200;

    static EventLog& instance();

    // Appends one line with the text `s`. Never throws.
    void Evenimente(const QString& s);
    QStringList lines() const;
    void clear();

    // Turns the echo to standard error on or off (tests keep their output short).
    void setEcho(bool on);

signals:
    void changed();

private:
    explicit EventLog(QObject* parent = nullptr);
    void notifyChanged();

    mutable QMutex m_mutex;
    QStringList m_lines;
    bool m_echo = true;
};
