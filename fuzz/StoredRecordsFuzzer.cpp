// Feeds arbitrary bytes to the decoders of the per-user JSON stores (scan reports, settings, quarantine
// records): each must either decode or throw its decode error, and a decoded record must survive a round
// trip.
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"

#include <cstdlib>

namespace {

template <typename Record, typename Decode>
void roundTrip(const avcore::json::Value& document, Decode decode) {
    Record record;
    try {
        record = decode(document);
    } catch (const avcore::json::DecodeError&) {
        return;
    }
    if (!(decode(avcore::json::parse(avcore::json::encode(toJson(record)))) == record)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    json::Value document;
    try {
        document = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const json::DecodeError&) {
        return 0;
    }
    roundTrip<ScanReport>(document, [](const json::Value& v) { return scanReportFromJson(v); });
    roundTrip<QuarantineEntry>(document, [](const json::Value& v) { return quarantineEntryFromJson(v); });
    const auto defaults = AppSettings::defaults("/home/fuzz");
    roundTrip<AppSettings>(document, [&](const json::Value& v) { return appSettingsFromJson(v, defaults); });
    return 0;
}
