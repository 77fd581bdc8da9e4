/*
 * Holds the process-wide random source behind an atomic pointer: instance() returns an installed
 * source or a lazily built SystemRandom. The release store and acquire load let a thread that
 * reads the pointer see the installed source fully constructed. SystemRandom is seeded from
 * Clock's milliseconds, truncated to 32 bits.
 */
#include "Random.h"

#include "Clock.h"

#include <atomic>

namespace {
std::atomic<RandomSource*> g_source{nullptr};

SystemRandom& systemRandom()
{
    static SystemRandom source;
    return source;
}
} // namespace

RandomSource& RandomSource::instance()
{
    RandomSource* s = g_source.load(std::memory_order_acquire);
    return s ? *s : systemRandom();
}

void RandomSource::setInstance(RandomSource* source)
{
    g_source.store(source, std::memory_order_release);
}

SystemRandom::SystemRandom()
    : m_generator(static_cast<quint32>(Clock::instance().now().toMSecsSinceEpoch()))
{
}

int SystemRandom::bounded(int bound)
{
    if (bound <= 0) {
        return 0;
    }
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_generator.bounded(static_cast<quint32>(bound)));
}

void SystemRandom::seed(quint32 seed)
{
    QMutexLocker lock(&m_mutex);
    m_generator.seed(seed);
}

SequenceRandom::SequenceRandom(QList<int> values)
    : m_values(std::move(values))
{
}

int SequenceRandom::bounded(int bound)
{
    QMutexLocker lock(&m_mutex);
    if (m_values.isEmpty() || bound <= 0) {
        return 0;
    }
    const int v = m_values.at(m_next);
    m_next = (m_next + 1) % m_values.size();
    // Maps any value, negatives included, into [0, bound): -3 with bound 5 gives -3, then 2, then
    // 2.
    return ((v % bound) + bound) % bound;
}
