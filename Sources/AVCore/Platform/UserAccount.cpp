#include "AVCore/Platform/UserAccount.hpp"

#include <pwd.h>
#include <unistd.h>

namespace avcore::platform {

std::uint32_t realUserId() {
    return ::getuid();
}

std::optional<std::filesystem::path> accountHomeFolder() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

} // namespace avcore::platform
