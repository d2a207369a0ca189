/*
 * Tests how running programs are found and judged by where they lie and how they are signed. Path
 * rules are checked first, then the scoring of single paths, then whole inspections over a made-up
 * proc folder with a fake signature checker. The last group starts a real process from a temporary
 * folder and inspects the machine's own /proc with the system checker. Data flows from a process
 * source through the inspector, which skips trusted paths, asks the checker about the others and
 * reports those that score high enough.
 */
#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"

#include "AVCore/Integration/CodeSigning.hpp"
#include "Support/FakeCodeSignChecker.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn below needs it to hand the child this
// process's environment.
extern char** environ;

namespace avcore {
namespace {

namespace fs = std::filesystem;

TEST(SystemPaths, TellsTrustedAndSuspiciousLocations) {
    const std::string home = "/home/ada";
    struct Case {
        const char* path;
        bool trusted;
        bool suspicious;
    };
    // A rule applies to what lies inside a folder, so /usr/bin itself is neither trusted nor
    // suspicious. Names must match whole and in case: /home/adam is not /home/ada, and
    // /applications is not /Applications.
    const Case cases[] = {
        {"/Applications/X.app/Contents/MacOS/X", true, false},
        {"/Applications", false, false},
        {"/applications/X.app/Contents/MacOS/X", false, false},
        {"/usr/bin", false, false},
        {"/usr/bin/env", true, false},
        {"/usr/local/bin/tool", true, false},
        {"/private/tmp/x", false, true},
        {"/tmp/x", false, true},
        {"/dev/shm/x", false, true},
        {"/dev/shm", false, false},
        {"/home/ada/Downloads/x", false, true},
        {"/home/ada/Downloads/deep/er/x", false, true},
        {"/home/ada/Downloads", false, false},
        {"/home/ada/Applications/Tool", false, false},
        {"/home/adam/Downloads/x", false, false},
        // Judged where they lead, not how they are written.
        {"/usr/bin/../../tmp/x", false, true},
        {"/usr//bin/./env", true, false},
        {"/tmp/../usr/bin/env", true, false},
        {"/../../tmp/x", false, true},
        {"/home/ada/./Downloads//x", false, true},
        {"/home/ada/Downloads/../x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemPaths::isTrustedLocation(c.path), c.trusted) << c.path;
        EXPECT_EQ(SystemPaths::isSuspiciousLocation(c.path, home), c.suspicious) << c.path;
    }
    EXPECT_TRUE(SystemPaths::isSuspiciousLocation("/home/ada/Downloads/x", "/home/ada/"));
    // With an empty home the Downloads rule must not turn into one for /Downloads at the root.
    EXPECT_FALSE(SystemPaths::isSuspiciousLocation("/Downloads/x", ""));
}

// The work is purely textual, so none of these paths has to exist. A .. at the root stays there,
// while in a relative path it is kept once nothing is left to remove: a/../../b gives ../b. A
// trailing slash survives, and so does the (deleted) suffix.
TEST(SystemPaths, NormalisesWithoutTheFileSystem) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c/", "/a/b/c/"},
        {"/a/b/../../..", "/"},
        {"//", "/"},
        {"a/../../b", "../b"},
        {"./a", "a"},
        {"", ""},
        {"/a/b/..", "/a"},
        {"/x (deleted)", "/x (deleted)"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(SystemPaths::normalize(path), expected) << path;
}

TEST(ProcessInspector, ScoresLocationAndSignature) {
    const std::string home = "/home/ada";
    struct Case {
        const char* path;
        SignatureStatus status;
        std::optional<int> score;
        Severity severity;
        ThreatClass threatClass;
        std::vector<std::string> signals;
    };
    const std::string location = "runs from an unusual location";
    // The score adds the location to the signature: 35 for an unusual place, 30 for unsigned code,
    // 55 for an invalid signature. So /tmp/x gives 65 unsigned and 90 tampered, while a valid
    // signature lowers its 35 to 15. A total of 55 is reported and 35 is not, so neither location
    // nor missing signature suffices alone.
    const Case cases[] = {
        {"/tmp/x",
         SignatureStatus::unsignedCode,
         65,
         Severity::high,
         ThreatClass::trojan,
         {location, "executable is unsigned"}},
        {"/tmp/x",
         SignatureStatus::invalid,
         90,
         Severity::critical,
         ThreatClass::trojan,
         {location, "code signature is invalid (tampered)"}},
        {"/home/ada/Applications/Tool",
         SignatureStatus::invalid,
         55,
         Severity::medium,
         ThreatClass::trojan,
         {"code signature is invalid (tampered)"}},
        {"/home/ada/Downloads/setup",
         SignatureStatus::unsignedCode,
         65,
         Severity::high,
         ThreatClass::trojan,
         {location, "executable is unsigned"}},
        {"/usr/bin/../../tmp/x",
         SignatureStatus::unsignedCode,
         65,
         Severity::high,
         ThreatClass::trojan,
         {location, "executable is unsigned"}},
        {"/tmp/x", SignatureStatus::error, std::nullopt, {}, {}, {}},           // location alone: 35
        {"/tmp/x", SignatureStatus::valid, std::nullopt, {}, {}, {}},           // 15
        {"/opt/tool", SignatureStatus::unsignedCode, std::nullopt, {}, {}, {}}, // 30
    };
    for (const auto& c : cases) {
        test::FakeCodeSignChecker checker(c.status);
        // judge takes the path directly, so the process source can point at nothing.
        const platform::ProcessSource none("/nonexistent");
        const ProcessInspector inspector(none, checker, home);
        const auto finding = inspector.judge(c.path);
        ASSERT_EQ(finding.has_value(), c.score.has_value()) << c.path;
        if (!finding) continue;
        EXPECT_EQ(finding->score, *c.score) << c.path;
        EXPECT_EQ(finding->severity, c.severity) << c.path;
        EXPECT_EQ(finding->threatClass, c.threatClass) << c.path;
        EXPECT_EQ(finding->signals, c.signals) << c.path;
        // The path is reported as given, although /usr/bin/../../tmp/x is judged as /tmp/x.
        EXPECT_EQ(finding->path, c.path);
        EXPECT_EQ(finding->threatName, "Heuristic.SuspiciousProcess");
        EXPECT_EQ(finding->kind, FindingKind::heuristic);
        EXPECT_EQ(finding->detail, "Running process");
        EXPECT_FALSE(finding->fileSize);
        EXPECT_FALSE(finding->sha256);
    }
}

// The checker would call these programs invalid, which is enough for a finding by itself. The
// empty list of questions shows that the trusted location is decided first.
TEST(ProcessInspector, PassesOverTrustedProgramsBeforeAnySignatureCheck) {
    test::FakeCodeSignChecker checker(SignatureStatus::invalid);
    const platform::ProcessSource none("/nonexistent");
    const ProcessInspector inspector(none, checker, "/home/ada");
    EXPECT_FALSE(inspector.judge("/Applications/X.app/Contents/MacOS/X"));
    EXPECT_FALSE(inspector.judge("/usr/bin/env"));
    EXPECT_TRUE(checker.asked().empty());
    EXPECT_EQ(inspector.title(), "Running processes");
}

// A proc folder of numeric entries with "exe" links.
class FakeProc : public ::testing::Test {
protected:
    // The link target need not exist, since a symbolic link may dangle. Passing nullopt leaves the
    // entry without a link.
    void process(const std::string& name, std::optional<std::string> exe) {
        fs::create_directories(dir_ / name);
        if (exe) fs::create_symlink(*exe, dir_ / name / "exe");
    }
    test::TempDir dir_;
};

// Entries 0, self, -5 and sys are not positive numbers, and 99999999999 does not fit the 32-bit
// process id. Process 2 is listed but has no path, so it is absent from the map. In 43, the two
// bytes that are not valid UTF-8 become one replacement character each.
TEST_F(FakeProc, ListsPositiveNumericEntriesAndReadsTheirExecutables) {
    process("1", "/usr/lib/systemd/systemd");
    process("0", "/tmp/zero");
    process("2", std::nullopt); // a kernel thread: no readable link
    process("42", "/tmp/evil (deleted)");
    process("43", "/tmp/\xff\xfe");
    process("self", "/tmp/self");
    process("-5", "/tmp/negative");
    process("99999999999", "/tmp/huge");
    fs::create_directories(dir_ / "sys");
    const platform::ProcessSource source(dir_.path());
    auto pids = source.runningPIDs();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{1, 2, 42, 43}));
    const auto map = source.pidPathMap();
    const std::unordered_map<std::int32_t, std::string> expected = {
        {1, "/usr/lib/systemd/systemd"}, {42, "/tmp/evil (deleted)"}, {43, "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD"}};
    EXPECT_EQ(map, expected);
    // Refused although an entry 0 with a link exists; 7 below has no entry at all.
    EXPECT_FALSE(source.executablePath(0));
    EXPECT_FALSE(source.executablePath(7));
    EXPECT_TRUE(platform::ProcessSource(dir_ / "missing").runningPIDs().empty());
}

TEST_F(FakeProc, KeepsOnlyTheFirstProcessesUpToTheCap) {
    EXPECT_EQ(platform::ProcessSource::defaultMaxProcesses, 16384u);
    for (int pid = 1; pid <= 8; ++pid)
        process(std::to_string(pid), "/tmp/p" + std::to_string(pid));
    process("0", "/tmp/p0"); // never counted, wherever it is listed
    // Which five entries are kept depends on the order in which the folder is listed, so just the
    // count and the lower bound are checked.
    const platform::ProcessSource source(dir_.path(), 5);
    const auto pids = source.runningPIDs();
    EXPECT_EQ(pids.size(), 5u);
    EXPECT_EQ(source.pidPathMap().size(), 5u);
    for (const auto pid : pids)
        EXPECT_GE(pid, 1);
}

// Ten processes share one path and lead to one signature check and one finding. env is trusted and
// not checked; the tool under the home is checked, but 30 for unsigned code is too little to
// report.
TEST_F(FakeProc, GivesOneFindingPerExecutableHoweverManyProcessesRunIt) {
    for (int pid = 100; pid < 110; ++pid)
        process(std::to_string(pid), "/tmp/dropper");
    process("200", "/usr/bin/env");
    process("201", "/home/ada/bin/tool");
    test::FakeCodeSignChecker checker(SignatureStatus::unsignedCode);
    const platform::ProcessSource source(dir_.path());
    ProcessInspector inspector(source, checker, "/home/ada");
    const auto findings = inspector.inspect();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].path, "/tmp/dropper");
    EXPECT_EQ(findings[0].score, 65);
    EXPECT_EQ(findings[0].signals,
              (std::vector<std::string>{"runs from an unusual location", "executable is unsigned"}));
    auto asked = checker.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/home/ada/bin/tool", "/tmp/dropper"}));
}

