/*
 * Builds the inspector lists of both engines, runs the inspectors in parallel and sorts the merged
 * findings. A run first stores its stop token in the engine's StopForwardingRunner, then collects
 * one block of findings per inspector, joins the blocks in list order and sorts them stably. The
 * inspectors that run commands refer to that runner, which is held by pointer so its address
 * survives a move of the engine. An engine given a ready-made list has no such runner, and its run
 * drops the token.
 */
#include "AVCore/Inspectors/InspectionEngines.hpp"

#include "AVCore/Inspectors/AdwareSpywareInspector.hpp"
#include "AVCore/Inspectors/BrowserExtensionInspector.hpp"
#include "AVCore/Inspectors/NetworkInspector.hpp"
#include "AVCore/Inspectors/PersistenceInspector.hpp"
#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "AVCore/Inspectors/RootkitInspector.hpp"
#include "AVCore/Platform/UserAccount.hpp"
#include "AVCore/Util/TaskGroup.hpp"

#include <algorithm>
#include <utility>

namespace avcore {

// Locked because inspector threads may be reading the token in run. The runner holds one token at
// a time, so a new call replaces it for all later commands.
void StopForwardingRunner::setStop(std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
}

std::optional<Shell::Result> StopForwardingRunner::run(const std::string& path,
                                                       const std::vector<std::string>& args,
                                                       const CommandOptions& options) {
    CommandOptions forwarded = options;
    // A default-constructed token can never be stopped, which marks a caller that gave none.
    if (!forwarded.stop.stop_possible()) {
        // The lock covers only the copy of the token; held during the command, it would make the
        // inspectors' commands wait for one another.
        const std::lock_guard lock(mutex_);
        forwarded.stop = stop_;
    }
    return inner_.run(path, args, forwarded);
}

std::vector<Finding> runInspectors(const InspectorList& inspectors) {
    using Block = std::pair<std::size_t, std::vector<Finding>>;
    // One slot per inspector: each task returns its index with its findings, so the merged order
    // does not depend on which finishes first.
    std::vector<std::vector<Finding>> blocks(inspectors.size());
    {
        TaskGroup<Block> group(static_cast<int>(inspectors.size()));
        for (std::size_t i = 0; i < inspectors.size(); ++i) {
            // Borrowed from the list, which must stay unchanged until the run has ended.
            Inspector* inspector = inspectors[i].get();
            group.add([i, inspector] { return Block(i, inspector->inspect()); });
        }
        for (auto& [index, findings] : group.collect(inspectors.size()))
            blocks[index] = std::move(findings);
    }
    std::vector<Finding> all;
    for (auto& block : blocks)
        all.insert(all.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    return all;
}

namespace {

// The order here decides the order of findings with equal score or severity. A full list has five
// inspectors, or six with the network; otherwise it has three and includeNetwork has no effect.
InspectorList defaultInspectors(const InspectionContext& context, CommandRunner& runner, bool full,
                                bool includeNetwork) {
    InspectorList list;
    list.push_back(
        std::make_unique<ProcessInspector>(context.processes, context.checker, context.homeFolder));
    list.push_back(std::make_unique<PersistenceInspector>(
        PersistenceInspector::launchDirectories(context.homeFolder, context.systemRoot), context.checker,
        context.homeFolder, context.systemRoot, PersistenceInspector::cronSources(context.systemRoot),
        context.user ? *context.user : UnitUser{platform::realUserName(), platform::realUserId()}));
    if (full) {
        // The empty token is deliberate in effect: it lets the runner supply the token of the
        // current run, which is not known at construction.
        list.push_back(std::make_unique<RootkitInspector>(
            PersistenceInspector::launchDirectories(context.homeFolder, context.systemRoot), runner,
            context.processes, std::stop_token{}, context.systemRoot));
        list.push_back(std::make_unique<AdwareSpywareInspector>(context.homeFolder, runner));
    }
    list.push_back(std::make_unique<BrowserExtensionInspector>(context.homeFolder));
    if (full && includeNetwork)
        list.push_back(std::make_unique<NetworkInspector>(runner, context.processes, context.checker,
                                                          context.homeFolder));
    return list;
}

std::vector<Finding> runSorted(const InspectorList& inspectors, StopForwardingRunner* runner,
                               std::stop_token stop, bool bySeverity) {
    // Must come before the inspectors start, or their first commands could carry the token of an
    // earlier run.
    if (runner != nullptr) runner->setStop(std::move(stop));
    auto findings = runInspectors(inspectors);
    // Stability keeps list order among equals: scores 45, 10, 45 become the first 45, the third
    // item's 45, then 10.
    if (bySeverity)
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
    else
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding& a, const Finding& b) { return a.score > b.score; });
    return findings;
}

} // namespace

BehavioralEngine::BehavioralEngine(InspectorList inspectors)
    : inspectors_(std::move(inspectors)) {}

// runner_ is declared before inspectors_, so it exists when the list is built and is destroyed
// after it. It keeps a reference to context.runner, which must outlive the engine.
BehavioralEngine::BehavioralEngine(const InspectionContext& context, bool includeNetwork)
    : runner_(std::make_unique<StopForwardingRunner>(context.runner))
    , inspectors_(defaultInspectors(context, *runner_, true, includeNetwork)) {}

std::vector<Finding> BehavioralEngine::run(std::stop_token stop) {
    return runSorted(inspectors_, runner_.get(), std::move(stop), false);
}

HeuristicScanner::HeuristicScanner(InspectorList inspectors)
    : inspectors_(std::move(inspectors)) {}

// Follows the same construction order, with the short list that leaves out the rootkit, adware and
// network inspectors.
HeuristicScanner::HeuristicScanner(const InspectionContext& context)
    : runner_(std::make_unique<StopForwardingRunner>(context.runner))
    , inspectors_(defaultInspectors(context, *runner_, false, false)) {}

std::vector<Finding> HeuristicScanner::run(std::stop_token stop) {
    return runSorted(inspectors_, runner_.get(), std::move(stop), true);
}

} // namespace avcore
