// The scan engine as its users see it: a folder scan streamed as events, and a one-file check. The
// real-time monitor and the application depend on this, so tests can stand in a simple engine.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Util/Channel.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace avcore {

class DetectionEngine {
public:
    virtual ~DetectionEngine() = default;

    // Starts a scan of the roots and returns its events at once: one started, then scanning, skipped and
    // found events, then one finished carrying the report. Cancelling the stream (or dropping it) stops
    // the walk; nothing more reaches the consumer.
    virtual Stream<ScanEvent> scan(std::vector<std::filesystem::path> roots, ScanKind kind,
                                   AppSettings settings) = 0;

    // Checks one file (the real-time monitor's question). None means no detection.
    virtual std::optional<Finding> scanFile(const std::filesystem::path& file,
                                            const AppSettings& settings) = 0;
};

} // namespace avcore
