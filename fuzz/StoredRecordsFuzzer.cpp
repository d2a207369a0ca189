// Feeds arbitrary bytes to the readers of the files the engine writes and reads back: the decoders of the
// per-user JSON stores (scan reports, settings, quarantine records, the update throttle's state) must
// either decode or throw their decode error, and a decoded record must survive a round trip; then the
// same bytes are placed as each store's file and read through the stores themselves, which never fail.
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"
#include "AVCore/Util/AtomicFile.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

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

// One scratch folder per fuzzing process, removed at exit.
const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "stored-records-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void readThroughTheStores(avcore::ByteView bytes) {
    using namespace avcore;
    const auto root = scratch();
    const AppPaths paths(root / "user");
    const auto vault = root / "vault";
    std::filesystem::create_directories(paths.reports());
    std::filesystem::create_directories(vault);
    writeFileAtomically(paths.settingsFile(), bytes);
    writeFileAtomically(paths.reports() / "11111111-2222-4333-8444-555555555555.json", bytes);
    writeFileAtomically(vault / "11111111-2222-4333-8444-555555555555.json", bytes);
    writeFileAtomically(root / ".update-throttle.json", bytes);

    (void)SettingsStore(paths, "/home/fuzz").load();
    (void)ReportStore(paths.reports()).loadAll();
    for (const auto& entry : QuarantineManager(vault).list())
        if (!QuarantineManager::isPlainFileName(entry.storedName)) std::abort(); // would leave the vault

    const UpdateThrottle throttle(root);
    const Date now = Date::fromReferenceSeconds(800'000'000);
    for (const bool force : {false, true})
        if (const auto until = throttle.blockedUntil(force, now); until && !(now < *until)) std::abort();
    throttle.recordRateLimited(std::nullopt, now);
    const auto after = throttle.load();
    if (!after.cooldownUntil || *after.cooldownUntil - now != UpdateThrottle::defaultCooldown) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readThroughTheStores(ByteView(data, size));

    const auto state = UpdateThrottle::decode(text);
    json::Value document;
    try {
        document = json::parse(text);
    } catch (const json::DecodeError&) {
        if (state != UpdateThrottle::State{}) std::abort(); // not JSON: the empty state
        return 0;
    }
    roundTrip<ScanReport>(document, [](const json::Value& v) { return scanReportFromJson(v); });
    roundTrip<QuarantineEntry>(document, [](const json::Value& v) { return quarantineEntryFromJson(v); });
    const auto defaults = AppSettings::defaults("/home/fuzz");
    roundTrip<AppSettings>(document, [&](const json::Value& v) { return appSettingsFromJson(v, defaults); });
    return 0;
}
