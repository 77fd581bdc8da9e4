// A stand-in for the disk under a power cut, preloaded (LD_PRELOAD) into the
// server by the end-to-end tests. It keeps what a power cut cannot take away
// and lets the test put back exactly that afterwards:
//   - of each file named in ORVENDAL_POWERCUT_FILES (':'-separated absolute
//     paths), a copy of its content as it was at its last fsync/fdatasync, in
//     the folder ORVENDAL_POWERCUT_KEPT under the file's own name;
//   - of each folder named in ORVENDAL_POWERCUT_FOLDERS, the files removed from
//     it since the folder was last synced, kept as second names in
//     ORVENDAL_POWERCUT_KEPT/removed/<folder's index>/ (a removal that was not
//     synced may come undone).
// ORVENDAL_POWERCUT_AT names the moment of the cut, when the process is killed:
//   "unlink:<suffix>"            right after the first removal, from a watched
//                                folder, of a file whose name ends in <suffix>;
//   "sync-after-unlink:<suffix>" at the first sync of a watched file after such
//                                a removal, once its copy is kept.
// It also stands in for a disk that fails a write, for the files whose path
// matches the fnmatch pattern ORVENDAL_FAULT_PATH, as ORVENDAL_FAULT says:
//   "kill-at-write"  the process is killed at the first write to such a file,
//                    before anything of it is written;
//   "fail-writes"    every write to such a file fails with ENOSPC;
//   "cut-write:<n>[:<k>]"  the first write of more than <n> bytes to such a
//                    file, after <k> (default 0) writes to such files, writes
//                    only <n> bytes; the next one fails with ENOSPC and the
//                    truncate after it with EIO (the disk gives up in the
//                    middle and cannot take the part back); from then on the
//                    disk works again.
// Only the C library is used; nothing here runs unless the variables are set.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using SyncFn = int (*)(int);
using UnlinkFn = int (*)(const char*);
using UnlinkAtFn = int (*)(int, const char*, int);

struct State
{
    bool ready = false;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string kept;
    std::string cutUnlinkSuffix;
    std::string cutSyncSuffix;
    bool removedMatching = false;
    SyncFn realFsync = nullptr;
    SyncFn realFdatasync = nullptr;
    UnlinkFn realUnlink = nullptr;
    UnlinkAtFn realUnlinkAt = nullptr;
};

pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
State g_state;

std::vector<std::string> split(const char* text)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == ':') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return !suffix.empty() && text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

std::string pathOfFd(int fd)
{
    char link[64];
    char buffer[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

State& state()
{
    if (!g_state.ready) {
        g_state.realFsync = reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, "fsync"));
        g_state.realFdatasync = reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, "fdatasync"));
        g_state.realUnlink = reinterpret_cast<UnlinkFn>(dlsym(RTLD_NEXT, "unlink"));
        g_state.realUnlinkAt = reinterpret_cast<UnlinkAtFn>(dlsym(RTLD_NEXT, "unlinkat"));
        g_state.files = split(getenv("ORVENDAL_POWERCUT_FILES"));
        g_state.folders = split(getenv("ORVENDAL_POWERCUT_FOLDERS"));
        const char* kept = getenv("ORVENDAL_POWERCUT_KEPT");
        g_state.kept = kept ? kept : "";
        const std::string at = getenv("ORVENDAL_POWERCUT_AT") ? getenv("ORVENDAL_POWERCUT_AT") : "";
        if (at.rfind("unlink:", 0) == 0) {
            g_state.cutUnlinkSuffix = at.substr(7);
        } else if (at.rfind("sync-after-unlink:", 0) == 0) {
            g_state.cutSyncSuffix = at.substr(18);
        }
        g_state.ready = true;
    }
    return g_state;
}

[[noreturn]] void cut()
{
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// Copies the content of the synced descriptor `fd` to `target` (through a temporary name).
void copyContent(int fd, const std::string& target)
{
    const std::string part = target + ".part";
    const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return;
    }
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) {
            break;
        }
        if (write(out, buffer, size_t(n)) != n) {
            break;
        }
        offset += n;
    }
    close(out);
    rename(part.c_str(), target.c_str());
}

