#include "AVCore/Engine/ScanEngine.hpp"

#include "AVCore/Engine/FileWalker.hpp"
#include "AVCore/Engine/ScanEngineCore.hpp"
#include "AVCore/Engine/ScanRun.hpp"
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Processors.hpp"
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
    const int width = given ? *given : platform::usableProcessorCount();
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
        // A file is listed once even when the roots nest, as a folder and its subfolder do.
        auto walkedRoots = FileWalker::withoutNestedRoots(roots);
        std::lock_guard lock(core->mutex);
        ScanRunSetup setup;
        setup.roots = std::move(walkedRoots);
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
    const ScanPolicy policy(settings);
    if (policy.isExcluded(file.string())) return std::nullopt;
    std::shared_ptr<const MatchTables> tables;
    {
        std::lock_guard lock(core_->mutex);
        tables = core_->tables;
    }
    auto evaluation = [&] {
        auto scratch = core_->checkScratch.take(*tables);
        return tables->evaluate(*scratch, file, ScanPolicy::fileSize(file), policy.evaluationOptions());
    }();
    tables.reset();
    {
        // Taken once so that a retiring operation that saw these tables in use is already waiting.
        std::lock_guard lock(core_->mutex);
    }
    core_->tablesReleased.notify_all();
    // The tables pass over PUA signatures themselves while PUA detection is off.
    if (!evaluation.isDetected()) return std::nullopt;
    return std::move(evaluation.finding);
}

} // namespace avcore
