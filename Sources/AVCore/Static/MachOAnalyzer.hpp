// Reads one file as a Mach-O executable, thin or universal, without running it, and summarises what an
// analyst looks at first. Never fails: anything that is not Mach-O gives an analysis with isMachO false.
// Hostile files are the normal case: counts, names, sections and the bytes counted for entropy are
// capped, and only the ranges needed are read.
#pragma once

#include "AVCore/Static/ByteSource.hpp"
#include "AVCore/Static/MachOAnalysis.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace avcore::MachOAnalyzer {

inline constexpr std::uint32_t maxCommands = 4096;
inline constexpr std::uint32_t maxSymbols = 200000;
inline constexpr std::uint32_t maxSectionsPerSegment = 256;
inline constexpr std::size_t maxSections = 4096;
inline constexpr std::uint32_t maxUniversalEntries = 16;
inline constexpr std::size_t maxSymbolNameBytes = 256;
inline constexpr std::size_t maxLibraryNameBytes = 4096;
inline constexpr std::uint64_t maxEntropyBytesPerSection = 1 << 20;
inline constexpr std::uint64_t maxEntropyBytesPerFile = std::uint64_t{256} << 20;

// Imported symbols worth naming, with what they suggest.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> suspiciousSymbols = {{
    {"_ptrace", "anti-debugging (ptrace)"},
    {"_task_for_pid", "process injection (task_for_pid)"},
    {"_mach_vm_write", "memory injection (mach_vm_write)"},
    {"_mach_vm_protect", "memory protection change"},
    {"_vm_protect", "memory protection change"},
    {"_NSCreateObjectFileImageFromMemory", "in-memory code loading"},
    {"_NSLinkModule", "in-memory code loading"},
    {"_csops", "code-signing introspection (anti-tamper)"},
    {"_CGEventTapCreate", "keylogging (event tap)"},
    {"_CGWindowListCreateImage", "screen capture"},
    {"_SCDynamicStoreCopyValue", "system surveillance"},
    {"_IOHIDManagerCreate", "input monitoring"},
}};

MachOAnalysis analyze(const std::filesystem::path& path);
MachOAnalysis analyze(ByteSource& source);

// Bits per byte of length bytes from start: 0 when length is below 1, start is negative or the range
// runs past the end.
double shannonEntropy(ByteView bytes, std::int64_t start, std::int64_t length);
double shannonEntropy(ByteView bytes);

// "i386", "arm", "x86_64", "arm64", else "0x" and lower-case hexadecimal.
std::string archName(std::uint32_t cpuType);
// "object", "executable", "core", "dylib", "bundle", else "type " and the decimal number.
std::string fileTypeName(std::uint32_t fileType);

} // namespace avcore::MachOAnalyzer
