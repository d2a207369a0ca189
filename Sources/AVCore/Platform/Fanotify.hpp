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
    // mark, which the kernel drops on modification). 0 or the errno.
    int ignoreUntilModified(int descriptor);
    int stopIgnoring(int descriptor);

    // Waits up to timeout for launches and takes those that arrived; returns early, with none, when
    // stop is requested. The errno of a failed read otherwise.
    ErrnoOr<std::vector<ExecRequest>> waitForRequests(std::chrono::milliseconds timeout,
                                                      std::stop_token stop);

    // Answers a request; the caller closes its descriptor afterwards. 0 or the errno.
    int answer(int descriptor, bool allow);

    // The path of an open descriptor as the kernel names it (" (deleted)" appended for an unlinked file).
    static std::optional<std::string> pathOf(int descriptor);
    static void closeDescriptor(int descriptor);

private:
    FanotifyClient(int descriptor, int wakeDescriptor)
        : fd_(descriptor)
        , wakeFd_(wakeDescriptor) {}
    void release();

    int fd_ = -1;
    int wakeFd_ = -1; // an eventfd written when a waiter's stop is requested
};

} // namespace avcore::platform
