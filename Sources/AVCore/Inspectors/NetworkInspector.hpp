// Lists the open internet connections of all processes with lsof and reports the programs outside the
// trusted system folders that hold a live one while unsigned, wrongly signed or running from an unusual
// location: a possible beacon.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Platform/ProcessSource.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace avcore {

class NetworkInspector final : public Inspector {
public:
    static constexpr const char* threatName = "Heuristic.NetworkBeacon";
    static constexpr double commandTimeout = 15;

    // One line of the listing.
    struct Connection {
        std::int32_t pid = 0;
        std::string name;   // the command name (first column)
        std::string remote; // the address column, "local->peer" for a connected socket
        std::string state;  // "(ESTABLISHED)" and the like, or empty

        bool operator==(const Connection&) const = default;
    };

    // The runner, process source and checker outlive this object; homeFolder locates ~/Downloads.
    NetworkInspector(CommandRunner& runner, const platform::ProcessSource& processes,
                     const CodeSignChecker& checker, std::string homeFolder, std::stop_token stop = {});

    std::string title() const override { return "Network activity"; }
    std::vector<Finding> inspect() override;

    // The connections of an "lsof -i -nP" listing, in line order; the header line and lines without the
    // columns are left out.
    static std::vector<Connection> parse(std::string_view lsof);

    // The findings for parsed connections, given each process's executable; at most 1,000, ordered by
    // process identifier.
    std::vector<Finding> judge(const std::vector<Connection>& connections,
                               const std::unordered_map<std::int32_t, std::string>& executables) const;

private:
    CommandRunner& runner_;
    const platform::ProcessSource& processes_;
    const CodeSignChecker& checker_;
    std::string homeFolder_;
    std::stop_token stop_;
};

} // namespace avcore
