#include "AVCore/Quarantine/ActionTarget.hpp"

#include "AVCore/Platform/FileStatus.hpp"

namespace avcore {

namespace {

// Something is there, and it is not a folder (a link is not followed: it is judged by the action).
bool namesAFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    const auto status = platform::statusOfPath(path, /*followLinks=*/false);
    return status && !status->isDirectory();
}

} // namespace

ActionTarget actionTargetOf(const std::string& path) {
    if (namesAFile(path)) return {path, {}};
    for (auto bang = path.find('!'); bang != std::string::npos; bang = path.find('!', bang + 1)) {
        auto archive = path.substr(0, bang);
        if (bang + 1 < path.size() && namesAFile(archive)) return {std::move(archive), path.substr(bang + 1)};
    }
    return {path, {}};
}

} // namespace avcore
