// The daemon's systemd unit: the hardening it must keep (every launch on the machine waits on the daemon),
// and, where systemd-analyze is installed, its exposure rating of the unit file read offline.
#include "AVCore/Platform/ChildProcess.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

namespace avcore::brindlemark {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

// This is the template in the source tree, so the program's path is still the placeholder between
// @ signs.
const std::filesystem::path unitSource =
    std::filesystem::path(CASTOVANE_SOURCE_DIR) / "Sources/Brindlemark/com.castovane.app.esext.service.in";

// Every directive of the unit, by name, with its values in order.
std::multimap<std::string, std::string> directives(const std::string& unit) {
    // A multimap keeps a directive that is given twice, and equal names stay in the order they
    // were read; a plain map would hide the second one from the tests.
    std::multimap<std::string, std::string> found;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);) {
        // Section headers are skipped too, so equal names from different sections end up together.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The split is at the first equals sign, so a value may contain more of them. Nothing is
        // trimmed, and a value has to stand on one line to be read whole.
        found.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return found;
}

TEST(BrindlemarkUnit, GivesTheDaemonWhatItNeedsAndNoMore) {
    const auto unit = directives(readFile(unitSource));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"User", "root"},
        {"ExecStart", "@BRINDLEMARK_INSTALLED_PATH@"},
        {"CapabilityBoundingSet", "CAP_SYS_ADMIN CAP_DAC_READ_SEARCH"},
        {"NoNewPrivileges", "yes"},
        {"StateDirectory", "Castovane"},
        {"ProtectSystem", "strict"},
        {"ReadWritePaths", "/var/lib/Castovane"},
        {"ProtectHome", "read-only"},
        {"PrivateTmp", "yes"},
        {"PrivateNetwork", "yes"},
        {"RestrictAddressFamilies", "AF_UNIX"},
        {"SystemCallFilter", "@system-service fanotify_init fanotify_mark"},
        {"SystemCallArchitectures", "native"},
        {"RestrictNamespaces", "yes"},
        {"MemoryDenyWriteExecute", "yes"},
        {"LimitNOFILE", "65536"},
    };
    for (const auto& [name, value] : expected) {
        const auto [first, last] = unit.equal_range(name);
        // Exactly one line is required because systemd adds up repeated list settings: a second
        // CapabilityBoundingSet line could widen the set while the first still matched.
        ASSERT_EQ(std::distance(first, last), 1) << name;
        EXPECT_EQ(first->second, value) << name;
    }
    // Programs start from /dev/shm and from user mounts under /home and /run/user: those stay in view.
    for (const char* hiding : {"PrivateDevices", "ProtectProc", "ProcSubset", "InaccessiblePaths"}) {
        // A directive that is absent gives an empty range and passes.
        const auto [first, last] = unit.equal_range(hiding);
        for (auto it = first; it != last; ++it)
            EXPECT_TRUE(it->second == "no" || it->second == "default") << hiding << "=" << it->second;
    }
}

TEST(BrindlemarkUnit, RatesAnExposureOfAtMostFiveOffline) {
    const std::string analyser = "/usr/bin/systemd-analyze";
    if (!platform::isExecutableFile(analyser)) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir temp;
    auto unit = readFile(unitSource);
    // 28 is the length of the placeholder with both @ signs. If the placeholder is gone from the
    // template, find gives npos and replace throws, which fails the test.
    unit.replace(unit.find("@BRINDLEMARK_INSTALLED_PATH@"), 28, "/usr/libexec/castovane/brindlemark");
    const auto path = temp / "com.castovane.app.esext.service";
    writeFile(path, unit);

    platform::ChildProcessRequest request;
    request.path = analyser;
    // The threshold is given in tenths of the rating, so 50 means 5.0, and systemd-analyze exits
    // with a non-zero status above it.
    request.args = {"security", "--offline=true", "--threshold=50", "--no-pager", path.string()};
    request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto outcome = platform::runChildProcess(request);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exitCode, 0) << outcome->standardOutput << outcome->standardError;
    // "→ Overall exposure level for NAME: 2.1 OK"
    const auto& text = outcome->standardOutput;
    const auto line = text.find("Overall exposure level for ");
    ASSERT_NE(line, std::string::npos) << text << outcome->standardError;
    // The unit's name stands between the phrase and the number, so the search for the colon starts
    // at the phrase and not at the top of the text.
    const auto colon = text.find(": ", line);
    ASSERT_NE(colon, std::string::npos) << text;
    // Four characters are enough for the highest rating, "10.0"; from "2.1 OK" they take "2.1 ",
    // and stod stops at the blank.
    const auto level = std::stod(text.substr(colon + 2, 4));
    EXPECT_LE(level, 5.0) << text;
}

} // namespace
} // namespace avcore::brindlemark
