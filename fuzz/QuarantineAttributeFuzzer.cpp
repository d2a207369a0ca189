// Quarantine attributes and origin addresses of any bytes: an origin or none, never a crash; the texts
// kept are valid UTF-8.
#include "AVCore/Integration/QuarantineOrigin.hpp"
#include "AVCore/Util/Text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& origin : {QuarantineXattr::parse(bytes), QuarantineXattr::fromOriginURL(bytes)}) {
        if (!origin) continue;
        if (!text::isValidUtf8(origin->agent)) std::abort();
        if (origin->dataURL && !text::isValidUtf8(*origin->dataURL)) std::abort();
    }
    return 0;
}
