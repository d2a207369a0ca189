// Random bytes from the kernel's random source, for identifiers and unguessable names.
#pragma once

#include <cstdint>
#include <span>

namespace avcore::platform {

// Fills out with random bytes. Never fails: where the kernel's pool cannot answer (before it is ready at
// boot, or when a call is interrupted), a generator seeded from the library's random device fills it.
void fillRandomBytes(std::span<std::uint8_t> out);

} // namespace avcore::platform
