/*
 * Replaces a file's whole contents by writing a uniquely named temporary file in the target's
 * directory, flushing it and renaming it over the target, then syncing the directory so the rename
 * lasts. The checks on the existing target come before any file is made; from the temporary file's
 * creation on, any failure removes it and leaves the strerror text in error.
 */
#include "file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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
    // "a/b.txt" gives "a", "b.txt" gives "." and "/b" gives "/".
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
    // A path that cannot be examined, or is not a link, is used as it is; so is a link that
    // realpath cannot resolve.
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
        // A short write moves on by the bytes taken and writes the rest.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A fresh, unique file in the target's directory, created with mode less the umask.
int create_temporary(const std::string& target, std::string& tmpPath, unsigned mode)
{
    static std::atomic<unsigned> counter(0);
    const std::string dir = directory_of(target);
    // The name after the last slash, or the whole target when it has none.
    const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; attempt++) {
        // Target "/d/f", pid 42 and counter 3 give "/d/.f.42.3.tmp"; the atomic counter keeps
        // threads of one process apart, and O_EXCL refuses a name already in use.
        tmpPath = dir + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        // Only a name already taken is retried; any other open failure returns at once with its
        // errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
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
                           unsigned newFileMode)
{
    if (pathname.empty()) {
        error = "empty path";
        return false;
    }
    const std::string target = resolved_target(pathname);

    struct stat st;
    // Stat follows links, so a target that is still a link is judged by what it points to.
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
        // Without this check, write permission on the directory alone would let the rename replace
        // a read-only file.
        if (::access(target.c_str(), W_OK) != 0) {
            error = errno_text(target, errno);
            return false;
        }
    }

    std::string tmpPath;
    const int fd = create_temporary(target, tmpPath, newFileMode);
    if (fd < 0) {
        error = errno_text("can't create a file in " + directory_of(target), errno);
        return false;
    }

    bool ok = true;
    // The existing file's permission bits, setuid, setgid and sticky included, go onto the
    // temporary file; a new file keeps the mode open gave it.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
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
    // Close runs even after a failure, but its error is kept only when nothing before it failed,
    // so error holds the first cause.
    if (::close(fd) != 0 && ok) {
        error = errno_text(tmpPath, errno);
        ok = false;
    }
    if (ok && ::rename(tmpPath.c_str(), target.c_str()) != 0) {
        error = errno_text(target, errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpPath.c_str());
        return false;
    }
    // The rename has already succeeded, so a directory that cannot be synced does not fail the
    // call.
    sync_directory(directory_of(target));
    return true;
}

} // namespace KRV
