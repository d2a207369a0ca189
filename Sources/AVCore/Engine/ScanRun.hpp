// One on-demand scan of the engine: walks the roots, skips what need not or must not be read, looks
// files up in the scan cache, fans the rest out to a bounded pool of evaluations, and streams the events
// that end in a report. Everything it uses is handed over at its start, so it never touches the engine.
#pragma once

#include "AVCore/Engine/ResourceGovernor.hpp"
#include "AVCore/Engine/ScanCache.hpp"
#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Util/Channel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace avcore {

struct ScanRunSetup {
    std::vector<std::filesystem::path> roots;
    ScanKind kind = ScanKind::custom;
    AppSettings settings;
    MatchTables tables;
    // What the run's evaluations hold in large content buffers is counted against this budget, shared
    // with whatever else evaluates for the engine.
    std::shared_ptr<ContentBudget> contentBudget;
    // The cache in use (none when the settings or the engine have none), and the key of this run.
    std::shared_ptr<ScanCache> cache;
    std::int64_t cacheGeneration = 0;
    // Whether examined clean files may be recorded in the cache: only when the tables hold every
    // signature of the store.
    bool recordClean = false;
    // The engine's width (at least 1 is used).
    int baseConcurrency = 2;
    ResourceGovernor::PressureSource pressure;
    std::optional<std::filesystem::path> quarantineFolder;
};

// Copies the engine's state for one run; called by the run once it has announced its start.
using ScanRunPreparation = std::function<ScanRunSetup()>;

// Runs one scan into events: sends started, then prepares (prepare() may wait for the engine), walks
// and drains, and ends with finished and a close of the channel. Stops walking once stop is requested.
void runScan(const ScanRunPreparation& prepare, Channel<ScanEvent>& events, std::stop_token stop);

} // namespace avcore
