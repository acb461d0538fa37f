/*
 * Defines the engine's exceptions: DataStoreException keeps the message it is built with and hands
 * it back from what(), and each of the five backing-store classes passes its message straight to
 * that base.
 */
#include "exceptions.h"

namespace KRV {

DataStoreException::DataStoreException(const std::string& message) : m_message(message) {}
DataStoreException::~DataStoreException() = default;

const char* DataStoreException::what() const noexcept
{
    // The pointer stays valid only while this exception object lives.
    return m_message.c_str();
}

BackingStoreException::BackingStoreException(const std::string& message) : DataStoreException(message) {}
BackingStoreException::~BackingStoreException() = default;

BackingStoreAlreadyOpened::BackingStoreAlreadyOpened(const std::string& message) : DataStoreException(message) {}
BackingStoreAlreadyOpened::~BackingStoreAlreadyOpened() = default;

BackingStoreNotAccessible::BackingStoreNotAccessible(const std::string& message) : DataStoreException(message) {}
BackingStoreNotAccessible::~BackingStoreNotAccessible() = default;

BackingStorePerms::BackingStorePerms(const std::string& message) : DataStoreException(message) {}
BackingStorePerms::~BackingStorePerms() = default;

BackingStoreWrongSize::BackingStoreWrongSize(const std::string& message) : DataStoreException(message) {}
BackingStoreWrongSize::~BackingStoreWrongSize() = default;

} // namespace KRV
