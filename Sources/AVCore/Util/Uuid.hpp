// 128-bit identifiers for records, written as 36-character upper-case hyphenated text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace avcore {

class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes)
        : bytes_(bytes) {}

    // A fresh random (version 4) identifier, drawn from the system's random source (defined beside it, in
    // Platform/RandomBytes.cpp).
    static Uuid random();

    // Accepts 8-4-4-4-12 hexadecimal groups in either case; anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);

    // The canonical upper-case text.
    std::string text() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace avcore
