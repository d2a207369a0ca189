#include "AVCore/Platform/RandomBytes.hpp"

#include "AVCore/Util/Uuid.hpp"

#include <array>
#include <random>
#include <sys/random.h>

namespace avcore::platform {

void fillRandomBytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        // getrandom only fails before the pool is ready or when interrupted; fall back to the library.
        static thread_local std::mt19937_64 engine{std::random_device{}()};
        for (auto& b : out)
            b = static_cast<std::uint8_t>(engine());
        return;
    }
}

} // namespace avcore::platform

namespace avcore {

// Declared with the identifier type it makes; defined here, beside the random source it draws on.
Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    platform::fillRandomBytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

} // namespace avcore
