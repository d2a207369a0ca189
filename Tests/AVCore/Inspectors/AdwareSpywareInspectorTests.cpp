/*
 * Checks three sources of spyware and adware findings: a database of privacy grants, the output of
 * the profiles tool, and Chrome's preferences. Each test builds its input in a temporary home
 * folder or scripts it as tool output, runs one check or the whole inspector, and compares the
 * findings. Missing, damaged or oversized input has to end in no findings rather than an error.
 */
#include "AVCore/Inspectors/AdwareSpywareInspector.hpp"

#include "AVCore/Platform/Sqlite.hpp"

#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

// One row of the access table. An empty service or client is stored as SQL NULL. The default
// authValue of 2 is what the reported grants carry; the row with 0 is not reported.
struct Row {
    std::optional<std::string> service;
    std::optional<std::string> client;
    int authValue = 2;
};

void writePrivacyDatabase(const fs::path& path, const std::vector<Row>& rows) {
    // SQLite creates a missing database file but not its folder, so the parent has to exist before
    // the open.
    fs::create_directories(path.parent_path());
    auto db = platform::SqliteDatabase::open(path);
    db.exec("CREATE TABLE access(service TEXT, client TEXT, auth_value INTEGER)");
    // One transaction covers all rows; otherwise each insert would commit on its own, which is
    // slow for the 1500 rows of the cap test.
    platform::SqliteTransaction transaction(db);
    auto insert = db.prepare("INSERT INTO access VALUES(?, ?, ?)");
    for (const auto& row : rows) {
        if (row.service)
            insert.bind(1, *row.service);
        else
            insert.bindNull(1);
        if (row.client)
            insert.bind(2, *row.client);
        else
            insert.bindNull(2);
        insert.bind(3, row.authValue);
        insert.run();
        // SQLite refuses new bindings on a statement that was stepped and not reset, so this has
        // to come before the next row.
        insert.reset();
    }
    insert.finalize();
    transaction.commit();
}

// Eight rows go in and three come out, in row order. Dropped are the com.apple client, the camera
// grant, the row with authValue 0 and the two rows with a NULL. The runner has no answers and the
// home holds no Chrome preferences, so the other two checks add nothing to the count.
TEST(AdwareSpywareInspector, ReportsNonSystemClientsHoldingWatchedPrivacyGrants) {
    test::TempDir home;
    test::ScriptedCommandRunner runner;
    AdwareSpywareInspector inspector(home.path().string(), runner);
    writePrivacyDatabase(inspector.privacyDatabasePath(),
                         {
                             {"kTCCServiceScreenCapture", "com.apple.screencaptureui"},
                             {"kTCCServiceScreenCapture", "org.example.recorder"},
                             {"kTCCServiceCamera", "org.example.recorder"},
                             {"kTCCServiceListenEvent", "/tmp/keylogger"},
                             {"kTCCServiceAccessibility", "org.example.denied", 0},
                             {std::nullopt, "org.example.null"},
                             {"kTCCServicePostEvent", std::nullopt},
                             {"kTCCServicePostEvent", "org.example.recorder"},
                         });
    const auto findings = inspector.inspect();
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[0].path, "org.example.recorder");
    EXPECT_EQ(findings[0].signals, std::vector<std::string>{"'org.example.recorder' can record your screen"});
    EXPECT_EQ(findings[0].severity, Severity::medium);
    EXPECT_EQ(findings[0].score, 45);
    EXPECT_EQ(findings[0].threatClass, ThreatClass::spyware);
    EXPECT_EQ(findings[0].threatName, "Heuristic.PrivacyAccessAbuse");
    EXPECT_EQ(findings[0].detail, "App holds sensitive privacy access");
    EXPECT_EQ(findings[1].signals,
              std::vector<std::string>{"'/tmp/keylogger' can monitor keystrokes (Input Monitoring)"});
    EXPECT_EQ(findings[2].signals,
              std::vector<std::string>{"'org.example.recorder' can synthesize input events"});
}

// Each of the 1500 rows would qualify by itself, but the result stops at 1000. The unreadable
// files that follow must give an empty list without an exception reaching the caller.
TEST(AdwareSpywareInspector, APlantedOrDamagedPrivacyDatabaseGivesBoundedOrNoFindings) {
    test::TempDir home;
    const auto big = home / "big.db";
    std::vector<Row> rows(1500, Row{"kTCCServiceAccessibility", "org.example.x"});
    writePrivacyDatabase(big, rows);
    EXPECT_EQ(AdwareSpywareInspector::privacyFindings(big).size(), 1000u);

    EXPECT_TRUE(AdwareSpywareInspector::privacyFindings(home / "missing.db").empty());
    test::writeFile(home / "garbage.db", std::string(4096, 'x'));
    EXPECT_TRUE(AdwareSpywareInspector::privacyFindings(home / "garbage.db").empty());
    // Unlike the garbage file, this one begins with a real SQLite header; what is missing is the
    // content behind it.
    auto header = test::readFile(big);
    header.resize(1024);
    test::writeFile(home / "truncated.db", header);
    EXPECT_TRUE(AdwareSpywareInspector::privacyFindings(home / "truncated.db").empty());
    writePrivacyDatabase(home / "other.db", {});
    {
        // The table keeps its name but loses the columns to be read, so the file opens and the
        // query cannot work. The block closes this connection before the inspector opens the file.
        auto db = platform::SqliteDatabase::open(home / "other.db");
        db.exec("DROP TABLE access; CREATE TABLE access(x)");
    }
    EXPECT_TRUE(AdwareSpywareInspector::privacyFindings(home / "other.db").empty());
    // A FIFO in the database's place must not block the open.
    ASSERT_EQ(::mkfifo((home / "fifo.db").c_str(), 0600), 0);
    EXPECT_TRUE(AdwareSpywareInspector::privacyFindings(home / "fifo.db").empty());
}

