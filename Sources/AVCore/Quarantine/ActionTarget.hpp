// What an action on a detected file acts on. A finding inside an archive carries a display path
// "<archive>!<member>"; no file exists at that path, so quarantine, delete and restore act on the
// outermost archive file on disk that holds the member, and tell the user which member made them do so.
#pragma once

#include <string>

namespace avcore {

struct ActionTarget {
    std::string file;   // the path of the file on disk that is acted on
    std::string member; // for a finding inside an archive: the member's name within file; else empty

    bool isArchiveMember() const { return !member.empty(); }
    bool operator==(const ActionTarget&) const = default;
};

// The target of a finding's path. Anything but a folder at the whole path is the target itself (a file
// whose own name holds "!"). Otherwise the path is cut at each "!" from the left, and the first part that
// names anything but a folder is the archive, the rest its member. When nothing fits, the whole path is
// the target, and the action then finds no file there.
ActionTarget actionTargetOf(const std::string& path);

} // namespace avcore
