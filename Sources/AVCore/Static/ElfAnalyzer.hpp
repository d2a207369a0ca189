// Reads one file as an ELF executable, shared object, relocatable object or core file (32 or 64 bits,
// either byte order) without running it, and summarises it as the Mach-O analyser does. Never fails:
// anything else gives an analysis with isELF false. Counts, names, string tables and the bytes counted
// for entropy are capped, and only the ranges needed are read.
#pragma once

#include "AVCore/Static/ByteSource.hpp"
#include "AVCore/Static/ElfAnalysis.hpp"
#include "AVCore/Static/MachOAnalyzer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace avcore::ElfAnalyzer {

inline constexpr std::uint32_t maxProgramHeaders = 4096;
inline constexpr std::uint32_t maxSections = MachOAnalyzer::maxSections;
inline constexpr std::uint32_t maxSymbols = MachOAnalyzer::maxSymbols;
inline constexpr std::uint32_t maxDynamicEntries = 16384;
inline constexpr std::size_t maxSymbolNameBytes = MachOAnalyzer::maxSymbolNameBytes;
inline constexpr std::size_t maxSectionNameBytes = 256;
inline constexpr std::size_t maxLibraryNameBytes = 1024;
// A string table larger than this is read only this far; names past it are empty.
inline constexpr std::uint64_t maxStringTableBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t maxEntropyBytesPerSection = MachOAnalyzer::maxEntropyBytesPerSection;
inline constexpr std::uint64_t maxEntropyBytesPerFile = MachOAnalyzer::maxEntropyBytesPerFile;

ElfAnalysis analyze(const std::filesystem::path& path);
ElfAnalysis analyze(ByteSource& source);

// "i386", "x86_64", "aarch64", "arm", "riscv64", ... (the names llvm-readobj gives), else "0x" and
// lower-case hexadecimal.
std::string archName(std::uint16_t machine, bool is64, bool bigEndian);

} // namespace avcore::ElfAnalyzer
