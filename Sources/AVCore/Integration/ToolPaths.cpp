#include "AVCore/Integration/ToolPaths.hpp"

#include <array>
#include <utility>

#ifndef CASTOVANE_LLVM_OTOOL
#define CASTOVANE_LLVM_OTOOL "/usr/lib/llvm-14/bin/llvm-otool"
#endif
#ifndef CASTOVANE_LLVM_OBJDUMP
#define CASTOVANE_LLVM_OBJDUMP "/usr/bin/llvm-objdump"
#endif

namespace avcore::ToolPaths {
namespace {

// GNU objdump does not read --macho, so both names go to the llvm tools.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> table = {{
    {"/usr/bin/otool", CASTOVANE_LLVM_OTOOL},
    {"/usr/bin/objdump", CASTOVANE_LLVM_OBJDUMP},
}};

} // namespace

std::string_view resolve(std::string_view path) {
    for (const auto& [name, program] : table)
        if (name == path) return program;
    return path;
}

} // namespace avcore::ToolPaths
