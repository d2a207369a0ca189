// Detects file-encrypting malware by behaviour over a few protected folders: a canary file in each folder
// whose change or disappearance trips at once (a canary that disappeared is put back as it trips), and a
// burst of 40 or more file changes within 4 seconds.
// Findings (kind behavioral, class ransomware) arrive through a stream.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/RealTime/FSEventsWatcher.hpp"
#include "AVCore/Util/Channel.hpp"
#include "AVCore/Util/Date.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace avcore {

// A serialised object: start, stop and the evaluation of each change run one at a time.
class RansomwareMonitor {
public:
    using Clock = std::function<Date()>;

    static constexpr std::string_view canaryFileName = "~$Glimmerhold_Canary.docx";
    static constexpr std::string_view canaryMarker =
        "Glimmerhold canary file — do not modify, move, or delete.\n";
    // The threat names of the two tripwires' findings.
    static constexpr std::string_view canaryTrippedName = "Behavior.Ransomware.CanaryTripped";
    static constexpr std::string_view massChangeName = "Behavior.Ransomware.MassFileChange";
    static constexpr double massWindow = 4.0; // seconds over which changes are counted
    static constexpr int massThreshold = 40;  // changes within the window that raise a detection

    // clock gives the current time for the change window and the findings; tests pass their own.
    explicit RansomwareMonitor(Clock clock = &Date::now);
    RansomwareMonitor(const RansomwareMonitor&) = delete;
    RansomwareMonitor& operator=(const RansomwareMonitor&) = delete;
    ~RansomwareMonitor();

    // Documents, Desktop and Pictures of the given home folder, in this order, those that exist.
    static std::vector<std::filesystem::path>
    defaultProtectedFolders(const std::filesystem::path& homeFolder);

    // Stops a previous watch, places a canary in each folder that has none (an existing one is never
    // rewritten), watches all the folders and returns the stream of findings. The stream ends at stop();
    // dropping or cancelling it ends the evaluation loop.
    Stream<Finding> start(const std::vector<std::filesystem::path>& folders);

    // Ends the watch and the findings stream. The canaries stay on disk and remain known.
    void stop();

    // Paths of the canaries in place, with the symbolic links of their folders resolved (a canary that is
    // itself a link is no intact canary).
    std::set<std::string> canaryPaths() const;

private:
    void stopWatching(); // stop(), with the lifecycle lock held
    std::optional<Finding> evaluate(const std::string& changedPath);

    // The finding of a canary that changed or vanished; path is the canary file. None below the finding
    // threshold of 40 (which these weights never are).
    static std::optional<Finding> canaryTrippedFinding(const std::string& canaryPath, Date now);

    // The finding of a burst of changes. Its path is a FOLDER (the folder of the change that crossed the
    // threshold), not a file: no detection action may delete or quarantine it, and file actions refuse
    // folders. None below the finding threshold of 40 (which this weight never is).
    static std::optional<Finding> massChangeFinding(const std::string& folder, Date now);

    const Clock clock_;

    std::mutex lifecycleMutex_; // start and stop
    std::unique_ptr<FSEventsWatcher> watcher_;
    std::jthread task_;

    mutable std::mutex stateMutex_; // the evaluation state
    std::set<std::string> canaryPaths_;
    std::vector<Date> recentChanges_;
};

} // namespace avcore
