#pragma once

#include <QList>
#include <QMutex>
#include <QRandomGenerator>

// The process's single pseudo-random source. Ids are drawn from the SMTP threads
// as well as the GUI thread, so every draw is serialised.
class RandomSource
{
public:
    virtual ~RandomSource() = default;
    // A number in [0, bound).
    virtual int bounded(int bound) = 0;

    static RandomSource& instance();
    static void setInstance(RandomSource* source); // nullptr restores the default
};

class SystemRandom : public RandomSource
{
public:
    SystemRandom();
    int bounded(int bound) override;
    void seed(quint32 seed);

private:
    QMutex m_mutex;
    QRandomGenerator m_generator;
};

// Hands out a fixed sequence (modulo the bound), then repeats it; for tests.
class SequenceRandom : public RandomSource
{
public:
    explicit SequenceRandom(QList<int> values);
    int bounded(int bound) override;

private:
    QMutex m_mutex;
    QList<int> m_values;
    int m_next = 0;
};

class ScopedRandom
{
public:
    explicit ScopedRandom(RandomSource* source) { RandomSource::setInstance(source); }
    ~ScopedRandom() { RandomSource::setInstance(nullptr); }
    ScopedRandom(const ScopedRandom&) = delete;
    ScopedRandom& operator=(const ScopedRandom&) = delete;
};
