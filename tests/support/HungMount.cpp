/*
 * Blocks a folder checker's look for chosen folders. look() records each path under the mutex and,
 * for a hung one, waits on the condition until release() sets m_open, then counts its return.
 * answersWhileHung() runs a request on a thread of its own and releases the mount only when no
 * answer came within 5 s, so that the thread can be joined.
 */
#include "HungMount.h"

#include <QFile>
#include <QTest>

#include <thread>

std::shared_ptr<HungMount> HungMount::make(const QStringList& hungFolders)
{
    auto mount = std::make_shared<HungMount>();
    for (const QString& folder : hungFolders) {
        mount->m_hung.insert(QFile::encodeName(folder));
    }
    return mount;
}

FileDialogs::FolderChecker::Look HungMount::lookOf(const std::shared_ptr<HungMount>& mount)
{
    return [mount](const QByteArray& path) { return mount->look(path); };
}

FileDialogs::Folder HungMount::look(const QByteArray& path)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_looked << path;
        ++m_looks;
        if (m_hung.contains(path)) {
            // The predicate covers a release() that came before the wait, and spurious wakeups.
            m_released.wait(lock, [this] { return m_open; });
        }
    }
    ++m_returned;
    return FileDialogs::Folder::Usable;
}

void HungMount::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

int HungMount::looksAt(const QString& folder) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_looked.count(QFile::encodeName(folder)));
}

bool answersWhileHung(HungMount& mount, const std::function<void()>& ask)
{
    std::atomic<bool> done{ false };
    std::thread asker([&] {
        ask();
        done = true;
    });
    const bool atOnce = QTest::qWaitFor([&] { return done.load(); }, 5000);
    if (!atOnce) {
        mount.release();
    }
    asker.join();
    return atOnce;
}
