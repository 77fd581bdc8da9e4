/*
 * Keeps the server's event lines in one process-wide object. Any thread appends through
 * Evenimente, which stamps the line, stores and trims it under m_mutex, then signals `changed`
 * outside the lock: directly on the log's own thread, queued from any other. Readers copy the list
 * under the same lock.
 */
#include "EventLog.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>

EventLog& EventLog::instance()
{
    // Built once on first use and never deleted, so it outlives every caller; the thread move
    // happens only if an application object already exists at that first call.
    static EventLog* log = [] {
        auto* l = new EventLog;
        // Live on the application's thread when there is one, so `changed` reaches the window there.
        if (QCoreApplication::instance()) {
            l->moveToThread(QCoreApplication::instance()->thread());
        }
        return l;
    }();
    return *log;
}

EventLog::EventLog(QObject* parent)
    : QObject(parent)
{
}

void EventLog::Evenimente(const QString& s)
{
    try {
        // "yyyy-MM-dd hh:mm:ss", written out without a format to read each time.
        QString stamp = Clock::instance().now().toString(Qt::ISODate).left(19);
        stamp[10] = QLatin1Char(' ');
        const QString line = QLatin1Char('[') + stamp + QStringLiteral("] = ") + s;
        bool echo;
        {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
            // At 250 lines the oldest 50 go, leaving the newest 200.
            if (m_lines.size() >= TrimAt) {
                m_lines.erase(m_lines.begin(), m_lines.begin() + (m_lines.size() - TrimTo));
            }
            echo = m_echo;
        }
        if (echo) {
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        }
        // Outside the lock: a slot run directly here may call lines(), which takes the same
        // non-recursive mutex.
        notifyChanged();
    } catch (...) {
        // The log never fails its caller.
    }
}

QStringList EventLog::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

void EventLog::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_lines.isEmpty()) {
            // An empty log returns here without emitting `changed`.
            return;
        }
        m_lines.clear();
    }
    notifyChanged();
}

void EventLog::setEcho(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_echo = on;
}

void EventLog::notifyChanged()
{
    if (QThread::currentThread() == thread()) {
        emit changed();
    } else {
        QMetaObject::invokeMethod(this, &EventLog::changed, Qt::QueuedConnection);
    }
}
