// Recognises a Windows Portable Executable (which can still run here through a compatibility layer) and
// summarises its header, sections and imported libraries. Never fails: anything else gives isPE false.
// Counts, names and the bytes counted for entropy are capped; only the ranges needed are read.
#pragma once

#include "AVCore/Static/ByteSource.hpp"
#include "AVCore/Static/PEAnalysis.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace avcore::PEAnalyzer {

inline constexpr std::uint32_t maxSections = 96;
inline constexpr std::uint32_t maxImportDescriptors = 256;
inline constexpr std::size_t maxNameBytes = 64;
inline constexpr std::uint64_t maxEntropyBytesPerSection = 1 << 20;

PEAnalysis analyze(const std::filesystem::path& path);
PEAnalysis analyze(ByteSource& source);

// "x86", "x86-64", "ARM64", "ARM", else "0x" and lower-case hexadecimal.
std::string machineName(std::uint16_t machine);
// "Native/driver", "GUI", "Console", "WinCE GUI", else "subsystem " and the decimal number.
std::string subsystemName(std::uint16_t subsystem);

} // namespace avcore::PEAnalyzer
