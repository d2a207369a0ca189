#include "AVCore/Engine/ScanEngine.hpp"

#include "AVCore/Engine/ScanEngineCore.hpp"
#include "AVCore/Engine/ScanRun.hpp"
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

namespace avcore {
namespace {

int defaultConcurrency(std::optional<int> given, bool allowSingleWorker) {
    const int width = given ? *given : static_cast<int>(std::thread::hardware_concurrency());
    return std::max(width, allowSingleWorker ? 1 : 2);
}

std::optional<std::int64_t> parseSignedInteger(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ScanEngine::FileMeta> metaOf(const std::filesystem::path& file, bool followLinks) {
    const auto info = platform::statusOfPath(file, followLinks);
    if (!info) return std::nullopt;
    return ScanEngine::fileMetaFrom(*info);
}

// How long retired tables wait for the one-file checks still using them before they are left to the last
// of them to free.
constexpr std::chrono::seconds longestRetireWait{10};

// A key of 63 bits taken from a digest of text.
std::int64_t keyOf(std::string_view text) {
    const auto digests = Hashing::hashAll(asBytes(text), DigestSelection{true, false, false});
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | digests.md5[static_cast<std::size_t>(i)];
    return static_cast<std::int64_t>(key >> 1);
}

} // namespace

ScanEngine::Core::Core(const std::filesystem::path& storeFile, Options options)
    : store(storeFile)
    , concurrency(defaultConcurrency(options.concurrency, options.allowSingleWorker))
    , quarantineFolder(std::move(options.quarantineFolder))
    , pressure(std::move(options.pressure)) {
    if (options.cacheFile) cache = ScanCache::open(*options.cacheFile);
    tables = std::make_shared<const MatchTables>(MatchTables::build(store, false));
    definitionsKey = computeDefinitionsKey(*tables);
    sourceVersionText = store.getMeta("source_version");
}

std::int64_t ScanEngine::Core::computeDefinitionsKey(const MatchTables& built) {
    // Everything the tables are built from that an update, a recompile or loose signatures change; the
    // generation text the engine writes with each change covers changes that leave the counts equal.
    std::string text;
    text += "source_version=" + store.getMeta("source_version").value_or("") + "\n";
    text += "generation=" + store.getMeta(definitionsGenerationKey).value_or("") + "\n";
    text += "hash=" + std::to_string(built.hashSignatureCount()) + "\n";
    text += "pattern=" + std::to_string(built.patternSignatureCount()) + "\n";
    text += "logical=" + std::to_string(store.logicalSignatureCount()) + "\n";
    text += "allow=" + std::to_string(built.allowlistCount()) + "\n";
    text += "ignored=" + std::to_string(built.ignoredCount()) + "\n";
    return keyOf(text);
}

void ScanEngine::Core::rebuildTables() {
    auto built = std::make_shared<const MatchTables>(MatchTables::build(store, true));
    const auto key = computeDefinitionsKey(*built);
    {
        std::lock_guard lock(mutex);
        std::swap(tables, built);
        logicalReady = true;
        definitionsKey = key;
    }
    retire(std::move(built));
}

void ScanEngine::Core::retire(std::shared_ptr<const MatchTables> old) {
    {
        std::unique_lock lock(mutex);
        tablesReleased.wait_for(lock, longestRetireWait, [&] { return old.use_count() == 1; });
    }
    old.reset(); // outside the lock: freeing large tables takes a while
}

ScanEngine::ScanEngine(const std::filesystem::path& storeFile)
    : ScanEngine(storeFile, Options()) {}

ScanEngine::ScanEngine(const std::filesystem::path& storeFile, Options options)
    : core_(std::make_shared<Core>(storeFile, std::move(options))) {}

ScanEngine::~ScanEngine() = default;

std::int64_t ScanEngine::warmUp() {
    std::lock_guard building(core_->definitionsMutex);
    std::shared_ptr<const MatchTables> current;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->logicalReady) return core_->tables->logicalSignatureCount();
        current = core_->tables;
    }
    try {
        auto built = std::make_shared<const MatchTables>(current->withLogical(core_->store));
        current.reset();
        {
            std::lock_guard lock(core_->mutex);
            std::swap(core_->tables, built);
            core_->logicalReady = true;
        }
        core_->retire(std::move(built));
    } catch (const SignatureStoreError&) {
        // The tables in use stay; a later warm-up or definitions change tries again.
    }
    std::lock_guard lock(core_->mutex);
    return core_->tables->logicalSignatureCount();
}

bool ScanEngine::logicalReady() const {
    std::lock_guard lock(core_->mutex);
    return core_->logicalReady;
}

std::int64_t ScanEngine::signatureCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->signatureCount();
}

std::int64_t ScanEngine::hashSignatureCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->hashSignatureCount();
}

std::int64_t ScanEngine::patternSignatureCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->patternSignatureCount();
}

std::int64_t ScanEngine::logicalSignatureCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->logicalSignatureCount();
}

std::int64_t ScanEngine::allowlistCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->allowlistCount();
}

std::int64_t ScanEngine::ignoredCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->tables->ignoredCount();
}

std::optional<std::int64_t> ScanEngine::sourceVersion() const {
    std::optional<std::string> text;
    {
        std::lock_guard lock(core_->mutex);
        text = core_->sourceVersionText;
    }
    if (!text) return std::nullopt;
    return parseSignedInteger(*text);
}

