#include "AVCore/Platform/Fanotify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

constexpr std::uint64_t permissionEvents = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_OPEN_EXEC_PERM;

int markResult(int result) {
    return result == 0 ? 0 : errno;
}

} // namespace

ErrnoOr<FanotifyClient> FanotifyClient::create() {
    const int fd =
        ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) return ErrnoOr<FanotifyClient>::failure(errno);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        ::close(fd);
        return ErrnoOr<FanotifyClient>::failure(error);
    }
    return FanotifyClient(fd, wake);
}

FanotifyClient::FanotifyClient(FanotifyClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , wakeFd_(std::exchange(other.wakeFd_, -1)) {}

FanotifyClient& FanotifyClient::operator=(FanotifyClient&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        wakeFd_ = std::exchange(other.wakeFd_, -1);
    }
    return *this;
}

FanotifyClient::~FanotifyClient() {
    release();
}

void FanotifyClient::release() {
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
}

int FanotifyClient::markFilesystem(const std::filesystem::path& mountPoint) {
    if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                        mountPoint.c_str()) == 0)
        return 0;
    if (errno != EINVAL) return errno;
    return markResult(::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                                      mountPoint.c_str()));
}

int FanotifyClient::markFolder(const std::filesystem::path& folder) {
    return markResult(::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR,
                                      FAN_OPEN_EXEC_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()));
}

int FanotifyClient::ignoreUntilModified(int descriptor) {
    // Without FAN_MARK_IGNORED_SURV_MODIFY the kernel clears the ignore mask when the file is modified.
    return markResult(
        ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM, descriptor, nullptr));
}

int FanotifyClient::stopIgnoring(int descriptor) {
    return markResult(::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM,
                                      descriptor, nullptr));
}

ErrnoOr<std::vector<ExecRequest>> FanotifyClient::waitForRequests(std::chrono::milliseconds timeout,
                                                                  std::stop_token stop) {
    std::vector<ExecRequest> requests;
    if (stop.stop_requested()) return requests;
    const int wake = wakeFd_;
    std::stop_callback onStop(stop, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    });

    std::array<pollfd, 2> waiting{pollfd{fd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
    const auto milliseconds = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX));
    const int ready = ::poll(waiting.data(), waiting.size(), milliseconds);
    if (ready < 0)
        return errno == EINTR ? ErrnoOr(std::move(requests))
                              : ErrnoOr<std::vector<ExecRequest>>::failure(errno);
    if (waiting[1].revents != 0) {
        // Woken for a stop; a wake left over from an earlier waiter is consumed so it does not repeat.
        if (!stop.stop_requested()) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
        }
        return requests;
    }
    if ((waiting[0].revents & POLLIN) == 0) return requests;

    alignas(fanotify_event_metadata) std::array<char, 64 * 1024> buffer;
    ssize_t length;
    do {
        length = ::read(fd_, buffer.data(), buffer.size());
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        if (errno == EAGAIN) return requests;
        return ErrnoOr<std::vector<ExecRequest>>::failure(errno);
    }

    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
    for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) break;         // a record layout this build cannot read
        if (event->mask & FAN_Q_OVERFLOW || event->fd < 0) continue; // nothing to answer
        if (event->mask & permissionEvents)
            requests.push_back(ExecRequest{event->fd, event->pid});
        else
            ::close(event->fd);
    }
    return requests;
}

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
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void FanotifyClient::closeDescriptor(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace avcore::platform
