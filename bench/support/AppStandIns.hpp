// Stand-ins for the application model's outside services in the benchmarks that drive a real AppModel:
// an engine with fixed counts that scans nothing unless a benchmark says how, an opener that hands out one
// engine, telemetry that sends nothing and a desktop that does nothing.
#pragma once

#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/PlatformServices.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace glimmerhold::bench {

// What a stand-in engine answers for its definitions.
struct StandInCounts {
    std::int64_t signatures = 1;
    std::int64_t hash = 1;
    std::int64_t pattern = 0;
    std::int64_t logical = 0;
    std::int64_t allowlist = 0;
    std::optional<std::int64_t> version = 1;
};

// Loads nothing and scans nothing (an empty stream); a benchmark overrides scan to feed the model.
class StandInEngine : public ModelEngine {
public:
    explicit StandInEngine(StandInCounts counts = {})
        : counts_(counts) {}

    avcore::Stream<avcore::ScanEvent> scan(std::vector<std::filesystem::path>, avcore::ScanKind,
                                           avcore::AppSettings) override {
        return {};
    }
    void loadDefinitions(const std::filesystem::path&, const std::filesystem::path&) override {}
    void loadBaseDefinitions(const std::filesystem::path&) override {}
    void applyCDIFF(avcore::ByteView, const std::filesystem::path&) override {}
    void recompileRaw(const std::filesystem::path&, std::int64_t) override {}
    std::int64_t loadLooseSignatures(const std::filesystem::path&) override { return 0; }
    void clearScanCache() override {}
    void warmUp() override {}
    std::int64_t signatureCount() override { return counts_.signatures; }
    std::int64_t hashSignatureCount() override { return counts_.hash; }
    std::int64_t patternSignatureCount() override { return counts_.pattern; }
    std::int64_t logicalSignatureCount() override { return counts_.logical; }
    std::int64_t allowlistCount() override { return counts_.allowlist; }
    std::optional<std::int64_t> sourceVersion() override { return counts_.version; }

private:
    StandInCounts counts_;
};

// Hands out the same engine at every open.
class FixedOpener final : public EngineOpener {
public:
    explicit FixedOpener(std::shared_ptr<ModelEngine> engine)
        : engine_(std::move(engine)) {}
    std::shared_ptr<ModelEngine> open(const avcore::AppPaths&) override { return engine_; }

private:
    std::shared_ptr<ModelEngine> engine_;
};

class QuietTelemetry final : public TelemetrySink {
public:
    void scanStarted(std::string_view) override {}
    void scanFinished(std::string_view, std::int64_t, std::int64_t) override {}
    void threatDetected(std::string_view, std::string_view, std::int64_t, std::string_view) override {}
};

class QuietDesktop final : public PlatformServices {
public:
    void showHelp() override {}
    void bringForward(QWidget&) override {}
    void openUrl(const QUrl&) override {}
    void quit() override {}
    std::optional<QString> chooseItem(QWidget*, PanelChoice, const QString&) override { return std::nullopt; }
    void reveal(const QString&) override {}
};

} // namespace glimmerhold::bench
