// Helpers of the authoriser's tests: definitions stores built in a temporary folder, a log sink that
// keeps messages, and launching a program with a bound on the wait.
#pragma once

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace avcore::testing {

// Writes a definitions store with these hash signatures and allow-listed digests, checkpointed so that a
// read-only open sees every row.
void writeStore(const std::filesystem::path& path, const std::vector<HashSignature>& signatures,
                const std::vector<std::string>& allowlist = {});

// The digests of a file; fails the test when it cannot be read.
FileDigests digestsOf(const std::filesystem::path& path);

// Keeps every message logged while it is installed.
class CapturingLogSink : public platform::LogSink {
public:
    struct Message {
        platform::LogLevel level;
        std::string subsystem;
        std::string category;
        std::string text;
    };

    void write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override;
    std::vector<Message> messages();
    // Messages containing fragment.
    std::vector<Message> matching(std::string_view fragment);
    // Waits, up to a generous bound, until count messages contain fragment; true when they do.
    bool waitFor(std::string_view fragment, std::size_t count,
                 std::chrono::seconds bound = std::chrono::seconds(30));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

enum class LaunchResult { ran, denied, failed, timedOut };
const char* describe(LaunchResult result);

// Starts program (fork and exec) and waits for it, at most bound; a program still held after the bound
// is killed and gives timedOut.
LaunchResult launch(const std::filesystem::path& program,
                    std::chrono::seconds bound = std::chrono::seconds(30));

// Starts every program at once, then waits for each, all within bound.
std::vector<LaunchResult> launchTogether(const std::vector<std::filesystem::path>& programs,
                                         std::chrono::seconds bound = std::chrono::seconds(60));

// Starts every program at once, as user when given (its own user and group, no other groups); the
// children's process ids, -1 for one that could not be forked. waitForAll waits for them, all within bound.
std::vector<pid_t> startTogetherAs(const std::vector<std::filesystem::path>& programs,
                                   std::optional<std::uint32_t> user);
std::vector<LaunchResult> waitForAll(const std::vector<pid_t>& children,
                                     std::chrono::seconds bound = std::chrono::seconds(60));

// A copy of a small program that runs and exits with status 0; with a tail, that tail is appended (the
// program still runs).
void copySmallProgram(const std::filesystem::path& destination, std::string_view tail = {});

// A file system of its own (tmpfs) mounted on a new folder for the length of a test, detached at the end.
class ScratchMount {
public:
    // flags are mount(2) flags, such as MS_NOSUID.
    explicit ScratchMount(const std::filesystem::path& folder, unsigned long flags = 0);
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount();

    // 0, or the errno that kept it from being mounted.
    int error() const { return error_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

private:
    std::filesystem::path folder_;
    int error_ = 0;
};

// Overwrites bytes of a file through a shared writable mapping, without any write() call.
void rewriteThroughMapping(const std::filesystem::path& path, std::size_t offset, std::string_view bytes);

// Waits until the clock the file system stamps changes with has passed the change time of path, so that
// the next change of path gives it a different change time.
void waitForChangeClockToPass(const std::filesystem::path& path);

} // namespace avcore::testing
