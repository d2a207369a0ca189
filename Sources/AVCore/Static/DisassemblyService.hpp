// Disassembles a Mach-O or ELF file's code with the system's developer tools ("otool", else "objdump")
// and flags the instruction and symbol patterns that point at anti-analysis or surveillance. The
// disassembler reads the hostile file too, so it runs with a time-out and an address-space limit, and
// is ended as soon as the lines kept are in.
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::DisassemblyService {

struct Result {
    std::string text;                    // the kept lines joined with "\n"; empty when no tool succeeded
    std::string tool = "none";           // "otool", "objdump" or "none"
    std::vector<std::string> suspicious; // flags found in the kept lines, each once, in a fixed order

    bool available() const { return !text.empty(); }

    bool operator==(const Result&) const = default;
};

// What to disassemble.
struct Target {
    enum class Format { machO, elf };
    Format format = Format::machO;
    // The slice of a universal Mach-O file to disassemble, by its architecture name ("x86_64", "arm64",
    // "i386"); empty: the tool's own choice (the host's slice).
    std::string architecture;
};

inline constexpr double timeoutSeconds = 30;
inline constexpr std::uint64_t addressSpaceLimit = std::uint64_t{2} << 30;
inline constexpr const char* otoolPath = "/usr/bin/otool";
inline constexpr const char* objdumpPath = "/usr/bin/objdump";
// More lines than this with a raw system call instruction are flagged.
inline constexpr std::size_t syscallLineThreshold = 12;

// Keeps the first maxLines lines of the first tool that exits 0 with output, or that brought those lines
// before it was ended. A Mach-O file: otool -tV, then objdump -d --macho; a slice of a universal one:
// objdump -d --macho --arch=NAME alone (llvm-otool, which stands in for otool here, ignores -arch). An
// ELF file: objdump -d. Blocks up to 30 s per tool.
Result disassemble(CommandRunner& runner, const std::string& path, std::size_t maxLines,
                   const Target& target = {});

// The flags of a listing, in the order of the pattern table, the raw system call count last.
std::vector<std::string> scanSuspicious(const std::vector<std::string_view>& lines);

} // namespace avcore::DisassemblyService
