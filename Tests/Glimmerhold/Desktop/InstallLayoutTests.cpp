// The program finds its data and the privileged helper where the build's install folders put them.
#include "Glimmerhold/Shell/InstallLayout.hpp"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

TEST(InstallLayout, FollowsTheInstallFoldersOfTheBuild) {
    // An installed copy under any prefix: the folders GNUInstallDirs gave this build, below that prefix.
    const QString prefix = QStringLiteral("/opt/elsewhere");
    const QString program = prefix + "/" + CASTOVANE_INSTALL_BINDIR;
    EXPECT_EQ(InstallLayout::dataFolder(program),
              QDir::cleanPath(prefix + "/" + CASTOVANE_INSTALL_DATADIR + "/castovane"));
    EXPECT_EQ(InstallLayout::adminProgram(program),
              QDir::cleanPath(prefix + "/" + CASTOVANE_INSTALL_LIBEXECDIR + "/castovane/castovane-admin"));

    // The build tree keeps its data where the program looks for it.
    const QString built = QStringLiteral(CASTOVANE_BUILD_DIR) + "/bin";
    EXPECT_TRUE(QFileInfo(InstallLayout::dataFolder(built) + "/help/index.html").isFile())
        << InstallLayout::dataFolder(built).toStdString();
}

} // namespace
} // namespace glimmerhold::testing
