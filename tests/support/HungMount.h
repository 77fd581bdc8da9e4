#pragma once

#include "FileDialogs.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Stands in for a hung network mount: a look at one of its folders does not
// return until release(); any other folder answers Usable at once. It counts the
// looks (one per thread the checker starts) and the looks that have returned.
class HungMount
{
public:
    static std::shared_ptr<HungMount> make(const QStringList& hungFolders);

    // The checker's look; it holds the mount, so a stuck thread keeps it alive.
    static FileDialogs::FolderChecker::Look lookOf(const std::shared_ptr<HungMount>& mount);

    void release();
    int looks() const { return m_looks; }
    int looksAt(const QString& folder) const;
    int returned() const { return m_returned; }

private:
    FileDialogs::Folder look(const QByteArray& path);

    QSet<QByteArray> m_hung;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    QList<QByteArray> m_looked;
    std::atomic<int> m_looks{ 0 };
    std::atomic<int> m_returned{ 0 };
};

// Runs `ask` on a thread of its own and tells whether it came back while the
// mount still hangs (within a few seconds). When it did not, the mount is
// released so that the thread can end.
bool answersWhileHung(HungMount& mount, const std::function<void()>& ask);