// The number in the signal follows the profileIdentifier entries: two in the fourth case, where
// the line "other" adds none. That word is matched with its exact case, while the message that no
// profiles are installed is accepted in any case.
TEST(AdwareSpywareInspector, CountsConfigurationProfiles) {
    struct Case {
        const char* name;
        std::optional<std::string> output;
        std::optional<std::string> signal;
    };
    const Case cases[] = {
        {"tool absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"none, any case", "There are NO Configuration Profiles installed\n", std::nullopt},
        {"two",
         "_computerlevel[1] attribute: profileIdentifier: com.example.proxy\n\n"
         "_computerlevel[2] attribute: profileIdentifier: com.example.search\nother\n",
         "2 configuration profile(s) installed (can enforce browser/proxy settings)"},
        {"identifier case differs", "attribute: profileidentifier: x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        test::ScriptedCommandRunner runner;
        // Leaving the runner without an answer stands for a tool that is absent, which is a
        // different case from a tool that prints nothing.
        if (c.output) runner.answer("/usr/bin/profiles", 0, *c.output);
        const auto findings = AdwareSpywareInspector(home.path().string(), runner).configProfileFindings();
        ASSERT_EQ(findings.size(), c.signal ? 1u : 0u) << c.name;
        if (!c.signal) continue;
        EXPECT_EQ(findings[0].signals, std::vector<std::string>{*c.signal});
        EXPECT_EQ(findings[0].severity, Severity::low);
        EXPECT_EQ(findings[0].path, "/");
        EXPECT_EQ(findings[0].threatClass, ThreatClass::adware);
    }
}

TEST(AdwareSpywareInspector, FlagsASearchEngineThatIsNoKnownProvider) {
    // Pastes the URL into the JSON unescaped, so a case must not use quotes or backslashes in it.
    const auto preferences = [](const std::string& url) {
        return R"({"profile":{"name":"Person 1"},"default_search_provider_data":{"template_url_data":{"keyword":"x","url":")" +
               url + R"("}}})";
    };
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool reported;
    };
    // Each unusable shape, from a missing file to a number in place of the URL, gives no finding.
    // The last case nests 100000 arrays, which could overflow the stack of a recursive parser that
    // has no depth limit.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"google", preferences("https://www.google.com/search?q={searchTerms}"), false},
        {"regional domain", preferences("https://www.google.de/search?q={searchTerms}"), true},
        {"provider only in the query", preferences("https://search.example/?r=bing.com&q={searchTerms}"),
         false},
        {"hijacked", preferences("https://search.example/?q={searchTerms}"), true},
        {"no search key", R"({"profile":{}})", false},
        {"url not a string", R"({"default_search_provider_data":{"template_url_data":{"url":5}}})", false},
        {"not an object", "[1,2]", false},
        {"malformed", "{\"default_search_provider_data\":", false},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'), false},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        test::ScriptedCommandRunner runner;
        AdwareSpywareInspector inspector(home.path().string(), runner);
        if (c.content) test::writeFile(inspector.chromePreferencesPath(), *c.content);
        const auto findings = inspector.browserHijackFindings();
        ASSERT_EQ(findings.size(), c.reported ? 1u : 0u) << c.name;
        if (!c.reported) continue;
        EXPECT_EQ(findings[0].path, inspector.chromePreferencesPath().string());
        // A score of 35 lies in the band from 25 to 39 that ThreatScorer rates as low.
        EXPECT_EQ(findings[0].score, 35);
        EXPECT_EQ(findings[0].severity, Severity::low);
        EXPECT_EQ(findings[0].threatName, "Heuristic.BrowserSearchHijack");
    }
    EXPECT_EQ(AdwareSpywareInspector::searchURL(preferences("https://a.example/")), "https://a.example/");
}

// The search URL comes first and the JSON is complete, so reading this file would give a finding;
// the empty result shows that its size stopped it. The padding alone is 17 * 1048576 = 17825792
// bytes.
TEST(AdwareSpywareInspector, PreferencesPastTheSizeCapAreNotRead) {
    test::TempDir home;
    test::ScriptedCommandRunner runner;
    AdwareSpywareInspector inspector(home.path().string(), runner);
    std::string content =
        R"({"default_search_provider_data":{"template_url_data":{"url":"https://evil.example/"}},"pad":")";
    content += std::string(17u << 20, 'x');
    content += "\"}";
    test::writeFile(inspector.chromePreferencesPath(), content);
    EXPECT_TRUE(inspector.browserHijackFindings().empty());
}

} // namespace
} // namespace avcore
