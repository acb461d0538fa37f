#ifndef KRV_MAPPED_FILE_PRIVATE_H
#define KRV_MAPPED_FILE_PRIVATE_H

// A whole file mapped for reading, for readers that parse it in place. A missing or empty file maps
// as no bytes; any other failure to open, inspect or map it throws std::runtime_error naming the cause.

#include <cstddef>
#include <string>

namespace KRV {

class MappedFile {
public:
    explicit MappedFile(const std::string& pathname);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return static_cast<const char*>(m_data); }
    size_t size() const { return m_size; }

private:
    void* m_data;
    size_t m_size;
};

} // namespace KRV

#endif
