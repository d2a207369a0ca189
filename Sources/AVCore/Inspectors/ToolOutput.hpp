// Small readers of the text that command-line tools print: pieces of a line between spaces and the
// numbers in them. Shared by the inspectors that read ps, lsof and the kernel-extension listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace avcore::ToolOutput {

// The most findings one check of an inspector reports, so planted data cannot grow a list without bound.
inline constexpr std::size_t maxFindingsPerCheck = 1000;

// The pieces of a line between single space characters, empty pieces left out; tabs are not separators.
// At most maxPieces pieces (the rest of the line is dropped).
std::vector<std::string_view> spacePieces(std::string_view line, std::size_t maxPieces = 64);

// An optional leading "+" or "-", then decimal digits only, within a signed 32-bit integer.
std::optional<std::int32_t> parseInt32(std::string_view text);

} // namespace avcore::ToolOutput
