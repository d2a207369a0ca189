/*
 * Gives the tests signature stores, a log sink that keeps its messages, timed launches of
 * programs, and helpers for mounts, mapped writes and file times. A launch runs in two halves:
 * start forks a child that turns a refused exec into a special exit status, and wait turns the
 * exit status back into a LaunchResult. The group functions start all children before waiting for
 * the first. The sink's messages are shared between threads and are touched only under its mutex.
 */
#include "Fixtures.hpp"

#include "AVCore/Signatures/SignatureStore.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace avcore::testing {

void writeStore(const std::filesystem::path& path, const std::vector<HashSignature>& signatures,
                const std::vector<std::string>& allowlist) {
    // SQLite creates a missing database file but not a missing folder, so the folder comes first.
    std::filesystem::create_directories(path.parent_path());
    SignatureStore store(path);
    store.insertHashSignatures(signatures, "daily");
    store.insertAllowlistHashes(allowlist, "daily");
    store.checkpoint();
}

FileDigests digestsOf(const std::filesystem::path& path) {
    // A file that cannot be hashed fails the test but still yields empty digests. EXPECT is used
    // because ASSERT returns without a value and cannot stand in a function that returns one.
    const auto digests = Hashing::hashFileAll(path);
    EXPECT_TRUE(digests) << "cannot hash " << path;
    return digests.value_or(FileDigests{});
}

void CapturingLogSink::write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
                             std::string_view message) {
    {
        // The lock ends with this block, before the notification, so a woken waiter can take the
        // mutex at once. The texts are copied because the views may not outlive the call.
        std::lock_guard lock(mutex_);
        messages_.push_back(
            Message{level, std::string(subsystem), std::string(category), std::string(message)});
    }
    changed_.notify_all();
}

// Hands out a copy made under the lock, so callers can go through it while other threads keep
// logging.
std::vector<CapturingLogSink::Message> CapturingLogSink::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<CapturingLogSink::Message> CapturingLogSink::matching(std::string_view fragment) {
    std::vector<Message> found;
    // Loops over the copy from messages(), so moving entries out leaves the stored ones intact.
    for (auto& message : messages())
        if (message.text.find(fragment) != std::string::npos) found.push_back(std::move(message));
    return found;
}

bool CapturingLogSink::waitFor(std::string_view fragment, std::size_t count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    // Counts afresh on each wake-up, under the lock, and includes messages that came before the
    // call. Returns false if the bound passes with fewer than count.
    return changed_.wait_for(lock, bound, [&] {
        std::size_t n = 0;
        for (const auto& message : messages_)
            if (message.text.find(fragment) != std::string::npos) ++n;
        return n >= count;
    });
}

const char* describe(LaunchResult result) {
    switch (result) {
    case LaunchResult::ran:
        return "ran";
    case LaunchResult::denied:
        return "denied";
    case LaunchResult::failed:
        return "failed";
    case LaunchResult::timedOut:
        return "timed out";
    }
    return "?";
}

namespace {

// Tells wait that execve failed with EPERM. A launched program must not exit with this status
// itself, or it would be taken for denied.
constexpr int deniedStatus = 126;

// Forks a child that execs program, as user when given; -1 when fork fails.
pid_t start(const std::filesystem::path& program, std::optional<std::uint32_t> user = std::nullopt) {
    // What execve needs is built before the fork: in the child of a process with several threads,
    // allocating memory could hang on a lock that another thread held.
    const std::string file = program.string();
    char* const arguments[] = {const_cast<char*>(file.c_str()), nullptr};
    char* const environment[] = {nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and group id must change before the user id, because a process that has given up
        // root may no longer change them. A failure exits with 127, which wait reports as failed.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(127);
        ::execve(file.c_str(), arguments, environment);
        ::_exit(errno == EPERM ? deniedStatus : 127);
    }
    return child;
}

LaunchResult wait(pid_t child, std::chrono::steady_clock::time_point until) {
    // A failed fork gives -1, which must go no further: kill would signal every process it may,
    // and waitpid would collect whichever child ended.
    if (child < 0) return LaunchResult::failed;
    // The descriptor becomes readable when the child ends, which lets poll wait for it with a time
    // limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool exited = true;
    if (pidfd >= 0) {
        // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd waiting{pidfd, POLLIN, 0};
        int ready;
        do {
            // Past the deadline the remainder is negative, which poll would take as no limit; 0
            // makes it just look once.
            ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        exited = ready > 0;
        ::close(pidfd);
    }
    // A child past its time is killed and then still collected below, so that no zombie remains.
    if (!exited) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!exited) return LaunchResult::timedOut;
    // Ended by a signal rather than by exiting, so there is no exit status to read.
    if (!WIFEXITED(status)) return LaunchResult::failed;
    if (WEXITSTATUS(status) == 0) return LaunchResult::ran;
    return WEXITSTATUS(status) == deniedStatus ? LaunchResult::denied : LaunchResult::failed;
}

} // namespace

