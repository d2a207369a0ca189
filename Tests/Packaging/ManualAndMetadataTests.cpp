// What a distribution ships beside the programs, read from the installed tree: the AppStream metadata
// (valid, tied to the desktop entry, the project's version and the pictures the program draws) and the
// manual pages (rendered without a warning, found by man from the prefix the programs are in).
#include "ProgramRun.hpp"
#include "Support/TempDir.hpp"

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>

namespace castovane::packaging {
namespace {

namespace fs = std::filesystem;

const fs::path tree = CASTOVANE_INSTALL_TREE;
const fs::path prefix = CASTOVANE_INSTALL_PREFIX;

fs::path installed(const fs::path& relative) {
    return tree / prefix.relative_path() / relative;
}

// Runs a tool of the system with a generous time-out.
std::optional<avcore::Shell::Result> runTool(const fs::path& tool, const std::vector<std::string>& args) {
    avcore::SystemCommandRunner runner;
    avcore::CommandOptions options;
    options.timeout = 120;
    return runner.run(tool.string(), args, options);
}

const fs::path appstreamcli = "/usr/bin/appstreamcli";
const fs::path man = "/usr/bin/man";

const fs::path metainfoFile = "share/metainfo/com.castovane.app.metainfo.xml";

// The parts of the metadata that tie it to the rest of the install.
struct Metainfo {
    std::string id;
    std::vector<std::string> launchables;
    std::vector<std::string> releases; // in document order, the newest first
    std::vector<std::string> screenshotUrls;
};

Metainfo readMetainfo(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    Metainfo info;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const QString name = xml.name().toString();
        if (name == "id") info.id = xml.readElementText().toStdString();
        if (name == "launchable") info.launchables.push_back(xml.readElementText().toStdString());
        if (name == "release")
            info.releases.push_back(xml.attributes().value("version").toString().toStdString());
        if (name == "image") info.screenshotUrls.push_back(xml.readElementText().trimmed().toStdString());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return info;
}

TEST(Metainfo, IsValidForSoftwareCentres) {
    const fs::path path = installed(metainfoFile);
    ASSERT_TRUE(fs::is_regular_file(path));
    if (!fs::exists(appstreamcli)) GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
    const auto result = runTool(appstreamcli, {"validate", "--no-net", "--pedantic", path.string()});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->standardOutput << result->standardError;
}

TEST(Metainfo, NamesTheInstalledDesktopEntryTheProjectVersionAndTheRenderedScreens) {
    const Metainfo info = readMetainfo(installed(metainfoFile));
    EXPECT_EQ(info.id, "com.castovane.app");
    ASSERT_EQ(info.launchables.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(installed("share/applications") / info.launchables.front()))
        << info.launchables.front();
    ASSERT_FALSE(info.releases.empty());
    EXPECT_EQ(info.releases.front(), CASTOVANE_VERSION) << "the newest release is not the project's version";

    // Each picture is one the program draws, so a release can publish what --render-screens wrote.
    const auto drawn = expectedPictureNames();
    ASSERT_FALSE(info.screenshotUrls.empty());
    for (const auto& url : info.screenshotUrls) {
        EXPECT_TRUE(url.starts_with("https://")) << url;
        const std::string name = url.substr(url.rfind('/') + 1);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), name), drawn.end())
            << url << " is not a drawn screen";
    }
}

struct ManualPage {
    const char* file;    // below share/man
    const char* program; // the name man looks it up by
};
const ManualPage manualPages[] = {
    {"man1/glimmerhold.1", "glimmerhold"},
    {"man8/brindlemark.8", "brindlemark"},
    {"man8/castovane-admin.8", "castovane-admin"},
};

TEST(ManualPages, RenderWithoutWarningsAndDescribeOptionsFilesAndExitStatus) {
    for (const auto& page : manualPages) {
        SCOPED_TRACE(page.file);
        const fs::path path = installed(fs::path("share/man") / page.file);
        ASSERT_TRUE(fs::is_regular_file(path));
        if (!fs::exists(man)) GTEST_SKIP() << "man is not installed (Debian package man-db)";
        const auto result = runTool(man, {"--warnings", "-l", path.string()});
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok()) << result->standardError;
        EXPECT_EQ(result->standardError, "");
        const std::string& text = result->standardOutput;
        for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES"})
            EXPECT_NE(text.find("\n" + section + "\n"), std::string::npos) << section;
        EXPECT_NE(text.find(std::string(page.program) + " - "), std::string::npos);
        EXPECT_NE(text.find("Castovane " CASTOVANE_VERSION), std::string::npos);
    }
}

// man finds the pages of programs installed under any prefix once the prefix's bin folder is on PATH (the
// helper and the daemon, in libexec, have their pages beside the application's).
TEST(ManualPages, AreFoundByManFromTheProgramsFolderOnThePath) {
    const fs::path bin = installed("bin");
    for (const auto& page : manualPages) {
        SCOPED_TRACE(page.file);
        if (!fs::exists(man)) GTEST_SKIP() << "man is not installed (Debian package man-db)";
        const auto result =
            runTool("/usr/bin/env", {"-u", "MANPATH", "PATH=" + bin.string() + ":/usr/bin:/bin", man.string(),
                                     "-w", page.program});
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok()) << result->standardError;
        EXPECT_EQ(fs::path(avcore::Shell::splitLines(result->standardOutput).at(0)),
                  installed(fs::path("share/man") / page.file));
    }
}

} // namespace
} // namespace castovane::packaging
