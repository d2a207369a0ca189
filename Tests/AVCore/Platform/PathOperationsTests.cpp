/*
 * Removes, moves, renames and creates paths in a temporary folder and checks the disk afterwards.
 * The calls return 0 or an error number, and the checks look at both sides: what should have
 * changed and what had to stay, above all link targets and files already at a destination.
 */
#include "AVCore/Platform/PathOperations.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

TEST(PathOperations, RemovalsTakeLinksNotWhatTheyNameAndLeaveAFullFolder) {
    test::TempDir dir;
    test::writeFile(dir / "outside" / "kept", "kept");
    test::writeFile(dir / "tree" / "a" / "file", "x");
    // The link sits inside the tree, so a removal that followed it would delete the outside
    // folder's file.
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "link");
    fs::create_symlink(dir / "outside" / "kept", dir / "file-link");

    EXPECT_EQ(platform::removePath(dir / "file-link"), 0);
    // symlink_status looks at the link itself. Plain exists follows links and would also say false
    // if the target had gone and a dangling link were left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "file-link")));
    EXPECT_NE(platform::removePath(dir / "tree"), 0); // not empty: stays
    EXPECT_TRUE(fs::exists(dir / "tree" / "a" / "file"));

    EXPECT_EQ(platform::removeTree(dir / "tree"), 0);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(test::readFile(dir / "outside" / "kept"), "kept"); // the link's target is untouched

    // Nothing there is no failure.
    EXPECT_EQ(platform::removePath(dir / "missing"), 0);
    EXPECT_EQ(platform::removeTree(dir / "missing"), 0);
}

TEST(PathOperations, MovingAFileNeverReplacesOneAndWorksAcrossFileSystems) {
    test::TempDir dir;
    test::writeFile(dir / "from", "content");
    test::writeFile(dir / "taken", "theirs");
    EXPECT_EQ(platform::moveFile(dir / "from", dir / "taken"), EEXIST);
    EXPECT_EQ(test::readFile(dir / "taken"), "theirs");
    EXPECT_EQ(platform::moveFile(dir / "from", dir / "to"), 0);
    EXPECT_EQ(test::readFile(dir / "to"), "content");
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(platform::moveFile(dir / "missing", dir / "other"), ENOENT);

    // /dev/shm is a file system of its own on most machines: the move copies, then removes.
    if (fs::is_directory("/dev/shm")) {
        // The process id keeps test runs going on at the same time apart.
        const fs::path shm = "/dev/shm/castovane-move-" + std::to_string(::getpid());
        // Its destructor clears the shared-memory folder even when an assertion returns early or a
        // helper throws.
        struct Removed {
            fs::path path;
            ~Removed() { platform::removeTree(path); }
        } removed{shm};
        test::writeFile(shm / "far", std::string(200000, 'x'));
        EXPECT_EQ(platform::moveFile(shm / "far", dir / "near"), 0);
        EXPECT_EQ(test::readFile(dir / "near"), std::string(200000, 'x'));
        EXPECT_FALSE(fs::exists(shm / "far"));
        test::writeFile(shm / "far", "again");
        EXPECT_EQ(platform::moveFile(shm / "far", dir / "near"), EEXIST);
        EXPECT_EQ(test::readFile(shm / "far"), "again");
        // The size is still 200000 and not the 5 of "again", so the refused move wrote nothing
        // over the destination.
        EXPECT_EQ(fs::file_size(dir / "near"), 200000u);
    }
}

TEST(PathOperations, FoldersAreMadeWithTheirParentsOrTheFailureIsTold) {
    test::TempDir dir;
    EXPECT_EQ(platform::createFolders(dir / "a" / "b" / "c"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_EQ(platform::createFolders(dir / "a" / "b"), 0); // already there

    test::writeFile(dir / "file", "x");
    // A regular file stands where a parent folder is needed.
    EXPECT_NE(platform::createFolders(dir / "file" / "below"), 0);

    test::writeFile(dir / "from", "moved");
    EXPECT_EQ(platform::renamePath(dir / "from", dir / "a" / "to"), 0);
    EXPECT_EQ(test::readFile(dir / "a" / "to"), "moved");
    EXPECT_EQ(platform::renamePath(dir / "from", dir / "again"), ENOENT);
}

} // namespace
} // namespace avcore
