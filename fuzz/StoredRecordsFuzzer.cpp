// Feeds arbitrary bytes to the decoders of the files the engine writes and reads back (scan reports,
// settings, quarantine records, the update throttle's state): each must either decode or throw its decode
// error (the throttle's state: the empty state), and a decoded record must survive a round trip. The
// report store's own reading, finding by finding, must give what decoding the whole document gives. A
// quarantine record that decodes never names a vault file outside the vault, whatever its paths hold.
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"

#include <cstdlib>
#include <optional>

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
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = UpdateThrottle::decode(text);

    json::Value document;
    try {
        document = json::parse(text);
    } catch (const json::DecodeError&) {
        if (state != UpdateThrottle::State{}) std::abort(); // not JSON: the empty state
        return 0;
    }
    roundTrip<ScanReport>(document, [](const json::Value& v) { return scanReportFromJson(v); });
    std::optional<ScanReport> whole;
    try {
        whole = scanReportFromJson(document);
    } catch (const json::DecodeError&) {
    }
    std::optional<ScanReport> streamed;
    try {
        streamed = ReportStore::decodeReport(text);
    } catch (const json::DecodeError&) {
    }
    if (streamed != whole) std::abort();
    roundTrip<QuarantineEntry>(document, [](const json::Value& v) { return quarantineEntryFromJson(v); });
    try {
        if (!QuarantineManager::isPlainFileName(quarantineEntryFromJson(document).storedName)) std::abort();
    } catch (const json::DecodeError&) {
    }
    const auto defaults = AppSettings::defaults("/home/fuzz");
    roundTrip<AppSettings>(document, [&](const json::Value& v) { return appSettingsFromJson(v, defaults); });
    return 0;
}
