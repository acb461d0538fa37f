#include "mapped_file_private.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KRV {

MappedFile::MappedFile(const std::string& pathname) : m_data(nullptr), m_size(0)
{
    const int fd = ::open(pathname.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("cannot open: " + std::string(std::strerror(errno)));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot inspect: " + std::string(std::strerror(error)));
    }
    if (st.st_size > 0) {
        // Private and read at once: the file's writers replace it whole (a new file renamed over it),
        // so the pages mapped here stay those of the file that was opened.
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        const int error = errno;
        if (p == MAP_FAILED) {
            ::close(fd);
            throw std::runtime_error("cannot map: " + std::string(std::strerror(error)));
        }
        m_data = p;
        m_size = static_cast<size_t>(st.st_size);
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
}

} // namespace KRV
