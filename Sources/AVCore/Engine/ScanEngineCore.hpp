// The state of a scan engine, shared by the engine and its running scans. Two locks: definitionsMutex
// lets one definitions operation (or warm-up) at a time use the store, for as long as it takes; mutex
// guards the tables in use and what describes them, and is held only to copy or swap them, so scans and
// one-file checks never wait for a definitions operation.
#pragma once

#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Engine/ScratchPool.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace avcore {

struct ScanEngine::Core {
    Core(const std::filesystem::path& storeFile, Options options);

    // Builds every table from the store, then puts them in use with their definitions key. Needs
    // definitionsMutex. Throws SignatureStoreError; the tables in use then stay.
    void rebuildTables();
    // The part of the cache generation that the definitions give. Needs definitionsMutex.
    std::int64_t computeDefinitionsKey(const MatchTables& built);
    // Needs mutex.
    std::int64_t cacheGeneration(const AppSettings& settings) const;
    // Frees tables that were swapped out, here rather than in whichever one-file check lets go of them
    // last: waits (a bounded time) for the checks still judging with them. A scan keeps its own copy and
    // frees it when it ends.
    void retire(std::shared_ptr<const MatchTables> old);

    // Held by a definitions operation or warm-up from start to end; guards store.
    std::mutex definitionsMutex;
    SignatureStore store;

    // Held for microseconds; guards the fields below it.
    mutable std::mutex mutex;
    std::shared_ptr<const MatchTables> tables;
    // Notified (after mutex was taken) whenever a one-file check lets go of its tables.
    std::condition_variable tablesReleased;
    bool logicalReady = false;
    std::int64_t definitionsKey = 0;
    // The store's "source_version" as last committed.
    std::optional<std::string> sourceVersionText;

    int concurrency;
    std::shared_ptr<ScanCache> cache;
    std::optional<std::filesystem::path> quarantineFolder;
    ResourceGovernor::PressureSource pressure;
    // What every evaluation for the engine (its scans' and its one-file checks') holds in large content
    // buffers; and the scratch of the one-file checks.
    std::shared_ptr<ContentBudget> contentBudget = std::make_shared<ContentBudget>();
    ScratchPool checkScratch{contentBudget};
};

} // namespace avcore