TEST_F(FakeProc, JudgesAnAppImageByItsFileAndNeverByItsMountInTmp) {
    const auto environment = [&](const std::string& pid, std::string_view content) {
        test::writeFile(dir_ / pid / "environ", content);
    };
    process("300", "/tmp/.mount_AbC123/usr/bin/app");
    // The explicit length keeps the NUL bytes that separate the variables; a string built from the
    // bare literal would end at the first one.
    environment("300", std::string("HOME=/home/ada\0APPIMAGE=/home/ada/Downloads/App.AppImage\0", 58));
    process("301", "/tmp/.mount_AbC123/AppRun");
    environment("301", std::string("APPIMAGE=/home/ada/Downloads/App.AppImage\0", 42));
    process("310", "/tmp/.mount_XyZ/usr/bin/other");
    // This length leaves out a closing NUL, so the last variable must be read without one too.
    environment("310", std::string("APPIMAGE=/home/ada/Applications/Other.AppImage", 46));
    process("320", "/tmp/.mount_Nameless/usr/bin/tool"); // its environment cannot be read
    test::FakeCodeSignChecker checker(SignatureStatus::unsignedCode);
    const platform::ProcessSource source(dir_.path());
    EXPECT_EQ(source.environmentValue(300, "APPIMAGE"), "/home/ada/Downloads/App.AppImage");
    // A variable's name must match whole; HOM is merely the start of HOME.
    EXPECT_EQ(source.environmentValue(300, "HOM"), std::nullopt);
    EXPECT_EQ(source.environmentValue(320, "APPIMAGE"), std::nullopt);
    ProcessInspector inspector(source, checker, "/home/ada");
    const auto findings = inspector.inspect();
    // Processes 300 and 301 come from the same AppImage and give one finding, under the image's
    // path in Downloads.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].path, "/home/ada/Downloads/App.AppImage");
    EXPECT_EQ(findings[0].score, 65);
    const auto asked = checker.asked();
    // Without a known image the mounted program itself is checked, but its place under /tmp does
    // not count. Unsigned code alone then stays below the reporting level, as it does for
    // Other.AppImage.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/tmp/.mount_Nameless/usr/bin/tool"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/home/ada/Applications/Other.AppImage"), 1);
}

