// The two monitors of real-time protection as the application model drives them: the file monitor over
// the watched folders and the ransomware monitor over the protected folders. Each start ends any earlier
// watch of the same monitor and gives a new stream of findings; stop ends it. Calls block their worker
// (the model makes them on a serial worker of its own, in the order it was asked). Tests pass recorders.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Util/Channel.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace glimmerhold {

class ModelEngine;

class ProtectionMonitor {
public:
    virtual ~ProtectionMonitor() = default;
    // settings is a copy taken when the start was asked for; the ransomware monitor does not use it.
    virtual avcore::Stream<avcore::Finding> start(const std::vector<std::string>& folders,
                                                  const avcore::AppSettings& settings) = 0;
    virtual void stop() = 0;
};

class MonitorFactory {
public:
    virtual ~MonitorFactory() = default;
    // The file monitor over the engine; ownDataFolder is never scanned.
    virtual std::unique_ptr<ProtectionMonitor> fileMonitor(std::shared_ptr<ModelEngine> engine,
                                                           const std::filesystem::path& ownDataFolder) = 0;
    virtual std::unique_ptr<ProtectionMonitor> ransomwareMonitor() = 0;
    // The folders the ransomware monitor protects: Documents, Desktop and Pictures of home, those present.
    virtual std::vector<std::string> protectedFolders(const std::filesystem::path& home) = 0;
};

// The library's RealTimeMonitor and RansomwareMonitor.
class LibraryMonitorFactory final : public MonitorFactory {
public:
    std::unique_ptr<ProtectionMonitor> fileMonitor(std::shared_ptr<ModelEngine> engine,
                                                   const std::filesystem::path& ownDataFolder) override;
    std::unique_ptr<ProtectionMonitor> ransomwareMonitor() override;
    std::vector<std::string> protectedFolders(const std::filesystem::path& home) override;
};

} // namespace glimmerhold
