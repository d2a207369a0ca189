/*
 * Parses mountinfo text into entries of id, mount point, type and device, reads the table of the
 * running process, and sorts type names into pseudo and real ones. Parsing goes line by line: a
 * malformed line does not stop those after it, and a table that cannot be read comes back empty.
 */
#include "AVCore/Platform/MountTable.hpp"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace avcore::platform {
namespace {

TEST(MountTable, ParsesMountinfoLinesWithOptionalFieldsAndEscapes) {
    // Zero, one or two optional fields stand before the dash, so the type must be found from the
    // dash, not by position. Escapes are octal: \040 is a space, \134 a backslash, \011 a tab.
    const std::string table = "22 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                              "23 22 0:21 / /proc rw,nosuid shared:12 master:3 - proc proc rw\n"
                              "24 22 0:5 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                              "25 22 0:6 / /odd\\134name\\011tab rw - tmpfs tmpfs rw\n"
                              "garbage line\n"
                              "26 22 0:7 / /no-separator rw shared:2 tmpfs tmpfs rw\n"
                              "x 22 0:8 / /bad-id rw - tmpfs tmpfs rw\n"
                              "28 22 x:9 / /no-device rw - tmpfs tmpfs rw\n"
                              "27 22 0:9 / /last rw - overlay overlay rw";
    // A bad id or a missing dash loses the line, while a bad device number only leaves the device
    // unset. The last line counts without a newline.
    const std::vector<MountEntry> expected = {
        {22, "/", "ext4", makedev(252, 1)},
        {23, "/proc", "proc", makedev(0, 21)},
        {24, "/media/usb stick", "vfat", makedev(0, 5)},
        {25, "/odd\\name\ttab", "tmpfs", makedev(0, 6)},
        {28, "/no-device", "tmpfs", std::nullopt},
        {27, "/last", "overlay", makedev(0, 9)},
    };
    EXPECT_EQ(MountTable::parse(table), expected);
}

TEST(MountTable, ReadsThisProcessTableWithTheRootFilesystem) {
    const auto table = MountTable::read();
    EXPECT_TRUE(
        std::any_of(table.begin(), table.end(), [](const MountEntry& e) { return e.mountPoint == "/"; }));
    EXPECT_TRUE(MountTable::read("/nonexistent/mountinfo").empty());
}

TEST(MountTable, TellsPseudoFilesystemsFromOnesThatHoldPrograms) {
    for (const auto* type : {"proc", "sysfs", "cgroup2", "devpts", "securityfs", "debugfs", "tracefs", "bpf"})
        EXPECT_TRUE(MountTable::isPseudoFilesystem(type)) << type;
    for (const auto* type :
         {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "nfs4", "fuse.sshfs", "vfat", "squashfs"})
        EXPECT_FALSE(MountTable::isPseudoFilesystem(type)) << type;
}

} // namespace
} // namespace avcore::platform
