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

    // homeFolder locates the user's Downloads folder; the process source and checker outlive this object.
    ProcessInspector(const platform::ProcessSource& processes, const CodeSignChecker& checker,
                     std::string homeFolder);

    std::string title() const override { return "Running processes"; }
    std::vector<Finding> inspect() override;

    // The finding for one executable, when its location and signature reach the threshold.
    std::optional<Finding> judge(const std::string& path) const;

    std::unordered_map<std::int32_t, std::string> pidPathMap() const { return processes_.pidPathMap(); }

private:
    const platform::ProcessSource& processes_;
    const CodeSignChecker& checker_;
    std::string homeFolder_;
};

} // namespace avcore
