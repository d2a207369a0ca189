/*
 * Adapts the library's file and ransomware monitors to the one interface the application model
 * drives. The factory chooses the file monitor by what the engine offers and falls back to one
 * that reports nothing, so the caller gets a monitor either way. Folders cross this interface as
 * strings and become paths again where the ransomware monitor needs them.
 */
#include "Glimmerhold/Model/ProtectionMonitors.hpp"

#include "AVCore/Behavioral/RansomwareMonitor.hpp"
#include "AVCore/RealTime/RealTimeMonitor.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"

namespace glimmerhold {
namespace {

class FileMonitor final : public ProtectionMonitor {
public:
    FileMonitor(std::shared_ptr<ModelEngine> engine, avcore::DetectionEngine& detection,
                const std::filesystem::path& ownDataFolder)
        : engine_(std::move(engine))
        , monitor_(detection, ownDataFolder) {}

    avcore::Stream<avcore::Finding> start(const std::vector<std::string>& folders,
                                          const avcore::AppSettings& settings) override {
        return monitor_.start(folders, settings);
    }
    void stop() override { monitor_.stop(); }

private:
    std::shared_ptr<ModelEngine> engine_; // keeps the detection engine alive as long as the monitor
    // Declared after engine_ and so destroyed before it: the monitor is gone before its share in
    // the engine is released.
    avcore::RealTimeMonitor monitor_;
};

// Without a detection engine nothing is watched: the stream stays open until stop.
class IdleMonitor final : public ProtectionMonitor {
public:
    avcore::Stream<avcore::Finding> start(const std::vector<std::string>&,
                                          const avcore::AppSettings&) override {
        // Closes the channel of an earlier start, which would otherwise be replaced while its
        // stream was still open.
        stop();
        channel_ = std::make_shared<avcore::Channel<avcore::Finding>>();
        return avcore::Stream<avcore::Finding>(channel_);
    }
    void stop() override {
        // A stop before any start, or a second one in a row, finds no channel and does nothing.
        if (channel_) channel_->close();
        channel_.reset();
    }

private:
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel_;
};

class RansomwareWatch final : public ProtectionMonitor {
public:
    avcore::Stream<avcore::Finding> start(const std::vector<std::string>& folders,
                                          const avcore::AppSettings&) override {
        return monitor_.start(std::vector<std::filesystem::path>(folders.begin(), folders.end()));
    }
    void stop() override { monitor_.stop(); }

private:
    avcore::RansomwareMonitor monitor_;
};

} // namespace

std::unique_ptr<ProtectionMonitor>
LibraryMonitorFactory::fileMonitor(std::shared_ptr<ModelEngine> engine,
                                   const std::filesystem::path& ownDataFolder) {
    // A missing engine and an engine without a detection engine both lead to the idle monitor.
    auto* detection = engine ? engine->detectionEngine() : nullptr;
    if (!detection) return std::make_unique<IdleMonitor>();
    // The reference stays valid after the move, since FileMonitor takes over the shared ownership
    // of the engine behind it.
    return std::make_unique<FileMonitor>(std::move(engine), *detection, ownDataFolder);
}

std::unique_ptr<ProtectionMonitor> LibraryMonitorFactory::ransomwareMonitor() {
    return std::make_unique<RansomwareWatch>();
}

std::vector<std::string> LibraryMonitorFactory::protectedFolders(const std::filesystem::path& home) {
    std::vector<std::string> folders;
    for (const auto& folder : avcore::RansomwareMonitor::defaultProtectedFolders(home))
        folders.push_back(folder.string());
    return folders;
}

} // namespace glimmerhold
