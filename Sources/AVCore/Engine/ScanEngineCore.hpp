// The state of a scan engine, shared by the engine and its running scans: one mutex serialises every
// operation on it.
#pragma once

#include "AVCore/Engine/ScanEngine.hpp"

#include <mutex>

namespace avcore {

struct ScanEngine::Core {
    Core(const std::filesystem::path& storeFile, Options options);

    // Builds every table from the store and renews the definitions key. Throws SignatureStoreError; the
    // tables in use then stay.
    void rebuildTables();
    // The part of the cache generation that the definitions give.
    std::int64_t computeDefinitionsKey(const MatchTables& built);
    std::int64_t cacheGeneration(const AppSettings& settings) const;

    mutable std::mutex mutex;
    SignatureStore store;
    MatchTables tables;
    int concurrency;
    bool logicalReady = false;
    std::int64_t definitionsKey = 0;
    std::shared_ptr<ScanCache> cache;
    std::optional<std::filesystem::path> quarantineFolder;
    ResourceGovernor::PressureSource pressure;
};

} // namespace avcore
