// The installed tree (made by the packaging_install test into a DESTDIR, prefix /opt/castovane): every file
// in its place, the polkit action outside the prefix where polkit reads it, a valid desktop entry, the
// icon, and the installed program finding its data beside it.
#include "ProgramRun.hpp"
#include "Support/TempDir.hpp"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>

namespace castovane::packaging {
namespace {

namespace fs = std::filesystem;

// The tree is the staging root and the prefix is the absolute path the files will have once
// installed. The policy path has no leading slash, so it can be joined to the tree and also
// compared with paths taken relative to it.
const fs::path tree = CASTOVANE_INSTALL_TREE;
const fs::path prefix = CASTOVANE_INSTALL_PREFIX;
const fs::path policyFile = "usr/share/polkit-1/actions/com.castovane.app.policy";

// Maps a path below the prefix to its place in the staging tree. With the prefix /opt/castovane,
// "bin/glimmerhold" becomes tree/opt/castovane/bin/glimmerhold. relative_path() drops the prefix's
// leading slash; joining an absolute path would discard the tree and look at the real system
// instead.
fs::path installed(const fs::path& relative) {
    return tree / prefix.relative_path() / relative;
}

// Formats the mode as four octal digits, such as "0755". The mask keeps the set-user-ID,
// set-group-ID and sticky bits too, so a set-user-ID program would read "4755" and not match
// "0755". A missing file does not throw here; it gives a text equal to none of the expected modes.
std::string permissions(const fs::path& path) {
    const auto mode = static_cast<unsigned>(fs::status(path).permissions()) & 07777;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

TEST(Install, PutsEveryFileInItsPlaceUnderThePrefixAndOnlyThePolicyOutsideIt) {
    struct Expected {
        const char* path;
        const char* mode; // checked when given
    };
    const Expected files[] = {
        {"bin/glimmerhold", "0755"},
        {"libexec/castovane/castovane-admin", "0755"},
        {"libexec/castovane/brindlemark", nullptr},
        {"share/castovane/Definitions/daily.cvd", nullptr},
        {"share/castovane/sounds/Pop.wav", nullptr},
        {"share/castovane/sounds/Glass.wav", nullptr},
        {"share/castovane/sounds/Sosumi.wav", nullptr},
        {"share/castovane/sounds/Submarine.wav", nullptr},
        {"share/castovane/sounds/Basso.wav", nullptr},
        {"share/castovane/sounds/Tink.wav", nullptr},
        {"share/castovane/help/index.html", nullptr},
        {"share/castovane/icons/com.castovane.app.svg", nullptr},
        {"share/castovane/icons/com.castovane.app.png", nullptr},
        {"share/applications/com.castovane.app.desktop", "0644"},
        {"share/icons/hicolor/scalable/apps/com.castovane.app.svg", "0644"},
        {"share/icons/hicolor/256x256/apps/com.castovane.app.png", "0644"},
        {"lib/systemd/system/com.castovane.app.esext.service", nullptr},
        {"share/metainfo/com.castovane.app.metainfo.xml", "0644"},
        {"share/man/man1/glimmerhold.1", "0644"},
        {"share/man/man8/brindlemark.8", "0644"},
        {"share/man/man8/castovane-admin.8", "0644"},
    };
    // The checks in this loop are EXPECTs, so one run reports every missing file or wrong mode,
    // not just the first.
    for (const auto& file : files) {
        const fs::path path = installed(file.path);
        EXPECT_TRUE(fs::is_regular_file(path)) << file.path;
        if (file.mode) {
            // The left side is a std::string, so this compares the characters and not two
            // pointers.
            EXPECT_EQ(permissions(path), file.mode) << file.path;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(tree / policyFile));
    EXPECT_EQ(permissions(tree / policyFile), "0644");

    // The table above proves that the expected files are there; this walk looks the other way, for
    // files that landed elsewhere. It compares first components: opt/castovane/bin/glimmerhold and
    // the prefix both begin with "opt".
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        // Folders are passed over because the policy's own parents, from usr down, lie outside the
        // prefix.
        if (entry.is_directory()) continue;
        const fs::path relative = entry.path().lexically_relative(tree);
        if (relative == policyFile) continue;
        EXPECT_EQ(*relative.begin(), *prefix.relative_path().begin()) << relative << " is outside the prefix";
    }
}

// The one action's defaults and annotations, read from the installed policy.
struct PolicyAction {
    std::string id;
    // Element name to text, for example "allow_active" to "auth_admin".
    std::map<std::string, std::string> defaults;
    // The annotation's key attribute to its text.
    std::map<std::string, std::string> annotations;
};

// Reads the policy in one forward pass: each action element opens a new entry, and the defaults
// and annotations after it go to the latest entry. Failures are EXPECTs because an ASSERT cannot
// be used in a function that returns a value. The caller must therefore check the number of
// actions before using one.
std::vector<PolicyAction> readPolicy(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    std::vector<PolicyAction> actions;
    bool inDefaults = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            if (name == "action") {
                actions.push_back({xml.attributes().value("id").toString().toStdString(), {}, {}});
            } else if (name == "defaults") {
                // Tested before the inDefaults branch, so the defaults element itself is not
                // stored as an entry.
                inDefaults = true;
            } else if (inDefaults && !actions.empty()) {
                // readElementText() also consumes the child's end tag, so the flag stays set for
                // the next sibling until the end of defaults is reached.
                actions.back().defaults[name.toStdString()] = xml.readElementText().toStdString();
            } else if (name == "annotate" && !actions.empty()) {
                // The key has to be taken first, since reading the text moves the reader on from
                // this start tag.
                const std::string key = xml.attributes().value("key").toString().toStdString();
                actions.back().annotations[key] = xml.readElementText().toStdString();
            }
        } else if (xml.isEndElement() && xml.name().toString() == "defaults") {
            inDefaults = false;
        }
    }
    // Malformed XML also ends the loop, so this tells a broken file from one read to its end.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return actions;
}

TEST(Install, PolicyLetsOnlyAnAdministratorAtTheMachineRunTheInstalledHelper) {
    const auto actions = readPolicy(tree / policyFile);
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(actions.size(), 1u);
    const auto& action = actions.front();
    EXPECT_EQ(action.id, "com.castovane.app.admin");
    // The maps are compared whole, so an additional default fails the test just as a missing or
    // changed one does.
    const std::map<std::string, std::string> defaults = {
        {"allow_any", "no"}, {"allow_inactive", "no"}, {"allow_active", "auth_admin"}};
    EXPECT_EQ(action.defaults, defaults);
    // The path as it is once installed (the prefix, never the DESTDIR).
    EXPECT_EQ(action.annotations.at("org.freedesktop.policykit.exec.path"),
              (prefix / "libexec/castovane/castovane-admin").string());
}

TEST(Install, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    const fs::path desktopFile = installed("share/applications/com.castovane.app.desktop");
    // Each text searched for ends in a newline, so a longer value, such as an Exec line with
    // arguments, does not match.
    const std::string text = avcore::testing::readFile(desktopFile);
    for (const char* line : {"Name=Castovane\n", "Exec=glimmerhold\n", "Icon=com.castovane.app\n",
                             "Categories=System;Security;\n", "Type=Application\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    const fs::path validator = "/usr/bin/desktop-file-validate";
    // The text checks above have already run, so a machine without the validator still gets those.
    if (!fs::exists(validator))
        GTEST_SKIP()
            << "desktop-file-validate is not installed (Debian package desktop-file-utils); the desktop "
               "entry was not validated";
    avcore::SystemCommandRunner runner;
    avcore::CommandOptions options;
    options.timeout = 60;
    const auto result = runner.run(validator.string(), {desktopFile.string()}, options);
    // Stops here when the run gave no result, since the lines below dereference it.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok()) << result->standardOutput << result->standardError;
    // Warnings and hints count too: a clean entry prints nothing.
    EXPECT_EQ(result->standardOutput + result->standardError, "");
}

TEST(Install, IconIsTheShieldInTheSafeGradientAt256Pixels) {
    const QImage icon(
        QString::fromStdString(installed("share/icons/hicolor/256x256/apps/com.castovane.app.png").string()));
    // The pixel checks below need a loaded image, so a missing or unreadable file ends the test
    // here.
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(256, 256));
    // Clear around the shield, opaque green inside it, lighter at the top than at the tip.
    EXPECT_EQ(qAlpha(icon.pixel(2, 2)), 0);
    // Mirrors the point before it: 253 is 2 pixels in from the last column, 255.
    EXPECT_EQ(qAlpha(icon.pixel(253, 2)), 0);
    const QColor middle = icon.pixelColor(128, 128);
    EXPECT_EQ(middle.alpha(), 255);
    // Margins rather than exact colours: with red at 40, green must be at least 101.
    EXPECT_GT(middle.green(), middle.red() + 60);
    EXPECT_GT(middle.green(), middle.blue() + 40);
    // Both points are in the middle column, so only the height differs between them.
    EXPECT_GT(icon.pixelColor(128, 40).lightness(), icon.pixelColor(128, 220).lightness());

    const std::string svg =
        avcore::testing::readFile(installed("share/icons/hicolor/scalable/apps/com.castovane.app.svg"));
    // Counts start tags only, so an element with a separate end tag is counted once. One path is
    // the shield's outline and two stops are the ends of its gradient.
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    int paths = 0, stops = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name().toString() == "path") ++paths;
        if (xml.isStartElement() && xml.name().toString() == "stop") ++stops;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(paths, 1);
    EXPECT_EQ(stops, 2);
}

TEST(Install, InstalledProgramFindsItsDataBesideIt) {
    // A new, empty home holds no definitions from an earlier run, so the status expected below
    // cannot come from leftovers.
    avcore::testing::TempDir home;
    const auto folder = home / "screens";
    const auto run =
        runWithoutDisplay(installed("bin/glimmerhold"), {"--render-screens", folder.string()}, home.path());
    // "Protected • …": the definitions shipped in share/castovane were installed and loaded.
    expectRenderedScreens(run, folder, "Protected • ");
}

} // namespace
} // namespace castovane::packaging
