/*
 * Puts a staged folder in the place of a target and takes the step back again, checking file
 * contents at each point. swapIn gives either a swap object or an errno value. The object knows
 * where the old folder went, and its undo returns 0 once both names hold what they held before.
 */
#include "AVCore/Platform/FolderSwap.hpp"

#include "Support/TempDir.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace avcore::platform {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

namespace fs = std::filesystem;

TEST(FolderSwap, ANewFolderTakesAnEmptyPlaceAndUndoMovesItBack) {
    TempDir temp;
    writeFile(temp / "staged" / "file", "new");
    auto swap = FolderSwap::swapIn(temp / "staged", temp / "target", temp / "aside");
    ASSERT_TRUE(swap) << swap.error();
    EXPECT_EQ(swap->kind(), FolderSwap::Kind::created);
    // No target existed, so there is no old folder to name.
    EXPECT_FALSE(swap->oldFolder());
    EXPECT_EQ(readFile(temp / "target" / "file"), "new");
    EXPECT_FALSE(fs::exists(temp / "staged"));

    EXPECT_EQ(swap->undo(), 0);
    EXPECT_EQ(readFile(temp / "staged" / "file"), "new");
    EXPECT_FALSE(fs::exists(temp / "target"));
}

TEST(FolderSwap, AnExistingFolderIsExchangedInOneStepAndCanBePutBack) {
    TempDir temp;
    writeFile(temp / "staged" / "file", "new");
    writeFile(temp / "target" / "file", "old");
    auto swap = FolderSwap::swapIn(temp / "staged", temp / "target", temp / "aside");
    ASSERT_TRUE(swap) << swap.error();
    // Either way the new folder is in place and the old one is named by oldFolder().
    ASSERT_TRUE(swap->oldFolder());
    EXPECT_EQ(readFile(temp / "target" / "file"), "new");
    // Where the old folder lies depends on how the swap was made, so its place is read from the
    // swap rather than assumed.
    EXPECT_EQ(readFile(*swap->oldFolder() / "file"), "old");

    EXPECT_EQ(swap->undo(), 0);
    EXPECT_EQ(readFile(temp / "target" / "file"), "old");
    EXPECT_EQ(readFile(temp / "staged" / "file"), "new");
    EXPECT_FALSE(fs::exists(temp / "aside"));
}

TEST(FolderSwap, AMissingStagedFolderFailsAndLeavesTheTargetAlone) {
    TempDir temp;
    writeFile(temp / "target" / "file", "old");
    const auto none = FolderSwap::swapIn(temp / "absent", temp / "target", temp / "aside");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ENOENT);
    EXPECT_EQ(readFile(temp / "target" / "file"), "old");

    // With no target either, the missing staged folder still gives ENOENT rather than an empty
    // success.
    const auto nowhere = FolderSwap::swapIn(temp / "absent", temp / "new-target", temp / "aside");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), ENOENT);
}

} // namespace
} // namespace avcore::platform
