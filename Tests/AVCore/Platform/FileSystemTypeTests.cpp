/*
 * Tells kernel-made file systems from those holding real files by the type number of an open
 * folder, and picks devtmpfs devices out of mountinfo text. The two ways go together because
 * devtmpfs can report the same type number as tmpfs, so the number alone does not separate them.
 */
#include "AVCore/Platform/FileSystemType.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

using namespace avcore;
using namespace avcore::platform;

TEST(FileSystemType, KernelStateIsToldFromFiles) {
    test::TempDir dir;
    struct Case {
        std::filesystem::path folder;
        bool pseudo;
    };
    for (const auto& c : {Case{"/proc", true}, Case{"/sys", true}, Case{dir.path(), false}}) {
        SCOPED_TRACE(c.folder.string());
        auto reader = DirectoryReader::open(c.folder);
        ASSERT_TRUE(reader);
        const auto type = fileSystemType(reader->descriptor());
        ASSERT_TRUE(type);
        EXPECT_EQ(isPseudoFileSystemType(*type), c.pseudo);
    }
    EXPECT_FALSE(fileSystemType(-1));
    EXPECT_TRUE(isTmpfsType(0x01021994));
    EXPECT_FALSE(isPseudoFileSystemType(0x01021994)); // tmpfs holds files; devtmpfs is told by device
    EXPECT_FALSE(isPseudoFileSystemType(0xef53));     // ext4
}

TEST(FileSystemType, DevtmpfsMountsAreFoundByDevice) {
    // The type is the field after the lone dash. So the tmpfs line under /dev is passed over, and
    // so is the ext4 line whose mount point merely contains the word devtmpfs.
    const std::string table = "22 28 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=1k\n"
                              "23 22 0:21 / /dev/shm rw shared:3 - tmpfs tmpfs rw\n"
                              "24 28 259:3 / /mnt/dev rw - devtmpfs devtmpfs rw\n"
                              "25 28 0:9 / /odd rw - devtmpfs\n"             // cut short
                              "26 28 x:9 / /bad rw - devtmpfs devtmpfs rw\n" // not a device number
                              "27 28 0:30 / /named\\040devtmpfs rw - ext4 /dev/sda1 rw\n";
    // 0:5 becomes makedev(0, 5), and the results keep the order of the lines.
    EXPECT_EQ(parseDevtmpfsDevices(table), (std::vector<std::uint64_t>{makedev(0, 5), makedev(259, 3)}));
    EXPECT_TRUE(parseDevtmpfsDevices("").empty());
    EXPECT_TRUE(devtmpfsDevices("/nonexistent/mountinfo").empty());
}
