/*
 * Tests how persistence entries become a program to judge and then findings. The LaunchItem tests
 * feed in-memory property lists, desktop entries, systemd units and crontab lines to the parsers.
 * The inspector tests write files into temporary folders, run an inspection and compare the
 * findings by item name or label. Signature verdicts come from a fake checker that answers valid
 * until a test sets another status for a path, so statuses must be set before the inspection runs.
 * The checker also records which paths it was asked about.
 */
#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Inspectors/PersistenceInspector.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"

#include "Support/FakeCodeSignChecker.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using platform::PropertyListFormat;
using platform::PropertyListValue;
using Value = PropertyListValue;

Value text(std::string s) {
    return Value{std::move(s)};
}
Value list(std::vector<Value> items) {
    return Value{Value::Array(std::move(items))};
}

// A string under Program wins; otherwise the first of ProgramArguments is used, provided the list
// is non-empty and holds nothing but strings. With Program = 5 and arguments /tmp/x, -d the answer
// is /tmp/x; with arguments /tmp/x, 5 there is none.
TEST(LaunchItem, FindsTheProgramOfALaunchItem) {
    struct Case {
        const char* name;
        Value::Dictionary item;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"program", {{"Program", text("/a")}, {"ProgramArguments", list({text("/b")})}}, "/a"},
        {"number program falls back",
         {{"Program", Value{std::int64_t{5}}}, {"ProgramArguments", list({text("/tmp/x"), text("-d")})}},
         "/tmp/x"},
        {"empty arguments", {{"ProgramArguments", list({})}}, std::nullopt},
        {"mixed arguments",
         {{"ProgramArguments", list({text("/tmp/x"), Value{std::int64_t{5}}})}},
         std::nullopt},
        {"arguments not a list", {{"ProgramArguments", text("/tmp/x")}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchItem::executablePath(Value{c.item}), c.program) << c.name;
}

// Both parsers produce the dictionary shape of a launch item, so executablePath and the Label
// lookup work on either. A desktop entry takes its label from Name, a unit from the file name
// passed in.
TEST(LaunchItem, ReadsDesktopEntriesAndServiceUnitsIntoTheSameItem) {
    struct Case {
        const char* name;
        bool unit;
        std::string content;
        std::optional<std::string> program;
        std::optional<std::string> label;
    };
    // Escapes in a desktop entry are undone twice, first for the string value, then inside the
    // quotes of Exec: the four backslashes in the quoted case become two and then one. Since \s
    // turns into a space before the line is split, /tmp/a\sb yields /tmp/a. In a unit, an empty
    // ExecStart= drops the commands before it, which leaves /tmp/second.
    const Case cases[] = {
        {"plain", false, "[Desktop Entry]\nType=Application\nName=Updater\nExec=/tmp/upd --silent %u\n",
         "/tmp/upd", "Updater"},
        {"quoted with escapes", false,
         "[Desktop Entry]\nExec=\"/tmp/my prog\\\\\\\\x\" %f\nName = Spaced\\sName\n", "/tmp/my prog\\x",
         "Spaced Name"},
        {"string escape \\s", false, "[Desktop Entry]\nExec=/tmp/a\\sb\n", "/tmp/a", std::nullopt},
        {"other group ignored", false,
         "[Desktop Action New]\nExec=/tmp/other\n[Desktop Entry]\nExec=/usr/bin/x\n", "/usr/bin/x",
         std::nullopt},
        {"unclosed quote", false, "[Desktop Entry]\nExec=\"/tmp/x\n", std::nullopt, std::nullopt},
        {"no exec", false, "[Desktop Entry]\nName=Nothing\n", std::nullopt, std::nullopt},
        {"crlf lines", false, "[Desktop Entry]\r\nExec=/tmp/w\r\n", "/tmp/w", std::nullopt},
        {"unit with prefixes", true, "[Unit]\nDescription=x\n[Service]\nExecStart=-@/tmp/svc --flag\n",
         "/tmp/svc", "evil.service"},
        {"unit quoted", true, "[Service]\nExecStart='/tmp/a b' c\n", "/tmp/a b", "evil.service"},
        {"unit reset", true, "[Service]\nExecStart=/tmp/first\nExecStart=\nExecStart=/tmp/second\n",
         "/tmp/second", "evil.service"},
        {"unit continuation", true, "[Service]\nExecStart=\\\n  /tmp/cont arg\n", "/tmp/cont",
         "evil.service"},
        {"unit without service", true, "[Unit]\nExecStart=/tmp/x\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto item = c.unit ? LaunchItem::fromServiceUnit(c.content, "evil.service")
                                 : LaunchItem::fromDesktopEntry(c.content);
        // An entry without a usable program gives no item at all, so the presence of the item must
        // match that of the expected program.
        ASSERT_EQ(item.has_value(), c.program.has_value()) << c.name;
        if (!item) continue;
        EXPECT_EQ(LaunchItem::executablePath(*item), c.program) << c.name;
        const auto* label = item->find("Label");
        EXPECT_EQ(label ? std::optional<std::string>(*label->string()) : std::nullopt, c.label) << c.name;
    }
}

// Launch items in a temporary home; programs under /tmp/ (an unusual location) and under the home folder,
// which lies outside /tmp/ so that only its Downloads folder is unusual.
class Persistence : public ::testing::Test {
protected:
    // TearDown also runs when SetUp skips or fails, so a folder is stored in its field as soon as
    // it exists. After the skip below, tmp_ is still removed and home_ is empty.
    void SetUp() override {
        std::string pattern = "/tmp/castovane-items-XXXXXX";
        // mkdtemp replaces the X characters in the string's own buffer, so the pattern must be
        // mutable and afterwards holds the folder's path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tmp_ = pattern;
        const auto base = ordinaryFolder();
        if (base.empty()) GTEST_SKIP() << "no writable folder outside /tmp/ and the trusted locations";
        pattern = (base / "castovane-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        agents_ = home_ / "Library/LaunchAgents";
        fs::create_directories(agents_);
    }
    void TearDown() override {
        std::error_code error;
        if (!tmp_.empty()) fs::remove_all(tmp_, error);
        if (!home_.empty()) fs::remove_all(home_, error);
    }

    // A folder for the home that is neither an unusual nor a trusted location: the user's home, else the
    // working folder (a checkout under /tmp/ has its build there too).
    static fs::path ordinaryFolder() {
        std::vector<fs::path> candidates;
        if (const char* home = std::getenv("HOME"); home && *home) candidates.emplace_back(home);
        candidates.push_back(fs::current_path());
        for (const auto& candidate : candidates) {
            // The location rules match what lies inside a folder, not the folder itself, so a
            // child name is added before asking.
            const auto inside = (candidate / "x").string();
            if (SystemPaths::isSuspiciousLocation(inside, "") || SystemPaths::isTrustedLocation(inside))
                continue;
            if (::access(candidate.c_str(), W_OK) == 0) return candidate;
        }
        return {};
    }

    // The file just has to exist: nothing here runs it, and its signature status comes from
    // checker_, keyed by the returned path.
    std::string program(const fs::path& path) {
        test::writeFile(path, "#!/bin/sh\n");
        return path.string();
    }
    void plist(const std::string& name, Value::Dictionary entries,
               PropertyListFormat format = PropertyListFormat::xml) {
        test::writeFile(agents_ / name, platform::writePropertyList(Value{std::move(entries)}, format));
    }
    // Inspects just the given folders and keys the findings by the item's file name. emplace keeps
    // the first of two equal names, so items in different folders need distinct names.
    std::map<std::string, Finding> run(const std::vector<fs::path>& folders) {
        PersistenceInspector inspector(folders, checker_, home_.string());
        std::map<std::string, Finding> byName;
        for (auto& finding : inspector.inspect())
            byName.emplace(fs::path(finding.path).filename(), finding);
        return byName;
    }

    fs::path tmp_;
    fs::path home_;
    fs::path agents_;
    test::FakeCodeSignChecker checker_{SignatureStatus::valid};
};

// Reported items cover location, unsigned code and a missing file alone, plus location combined
// with an unsigned or invalid program. Several silent items name the broken program on purpose:
// had they been accepted, they would show up among the names.
TEST_F(Persistence, ReportsMissingUnusualAndBadlySignedPrograms) {
    const auto valid = program(tmp_ / "valid");
    const auto broken = program(tmp_ / "broken");
    const auto unsignedInHome = program(home_ / "bin/tool");
    const auto unsignedDownload = program(home_ / "Downloads/tool");
    checker_.set(broken, SignatureStatus::invalid);
    checker_.set(unsignedInHome, SignatureStatus::unsignedCode);
    checker_.set(unsignedDownload, SignatureStatus::unsignedCode);
    checker_.set("/usr/bin/env", SignatureStatus::invalid);

    plist("labelled.plist", {{"Label", text("com.x.agent")}, {"Program", text(valid)}});
    // Without a usable Program or a Label, the program falls back to the first argument and the
    // label to the file name.
    plist("number.plist",
          {{"Program", Value{std::int64_t{5}}}, {"ProgramArguments", list({text(valid), text("-d")})}},
          PropertyListFormat::binary);
    plist("broken.plist", {{"Label", text("com.x.broken")}, {"ProgramArguments", list({text(broken)})}});
    plist("home.plist", {{"Label", text("com.x.home")}, {"Program", text(unsignedInHome)}},
          PropertyListFormat::binary);
    plist("download.plist", {{"Label", text("com.x.dl")}, {"Program", text(unsignedDownload)}});
    plist("missing.plist", {{"Label", text("com.x.missing")}, {"Program", text((tmp_ / "gone").string())}});
    // A name without a slash is looked up on the search path. The detail must show it as written,
    // not as a resolved path.
    plist("bare.plist", {{"Label", text("com.x.bare")}, {"Program", text("castovane-no-such-tool")}});
    plist("trusted.plist", {{"Program", text("/usr/bin/env")}});
    plist("shell.plist", {{"Program", text("sh")}});
    plist("empty.plist", {{"ProgramArguments", list({})}});
    plist("mixed.plist", {{"ProgramArguments", list({text(broken), Value{true}})}});
    // The extension is matched with its case, so this file is passed over although it names the
    // broken program.
    plist("UPPER.PLIST", {{"Program", text(broken)}});
    plist("array.plist", {});
    test::writeFile(agents_ / "array.plist",
                    platform::writePropertyList(list({text(broken)}), PropertyListFormat::xml));
    test::writeFile(agents_ / "garbage.plist", "<?xml version=\"1.0\"?><plist><dict><key>Program");
    test::writeFile(agents_ / "notes.txt", "Program=" + broken);
    // Neither may stall the inspection.
    ASSERT_EQ(::mkfifo((agents_ / "fifo.plist").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end, so a
    // plain read to the end of either would not return.
    fs::create_symlink("/dev/zero", agents_ / "zero.plist");

    auto findings = run({agents_, home_ / "missing-folder"});
    std::vector<std::string> names;
    for (const auto& [name, finding] : findings)
        names.push_back(name);
    // The map iterates in name order, hence the alphabetical list. Comparing it whole also catches
    // a finding for an item that should be silent.
    EXPECT_EQ(names, (std::vector<std::string>{"bare.plist", "broken.plist", "download.plist", "home.plist",
                                               "labelled.plist", "missing.plist", "number.plist"}));

    struct Expected {
        const char* name;
        Severity severity;
        int score;
        std::string detail;
    };
    // Scores are not sums of reasons. One reason gives 55, location plus unsigned code in
    // download.plist still gives 55, and location plus an invalid signature gives 75 and raises
    // the severity to high. The detail names the location first.
    const Expected expected[] = {
        {"labelled.plist", Severity::medium, 55,
         "Persistence item “com.x.agent”: runs from an unusual location."},
        {"number.plist", Severity::medium, 55,
         "Persistence item “number.plist”: runs from an unusual location."},
        {"broken.plist", Severity::high, 75,
         "Persistence item “com.x.broken”: runs from an unusual location, target signature is invalid."},
        {"home.plist", Severity::medium, 55, "Persistence item “com.x.home”: target is unsigned."},
        {"download.plist", Severity::medium, 55,
         "Persistence item “com.x.dl”: runs from an unusual location, target is unsigned."},
        {"missing.plist", Severity::medium, 55,
         "Persistence item “com.x.missing”: target executable is missing (" + (tmp_ / "gone").string() +
             ")."},
        {"bare.plist", Severity::medium, 55,
         "Persistence item “com.x.bare”: target executable is missing (castovane-no-such-tool)."},
    };
    for (const auto& e : expected) {
        const auto it = findings.find(e.name);
        ASSERT_NE(it, findings.end()) << e.name;
        const Finding& f = it->second;
        EXPECT_EQ(f.path, (agents_ / e.name).string());
        EXPECT_EQ(f.threatName, "Heuristic.SuspiciousLaunchItem");
        EXPECT_EQ(f.kind, FindingKind::heuristic);
        EXPECT_EQ(f.severity, e.severity) << e.name;
        EXPECT_EQ(f.score, e.score) << e.name;
        EXPECT_EQ(f.detail, e.detail) << e.name;
        EXPECT_EQ(f.threatClass, threatClassFromSignatureName("Heuristic.SuspiciousLaunchItem"));
        // The reasons sit in the detail text, so the signal list stays empty, unlike in the
        // findings for processes.
        EXPECT_TRUE(f.signals.empty());
        EXPECT_FALSE(f.fileSize);
    }
    // A missing program is not signature-checked, nor is one in a trusted folder.
    const auto asked = checker_.asked();
    // Both paths of sh are listed because the folder in which the bare name is found depends on
    // the machine.
    for (const auto& path : {(tmp_ / "gone").string(), std::string("/usr/bin/env"),
                             std::string("/usr/bin/sh"), std::string("/bin/sh")})
        EXPECT_EQ(std::count(asked.begin(), asked.end(), path), 0) << path;
}

TEST_F(Persistence, ReadsAutostartEntriesAndServiceUnitsLikeLaunchItems) {
    const auto autostart = home_ / ".config/autostart";
    const auto units = home_ / ".config/systemd/user";
    const auto updater = program(tmp_ / "updater");
    const auto daemon = program(tmp_ / "daemon");
    checker_.set(daemon, SignatureStatus::invalid);
    test::writeFile(autostart / "updater.desktop",
                    "[Desktop Entry]\nType=Application\nName=System Updater\nExec=\"" + updater +
                        "\" --quiet\n");
    test::writeFile(autostart / "editor.desktop", "[Desktop Entry]\nName=Editor\nExec=env FOO=1 editor\n");
    test::writeFile(units / "sync.service", "[Service]\nType=simple\nExecStart=-" + daemon + " --serve\n");
    test::writeFile(units / "plain.service", "[Service]\nExecStart=/usr/bin/env true\n");
    // systemd masks a unit by linking it to /dev/null. It has no content, hence no program and no
    // finding.
    fs::create_symlink("/dev/null", units / "masked.service");

    // With / as the root the list names the machine's real folders, so it is just compared. The
    // inspection below gets the two temporary folders, which keeps installed items out of the
    // result.
    const auto folders = PersistenceInspector::launchDirectories(home_, "/");
    EXPECT_EQ(folders, (std::vector<fs::path>{
                           home_ / "Library/LaunchAgents", "/Library/LaunchAgents", "/Library/LaunchDaemons",
                           home_ / ".config/autostart", "/etc/xdg/autostart", home_ / ".config/systemd/user",
                           home_ / ".local/share/systemd/user", "/etc/systemd/user", "/etc/systemd/system"}));
    const auto findings = run({autostart, units});
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings.at("updater.desktop").detail,
              "Persistence item “System Updater”: runs from an unusual location.");
    EXPECT_EQ(findings.at("sync.service").detail,
              "Persistence item “sync.service”: runs from an unusual location, target signature is invalid.");
    EXPECT_EQ(findings.at("sync.service").score, 75);
}

// Names that exist twice reveal the search order: usr/local/sbin beats usr/local/bin,
// usr/local/bin beats bin, usr/sbin beats sbin and usr/bin beats bin.
TEST(PersistenceInspectorPrograms, LooksUpBareNamesOnTheStandardSearchPath) {
    test::TempDir root;
    test::writeFile(root / "usr/sbin/daemon", "");
    test::writeFile(root / "sbin/daemon", "");
    test::writeFile(root / "bin/tool", "");
    test::writeFile(root / "usr/local/bin/tool", "");
    test::writeFile(root / "usr/local/sbin/localdaemon", "");
    test::writeFile(root / "usr/local/bin/localdaemon", "");
    test::writeFile(root / "usr/bin/both", "");
    test::writeFile(root / "bin/both", "");
    // Results are paths as the system would name them, without the temporary root. A name found
    // nowhere becomes /usr/bin/absent, so there is still a path to report on. Names with a slash
    // are not searched: relative ones are taken from / and normalised, and /opt/x comes back
    // unchanged though no such file exists.
    const std::pair<const char*, const char*> cases[] = {
        {"daemon", "/usr/sbin/daemon"},
        {"tool", "/usr/local/bin/tool"},
        {"localdaemon", "/usr/local/sbin/localdaemon"},
        {"both", "/usr/bin/both"},
        {"absent", "/usr/bin/absent"},
        {"/opt/x", "/opt/x"},
        {"rel/x", "/rel/x"},
        {"./x", "/x"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(PersistenceInspector::resolveProgram(name, root.path()), path) << name;
}

TEST(LaunchItem, ExpandsSystemdSpecifiersForTheUnitsScope) {
    const auto user = LaunchItem::UnitScope::user("/home/ada/", "ada", 1000);
    const auto system = LaunchItem::UnitScope::system();
    struct Case {
        const char* text;
        bool forUser;
        const char* expanded;
    };
    const Case cases[] = {
        {"%h/.local/bin/sync", true, "/home/ada/.local/bin/sync"},
        {"%h/bin/x", false, "/root/bin/x"},
        {"/srv/%u/%U", true, "/srv/ada/1000"},
        {"%t/a %S/b %E/c %C/d %L/e", true,
         "/run/user/1000/a /home/ada/.local/state/b /home/ada/.config/c /home/ada/.cache/d "
         "/home/ada/.local/state/log/e"},
        {"%t/a %S/b %E/c %C/d %L/e", false, "/run/a /var/lib/b /etc/c /var/cache/d /var/log/e"},
        {"100%% %n %N %p %i %T %V", false, "100% sync@eth0.service sync@eth0 sync eth0 /tmp /var/tmp"},
        {"%q stays, so does a last %", false, "%q stays, so does a last %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchItem::expandSpecifiers(c.text, c.forUser ? user : system, "sync@eth0.service"),
                  c.expanded)
            << c.text;
    // Expansion cannot grow a line without bound.
    const std::string many(LaunchItem::maxCommandBytes / 2, 'h');
    // Each %h stands for a slash plus half of maxCommandBytes, so two already pass that limit. The
    // result must then be no value rather than a cut-off string.
    std::string specifiers;
    for (std::size_t i = 0; i < 4096; ++i)
        specifiers += "%h";
    EXPECT_FALSE(
        LaunchItem::expandSpecifiers(specifiers, LaunchItem::UnitScope::user("/" + many, "a", 1), "u"));
    // Expansion covers Environment as well as ExecStart, and the quotes around the first
    // assignment must not end up in its name or value.
    const auto item = LaunchItem::fromServiceUnit(
        "[Service]\nEnvironment=\"LD_PRELOAD=%h/x.so\" A=1\nExecStart=%h/.local/bin/sync --dir=%t\n",
        "sync.service", user);
    ASSERT_TRUE(item);
    EXPECT_EQ(LaunchItem::executablePath(*item), "/home/ada/.local/bin/sync");
    EXPECT_EQ(*item->find("EnvironmentVariables")->find("LD_PRELOAD")->string(), "/home/ada/x.so");
}

// Unlike executablePath, judgedProgram looks through a shell's -c string, because the shell itself
// says nothing about what it starts. If the string names no program, the result is empty rather
// than the shell.
TEST(LaunchItem, JudgesAShellWrapperByTheProgramItsCommandRuns) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> program;
    };
    // Options may be bundled, as in -lc, or precede -c. Within the string a leading FOO=1, exec or
    // opening parenthesis is skipped and quotes are honoured. Shells nest: zsh -c leads to sh -c
    // and that to /tmp/inner. python3 also takes -c but is not a shell, so it is judged itself.
    const Case cases[] = {
        {{"/bin/sh", "-c", "/tmp/x --flag"}, "/tmp/x"},
        {{"bash", "-lc", "exec /tmp/y"}, "/tmp/y"},
        {{"/usr/bin/dash", "-e", "-c", "FOO=1 '/tmp/quoted name' arg; other"}, "/tmp/quoted name"},
        {{"zsh", "-c", "sh -c \"/tmp/inner\""}, "/tmp/inner"},
        {{"sh", "-c", "cd /tmp && ./x"}, std::nullopt}, // a builtin runs no program of its own
        {{"sh", "/tmp/script.sh"}, "sh"},               // a script, not a command string
        {{"sh", "-c"}, "sh"},
        {{"/usr/bin/python3", "-c", "/tmp/x"}, "/usr/bin/python3"},
        {{"sh", "-c", "(/tmp/sub)"}, "/tmp/sub"},
        {{"sh", "-c", "'/tmp/unclosed"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Value::Array arguments;
        for (const auto& word : c.words)
            arguments.push_back(text(word));
        EXPECT_EQ(LaunchItem::judgedProgram(Value{Value::Dictionary{{"ProgramArguments", list(arguments)}}}),
                  c.program)
            << c.words.back();
    }
}

// A system table has a user column before the command. In the line with four stars, root therefore
// counts as the fifth time field and the path as the user, which leaves no command, so the line is
// dropped.
TEST(LaunchItem, ReadsCrontabLines) {
    const std::string table = "# m h dom mon dow user command\n"
                              "SHELL=/bin/sh\n"
                              "PATH = /usr/bin:/bin\n"
                              "17 * * * * root cd / && run-parts --report /etc/cron.hourly\n"
                              "@reboot root /tmp/boot --now\n"
                              "*/5 * * * * nobody /tmp/job 50\\%% done%input%more\n"
                              "* * * * root /too/few/fields\n"
                              "\n"
                              "   @daily   root\t/tmp/daily\r\n";
    const auto system = LaunchItem::cronEntries(table, true);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (const auto& e : system)
        got.emplace_back(e.line, e.command);
    EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::string>>{
                       {4, "cd / && run-parts --report /etc/cron.hourly"},
                       {5, "/tmp/boot --now"},
                       {6, "/tmp/job 50%"},
                       {9, "/tmp/daily"}}));
    // In a user's own crontab the sixth field is the command already.
    const auto user = LaunchItem::cronEntries("0 1 * * * /tmp/mine arg\n@hourly /tmp/hourly\n", false);
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].command, "/tmp/mine arg");
    EXPECT_EQ(user[1].command, "/tmp/hourly");
    EXPECT_EQ(LaunchItem::cronEntries(table, true, 2).size(), 2u);
}

// A whole system root for the persistence inspector: its folders, crontabs and programs.
class PersistenceOnARoot : public ::testing::Test {
protected:
    // Keys a finding by the text before the first colon of its detail, which holds the label, so
    // labels must be distinct.
    std::map<std::string, std::string> details(PersistenceInspector& inspector) {
        std::map<std::string, std::string> byLabel;
        for (const auto& finding : inspector.inspect())
            byLabel.emplace(finding.detail->substr(0, finding.detail->find(':')), *finding.detail);
        return byLabel;
    }
    test::TempDir root_;
    // Initialised from root_, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path home_ = root_ / "home/ada";
    test::FakeCodeSignChecker checker_{SignatureStatus::valid};
};

// Folders are read below the temporary root, while a program is judged by the path the system
// would use. That is why /tmp/evil counts as unusual wherever the root itself lies.
TEST_F(PersistenceOnARoot, ReadsUserUnitFoldersCronTablesAndToolsOnTheSearchPath) {
    test::writeFile(root_ / "usr/local/bin/localtool", "");
    test::writeFile(home_ / ".local/bin/sync", "");
    test::writeFile(root_ / "tmp/evil", "");
    const auto units = home_ / ".config/systemd/user";
    test::writeFile(units / "local.service", "[Service]\nExecStart=localtool --serve\n");
    test::writeFile(units / "home.service", "[Service]\nExecStart=%h/.local/bin/sync\n");
    test::writeFile(units / "wrapped.service", "[Service]\nExecStart=/bin/sh -c 'exec /tmp/evil'\n");
    test::writeFile(home_ / ".local/share/systemd/user/shared.service", "[Service]\nExecStart=/tmp/evil\n");
    test::writeFile(root_ / "etc/systemd/user/everyone.service", "[Service]\nExecStart=/tmp/evil\n");
    test::writeFile(root_ / "etc/crontab", "SHELL=/bin/sh\n17 * * * * root cd / && run-parts x\n"
                                           "@reboot root /tmp/evil\n");
    test::writeFile(root_ / "etc/cron.d/job", "* * * * * root sh -c \"/tmp/evil\"\n");
    // This line would be reported if it were read, so the file's name is what keeps it out.
    test::writeFile(root_ / "etc/cron.d/ignored.dpkg-old", "* * * * * root /tmp/evil\n");
    // A user's own table has no user column; the file name supplies the owner shown in the label.
    test::writeFile(root_ / "var/spool/cron/crontabs/ada", "0 1 * * * /tmp/evil\n30 2 * * * missing-tool\n");

    // The home folder as the system names it, below the root.
    PersistenceInspector inspector(PersistenceInspector::launchDirectories(home_, root_.path()), checker_,
                                   "/home/ada", root_.path(), PersistenceInspector::cronSources(root_.path()),
                                   UnitUser{"ada", 1000});
    const auto found = details(inspector);
    const std::string unusual = "runs from an unusual location.";
    // Nothing is expected for localtool and the home program, which exist in ordinary places, for
    // the cd line or for the ignored table. Because the whole map is compared, a finding for one
    // of them fails the test.
    const std::map<std::string, std::string> expected = {
        {"Persistence item “wrapped.service”", "Persistence item “wrapped.service”: " + unusual},
        {"Persistence item “shared.service”", "Persistence item “shared.service”: " + unusual},
        {"Persistence item “everyone.service”", "Persistence item “everyone.service”: " + unusual},
        {"Persistence item “crontab, line 3”", "Persistence item “crontab, line 3”: " + unusual},
        {"Persistence item “job, line 1”", "Persistence item “job, line 1”: " + unusual},
        {"Persistence item “crontab of ada, line 1”",
         "Persistence item “crontab of ada, line 1”: " + unusual},
        {"Persistence item “crontab of ada, line 2”",
         "Persistence item “crontab of ada, line 2”: target executable is missing (missing-tool)."},
    };
    EXPECT_EQ(found, expected);
}

} // namespace
} // namespace avcore
