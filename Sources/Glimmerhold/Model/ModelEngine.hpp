// The scan engine as the application model uses it, and the opener that makes one. The model calls these
// off its main thread, from its engine worker, its scan readers, its update worker and the file monitor, so
// an engine serialises its own definitions changes; tests stand in engines whose scans they feed by hand.
#pragma once

#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Channel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace avcore {
class DetectionEngine;
}

namespace glimmerhold {

// A failed engine operation, carrying the text the user is shown after the action's prefix.
class EngineError : public std::runtime_error {
public:
    enum class Kind {
        openFailed,        // the definitions store could not be opened or created
        definitionsFailed, // definitions could not be loaded
    };
    EngineError(Kind kind, const std::string& description)
        : std::runtime_error(description)
        , kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ModelEngine {
public:
    virtual ~ModelEngine() = default;

    // Returns at once; the stream ends with one finished event, or early when the consumer cancels it.
    virtual avcore::Stream<avcore::ScanEvent> scan(std::vector<std::filesystem::path> roots,
                                                   avcore::ScanKind kind, avcore::AppSettings settings) = 0;

    // Loads a daily container, keeping its unpacked files in rawDirectory. Throws EngineError.
    virtual void loadDefinitions(const std::filesystem::path& cvd,
                                 const std::filesystem::path& rawDirectory) = 0;
    // Loads the base container in place of the main rows. Throws EngineError.
    virtual void loadBaseDefinitions(const std::filesystem::path& cvd) = 0;
    // Applies one incremental patch to the raw files. Throws EngineError.
    virtual void applyCDIFF(avcore::ByteView patch, const std::filesystem::path& rawDirectory) = 0;
    // Rebuilds the daily rows from the raw files. Throws EngineError.
    virtual void recompileRaw(const std::filesystem::path& rawDirectory, std::int64_t version) = 0;
    // Adds one signature file; gives the rows it added. Throws EngineError.
    virtual std::int64_t loadLooseSignatures(const std::filesystem::path& file) = 0;
    // Empties the cache of files known clean; never fails.
    virtual void clearScanCache() = 0;
    // The engine the file monitor checks files with; none where there is no real engine.
    virtual avcore::DetectionEngine* detectionEngine() { return nullptr; }
    // Builds the logical signatures when they are not built yet; never fails.
    virtual void warmUp() = 0;

    virtual std::int64_t signatureCount() = 0;
    virtual std::int64_t hashSignatureCount() = 0;
    virtual std::int64_t patternSignatureCount() = 0;
    virtual std::int64_t logicalSignatureCount() = 0;
    virtual std::int64_t allowlistCount() = 0;
    virtual std::optional<std::int64_t> sourceVersion() = 0;
};

class EngineOpener {
public:
    virtual ~EngineOpener() = default;
    // Opens the engine over the user's definitions store and scan cache. Throws EngineError.
    virtual std::shared_ptr<ModelEngine> open(const avcore::AppPaths& paths) = 0;
};

// Opens the library's ScanEngine on paths.signatureStore(), with the scan cache and the quarantine folder.
class ScanEngineOpener final : public EngineOpener {
public:
    std::shared_ptr<ModelEngine> open(const avcore::AppPaths& paths) override;
};

} // namespace glimmerhold
