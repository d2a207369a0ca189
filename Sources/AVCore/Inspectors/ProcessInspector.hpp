// Judges the executables of the running processes on where they lie and whether their code signature
// holds; programs in trusted system folders are passed over. One finding per executable at most.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Platform/ProcessSource.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace avcore {

class ProcessInspector final : public Inspector {
public:
    static constexpr const char* threatName = "Heuristic.SuspiciousProcess";
    static constexpr const char* detail = "Running process";
    // The detail of a process whose executable file was deleted; actions on the path are refused with it.
    static constexpr const char* deletedDetail = "Running process; its executable file was deleted";
    // Where an AppImage mounts its programs while it runs.
    static constexpr std::string_view appImageMountPrefix = "/tmp/.mount_";

    // homeFolder locates the user's Downloads folder; the process source and checker outlive this object.
    ProcessInspector(const platform::ProcessSource& processes, const CodeSignChecker& checker,
                     std::string homeFolder);

    std::string title() const override { return "Running processes"; }
    std::vector<Finding> inspect() override;

    // The finding for one executable, when its location and signature reach the threshold.
    std::optional<Finding> judge(const std::string& path) const;

    // The finding for the executable of one process: a deleted file is judged by its path and the content
    // the process still holds; a program inside a running AppImage's mount by the AppImage file, when the
    // process names it, else by its signature alone.
    std::optional<Finding> judge(std::int32_t pid,
                                 const platform::ProcessSource::Executable& executable) const;

    std::unordered_map<std::int32_t, std::string> pidPathMap() const { return processes_.pidPathMap(); }

private:
    std::optional<Finding> judge(const std::string& path, bool judgeLocation, SignatureStatus status,
                                 const char* findingDetail) const;

    const platform::ProcessSource& processes_;
    const CodeSignChecker& checker_;
    std::string homeFolder_;
};

} // namespace avcore