// Programs really running from a temporary folder, judged against this machine's package database.
class RunningCopy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/var/lib/dpkg/info")) GTEST_SKIP() << "no dpkg database here";
        std::string pattern = "/tmp/castovane-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        copy_ = folder_ / "updater";
        fs::copy_file("/bin/sleep", copy_);
        fs::permissions(copy_, fs::perms::owner_all);
        // Sixty seconds outlast the inspection, yet the process ends by itself should TearDown not
        // be reached.
        const std::string argument = "60";
        char* argv[] = {const_cast<char*>(copy_.c_str()), const_cast<char*>(argument.c_str()), nullptr};
        // posix_spawn returns once the program image has replaced the child.
        ASSERT_EQ(::posix_spawn(&pid_, copy_.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    void TearDown() override {
        // pid_ stays 0 if nothing was started, and kill with 0 would signal this whole process
        // group. waitpid collects the killed child, which would otherwise remain as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code error;
        if (!folder_.empty()) fs::remove_all(folder_, error);
    }
    // Inspects the machine's real processes and picks out the copy by its path, so whatever else
    // is running does not affect the result.
    std::optional<Finding> findingFor(const CodeSignChecker& checker) {
        const platform::ProcessSource source("/proc");
        ProcessInspector inspector(source, checker, "/nonexistent-home");
        for (auto& finding : inspector.inspect())
            if (finding.path == copy_.string()) return finding;
        return std::nullopt;
    }

    fs::path folder_;
    fs::path copy_;
    pid_t pid_ = 0;
};

// The bytes equal those of the packaged sleep, but no package lists this path, so the copy counts
// as unsigned: 35 + 30 = 65.
TEST_F(RunningCopy, ACopyOfAPackagedProgramInTmpIsUnsignedAndReported) {
    const SystemCodeSignChecker checker;
    const auto finding = findingFor(checker);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->score, 65);
    EXPECT_EQ(finding->severity, Severity::high);
    EXPECT_EQ(finding->signals,
              (std::vector<std::string>{"runs from an unusual location", "executable is unsigned"}));
    EXPECT_EQ(finding->detail, "Running process");
}

