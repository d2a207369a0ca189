// The system's own inspection, investigation and security-status services, as the program hands them to
// the model: the behavioural engine over this machine's processes and tools, the static analyser with the
// system's command runner and code-signing checker, and the security status where it can be asked at all.
#pragma once

#include "Glimmerhold/Model/BackgroundServices.hpp"

#include <filesystem>
#include <stop_token>
#include <string>

namespace glimmerhold {

class SystemInspectionService final : public InspectionService {
public:
    // home: the user's home folder; systemRoot: "/" but for tests.
    explicit SystemInspectionService(std::filesystem::path home, std::filesystem::path systemRoot = "/");
    std::vector<avcore::Finding> inspect(bool includeNetwork) override;
    // Ends the tools of a running inspection and every later one at once (the program is quitting).
    void stop() { stop_.request_stop(); }

private:
    std::filesystem::path home_;
    std::filesystem::path systemRoot_;
    std::stop_source stop_;
};

class SystemInvestigationService final : public InvestigationService {
public:
    // homeFolder is the user's home, whose Downloads folder counts as an unusual place for a program to
    // run from; an empty one leaves that folder out.
    explicit SystemInvestigationService(std::filesystem::path homeFolder = {})
        : home_(std::move(homeFolder)) {}
    InspectorReport investigate(const std::filesystem::path& file) override;

private:
    std::filesystem::path home_;
};

class SystemSecurityStatusService final : public SecurityStatusService {
public:
    explicit SystemSecurityStatusService(std::filesystem::path systemRoot = "/")
        : systemRoot_(std::move(systemRoot)) {}
    // None where not one of its questions could be asked (as on Linux), so no "Off" is ever shown
    // for a protection this system does not have.
    std::optional<SecurityStatus> current() override;

private:
    std::filesystem::path systemRoot_;
};

} // namespace glimmerhold
