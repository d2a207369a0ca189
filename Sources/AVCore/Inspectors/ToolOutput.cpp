/*
 * Cuts a line into its space-separated pieces and reads 32-bit numbers from text. The pieces are
 * views into the caller's line, so they are valid only as long as its characters are.
 */
#include "AVCore/Inspectors/ToolOutput.hpp"

#include "AVCore/Util/Text.hpp"

#include <limits>

namespace avcore::ToolOutput {

std::vector<std::string_view> spacePieces(std::string_view line, std::size_t maxPieces) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < line.size() && pieces.size() < maxPieces) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        pieces.push_back(line.substr(start, end - start));
        at = end;
    }
    return pieces;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
    const auto value = text::parseInt64(text);
    // The range is tested on the 64-bit value, because the cast below would wrap: 4294967297 would
    // come back as 1.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

} // namespace avcore::ToolOutput
