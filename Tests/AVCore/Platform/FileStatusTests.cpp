/*
 * Looks up a file, a symlink to it and a folder made in a temporary folder, and checks what the
 * returned status says. The flag decides whether a final link is followed, and a direct ::stat
 * gives the expected inode and time.
 */
#include "AVCore/Platform/FileStatus.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace avcore::platform {
namespace {

using avcore::testing::TempDir;
using avcore::testing::writeFile;

TEST(FileStatus, APathIsLookedUpWithOrWithoutItsLink) {
    TempDir temp;
    writeFile(temp / "file", "12345");
    std::filesystem::create_symlink(temp / "file", temp / "link");

    const auto file = statusOfPath(temp / "file", false);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isRegularFile());
    EXPECT_FALSE(file->isDirectory());
    EXPECT_EQ(file->version.size, 5);

    struct stat info {};
    ASSERT_EQ(::stat((temp / "file").c_str(), &info), 0);
    EXPECT_EQ(file->version.inode, static_cast<std::uint64_t>(info.st_ino));
    // Seconds and the nanosecond rest join into one count: 2 s and 5 ns give 2'000'000'005.
    EXPECT_EQ(file->version.modificationTime, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);

    const auto link = statusOfPath(temp / "link", false);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isRegularFile());
    const auto followed = statusOfPath(temp / "link", true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->version, file->version);

    EXPECT_TRUE(statusOfPath(temp.path(), true)->isDirectory());
    EXPECT_FALSE(statusOfPath(temp / "absent", true));
}

} // namespace
} // namespace avcore::platform