TEST_F(RunningCopy, AProgramWhosePackagedBytesChangedIsReportedTampered) {
    // A database that says a package installed this file, with other content.
    test::TempDir database;
    test::writeFile(database / "info/updater.list", copy_.string() + "\n");
    // The md5sums format gives paths without the leading slash, hence substr(1), while the .list
    // file above keeps it.
    test::writeFile(database / "info/updater.md5sums",
                    std::string(32, '0') + "  " + copy_.string().substr(1) + "\n");
    const SystemCodeSignChecker checker("/", database.path());
    const auto finding = findingFor(checker);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->score, 90);
    EXPECT_EQ(finding->signals, (std::vector<std::string>{"runs from an unusual location",
                                                          "code signature is invalid (tampered)"}));
}

TEST_F(RunningCopy, ADeletedExecutableIsReportedUnderItsPathAndSaysSo) {
    // The process goes on running without its file. Linux then appends (deleted) to the target of
    // its exe link, and executable() turns that suffix into a flag and returns the plain path.
    fs::remove(copy_);
    const SystemCodeSignChecker checker;
    const platform::ProcessSource source("/proc");
    const auto executable = source.executable(pid_);
    ASSERT_TRUE(executable);
    EXPECT_TRUE(executable->deleted);
    EXPECT_EQ(executable->path, copy_.string());
    const auto finding = findingFor(checker);
    ASSERT_TRUE(finding);
    // The missing file still counts as unsigned in an unusual place; the deletion changes the
    // detail, not the score.
    EXPECT_EQ(finding->score, 65);
    EXPECT_EQ(finding->detail, "Running process; its executable file was deleted");
}

} // namespace
} // namespace avcore
