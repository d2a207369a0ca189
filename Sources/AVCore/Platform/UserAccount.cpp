/*
 * Answers for the real user ID, which running a set-user-ID program leaves unchanged, not the
 * effective one.
 */
#include "AVCore/Platform/UserAccount.hpp"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace avcore::platform {

std::uint32_t realUserId() {
    return ::getuid();
}

std::string realUserName() {
    const uid_t uid = ::getuid();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing entry can also return 0, with found left null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

std::optional<std::filesystem::path> accountHomeFolder() {
    // The entry lives in static storage that later lookups may overwrite, so the path is copied
    // out.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

} // namespace avcore::platform
