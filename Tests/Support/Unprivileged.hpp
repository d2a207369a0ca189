// Runs part of a test as an ordinary user, for failure paths that root would pass straight through
// (unreadable files, folders without write permission): the part runs in a forked child that, when the
// tests run as root, first becomes the user and group "nobody". Without root it runs as the current user.
#pragma once

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace avcore::testing {

inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr gid_t unprivilegedGroup = 65534;

// Exit codes of the child that are not the body's own.
inline constexpr int cannotDropPrivileges = 126;
inline constexpr int bodyThrew = 125;

// Makes the unprivileged user the owner of a folder and everything in it, so that the child can work in
// it; nothing happens without root.
inline void handToUnprivilegedUser(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return;
    ::lchown(folder.c_str(), unprivilegedUser, unprivilegedGroup);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), unprivilegedUser, unprivilegedGroup);
}

// Runs body in a forked child and returns the value it returned (0 to 124), or -1 when the child ended
// otherwise (a signal). The body must not use test assertions: they would be recorded in the child only.
inline int runUnprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedGroup) != 0 ||
                                 ::setuid(unprivilegedUser) != 0))
            ::_exit(cannotDropPrivileges);
        int code = bodyThrew;
        try {
            code = body();
        } catch (const std::exception&) {
            code = bodyThrew;
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace avcore::testing
