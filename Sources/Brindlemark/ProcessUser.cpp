/*
 * Finds a process's real user by reading the start of its /proc status file and parsing the first
 * number of the Uid line.
 */
#include "Brindlemark/ProcessUser.hpp"

#include "AVCore/Platform/RegularFile.hpp"

#include <limits>
#include <string>

namespace avcore::brindlemark {

namespace {

// A status file is a little over a kilobyte; the Uid line is among its first.
constexpr std::size_t statusReadLimit = 4096;

} // namespace

std::optional<std::uint32_t> realUserInStatus(std::string_view status) {
    // The newline ties the key to the start of a line, so the same letters inside another line's
    // value do not match.
    constexpr std::string_view key = "\nUid:";
    const auto at = status.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < status.size() && (status[i] == '\t' || status[i] == ' '))
        ++i;
    std::uint64_t value = 0;
    const std::size_t start = i;
    // Ten digits are enough for 4294967295 and cannot overflow 64 bits. An eleventh digit stays
    // unread and fails the separator check below, so a longer number is rejected, not cut short.
    while (i < status.size() && status[i] >= '0' && status[i] <= '9' && i - start < 10) {
        value = value * 10 + static_cast<std::uint64_t>(status[i] - '0');
        ++i;
    }
    if (i == start || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (i < status.size() && status[i] != '\t' && status[i] != ' ' && status[i] != '\n') return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> realUserOf(int processId) {
    if (processId <= 0) return std::nullopt;
    auto file = platform::RegularFile::open("/proc/" + std::to_string(processId) + "/status");
    if (!file) return std::nullopt;
    Bytes text;
    if (file->readUpTo(text, statusReadLimit) != 0) return std::nullopt;
    return realUserInStatus(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

} // namespace avcore::brindlemark
