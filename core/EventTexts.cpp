/*
 * Holds one process-wide table of event texts behind a read-write lock. apply replaces the table
 * and marks it taken, and reset empties it. text reads it under the read lock; until a table is
 * taken, it asks the active translator on the GUI thread and takes the first shipped line on any
 * other thread.
 */
#include "EventTexts.h"

#include "Translation.h"

#include <QCoreApplication>
#include <QHash>
#include <QReadWriteLock>
#include <QThread>

namespace {

struct Snapshot
{
    QReadWriteLock lock;
    bool taken = false;
    QHash<QString, QString> texts;
};

Snapshot& snapshot()
{
    static Snapshot s;
    return s;
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

namespace EventTexts {

QString text(const char* id)
{
    const QString key = QString::fromLatin1(id);
    Snapshot& s = snapshot();
    {
        QReadLocker lock(&s.lock);
        if (s.taken) {
            // Once a table is taken, an id missing from it gives empty text.
            return s.texts.value(key);
        }
    }
    if (onGuiThread()) {
        if (const Translator* t = Translator::active()) {
            return t->text(key);
        }
    }
    return Translator::shippedLines(key).value(0);
}

bool applied()
{
    Snapshot& s = snapshot();
    QReadLocker lock(&s.lock);
    return s.taken;
}

void apply(const Translator& translator)
{
    // Read outside the lock: the table is read on this thread while writers go on.
    QHash<QString, QString> texts = translator.allTexts();
    Snapshot& s = snapshot();
    QWriteLocker lock(&s.lock);
    // The old table swaps into `texts` and is freed after the lock is released, since the locker
    // is destroyed before `texts`.
    s.texts.swap(texts);
    s.taken = true;
}

void reset()
{
    Snapshot& s = snapshot();
    QWriteLocker lock(&s.lock);
    s.texts.clear();
    s.taken = false;
}

} // namespace EventTexts
