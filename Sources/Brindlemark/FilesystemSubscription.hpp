// The authoriser's subscription to launches: a mark on every real mounted filesystem (pseudo filesystems
// such as proc or sysfs hold no programs and are skipped), extended to filesystems mounted later.
#pragma once

#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/MountTable.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace avcore::brindlemark {

class FilesystemSubscription {
public:
    FilesystemSubscription(platform::FanotifyClient& client, platform::Logger log)
        : client_(client)
        , log_(std::move(log)) {}

    // Marks the real filesystems of the table not marked before. A filesystem that cannot be marked is
    // logged and skipped; false when the root filesystem was among them, or when nothing could be marked.
    bool subscribe(const std::vector<platform::MountEntry>& table);

    // The entries of the table that subscribe would mark, given the mounts already seen.
    static std::vector<platform::MountEntry> toMark(const std::vector<platform::MountEntry>& table,
                                                    const std::unordered_set<std::uint64_t>& seen);

private:
    platform::FanotifyClient& client_;
    const platform::Logger log_;
    std::unordered_set<std::uint64_t> seen_;
    bool anyMarked_ = false;
};

} // namespace avcore::brindlemark
