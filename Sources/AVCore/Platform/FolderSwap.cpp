/*
 * Swaps a staged folder into place by renames alone and remembers which of three ways it took.
 * That kind decides where the old folder now lies and which renames bring it back. The stored
 * paths are the names given at the start, so undo works only while nothing else has moved or
 * removed those folders.
 */
#include "AVCore/Platform/FolderSwap.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace avcore::platform {

namespace {

int renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Exchange needs both names to exist, which is why a missing target is handled before this is
// called.
int exchanged(const std::filesystem::path& one, const std::filesystem::path& other) {
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

} // namespace

ErrnoOr<FolderSwap> FolderSwap::swapIn(const std::filesystem::path& staged,
                                       const std::filesystem::path& target,
                                       const std::filesystem::path& aside) {
    struct stat info {};
    // lstat looks at the name itself, so a link at target counts as an existing target even if it
    // points nowhere.
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) return ErrnoOr<FolderSwap>::failure(errno);
        if (const int error = renamed(staged, target)) return ErrnoOr<FolderSwap>::failure(error);
        return FolderSwap(Kind::created, staged, target, aside);
    }
    const int exchange = exchanged(staged, target);
    if (exchange == 0) return FolderSwap(Kind::exchanged, staged, target, aside);
    // These two codes are taken to mean that exchange is unsupported. Any other error is final,
    // and nothing has moved yet.
    if (exchange != EINVAL && exchange != ENOSYS) return ErrnoOr<FolderSwap>::failure(exchange);
    // A file system without exchange: move the old folder aside first.
    if (const int error = renamed(target, aside)) return ErrnoOr<FolderSwap>::failure(error);
    // If this second rename fails, the old folder goes back, and the error returned is the one
    // that caused the failure, not that of the restore.
    if (const int error = renamed(staged, target)) {
        (void)renamed(aside, target);
        return ErrnoOr<FolderSwap>::failure(error);
    }
    return FolderSwap(Kind::movedAside, staged, target, aside);
}

std::optional<std::filesystem::path> FolderSwap::oldFolder() const {
    switch (kind_) {
    case Kind::created:
        return std::nullopt;
    case Kind::exchanged:
        return staged_;
    case Kind::movedAside:
        return aside_;
    }
    return std::nullopt;
}

int FolderSwap::undo() const {
    switch (kind_) {
    case Kind::created:
        return renamed(target_, staged_);
    case Kind::exchanged:
        // An exchange is its own inverse.
        return exchanged(staged_, target_);
    case Kind::movedAside:
        // The new folder must leave first to free target's name. If that fails, the old folder
        // stays at aside.
        if (const int error = renamed(target_, staged_)) return error;
        return renamed(aside_, target_);
    }
    return 0;
}

} // namespace avcore::platform
