// Puts a folder built beside its target in the target's place, so that readers see the old folder or the
// new one and never a mix, and can put the old one back while the step that follows has not succeeded.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"

#include <filesystem>
#include <optional>

namespace avcore::platform {

class FolderSwap {
public:
    enum class Kind {
        created,    // there was no target: staged was renamed to it
        exchanged,  // staged and target traded names in one step: the old folder is at staged's name
        movedAside, // the file system cannot exchange: the old folder was moved to aside, then staged in
    };

    // Moves the folder staged to target. An existing target is exchanged with staged in one step where
    // the file system can (renameat2 with RENAME_EXCHANGE); elsewhere it is first moved to aside. On
    // failure nothing has moved (an old folder moved aside is put back) and the errno is returned.
    static ErrnoOr<FolderSwap> swapIn(const std::filesystem::path& staged,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& aside);

    Kind kind() const { return kind_; }

    // Where the old folder lies now (to be removed once the swap is final); none when there was none.
    std::optional<std::filesystem::path> oldFolder() const;

    // Puts the old folder back at target and the new one at staged's name again; best effort, for an
    // install whose later steps failed. 0 or the errno of the first step that failed.
    int undo() const;

private:
    FolderSwap(Kind kind, std::filesystem::path staged, std::filesystem::path target,
               std::filesystem::path aside)
        : kind_(kind)
        , staged_(std::move(staged))
        , target_(std::move(target))
        , aside_(std::move(aside)) {}

    Kind kind_;
    std::filesystem::path staged_;
    std::filesystem::path target_;
    std::filesystem::path aside_;
};

} // namespace avcore::platform
