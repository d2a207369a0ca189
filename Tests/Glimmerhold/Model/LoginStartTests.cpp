// The autostart entry follows the operating mode, in a configuration folder of the test's own.
#include "Glimmerhold/Model/LoginStart.hpp"

#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace glimmerhold {
namespace {

using avcore::OperatingMode;

TEST(LoginStart, AlwaysOnInstallsTheHiddenStartAndOnDemandRemovesIt) {
    avcore::test::TempDir config;
    const LoginStart start(config.path(), "com.castovane.app",
                           {"/opt/castovane/bin/glimmerhold", "--hidden"});
    const auto file = config.path() / "autostart" / "com.castovane.app.desktop";
    EXPECT_EQ(start.entryFile(), file);

    ASSERT_EQ(start.apply(OperatingMode::alwaysOn), 0); // the autostart folder is made
    EXPECT_EQ(avcore::test::readFile(file), "[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Castovane\n"
                                            "Comment=Protection in the background from login on\n"
                                            "Exec=/opt/castovane/bin/glimmerhold --hidden\n"
                                            "Icon=com.castovane.app\n"
                                            "Terminal=false\n"
                                            "NoDisplay=true\n"
                                            "X-GNOME-Autostart-enabled=true\n");
    // Applied again, the same entry is left as it is; one changed by hand is put right.
    const auto written = std::filesystem::last_write_time(file);
    ASSERT_EQ(start.apply(OperatingMode::alwaysOn), 0);
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
    avcore::test::writeFile(file, "[Desktop Entry]\nHidden=true\n");
    ASSERT_EQ(start.apply(OperatingMode::alwaysOn), 0);
    EXPECT_EQ(avcore::test::readFile(file), start.entry().toStdString());

    ASSERT_EQ(start.apply(OperatingMode::onDemand), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(start.apply(OperatingMode::onDemand), 0); // nothing there is fine
    // Only the entry goes, and nothing is left behind by the atomic writes.
    EXPECT_TRUE(std::filesystem::is_empty(config.path() / "autostart"));
}

TEST(LoginStart, ExecArgumentsAreQuotedAsDesktopEntriesRead) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/glimmerhold", "/usr/bin/glimmerhold"},
        {"--hidden", "--hidden"},
        {"/home/u/My Apps/glimmerhold", "\"/home/u/My Apps/glimmerhold\""},
        {"/opt/a\"b$c`d\\e", "\"/opt/a\\\"b\\$c\\`d\\\\e\""},
        {"/opt/100%/x", "/opt/100%%/x"},
        {"", "\"\""},
    };
    for (const auto& [argument, written] : cases)
        EXPECT_EQ(LoginStart::execArgument(argument), written) << argument.toStdString();

    // In the file, a backslash of the quoted argument is escaped once more (the format's own escapes).
    avcore::test::TempDir config;
    const LoginStart start(config.path(), "com.castovane.app", {"/opt/a b\\c", "--hidden"});
    EXPECT_NE(start.entry().indexOf("\nExec=\"/opt/a b\\\\\\\\c\" --hidden\n"), -1)
        << start.entry().toStdString();
}

TEST(LoginStart, AFolderThatCannotBeWrittenGivesItsError) {
    avcore::test::TempDir config;
    avcore::test::writeFile(config.path() / "autostart", "a file where the folder should be");
    const LoginStart start(config.path(), "com.castovane.app", {"glimmerhold", "--hidden"});
    EXPECT_NE(start.apply(OperatingMode::alwaysOn), 0);
}

} // namespace
} // namespace glimmerhold
