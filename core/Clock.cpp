/*
 * Picks the process-wide clock from an atomic pointer, falling back to a SystemClock built on
 * first use, and implements the real clock and a fake one whose wall time and tick move only when
 * told.
 */
#include "Clock.h"

#include <QElapsedTimer>
#include <atomic>

namespace {
std::atomic<Clock*> g_clock{nullptr};

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace

Clock& Clock::instance()
{
    // The acquire load pairs with the release store in setInstance, so a clock installed on one
    // thread is seen fully built on another.
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void Clock::setInstance(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 SystemClock::tickMs() const
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Start well above zero so a tick of 0 never reads as "never".
    return timer.elapsed() + 1000000;
}

FakeClock::FakeClock(const QDateTime& start)
    : m_offsetMs(0)
    , m_start(start)
    , m_tick(1000000)
{
}

QDateTime FakeClock::now() const
{
    return m_start.addMSecs(m_offsetMs.loadAcquire());
}

qint64 FakeClock::tickMs() const
{
    return m_tick.loadAcquire();
}

void FakeClock::setNow(const QDateTime& dt)
{
    m_offsetMs.storeRelease(m_start.msecsTo(dt));
}

void FakeClock::advanceMs(qint64 ms)
{
    // Wall time and tick move together here, while setNow shifts only the wall time and leaves the
    // tick where it was.
    m_offsetMs.fetchAndAddOrdered(ms);
    m_tick.fetchAndAddOrdered(ms);
}
