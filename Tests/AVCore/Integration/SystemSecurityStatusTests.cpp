/*
 * Checks how three security switches and a malware-definition version are gathered from tool
 * output and property lists. Scripted runners stand in for the command-line tools, and a temporary
 * folder stands in for the file system root, so a test sets both sources itself. The status tests
 * feed text through the runner and compare the resulting flags, while the version tests rewrite
 * the two bundle files in turn and watch which one wins. The last test covers the bounded file
 * reader on its own, with ordinary, special and absent files.
 */
#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Integration/SystemSecurityStatus.hpp"

#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using platform::PropertyListFormat;
using platform::PropertyListValue;

// Both paths must stay relative: joining an absolute path to the root with "/" would drop the root
// and reach the real system.
const char* newerInfo = "Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";
const char* olderInfo = "System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";

void writeInfo(const fs::path& path, PropertyListValue::Dictionary entries,
               PropertyListFormat format = PropertyListFormat::xml) {
    test::writeFile(path, platform::writePropertyList(PropertyListValue{std::move(entries)}, format));
}

// The negative outputs work because "disabled" does not contain "enabled" and "FileVault is Off."
// has no "on" in it.
TEST(SystemSecurityStatus, ReadsEachToolsOutputForItsWord) {
    struct Case {
        const char* csrutil;
        const char* spctl;
        const char* fdesetup;
        bool sip;
        bool gatekeeper;
        bool fileVault;
    };
    const Case cases[] = {
        {"System Integrity Protection status: enabled.\n", "assessments enabled\n", "FileVault is On.\n",
         true, true, true},
        {"System Integrity Protection status: disabled.\n", "assessments disabled\n", "FileVault is Off.\n",
         false, false, false},
        // "on" anywhere, in any case, counts: the word "Conversion" is enough.
        {"ENABLED", "Enabled", "Encryption conversion in progress", true, true, true},
        {"", "", "", false, false, false},
    };
    test::TempDir root;
    for (const auto& c : cases) {
        // A fresh runner for each case keeps the recorded calls to that case's three.
        test::ScriptedCommandRunner runner;
        runner.answer("/usr/bin/csrutil", 0, c.csrutil);
        runner.answer("/usr/sbin/spctl", 1, c.spctl); // the exit code is not looked at
        runner.answer("/usr/bin/fdesetup", 0, c.fdesetup);
        const auto status = SystemSecurityStatus::current(runner, root.path());
        EXPECT_EQ(status.sipEnabled, c.sip) << c.csrutil;
        EXPECT_EQ(status.gatekeeperEnabled, c.gatekeeper) << c.spctl;
        EXPECT_EQ(status.fileVaultEnabled, c.fileVault) << c.fdesetup;
        const auto calls = runner.calls();
        // Stops the test here on a wrong count, since the indexing below needs the calls to exist.
        // The order is fixed too: csrutil first, then spctl.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].args, std::vector<std::string>{"status"});
        EXPECT_EQ(calls[1].args, std::vector<std::string>{"--status"});
        for (const auto& call : calls)
            EXPECT_EQ(call.timeout, 15);
    }
}

// The plain query gives a default status when nothing answers, while the optional one gives no
// value, so a caller can tell "all off" from "unknown".
TEST(SystemSecurityStatus, IsAbsentWhenNothingCouldBeAsked) {
    test::TempDir root;
    test::ScriptedCommandRunner none;
    EXPECT_EQ(SystemSecurityStatus::current(none, root.path()), SystemSecurityStatus{});
    EXPECT_FALSE(SystemSecurityStatus::currentIfAnswered(none, root.path()));
    SystemCommandRunner system; // none of the tools exists on this system
    EXPECT_FALSE(SystemSecurityStatus::currentIfAnswered(system, root.path()));

    test::ScriptedCommandRunner one;
    // A failing exit code with empty output still counts as an answer, so a status is present with
    // its flag off.
    one.answer("/usr/bin/fdesetup", 1, "");
    const auto answered = SystemSecurityStatus::currentIfAnswered(one, root.path());
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->fileVaultEnabled);

    // A version found on disk is enough for a status, even though no tool answers.
    writeInfo(root / olderInfo, {{"CFBundleVersion", PropertyListValue{std::string("2190")}}});
    EXPECT_EQ(SystemSecurityStatus::currentIfAnswered(none, root.path())->xprotectVersion, "2190");
}

TEST(SystemSecurityStatus, ReadsTheXProtectVersionNewerLocationFirst) {
    test::TempDir root;
    EXPECT_FALSE(SystemSecurityStatus::installedXProtectVersion(root.path()));
    // With both keys present the short version wins: 5280, not 9. The binary format shows that
    // reading is not tied to XML.
    writeInfo(root / olderInfo,
              {{"CFBundleShortVersionString", PropertyListValue{std::string("5280")}},
               {"CFBundleVersion", PropertyListValue{std::string("9")}}},
              PropertyListFormat::binary);
    EXPECT_EQ(SystemSecurityStatus::installedXProtectVersion(root.path()), "5280");
    // Not a string under the short version: that file is passed over, not its other key.
    writeInfo(root / newerInfo, {{"CFBundleShortVersionString", PropertyListValue{std::int64_t{7}}},
                                 {"CFBundleVersion", PropertyListValue{std::string("8")}}});
    EXPECT_EQ(SystemSecurityStatus::installedXProtectVersion(root.path()), "5280");
    // Without a short version the other key is used, so the newer location now gives 5300 ahead of
    // the older 5280.
    writeInfo(root / newerInfo, {{"CFBundleVersion", PropertyListValue{std::string("5300")}}});
    EXPECT_EQ(SystemSecurityStatus::installedXProtectVersion(root.path()), "5300");
    // A file that cannot be parsed is passed over like a missing one, which brings back 5280.
    test::writeFile(root / newerInfo, "not a property list");
    EXPECT_EQ(SystemSecurityStatus::installedXProtectVersion(root.path()), "5280");
}

TEST(PropertyListFile, ReadsOnlyRegularFilesWithinTheCap) {
    test::TempDir dir;
    test::writeFile(dir / "small", "content");
    EXPECT_EQ(PropertyListFile::readBoundedFile(dir / "small"), "content");
    // The cap is inclusive: "content" has 7 bytes, so a cap of 7 accepts it and 6 gives no value
    // rather than a shortened text.
    EXPECT_EQ(PropertyListFile::readBoundedFile(dir / "small", 7), "content");
    EXPECT_FALSE(PropertyListFile::readBoundedFile(dir / "small", 6));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(
        PropertyListFile::readBoundedFile(dir / "fifo")); // returns at once, never waits for a writer
    // The link leads to a device that never ends, so the check must apply to the link's target,
    // not to its name or a reported size.
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_FALSE(PropertyListFile::readBoundedFile(dir / "zero"));
    EXPECT_FALSE(PropertyListFile::read(dir / "zero"));
    EXPECT_FALSE(PropertyListFile::readBoundedFile(dir / "missing"));
    EXPECT_FALSE(PropertyListFile::readBoundedFile(dir.path()));
}

} // namespace
} // namespace avcore