void removedFolderOf(State& s, size_t index, std::string* out) { *out = s.kept + "/removed/" + std::to_string(index); }

// After a successful sync of `fd`: keeps the file's content, or forgets the
// removals from a folder, now on the disk.
void synced(int fd)
{
    State& s = state();
    if (s.kept.empty()) {
        return;
    }
    const std::string path = pathOfFd(fd);
    for (const std::string& file : s.files) {
        if (path == file) {
            copyContent(fd, s.kept + "/" + baseName(file));
            if (s.removedMatching && !s.cutSyncSuffix.empty()) {
                cut();
            }
            return;
        }
    }
    for (size_t i = 0; i < s.folders.size(); ++i) {
        if (path == s.folders[i]) {
            std::string removed;
            removedFolderOf(s, i, &removed);
            // What was kept of the removals goes: they are on the disk now.
            if (DIR* dir = opendir(removed.c_str())) {
                while (const dirent* entry = readdir(dir)) {
                    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                        s.realUnlink((removed + "/" + entry->d_name).c_str());
                    }
                }
                closedir(dir);
            }
        }
    }
}

// Before `path` is removed: when it is a file of a watched folder, a second name
// of it is kept, for the test to put back were the removal undone.
void beforeRemoval(const std::string& path, bool* matching)
{
    State& s = state();
    *matching = false;
    if (s.kept.empty()) {
        return;
    }
    const std::string folder = resolved(folderOf(path));
    for (size_t i = 0; i < s.folders.size(); ++i) {
        if (folder != s.folders[i]) {
            continue;
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            return;
        }
        std::string removed;
        removedFolderOf(s, i, &removed);
        mkdir((s.kept + "/removed").c_str(), 0700);
        mkdir(removed.c_str(), 0700);
        const std::string copy = removed + "/" + baseName(path);
        s.realUnlink(copy.c_str());
        link(path.c_str(), copy.c_str());
        *matching = endsWith(baseName(path), s.cutUnlinkSuffix.empty() ? s.cutSyncSuffix : s.cutUnlinkSuffix);
        return;
    }
}

void afterRemoval(bool matching)
{
    State& s = state();
    if (!matching) {
        return;
    }
    if (!s.cutUnlinkSuffix.empty()) {
        cut();
    }
    s.removedMatching = true;
}

// Runs a sync through the C library's own function, then keeps what it made durable.
int syncThrough(SyncFn State::*real, int fd)
{
    pthread_mutex_lock(&g_lock);
    const int rc = (state().*real)(fd);
    const int saved = errno;
    if (rc == 0) {
        synced(fd);
    }
    pthread_mutex_unlock(&g_lock);
    errno = saved;
    return rc;
}

// Runs a removal of `path` (empty: not a file of ours to watch) through `remove`.
template <typename Remove>
int removeThrough(const std::string& path, Remove remove)
{
    pthread_mutex_lock(&g_lock);
    bool matching = false;
    if (!path.empty()) {
        beforeRemoval(path, &matching);
    }
    const int rc = remove();
    const int saved = errno;
    if (rc == 0) {
        afterRemoval(matching);
    }
    pthread_mutex_unlock(&g_lock);
    errno = saved;
    return rc;
}

// The failing disk of ORVENDAL_FAULT.
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateFn = int (*)(int, off_t);

struct Fault
{
    enum Kind { None, KillAtWrite, FailWrites, CutWrite };
    Kind kind = None;
    std::string pattern;
    long cutBytes = 0;
    long cutAfterWrites = 0; // matching writes left to pass before the cut
    int cutStep = 0; // 0: the cut write is to come, 1: the failing write, 2: the failing truncate, 3: done
    WriteFn realWrite = nullptr;
    PwriteFn realPwrite = nullptr;
    PwriteFn realPwrite64 = nullptr;
    TruncateFn realFtruncate = nullptr;
    TruncateFn realFtruncate64 = nullptr;
};

Fault g_fault;
pthread_once_t g_faultOnce = PTHREAD_ONCE_INIT;

