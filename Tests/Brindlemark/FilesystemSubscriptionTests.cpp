/*
 * Checks the choice of mounts to mark: from the current mounts and the ids already seen, toMark
 * returns the new ones in list order, leaving out proc and sysfs.
 */
#include "Brindlemark/FilesystemSubscription.hpp"

#include <gtest/gtest.h>

namespace avcore::brindlemark {
namespace {

using platform::MountEntry;

TEST(FilesystemSubscription, MarksRealFilesystemsOnceAndThoseMountedLater) {
    const std::vector<MountEntry> first = {
        {1, "/", "ext4"}, {2, "/proc", "proc"}, {3, "/tmp", "tmpfs"}, {4, "/sys", "sysfs"}};
    const std::vector<MountEntry> marked = {{1, "/", "ext4"}, {3, "/tmp", "tmpfs"}};
    EXPECT_EQ(FilesystemSubscription::toMark(first, {}), marked);

    // Later: /tmp is unmounted, a stick and a container root appear.
    const std::vector<MountEntry> later = {{1, "/", "ext4"},
                                           {2, "/proc", "proc"},
                                           {5, "/media/stick", "vfat"},
                                           {6, "/var/lib/c/merged", "overlay"}};
    const std::vector<MountEntry> added = {{5, "/media/stick", "vfat"}, {6, "/var/lib/c/merged", "overlay"}};
    // Ids 1 to 4 are passed as seen, so 5 and 6 remain. Id 3 is no longer mounted, and its stale
    // entry does no harm.
    EXPECT_EQ(FilesystemSubscription::toMark(later, {1, 2, 3, 4}), added);
}

} // namespace
} // namespace avcore::brindlemark
