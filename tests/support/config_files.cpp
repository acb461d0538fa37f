/*
 * Supplies file helpers for tests: a temporary folder under TMPDIR, or /tmp when that is unset or
 * empty, removed recursively on destruction; whole-file binary reads and writes; existence and
 * time checks through stat; and sorted folder listings.
 */
#include "config_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>

namespace krvtest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/krvtest.XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that can't be opened yields no characters, so the result is an empty string rather
    // than an error.
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("can't write " + path);
}

bool file_present(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, std::time_t t, long nsec)
{
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = nsec;
    // Index 0 is the access time and index 1 the modification time; both get the same value.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("can't set the time of " + path);
}

std::time_t file_mtime(const std::string& path)
{
    struct stat st;
    // 0 stands for a missing file, so a file dated at the epoch reads the same.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::vector<std::string> folder_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir gives no set order, hence the sort; a folder that can't be opened gives an empty
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace krvtest
