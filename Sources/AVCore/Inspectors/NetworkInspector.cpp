/*
 * Looks for running programs that hold network connections and scores them by code signature and
 * by location. inspect() runs lsof, parse() turns its table into records, and judge() joins these
 * with the executables by process id. Whatever cannot be run, parsed or matched is left out, so
 * trouble shows as fewer findings and not as an error.
 */
#include "AVCore/Inspectors/NetworkInspector.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"
#include "AVCore/Inspectors/ToolOutput.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace avcore {

NetworkInspector::NetworkInspector(CommandRunner& runner, const platform::ProcessSource& processes,
                                   const CodeSignChecker& checker, std::string homeFolder,
                                   std::stop_token stop)
    : runner_(runner)
    , processes_(processes)
    , checker_(checker)
    , homeFolder_(std::move(homeFolder))
    , stop_(std::move(stop)) {}

std::vector<NetworkInspector::Connection> NetworkInspector::parse(std::string_view lsof) {
    std::vector<Connection> connections;
    // The newline count is enough room: even with an unterminated last line, the header takes one
    // line away.
    connections.reserve(static_cast<std::size_t>(std::count(lsof.begin(), lsof.end(), '\n')));
    bool header = true;
    std::array<std::string_view, 10> pieces;
    std::size_t at = 0;
    while (at < lsof.size()) {
        std::size_t end = lsof.find('\n', at);
        if (end == std::string_view::npos) end = lsof.size();
        const auto line = lsof.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // The first line that is not empty holds the column titles and is dropped without a look
        // at its text.
        if (header) {
            header = false;
            continue;
        }
        // The first ten pieces between single spaces, empty pieces left out.
        std::size_t count = 0;
        for (std::size_t from = 0; count < pieces.size();) {
            const std::size_t start = line.find_first_not_of(' ', from);
            if (start == std::string_view::npos) break;
            std::size_t stop = line.find(' ', start);
            if (stop == std::string_view::npos) stop = line.size();
            pieces[count++] = line.substr(start, stop - start);
            from = stop;
        }
        // Nine pieces are needed because pieces[8], the connection's name, is read below. The
        // tenth, the state, can be missing and is then stored empty.
        if (count < 9) continue;
        const auto pid = ToolOutput::parseInt32(pieces[1]);
        if (!pid) continue;
        connections.push_back({*pid, std::string(pieces[0]), std::string(pieces[8]),
                               count >= 10 ? std::string(pieces[9]) : std::string()});
    }
    return connections;
}

std::vector<Finding>
NetworkInspector::judge(const std::vector<Connection>& connections,
                        const std::unordered_map<std::int32_t, std::string>& executables) const {
    // Grouping by process gives one finding for a process with many connections, and the ordered
    // map makes the findings come by rising id. The pointers refer into connections, which must
    // not change meanwhile.
    std::map<std::int32_t, std::vector<const Connection*>> live;
    for (const auto& connection : connections)
        if (connection.state.find("ESTABLISHED") != std::string::npos ||
            connection.remote.find("->") != std::string::npos)
            live[connection.pid].push_back(&connection);
    std::vector<Finding> findings;
    for (const auto& [pid, held] : live) {
        if (findings.size() >= ToolOutput::maxFindingsPerCheck) break;
        const auto executable = executables.find(pid);
        // No path is known for this id, for instance because the process ended after lsof listed
        // it, so there is nothing to judge.
        if (executable == executables.end()) continue;
        const auto& path = executable->second;
        // Comes before the signature check, so that check is not made for programs in these
        // locations.
        if (SystemPaths::isTrustedLocation(path)) continue;
        ThreatScorer scorer;
        switch (checker_.status(path)) {
        case SignatureStatus::valid:
        // A failed check adds no reason, just as a valid signature adds none; the location test
        // below can still add one.
        case SignatureStatus::error:
            break;
        case SignatureStatus::unsignedCode:
            scorer.add("unsigned process with network connections", 45, ThreatClass::spyware);
            break;
        case SignatureStatus::invalid:
            scorer.add("tampered process with network connections", 55, ThreatClass::spyware);
            break;
        }
        if (SystemPaths::isSuspiciousLocation(path, homeFolder_))
            scorer.add("network process runs from an unusual location", 40, ThreatClass::spyware);
        std::string detail = "Outbound connections: ";
        // Lists at most five remote ends to keep the text short.
        for (std::size_t i = 0; i < held.size() && i < 5; ++i) {
            const auto& remote = held[i]->remote;
            const auto arrow = remote.rfind("->");
            if (i > 0) detail += ", ";
            // Keeps what follows the last arrow: "a:5000->b:443" is shown as "b:443".
            detail += arrow == std::string::npos ? remote : remote.substr(arrow + 2);
        }
        if (auto finding = scorer.makeFinding(path, threatName, FindingKind::heuristic, std::nullopt,
                                              std::nullopt, std::move(detail), 40))
            findings.push_back(std::move(*finding));
    }
    return findings;
}

std::vector<Finding> NetworkInspector::inspect() {
    const std::vector<std::string> args = {"-i", "-nP"};
    auto result = Shell::run(runner_, "/usr/sbin/lsof", args, commandTimeout, stop_);
    // The second path is tried when the first run gives no result; if both fail, there are no
    // findings.
    if (!result) result = Shell::run(runner_, "/usr/bin/lsof", args, commandTimeout, stop_);
    if (!result) return {};
    const auto connections = parse(result->standardOutput);
    if (connections.empty()) return {};
    // The paths are read after lsof has run, and just when there are connections to match.
    return judge(connections, processes_.pidPathMap());
}

} // namespace avcore
