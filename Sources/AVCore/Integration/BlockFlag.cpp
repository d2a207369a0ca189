/*
 * Reads block mode from the flag's own file status; a status that cannot be had counts as off.
 */
#include "AVCore/Integration/BlockFlag.hpp"

#include "AVCore/Platform/FileStatus.hpp"

namespace avcore {

bool isBlockModeOn(const ExtPaths& paths) {
    const auto status = platform::statusOfPath(paths.blockFlag(), false);
    return status && status->isRegularFile();
}

} // namespace avcore
