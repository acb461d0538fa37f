#ifndef KRV_EXCEPTIONS_H
#define KRV_EXCEPTIONS_H

#include <exception>
#include <string>

// Everything declared below is the engine's public API: exported from the shared library.
#pragma GCC visibility push(default)

namespace KRV {

class DataStoreException : public std::exception {
public:
    explicit DataStoreException(const std::string& message);
    ~DataStoreException() override;
    const char* what() const noexcept override;

protected:
    std::string m_message;
};

// Backing-store failures without a class of their own: stretching a new file,
// a stored kind that differs from the configured one, the string side file...
class BackingStoreException : public DataStoreException {
public:
    explicit BackingStoreException(const std::string& message);
    ~BackingStoreException() override;
};

class BackingStoreAlreadyOpened : public DataStoreException {
public:
    explicit BackingStoreAlreadyOpened(const std::string& message);
    ~BackingStoreAlreadyOpened() override;
};

// The backing file cannot be accessed or examined.
class BackingStoreNotAccessible : public DataStoreException {
public:
    explicit BackingStoreNotAccessible(const std::string& message);
    ~BackingStoreNotAccessible() override;
};

// The backing file cannot be created or opened.
class BackingStorePerms : public DataStoreException {
public:
    explicit BackingStorePerms(const std::string& message);
    ~BackingStorePerms() override;
};

class BackingStoreWrongSize : public DataStoreException {
public:
    explicit BackingStoreWrongSize(const std::string& message);
    ~BackingStoreWrongSize() override;
};

} // namespace KRV

#pragma GCC visibility pop

#endif
