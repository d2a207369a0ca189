/*
 * Lays out browser profile folders in a temporary home and checks which extensions are listed from
 * them. The inspector first finds the extension roots of the installed browsers, then scans each
 * root, where every extension has a folder with version folders inside and a manifest in those.
 * The tests cover that path as a whole, then scan and manifestName directly, with odd, oversized
 * and numerous entries.
 */
#include "AVCore/Inspectors/BrowserExtensionInspector.hpp"

#include "AVCore/Util/Json.hpp"

#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

// Four of the planted entries count. A name that is no string falls back to the folder name, and
// an __MSG_ placeholder is shown as it stands. A manifest that is an array, a missing manifest, an
// empty folder, a plain file and a symbolic link are skipped.
TEST(BrowserExtensionInspector, ListsTheExtensionsOfEveryInstalledBrowser) {
    test::TempDir home;
    const auto chrome = home / ".config/google-chrome/Default/Extensions";
    const auto chromium = home / ".config/chromium/Default/Extensions";
    test::writeFile(chrome / "abcdefgh/1.2_0/manifest.json", R"({"name":"Ad Blocker","version":"1.2"})");
    test::writeFile(chrome / "nonamexx/3.0_0/manifest.json", R"({"name":{"message":"x"}})");
    test::writeFile(chrome / "localize/1_0/manifest.json", R"({"name":"__MSG_appName__"})");
    test::writeFile(chrome / "notjson1/1_0/manifest.json", "[1]");
    test::writeFile(chrome / "nomanife/1_0/other.json", "{}");
    fs::create_directories(chrome / "emptyext");
    test::writeFile(chrome / ".DS_Store", "x");
    fs::create_directory_symlink(chrome / "abcdefgh", chrome / "linkedxx");
    test::writeFile(chromium / "chromium/1_0/manifest.json", R"({"name":"Dark Reader"})");
    // This profile has no Extensions folder, so it must not appear among the roots.
    fs::create_directories(home / ".config/vivaldi/Default");

    EXPECT_EQ(BrowserExtensionInspector::chromiumExtensionRoots(home.path()),
              (std::vector<fs::path>{chrome, chromium}));

    BrowserExtensionInspector inspector(home.path().string());
    EXPECT_EQ(inspector.title(), "Browser extensions");
    const auto findings = inspector.inspect();
    // A set, because the order of entries within one folder is unspecified.
    std::set<std::string> details;
    for (const auto& f : findings) {
        details.insert(*f.detail);
        EXPECT_EQ(f.severity, Severity::info);
        EXPECT_EQ(f.score, 10);
        EXPECT_TRUE(f.signals.empty());
        EXPECT_EQ(f.threatName, "Info.BrowserExtension");
        EXPECT_EQ(f.threatClass, threatClassFromSignatureName("Info.BrowserExtension"));
        EXPECT_EQ(fs::path(f.path).parent_path().filename(), "Extensions");
    }
    EXPECT_EQ(details, (std::set<std::string>{
                           "Installed browser extension: Ad Blocker (abcdefgh).",
                           "Installed browser extension: nonamexx (nonamexx).",
                           "Installed browser extension: __MSG_appName__ (localize).",
                           "Installed browser extension: Dark Reader (chromium).",
                       }));
    // The set would hide a duplicate, such as the linked copy of abcdefgh, so the count is checked
    // as well. The last finding is known despite the unspecified order: roots are scanned in turn,
    // and chromium comes second with a single extension.
    ASSERT_EQ(findings.size(), 4u);
    EXPECT_EQ(findings.back().path, (chromium / "chromium").string());

    EXPECT_TRUE(BrowserExtensionInspector(home / "nobody").inspect().empty());
}

TEST(BrowserExtensionInspector, OnlyTheFirstListedVersionFolderCounts) {
    test::TempDir home;
    const auto root = home / "Extensions";
    test::writeFile(root / "ext/a/manifest.json", R"({"name":"A"})");
    test::writeFile(root / "ext/b/manifest.json", R"({"name":"B"})");
    // Asks the file system which version folder it lists first, since neither "a" nor "b" is
    // guaranteed to be.
    fs::directory_iterator first(root / "ext");
    const std::string expected = first->path().filename() == "a" ? "A" : "B";
    const auto findings = BrowserExtensionInspector::scan(root, 1000);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].detail, "Installed browser extension: " + expected + " (ext).");
}

// Covers limits on depth, count and file size. The flag notObject is set for text that cannot be
// used as a JSON object, including the 70 nested arrays that are too deep.
TEST(BrowserExtensionInspector, HostileManifestsAndPlantedFoldersStayBounded) {
    bool notObject = false;
    EXPECT_EQ(BrowserExtensionInspector::manifestName(std::string(100000, '{'), notObject), std::nullopt);
    EXPECT_TRUE(notObject);
    EXPECT_EQ(BrowserExtensionInspector::manifestName(
                  "{\"name\":\"x\",\"a\":" + std::string(70, '[') + std::string(70, ']') + "}", notObject),
              std::nullopt);
    EXPECT_TRUE(notObject);
    // Brackets inside a string, even after an escaped quote, must not count as nesting. The flag
    // is still true from the call before, so this also shows that a good manifest clears it.
    EXPECT_EQ(BrowserExtensionInspector::manifestName(R"({"name":"[[[[ {{ \" ]"})", notObject),
              "[[[[ {{ \" ]");
    EXPECT_FALSE(notObject);
    // Three nested arrays exceed a limit of 2, while two are just allowed.
    EXPECT_THROW(json::parse("[[[1]]]", 2), json::DecodeError);
    EXPECT_EQ(json::parse("[[1]]", 2), json::parse("[[1]]"));

    test::TempDir home;
    const auto root = home / "Extensions";
    for (int i = 0; i < 1050; ++i)
        test::writeFile(root / ("ext" + std::to_string(i)) / "1/manifest.json", R"({"name":"n"})");
    EXPECT_EQ(BrowserExtensionInspector::scan(root, 1000).size(), 1000u);

    // A manifest past the size cap, or a FIFO in its place, is not read.
    const auto other = home / "Other";
    test::writeFile(other / "big/1/manifest.json", "{\"name\":\"" + std::string(17u << 20, 'x') + "\"}");
    fs::create_directories(other / "fifo/1");
    ASSERT_EQ(::mkfifo((other / "fifo/1/manifest.json").c_str(), 0600), 0);
    EXPECT_TRUE(BrowserExtensionInspector::scan(other, 1000).empty());
}

} // namespace
} // namespace avcore