void ScanEngine::clearScanCache() {
    std::shared_ptr<ScanCache> cache;
    {
        std::lock_guard lock(core_->mutex);
        cache = core_->cache;
    }
    if (cache) cache->clear();
}

std::int64_t ScanEngine::cachedCleanCount() {
    std::shared_ptr<ScanCache> cache;
    {
        std::lock_guard lock(core_->mutex);
        cache = core_->cache;
    }
    return cache ? cache->count() : 0;
}

std::int64_t ScanEngine::cacheGeneration(const AppSettings& settings) const {
    std::lock_guard lock(core_->mutex);
    return core_->cacheGeneration(settings);
}

std::int64_t ScanEngine::Core::cacheGeneration(const AppSettings& settings) const {
    // The settings that decide whether a file is reported beyond the definitions themselves. The size
    // limit is not among them: a file over it is passed over before the cache is asked.
    std::string text = std::to_string(definitionsKey);
    text += settings.detectPUA ? " pua" : " nopua";
    text += settings.scanArchives ? " archives" : " noarchives";
    return keyOf(text);
}

int ScanEngine::concurrency() const {
    return core_->concurrency;
}

Stream<ScanEvent> ScanEngine::scan(std::vector<std::filesystem::path> roots, ScanKind kind,
                                   AppSettings settings) {
    // The run holds the engine's state, not the engine, so a stream may outlive the engine.
    auto prepare = [core = core_, roots = std::move(roots), kind, settings = std::move(settings)] {
        std::lock_guard lock(core->mutex);
        ScanRunSetup setup;
        setup.roots = roots;
        setup.kind = kind;
        setup.settings = settings;
        setup.tables = *core->tables;
        setup.contentBudget = core->contentBudget;
        if (settings.useScanCache) setup.cache = core->cache;
        setup.cacheGeneration = core->cacheGeneration(settings);
        setup.recordClean = core->logicalReady;
        setup.baseConcurrency = core->concurrency;
        setup.pressure = core->pressure;
        setup.quarantineFolder = core->quarantineFolder;
        return setup;
    };
    return Stream<ScanEvent>::produce(
        [prepare = std::move(prepare)](Channel<ScanEvent>& events, std::stop_token stop) {
            runScan(prepare, events, std::move(stop));
        });
}

std::optional<Finding> ScanEngine::scanFile(const std::filesystem::path& file, const AppSettings& settings) {
    if (isExcluded(file.string(), settings.excludedPaths)) return std::nullopt;
    std::shared_ptr<const MatchTables> tables;
    {
        std::lock_guard lock(core_->mutex);
        tables = core_->tables;
    }
    auto evaluation = [&] {
        auto scratch = core_->checkScratch.take(*tables);
        return tables->evaluate(*scratch, file, fileSize(file), evaluationOptions(settings));
    }();
    tables.reset();
    {
        // Taken once so that a retiring operation that saw these tables in use is already waiting.
        std::lock_guard lock(core_->mutex);
    }
    core_->tablesReleased.notify_all();
    if (!evaluation.isDetected()) return std::nullopt;
    return applyPUAFilter(std::move(evaluation.finding), settings);
}

std::optional<Finding> ScanEngine::applyPUAFilter(std::optional<Finding> finding,
                                                  const AppSettings& settings) {
    if (!finding) return std::nullopt;
    if (!settings.detectPUA) {
        const auto& name = finding->threatName;
        if (name.size() >= 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'p' &&
            std::tolower(static_cast<unsigned char>(name[1])) == 'u' &&
            std::tolower(static_cast<unsigned char>(name[2])) == 'a')
            return std::nullopt;
    }
    return finding;
}

bool ScanEngine::isExcluded(std::string_view path, const std::vector<std::string>& excluded) {
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](const std::string& entry) { return !entry.empty() && path.starts_with(entry); });
}

std::int64_t ScanEngine::fileSize(const std::filesystem::path& file) {
    const auto meta = metaOf(file, true);
    return meta ? meta->size : 0;
}

std::optional<ScanEngine::FileMeta> ScanEngine::fileMeta(const std::filesystem::path& file) {
    return metaOf(file, false);
}

std::optional<ScanEngine::FileMeta> ScanEngine::followedFileMeta(const std::filesystem::path& file) {
    return metaOf(file, true);
}

ScanEngine::FileMeta ScanEngine::fileMetaFrom(const platform::FileStatus& info) {
    // Whole seconds and the nanoseconds past them, added as the kernel gives them apart, so the value is
    // the same to the last bit as one computed from a stat call's time.
    constexpr std::int64_t perSecond = 1'000'000'000;
    const std::int64_t time = info.version.modificationTime;
    const std::int64_t seconds = time / perSecond - (time % perSecond < 0 ? 1 : 0);
    const std::int64_t nanoseconds = time - seconds * perSecond;
    const double unixSeconds = static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
    return FileMeta{.isRegular = info.isRegularFile(),
                    .size = info.version.size,
                    .mtime = Date::fromUnixSeconds(unixSeconds).secondsSinceReferenceDate(),
                    .changeTime = info.version.changeTime,
                    .inode = info.version.inode,
                    .device = info.version.device};
}

EvaluationOptions ScanEngine::evaluationOptions(const AppSettings& settings) {
    return EvaluationOptions{settings.maxFileSize, settings.scanArchives, settings.detectPUA};
}

} // namespace avcore
