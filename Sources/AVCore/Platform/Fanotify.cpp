/*
 * Has the kernel hold program launches until this process allows or denies them. FanotifyClient
 * places the marks, takes one request per read and writes the verdict back to the same descriptor,
 * while LaunchWaiter blocks a thread in epoll until a launch, a deadline or a stop. A launch
 * result is only a hint: the thread then calls takeRequest, which may find nothing, and otherwise
 * answers first and closes the request's descriptor last. The waiter keeps the number of the
 * client's descriptor without owning it.
 */
#include "AVCore/Platform/Fanotify.hpp"

#include "AVCore/Platform/FanotifyEvents.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

// Reads errno, so it must wrap the system call directly, with nothing run in between.
int markResult(int result) {
    return result == 0 ? 0 : errno;
}

} // namespace

ErrnoOr<FanotifyClient> FanotifyClient::create() {
    // An unlimited queue: where the queue is full, the kernel drops a permission event and allows it.
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                                   O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) return ErrnoOr<FanotifyClient>::failure(errno);
    return FanotifyClient(fd);
}

FanotifyClient::FanotifyClient(FanotifyClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FanotifyClient& FanotifyClient::operator=(FanotifyClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FanotifyClient::~FanotifyClient() {
    if (fd_ >= 0) ::close(fd_);
}

int FanotifyClient::markFilesystem(const std::filesystem::path& mountPoint) {
    if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                        mountPoint.c_str()) == 0)
        return 0;
    // Only EINVAL, the reply to an unknown mark type, leads to the fallback; other errors are
    // returned as they are. The mount mark covers this one mount, so launches through another
    // mount of the same filesystem are then not asked about.
    if (errno != EINVAL) return errno;
    return markResult(::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                                      mountPoint.c_str()));
}

int FanotifyClient::markFolder(const std::filesystem::path& folder) {
    // FAN_EVENT_ON_CHILD extends the mark to the folder's direct children, not to deeper levels;
    // FAN_MARK_ONLYDIR refuses a path that is not a folder.
    return markResult(::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR,
                                      FAN_OPEN_EXEC_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()));
}

int FanotifyClient::ignoreUntilModified(int descriptor) {
    // Without FAN_MARK_IGNORED_SURV_MODIFY the kernel clears the ignore mask when the file is modified.
    return markResult(
        ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM, descriptor, nullptr));
}

// Takes the launch event back out of the file's ignore mask, so its launches are asked about again
// even though it was not modified. As above, the null path makes the mark apply to the file behind
// the descriptor itself.
int FanotifyClient::stopIgnoring(int descriptor) {
    return markResult(::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM,
                                      descriptor, nullptr));
}

ErrnoOr<std::optional<ExecRequest>> FanotifyClient::takeRequest() {
    // Room for exactly one record, so that one read takes one launch and leaves the rest to other threads.
    // The client asks for no information records, so every record is the bare metadata.
    alignas(fanotify_event_metadata) std::array<char, sizeof(fanotify_event_metadata)> buffer;
    ssize_t length;
    do {
        length = ::read(fd_, buffer.data(), buffer.size());
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        // The descriptor is non-blocking, so EAGAIN means an empty queue, a normal outcome when
        // another thread was faster.
        if (errno == EAGAIN) return std::optional<ExecRequest>();
        return ErrnoOr<std::optional<ExecRequest>>::failure(errno);
    }
    const auto events = FanotifyEvents::split(
        ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(length)));
    if (events.records.empty()) return ErrnoOr<std::optional<ExecRequest>>::failure(EPROTO);
    const auto& record = events.records.front();
    switch (record.kind) {
    case FanotifyRecord::Kind::permission:
        // The descriptor passes to the caller, who must answer with it and then close it; until
        // the answer the launching process stays blocked.
        return std::optional<ExecRequest>(ExecRequest{record.descriptor, record.processId});
    case FanotifyRecord::Kind::notice:
        // A notice expects no answer, but its descriptor was opened in this process and would leak
        // if left open.
        if (record.descriptor >= 0) ::close(record.descriptor);
        return std::optional<ExecRequest>();
    case FanotifyRecord::Kind::overflow:
        break;
    }
    return std::optional<ExecRequest>(); // nothing to answer
}

