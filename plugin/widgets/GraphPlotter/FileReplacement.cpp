/*
 * Replaces a file's contents as a whole: the bytes go to a new temporary file beside the target
 * and are flushed to disk, then the temporary is renamed over the target. A symbolic link is
 * followed to the file it names. On any failure false is returned, the temporary is removed and
 * the old file is left as it was.
 */
#include "FileReplacement.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

// Only a path that is itself a symbolic link is resolved; if realpath fails, the path is returned
// as given.
std::string targetOf(const std::string& pathname)
{
    struct stat st;
    if (::lstat(pathname.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return pathname;
    char resolved[PATH_MAX];
    return ::realpath(pathname.c_str(), resolved) != nullptr ? std::string(resolved) : pathname;
}

// A new file beside the target, so that the rename stays within one file system; created with 0666 less the umask.
int createTemporary(const std::string& target, std::string& tmp)
{
    static std::atomic<unsigned> counter(0);
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // With pid 42 and counter 0, "/d/a.csv" gives "/d/.a.csv.csv-42-0"; only a name already
        // taken leads to another try.
        tmp = dir + "." + name + ".csv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool replaceFile(const std::string& pathname, const std::string& bytes)
{
    if (pathname.empty())
        return false;
    const std::string target = targetOf(pathname);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return false;

    std::string tmp;
    const int fd = createTemporary(target, tmp);
    if (fd < 0)
        return false;
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename gives the target the new file's bits: an existing file keeps its own.
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = ok && std::fflush(out) == 0 && ::fsync(fd) == 0;
    // Closed even after an earlier failure, so the descriptor is not left open.
    ok = std::fclose(out) == 0 && ok;
    // The rename replaces the target in one step, so readers see either the old file or the new
    // one.
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
