// Whether the execution guard is in block mode, judged one way by every party (the daemon, the admin
// helper): the block flag counts only as a regular file itself. A symbolic link at its name is never
// followed and, like a folder or anything else there, leaves the guard in report-only mode.
#pragma once

#include "AVCore/Integration/ExtPaths.hpp"

namespace avcore {

bool isBlockModeOn(const ExtPaths& paths);

} // namespace avcore
