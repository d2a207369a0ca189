// Reading detection-log text back: any bytes give at most 200 entries and never a crash, a repeat count is
// at most ten digits, and a time that parses lies in the years the format can write.
#include "AVCore/Integration/DetectionLogReader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Date now = Date::fromUnixSeconds(1800000000);
    const auto entries = DetectionLog::parseEntries(text, now);
    if (entries.size() > DetectionLog::linesRead) std::abort();
    for (const auto& entry : entries)
        if (entry.path.size() > size || entry.repeats > 9999999999u) std::abort();
    // Years 0000 to 9999, moved by at most a day by the zone offset.
    if (const auto time = DetectionLog::parseTime(text.substr(0, 25)))
        if (!(time->unixSeconds() >= -62167219200.0 - 86400 && time->unixSeconds() <= 253402300800.0 + 86400))
            std::abort();
    return 0;
}
