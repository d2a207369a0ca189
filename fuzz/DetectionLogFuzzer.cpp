// Detection-log fields: escaping any bytes gives text that cannot split a line or a field and that
// unescapes to the same bytes; unescaping any text never crashes. A repeat marker after any escaped action
// splits off again to give that action and its count.
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Util/Text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string escaped = DetectionLog::escapeField(raw);
    if (!avcore::text::isValidUtf8(escaped)) std::abort();
    for (const char c : escaped)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    if (avcore::text::splitLines(escaped).size() > 1) std::abort();
    if (DetectionLog::unescapeField(escaped) != std::string(raw)) std::abort();
    (void)DetectionLog::unescapeField(raw);
    const std::uint64_t repeats = 1 + size * 7919;
    const std::string marked = escaped + DetectionLog::repeatMarker(repeats);
    const auto marker = DetectionLog::splitRepeatMarker(marked);
    if (!marker || marker->actionField != escaped || marker->repeats != repeats) std::abort();
    (void)DetectionLog::splitRepeatMarker(raw);
    return 0;
}
