#pragma once

#include <QDateTime>
#include <QtGlobal>

// Every "now" of the server goes through a Clock so tests can fix the time.
// now() is local wall time; tickMs() is a monotonic 64-bit millisecond count
// (the replacement of the tick counter, which never wraps).
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual qint64 tickMs() const = 0;

    // The process-wide clock; the system clock unless a test installed another.
    static Clock& instance();
    static void setInstance(Clock* clock); // nullptr restores the system clock
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    qint64 tickMs() const override;
};

// A clock that only moves when told to; thread-safe enough for tests that read it
// from worker threads while the test thread advances it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(const QDateTime& start = QDateTime(QDate(2024, 3, 5), QTime(14, 5, 9, 7)));
    QDateTime now() const override;
    qint64 tickMs() const override;
    void setNow(const QDateTime& dt);
    void advanceMs(qint64 ms);

private:
    mutable QAtomicInteger<qint64> m_offsetMs;
    QDateTime m_start;
    QAtomicInteger<qint64> m_tick;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock
{
public:
    explicit ScopedClock(Clock* clock) { Clock::setInstance(clock); }
    ~ScopedClock() { Clock::setInstance(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};
