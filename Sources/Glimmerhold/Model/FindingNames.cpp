/*
 * Gives a path's short name for display: the file name alone or, for an archive member, the member
 * followed by "in" and the archive's file name.
 */
#include "Glimmerhold/Model/FindingNames.hpp"

#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Quarantine/ActionTarget.hpp"

#include <filesystem>

namespace glimmerhold::FindingNames {

QString shortName(const std::string& path) {
    auto target = avcore::actionTargetOf(path);
    if (!target.isArchiveMember() && !avcore::platform::statusOfPath(path, /*followLinks=*/false)) {
        const auto bang = path.find('!');
        // Both sides of the first '!' must be non-empty and the archive needs a name, so
        // "/a/c.zip!x.txt" is cut into "x.txt in c.zip" while "/a/!x" stays whole.
        if (bang != std::string::npos && bang + 1 < path.size() && bang > 0 && path[bang - 1] != '/')
            target = {path.substr(0, bang), path.substr(bang + 1)};
    }
    const auto fileName = QString::fromStdString(std::filesystem::path(target.file).filename().string());
    if (!target.isArchiveMember()) return fileName;
    return QString::fromStdString(target.member) + QStringLiteral(" in ") + fileName;
}

} // namespace glimmerhold::FindingNames