// The kernel finds the waiting launch by the descriptor number in the response, so this must run
// before closeDescriptor. A write of any other length than the whole response is reported as EIO.
int FanotifyClient::answer(int descriptor, bool allow) {
    const fanotify_response response{descriptor, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
    ssize_t written;
    do {
        written = ::write(fd_, &response, sizeof response);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof response) ? 0 : (written < 0 ? errno : EIO);
}

std::optional<std::string> FanotifyClient::pathOf(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string path(PATH_MAX, '\0');
    const auto length = ::readlink(link.c_str(), path.data(), path.size());
    // readlink cuts a long path short without an error, so a result that fills the buffer may be
    // incomplete and is rejected. It adds no NUL byte either, hence the resize to the returned
    // length.
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void FanotifyClient::closeDescriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

namespace {

// Stored with each descriptor in the epoll set, so that wait can tell which one became ready.
enum : std::uint32_t { wakeTag = 0, timerTag = 1, launchTag = 2 };

} // namespace

// A waiter that is not exclusive starts with only the wake and timer descriptors in its set, and
// launches do not wake it until watchLaunches(true).
LaunchWaiter::LaunchWaiter(FanotifyClient& client, bool exclusive)
    : clientFd_(client.fd_)
    , watching_(exclusive) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto add = [&](int fd, std::uint32_t events, std::uint32_t tag) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = tag;
        return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    const bool made = epollFd_ >= 0 && timerFd_ >= 0 && wakeFd_ >= 0 && add(wakeFd_, EPOLLIN, wakeTag) &&
                      add(timerFd_, EPOLLIN, timerTag) &&
                      (!exclusive || add(clientFd_, EPOLLIN | EPOLLEXCLUSIVE, launchTag));
    if (!made) {
        // The destructor does not run when a constructor throws, so whatever was opened is
        // released here, after saving errno, which close may change.
        const int error = errno;
        release();
        throw std::system_error(error, std::generic_category(), "cannot make a launch waiter");
    }
}

// Leaves clientFd_ alone, since the client owns it, and resets the others to -1 so that a second
// call closes nothing.
void LaunchWaiter::release() {
    for (const int fd : {epollFd_, timerFd_, wakeFd_})
        if (fd >= 0) ::close(fd);
    epollFd_ = timerFd_ = wakeFd_ = -1;
}

LaunchWaiter::~LaunchWaiter() {
    release();
}

int LaunchWaiter::watchLaunches(bool watch) {
    // Adding a descriptor twice or removing an absent one is an error to epoll, so a request for
    // the current state ends here. watching_ changes only after the kernel has accepted the
    // change.
    if (watch == watching_) return 0;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = launchTag;
    if (::epoll_ctl(epollFd_, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, clientFd_, &event) != 0) return errno;
    watching_ = watch;
    return 0;
}

void LaunchWaiter::armDeadline(std::chrono::steady_clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC; an all-zero time would disarm the timer, so the earliest is 1 ns.
    const auto since = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    itimerspec spec{};
    // The absolute time is split into seconds and a remainder: 2,500,000,000 ns become 2 s and
    // 500,000,000 ns. A time already past makes the timer expire at once.
    spec.it_value.tv_sec = static_cast<time_t>(since / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(since % 1'000'000'000);
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

LaunchWaiter::Result LaunchWaiter::wait(std::stop_token stop) {
    const int wake = wakeFd_;
    // Writing to the eventfd makes it readable, which ends a blocked epoll_wait. If stop was
    // already requested, the callback runs right here, and the check below returns before
    // blocking.
    std::stop_callback onStop(stop, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    });
    for (;;) {
        if (stop.stop_requested()) return Result::stopped;
        // At most three descriptors are in the set, so one call can report all that are ready.
        std::array<epoll_event, 3> events;
        const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "epoll_wait");
        }
        bool woken = false;
        bool deadline = false;
        bool launch = false;
        for (int i = 0; i < count; ++i) {
            const auto tag = events[static_cast<std::size_t>(i)].data.u32;
            woken = woken || tag == wakeTag;
            deadline = deadline || tag == timerTag;
            launch = launch || tag == launchTag;
        }
        // Checked again because the stop may have come while blocked; it wins over a deadline or
        // launch reported at the same time.
        if (stop.stop_requested()) return Result::stopped;
        if (woken) {
            // Left by a stop of an earlier wait; it must not wake this one again and again.
            std::uint64_t value = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd_, &value, sizeof value);
        }
        // Another thread may re-arm the timer between epoll_wait and this read, which clears the
        // expiry. The read then fails with EAGAIN, and the loop goes on instead of reporting a
        // deadline that was moved.
        if (deadline) {
            std::uint64_t expirations = 0;
            // Consumed, so that the timer reports again only when it is armed and passes again.
            if (::read(timerFd_, &expirations, sizeof expirations) > 0) return Result::deadline;
        }
        // Nothing is read from the client here, so a launch passed over in favour of a deadline
        // stays queued for a later wait. If only a stale wake-up was found, the loop blocks again.
        if (launch) return Result::launch;
    }
}

} // namespace avcore::platform
