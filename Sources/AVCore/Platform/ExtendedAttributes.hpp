// Reads one extended attribute of a file, bounded in size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace avcore::platform {

// The attribute's bytes; none when it is absent, empty, unreadable, larger than maxSize, or changed size
// between asking for its size and reading it. Links in the path are followed.
std::optional<std::string> readExtendedAttribute(const std::string& path, const std::string& name,
                                                 std::size_t maxSize);

// Sets an attribute (for tools and tests); errno on failure, 0 on success.
int writeExtendedAttribute(const std::string& path, const std::string& name, const std::string& value);

} // namespace avcore::platform
