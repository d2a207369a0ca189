// Where the system tools that callers name by their usual macOS paths live on this machine: filled when
// the build is configured (the llvm disassemblers), every other path standing for itself.
#pragma once

#include <string_view>

namespace avcore::ToolPaths {

// The program to start for a tool path; the path itself when no other program stands in for it.
std::string_view resolve(std::string_view path);

} // namespace avcore::ToolPaths
