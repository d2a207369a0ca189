#include "AVCore/Platform/ProcessSource.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Util/Text.hpp"

#include <array>
#include <limits>
#include <unistd.h>

namespace avcore::platform {

std::vector<std::int32_t> ProcessSource::runningPIDs() const {
    std::vector<std::int32_t> pids;
    auto folder = DirectoryReader::open(procRoot_);
    if (!folder) return pids;
    while (pids.size() < maxProcesses_) {
        const auto entry = folder->next();
        if (!entry) break;
        const auto value = text::parseUnsigned(entry->name);
        if (!value || *value < 1 ||
            *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            continue;
        pids.push_back(static_cast<std::int32_t>(*value));
    }
    return pids;
}

std::optional<std::string> ProcessSource::executablePath(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const std::string link = childPath(procRoot_.native(), std::to_string(pid)) + "/exe";
    std::array<char, maxPathBytes> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 1) return std::nullopt;
    std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    target = target.substr(0, target.find('\0'));
    return text::decodeUtf8Lossy(target);
}

std::unordered_map<std::int32_t, std::string> ProcessSource::pidPathMap() const {
    std::unordered_map<std::int32_t, std::string> map;
    for (const auto pid : runningPIDs())
        if (auto path = executablePath(pid)) map.emplace(pid, std::move(*path));
    return map;
}

} // namespace avcore::platform