LaunchResult launch(const std::filesystem::path& program, std::chrono::seconds bound) {
    return wait(start(program), std::chrono::steady_clock::now() + bound);
}

std::vector<LaunchResult> launchTogether(const std::vector<std::filesystem::path>& programs,
                                         std::chrono::seconds bound) {
    return waitForAll(startTogetherAs(programs, std::nullopt), bound);
}

std::vector<pid_t> startTogetherAs(const std::vector<std::filesystem::path>& programs,
                                   std::optional<std::uint32_t> user) {
    std::vector<pid_t> children;
    for (const auto& program : programs)
        children.push_back(start(program, user));
    return children;
}

std::vector<LaunchResult> waitForAll(const std::vector<pid_t>& children, std::chrono::seconds bound) {
    // One deadline for the whole group: with a bound of 10 s and 8 s spent on the first child, 2 s
    // remain for the rest. Children that ended meanwhile are still reported by their status.
    const auto until = std::chrono::steady_clock::now() + bound;
    std::vector<LaunchResult> results;
    for (const pid_t child : children)
        results.push_back(wait(child, until));
    return results;
}

void copySmallProgram(const std::filesystem::path& destination, std::string_view tail) {
    std::filesystem::create_directories(destination.parent_path());
    std::filesystem::copy_file("/bin/true", destination, std::filesystem::copy_options::overwrite_existing);
    // The loader ignores bytes after the end of the program, so a tail changes the digest while
    // the copy still runs. The temporary stream closes at the end of this statement; Linux refuses
    // to execute a file that is open for writing.
    if (!tail.empty()) std::ofstream(destination, std::ios::app | std::ios::binary) << tail;
    // Replaces the copied permissions with 0750, so users outside the owner and group cannot run
    // it.
    std::filesystem::permissions(destination, std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec);
}

} // namespace avcore::testing

namespace avcore::testing {

ScratchMount::ScratchMount(const std::filesystem::path& folder, unsigned long flags)
    : folder_(folder) {
    std::filesystem::create_directories(folder_);
    // Mounting needs privileges, so a failure is kept in error_ instead of thrown.
    if (::mount("castovane-test", folder_.c_str(), "tmpfs", flags, "size=16m") != 0) error_ = errno;
}

ScratchMount::~ScratchMount() {
    // Only a mount that succeeded is undone. MNT_DETACH takes it out of the tree even while files
    // on it are in use.
    if (error_ == 0) ::umount2(folder_.c_str(), MNT_DETACH);
}

void rewriteThroughMapping(const std::filesystem::path& path, std::size_t offset, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    // The mapping starts at 0 because mmap accepts only page-aligned offsets: offset 10 with 4
    // bytes maps 14. The file must already be that long, as a mapping does not extend it.
    const auto length = offset + bytes.size();
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd); // the mapping keeps the file open for writing until it is gone
    ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
    std::memcpy(static_cast<char*>(mapped) + offset, bytes.data(), bytes.size());
    ::munmap(mapped, length);
}

void waitForChangeClockToPass(const std::filesystem::path& path) {
    struct stat target {};
    ASSERT_EQ(::stat(path.c_str(), &target), 0);
    // Lies in the same folder so that the same file system stamps it. Once the probe's change time
    // is later than that of path, a new change to path gets a change time that differs from its
    // present one.
    const auto probe = path.parent_path() / ".clock-probe";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Each round changes the probe, which the file system stamps with its current time.
        writeFile(probe, "tick");
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        // Nanoseconds count only within the same second, and equal times do not suffice, since the
        // clock may stand still between two quick changes.
        if (now.st_ctim.tv_sec > target.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == target.st_ctim.tv_sec && now.st_ctim.tv_nsec > target.st_ctim.tv_nsec))
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the file system clock does not move";
    }
    std::filesystem::remove(probe);
}

} // namespace avcore::testing
