// Where a downloaded file came from: the quarantine attribute that downloaders set ("agent" and the
// download's address), else the origin address that Linux browsers record on downloads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace avcore {

struct QuarantineOrigin {
    std::string agent;                  // the application that downloaded the file
    std::optional<std::string> dataURL; // the download's address, when recorded

    bool operator==(const QuarantineOrigin&) const = default;
};

namespace QuarantineXattr {

inline constexpr const char* attributeName = "user.com.apple.quarantine";
inline constexpr const char* originURLAttributeName = "user.xdg.origin.url";
inline constexpr std::size_t maxAttributeSize = 64 * 1024;

// The origin recorded on the file at path; none when neither attribute is there or usable.
std::optional<QuarantineOrigin> origin(const std::string& path);

// Reads a quarantine attribute's value: ";"-separated fields, the agent third, the address fifth; fewer
// than three fields give none.
std::optional<QuarantineOrigin> parse(std::string_view attribute);

// An origin address on its own (as browsers record it): agent "unknown"; empty gives none.
std::optional<QuarantineOrigin> fromOriginURL(std::string_view url);

} // namespace QuarantineXattr

} // namespace avcore
