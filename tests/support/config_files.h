#ifndef KRV_TEST_CONFIG_FILES_H
#define KRV_TEST_CONFIG_FILES_H

// Files for configuration tests: a private temporary folder, whole-file reads and writes, and
// modification times set to the second.

#include <ctime>
#include <string>
#include <vector>

namespace krvtest {

// A fresh folder made by mkdtemp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path()/name
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_present(const std::string& path);
// The names in a folder ("." and ".." left out), sorted.
std::vector<std::string> folder_entries(const std::string& path);

// Sets both access and modification time to t seconds and nsec nanoseconds.
void set_mtime(const std::string& path, std::time_t t, long nsec = 0);
std::time_t file_mtime(const std::string& path);

} // namespace krvtest

#endif
