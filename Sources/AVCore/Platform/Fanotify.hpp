// The kernel's execution-authorisation channel (fanotify permission events for program launches): marks
// that choose which launches are asked about, the launches waiting for an answer, and their answers.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore::platform {

// One launch held by the kernel until it is answered: a read-only descriptor of the executable, opened by
// the kernel for this request (reading it raises no further events), and the process that starts it.
// The descriptor names the request in the answer, so it stays open until the answer is given.
struct ExecRequest {
    int descriptor = -1;
    int processId = 0;
};

class FanotifyClient {
public:
    // A client of the content class, which may hold launches until they are answered. Needs
    // CAP_SYS_ADMIN; the errno of fanotify_init on failure.
    static ErrnoOr<FanotifyClient> create();

    FanotifyClient(FanotifyClient&& other) noexcept;
    FanotifyClient& operator=(FanotifyClient&& other) noexcept;
    FanotifyClient(const FanotifyClient&) = delete;
    FanotifyClient& operator=(const FanotifyClient&) = delete;
    // Closing the client lets the kernel allow every launch still waiting for an answer.
    ~FanotifyClient();

    // Asks about every launch from the filesystem mounted at mountPoint, through any of its mounts
    // (a mount mark where the kernel has no filesystem marks). 0 or the errno.
    int markFilesystem(const std::filesystem::path& mountPoint);

    // Asks about launches of the files directly inside folder: a narrow scope for tests and benchmarks.
    // 0 or the errno.
    int markFolder(const std::filesystem::path& folder);

    // Stops asking about launches of the request's file until that file is next modified (an ignore
    // mark, which the kernel drops on modification). A change through a writable shared mapping does not
    // count as one: only for files no one but root can write. 0 or the errno.
    int ignoreUntilModified(int descriptor);
    int stopIgnoring(int descriptor);

    // Takes one launch waiting for an answer, without blocking; none when no launch waits (another thread
    // may have taken it). The errno of a failed read otherwise; the kernel has then answered that launch.
    ErrnoOr<std::optional<ExecRequest>> takeRequest();

    // Answers a request; the caller closes its descriptor afterwards. 0 or the errno.
    int answer(int descriptor, bool allow);

    // The path of an open descriptor as the kernel names it (" (deleted)" appended for an unlinked file).
    static std::optional<std::string> pathOf(int descriptor);
    static void closeDescriptor(int descriptor);

private:
    friend class LaunchWaiter;
    explicit FanotifyClient(int descriptor)
        : fd_(descriptor) {}

    int fd_ = -1;
};

// How one thread waits for the launches of a client, for a deadline, or for its stop. The kernel wakes
// every waiter that watches launches without being exclusive, but only one of the exclusive ones per
// launch, so a pool of exclusive waiters does not stampede. The deadline may be set from any thread; it
// wakes the waiter without costing the setting thread a wake-up.
class LaunchWaiter {
public:
    enum class Result { launch, deadline, stopped };

    // Throws std::system_error when the kernel objects cannot be made. The client must outlive the waiter.
    LaunchWaiter(FanotifyClient& client, bool exclusive);
    LaunchWaiter(const LaunchWaiter&) = delete;
    LaunchWaiter& operator=(const LaunchWaiter&) = delete;
    ~LaunchWaiter();

    // Whether launches wake this waiter; an exclusive waiter always watches. 0 or the errno.
    int watchLaunches(bool watch);

    // Wakes the waiter at this time (of std::chrono::steady_clock) unless set again first. May be called
    // from any thread.
    void armDeadline(std::chrono::steady_clock::time_point when);

    // Blocks until stop is requested, the deadline passes, or a launch may be taken, checked in that order.
    Result wait(std::stop_token stop);

private:
    void release();

    int clientFd_;
    bool watching_;
    int epollFd_ = -1;
    int timerFd_ = -1;
    int wakeFd_ = -1; // written when stop is requested
};

} // namespace avcore::platform