void initFault()
{
    g_fault.realWrite = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    g_fault.realPwrite = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
    g_fault.realPwrite64 = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite64"));
    g_fault.realFtruncate = reinterpret_cast<TruncateFn>(dlsym(RTLD_NEXT, "ftruncate"));
    g_fault.realFtruncate64 = reinterpret_cast<TruncateFn>(dlsym(RTLD_NEXT, "ftruncate64"));
    const char* pattern = getenv("ORVENDAL_FAULT_PATH");
    const std::string kind = getenv("ORVENDAL_FAULT") ? getenv("ORVENDAL_FAULT") : "";
    if (!pattern || !*pattern) {
        return;
    }
    g_fault.pattern = pattern;
    if (kind == "kill-at-write") {
        g_fault.kind = Fault::KillAtWrite;
    } else if (kind == "fail-writes") {
        g_fault.kind = Fault::FailWrites;
    } else if (kind.rfind("cut-write:", 0) == 0) {
        g_fault.kind = Fault::CutWrite;
        g_fault.cutBytes = atol(kind.c_str() + 10);
        const size_t colon = kind.find(':', 10);
        g_fault.cutAfterWrites = colon == std::string::npos ? 0 : atol(kind.c_str() + colon + 1);
    }
}

Fault& fault()
{
    pthread_once(&g_faultOnce, initFault);
    return g_fault;
}

bool faulty(int fd)
{
    const Fault& f = fault();
    return f.kind != Fault::None && fnmatch(f.pattern.c_str(), pathOfFd(fd).c_str(), 0) == 0;
}

// Runs a write of `count` bytes to `fd` through `real` (called with the count
// to write), unless the failing disk has its say.
template <typename Real>
ssize_t writeThrough(int fd, size_t count, Real real)
{
    Fault& f = fault();
    if (f.kind == Fault::None || count == 0 || !faulty(fd)) {
        return real(count);
    }
    pthread_mutex_lock(&g_lock);
    ssize_t rc = 0;
    int saved = 0;
    switch (f.kind) {
    case Fault::KillAtWrite:
        cut();
    case Fault::FailWrites:
        rc = -1;
        saved = ENOSPC;
        break;
    case Fault::CutWrite:
        if (f.cutStep == 0 && f.cutAfterWrites > 0) {
            --f.cutAfterWrites;
            rc = real(count);
            saved = errno;
        } else if (f.cutStep == 0 && size_t(f.cutBytes) < count) {
            f.cutStep = 1;
            rc = real(size_t(f.cutBytes));
            saved = errno;
        } else if (f.cutStep == 1) {
            f.cutStep = 2;
            rc = -1;
            saved = ENOSPC;
        } else {
            rc = real(count);
            saved = errno;
        }
        break;
    case Fault::None:
        break;
    }
    pthread_mutex_unlock(&g_lock);
    errno = saved;
    return rc;
}

int truncateThrough(int fd, off_t length, TruncateFn real)
{
    Fault& f = fault();
    if (f.kind == Fault::CutWrite && f.cutStep == 2 && faulty(fd)) {
        f.cutStep = 3;
        errno = EIO;
        return -1;
    }
    return real(fd, length);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t count)
{
    return writeThrough(fd, count, [=](size_t n) { return fault().realWrite(fd, data, n); });
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    return writeThrough(fd, count, [=](size_t n) { return fault().realPwrite(fd, data, n, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset)
{
    return writeThrough(fd, count, [=](size_t n) { return fault().realPwrite64(fd, data, n, offset); });
}

int ftruncate(int fd, off_t length) { return truncateThrough(fd, length, fault().realFtruncate); }

int ftruncate64(int fd, off_t length) { return truncateThrough(fd, length, fault().realFtruncate64); }

int fsync(int fd) { return syncThrough(&State::realFsync, fd); }

int fdatasync(int fd) { return syncThrough(&State::realFdatasync, fd); }

int unlink(const char* path)
{
    return removeThrough(path, [path] { return state().realUnlink(path); });
}

int unlinkat(int dirfd, const char* path, int flags)
{
    std::string full;
    if (!(flags & AT_REMOVEDIR)) {
        full = path[0] == '/' || dirfd == AT_FDCWD ? std::string(path) : pathOfFd(dirfd) + "/" + path;
    }
    return removeThrough(full, [=] { return state().realUnlinkAt(dirfd, path, flags); });
}

} // extern "C"
