// The engines that run a list of inspectors at once and merge their findings into one ordered list:
// BehavioralEngine (by score) behind the system inspection, and the smaller HeuristicScanner (by
// severity). InspectionContext holds what the inspectors need of the machine: the application passes the
// system's, tests pass fakes.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Inspectors/PersistenceInspector.hpp"
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Platform/ProcessSource.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore {

struct InspectionContext {
    CommandRunner& runner;
    const platform::ProcessSource& processes;
    const CodeSignChecker& checker;
    std::string homeFolder;
    std::filesystem::path systemRoot = "/";
    // The user whose unit folders are read; none stands for the user this process runs as.
    std::optional<UnitUser> user = std::nullopt;
};

// Hands every command the stop token of the engine run in progress, unless the caller gave its own.
class StopForwardingRunner final : public CommandRunner {
public:
    explicit StopForwardingRunner(CommandRunner& inner)
        : inner_(inner) {}

    void setStop(std::stop_token stop);

    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions& options) override;

private:
    CommandRunner& inner_;
    std::mutex mutex_;
    std::stop_token stop_;
};

using InspectorList = std::vector<std::unique_ptr<Inspector>>;

class BehavioralEngine {
public:
    // The given inspectors, unchanged.
    explicit BehavioralEngine(InspectorList inspectors);
    // Processes, persistence items, rootkit indicators, spyware and adware, browser extensions, and, with
    // includeNetwork, network activity last. The launch folders are fixed now, not at each run.
    BehavioralEngine(const InspectionContext& context, bool includeNetwork);

    const InspectorList& inspectors() const { return inspectors_; }

    // Runs every inspector on its own thread and returns their findings, highest score first; equal
    // scores keep the order of the inspector list and of each inspector's own findings. A stop request
    // ends the tools the inspectors are running, so the run returns soon.
    std::vector<Finding> run(std::stop_token stop = {});

private:
    std::unique_ptr<StopForwardingRunner> runner_;
    InspectorList inspectors_;
};

class HeuristicScanner {
public:
    explicit HeuristicScanner(InspectorList inspectors);
    // Processes, persistence items and browser extensions.
    explicit HeuristicScanner(const InspectionContext& context);

    const InspectorList& inspectors() const { return inspectors_; }

    // The same run as BehavioralEngine's, highest severity first.
    std::vector<Finding> run(std::stop_token stop = {});

private:
    std::unique_ptr<StopForwardingRunner> runner_;
    InspectorList inspectors_;
};

// Runs the inspectors concurrently, one thread each, and concatenates their findings in list order.
std::vector<Finding> runInspectors(const InspectorList& inspectors);

} // namespace avcore
