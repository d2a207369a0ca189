/*
 * Reads and writes extended attributes by path, asking for a value's size before allocating room
 * for it.
 */
#include "AVCore/Platform/ExtendedAttributes.hpp"

#include <cerrno>
#include <sys/xattr.h>

namespace avcore::platform {

std::optional<std::string> readExtendedAttribute(const std::string& path, const std::string& name,
                                                 std::size_t maxSize) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    // The first test covers both failure (-1) and an empty value (0), and must precede the cast,
    // which would turn -1 into a huge size.
    if (size < 1 || static_cast<std::size_t>(size) > maxSize) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read != size) return std::nullopt;
    return value;
}

int writeExtendedAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

} // namespace avcore::platform
