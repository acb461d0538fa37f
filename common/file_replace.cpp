#include "file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <mutex>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KRV {

namespace {

std::string errno_text(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

std::string directory_of(const std::string& pathname)
{
    const std::string::size_type slash = pathname.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return pathname.substr(0, slash);
}

// Where the bytes go: the target of a symbolic link, else the path itself.
std::string resolved_target(const std::string& pathname)
{
    struct stat st;
    if (lstat(pathname.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return pathname;
    char resolved[PATH_MAX];
    if (realpath(pathname.c_str(), resolved) == nullptr)
        return pathname;
    return resolved;
}

bool write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string name_of(const std::string& pathname)
{
    const std::string::size_type slash = pathname.rfind('/');
    return slash == std::string::npos ? pathname : pathname.substr(slash + 1);
}

// Temporary files of this process that a save is writing now: the stale-file sweep leaves them alone. Never
// destroyed: objects released at exit after every function-local static (a store held in a global) still save.
std::mutex& writing_mutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

std::set<std::string>& writing()
{
    static std::set<std::string>* const paths = new std::set<std::string>;
    return *paths;
}

void end_writing(const std::string& tmpPath)
{
    std::lock_guard<std::mutex> lock(writing_mutex());
    writing().erase(tmpPath);
}

// "." + base + "." + pid + "." + counter + ".tmp": the pid of such a name, or 0.
pid_t temporary_owner(const std::string& name, const std::string& base)
{
    const std::string prefix = "." + base + ".";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::string::size_type dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() || dot > 9)
        return 0;
    for (std::string::size_type i = 0; i < middle.size(); ++i)
        if (i != dot && (middle[i] < '0' || middle[i] > '9'))
            return 0;
    return static_cast<pid_t>(std::stol(middle.substr(0, dot)));
}

// Removes the temporary files of earlier saves of the target whose writer is gone: another process that
// no longer exists, or this very process (a pid is reused) when none of its saves is writing the file.
// A pid taken over by an unrelated process keeps its file until that process ends too.
void remove_stale_temporaries(const std::string& dir, const std::string& base)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    const pid_t self = getpid();
    while (const dirent* entry = ::readdir(d)) {
        const pid_t owner = temporary_owner(entry->d_name, base);
        if (owner <= 0)
            continue;
        const std::string path = dir + "/" + entry->d_name;
        bool stale;
        if (owner == self) {
            std::lock_guard<std::mutex> lock(writing_mutex());
            stale = writing().count(path) == 0;
        } else {
            stale = ::kill(owner, 0) != 0 && errno == ESRCH;
        }
        if (stale)
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

// A fresh, unique file in the target's directory, created with mode less the umask.
int create_temporary(const std::string& target, std::string& tmpPath, unsigned mode)
{
    static std::atomic<unsigned> counter(0);
    const std::string dir = directory_of(target);
    const std::string base = name_of(target);
    for (int attempt = 0; attempt < 100; attempt++) {
        tmpPath = dir + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        {
            std::lock_guard<std::mutex> lock(writing_mutex());
            writing().insert(tmpPath);
        }
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0)
            return fd;
        const int err = errno;
        end_writing(tmpPath);
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void sync_directory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);   // the rename is done; a directory that cannot be synced changes nothing about it
    ::close(fd);
}

} // namespace

bool replace_file_contents(const std::string& pathname, const void* data, size_t size, std::string& error,
                           unsigned mode, FileModeRule rule)
{
    if (pathname.empty()) {
        error = "empty path";
        return false;
    }
    const std::string target = resolved_target(pathname);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            error = errno_text(target, EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = target + ": not a regular file";
            return false;
        }
        if (::access(target.c_str(), W_OK) != 0) {
            error = errno_text(target, errno);
            return false;
        }
    }

    remove_stale_temporaries(directory_of(target), name_of(target));
    std::string tmpPath;
    const int fd = create_temporary(target, tmpPath, rule == FileModeRule::Always ? 0600 & mode : mode);
    if (fd < 0) {
        error = errno_text("can't create a file in " + directory_of(target), errno);
        return false;
    }

    bool ok = true;
    // The rename would give the target the temporary file's bits: an existing file's are put on it first.
    const bool always = rule == FileModeRule::Always;
    const mode_t bits = always ? static_cast<mode_t>(mode & 07777) : exists ? st.st_mode & 07777 : 0;
    if ((always || exists) && ::fchmod(fd, bits) != 0) {
        error = errno_text(tmpPath, errno);
        ok = false;
    }
    if (ok && !write_all(fd, data, size)) {
        error = errno_text(tmpPath, errno);
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        error = errno_text(tmpPath, errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno_text(tmpPath, errno);
        ok = false;
    }
    if (ok && ::rename(tmpPath.c_str(), target.c_str()) != 0) {
        error = errno_text(target, errno);
        ok = false;
    }
    if (!ok)
        ::unlink(tmpPath.c_str());
    end_writing(tmpPath);
    if (!ok)
        return false;
    sync_directory(directory_of(target));
    return true;
}

} // namespace KRV
