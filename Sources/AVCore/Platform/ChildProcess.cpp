#include "AVCore/Platform/ChildProcess.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace avcore::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

bool openPipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) == 0;
}

class SpawnSettings {
public:
    SpawnSettings() {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = ::posix_spawnattr_init(&attributes_) == 0 && ok_;
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    bool prepare(int outFd, int errFd) {
        if (!ok_) return false;
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        return ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, errFd, STDERR_FILENO) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
               ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    bool ok_ = false;
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

std::string_view variableName(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return variableName(o) == variableName(text);
        });
        if (!replaced) result.emplace_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// One output stream being drained: everything is read, at most `cap` bytes kept; with a line limit,
// reading stops at the limit's line feed.
struct Drain {
    Descriptor* fd;
    std::string* kept;
    std::size_t cap;
    std::optional<std::size_t> lineLimit;
    bool truncated = false;
    std::size_t lines = 0;
    bool limitReached = false;

    // Reads what is available now; closes the descriptor at end of file or on an error.
    void readAvailable() {
        std::array<char, 65536> buffer;
        while (fd->valid()) {
            const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
            if (n > 0) {
                const std::size_t room = cap - std::min(cap, kept->size());
                const std::size_t take = std::min(room, static_cast<std::size_t>(n));
                if (kept->size() + take > kept->capacity()) {
                    // Doubling, but never past the cap: what is kept never holds more than the cap.
                    kept->reserve(std::min(cap, std::max(kept->size() + take, 2 * kept->capacity())));
                }
                const std::size_t before = kept->size();
                kept->append(buffer.data(), take);
                if (take < static_cast<std::size_t>(n)) truncated = true;
                if (lineLimit && reachedLimitFrom(before)) return;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fd->reset();
        }
    }

    // Counts the line feeds kept from `from` on; at the limit's one, cuts what is kept after it and
    // stops reading.
    bool reachedLimitFrom(std::size_t from) {
        for (auto at = kept->find('\n', from); at != std::string::npos; at = kept->find('\n', at + 1)) {
            if (++lines < *lineLimit) continue;
            kept->resize(at + 1);
            limitReached = true;
            fd->reset();
            return true;
        }
        return false;
    }
};

// Starts the program with the same settings as SpawnSettings (own process group, stdin from /dev/null,
// the two pipes as stdout and stderr, no other descriptor, default signal handling) and an address-space
// limit set in the child before it executes. Only async-signal-safe calls run between fork and execve.
// The child's pid, or -1 when it could not be started (a failed execve shows as exit status 127).
pid_t spawnLimited(const char* path, char* const* argv, char* const* envp, int outFd, int errFd,
                   std::uint64_t addressSpaceLimit) {
    const rlimit limit{addressSpaceLimit, addressSpaceLimit};
    const pid_t pid = ::fork();
    if (pid != 0) return pid;

    sigset_t none;
    ::sigemptyset(&none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &byDefault, nullptr); // SIGKILL, SIGSTOP and unused numbers simply fail
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (::setpgid(0, 0) != 0 || input < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0 ||
        ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        ::_exit(127);
    ::execve(path, argv, envp);
    ::_exit(127);
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(ms, 3'600'000));
}

} // namespace

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // Only absolute paths: a relative one would name whatever the working directory holds.
    if (!path.starts_with('/') || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<ChildProcessOutcome> runChildProcess(const ChildProcessRequest& request) {
    if (!isExecutableFile(request.path)) return std::nullopt;

    Pipe out;
    Pipe err;
    if (!openPipe(out) || !openPipe(err)) return std::nullopt;
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return std::nullopt;

    SpawnSettings settings;
    if (!settings.prepare(out.write.get(), err.write.get())) return std::nullopt;

    std::vector<std::string> argStrings;
    argStrings.reserve(request.args.size() + 1);
    argStrings.push_back(request.path);
    argStrings.insert(argStrings.end(), request.args.begin(), request.args.end());
    std::vector<std::string> envStrings = childEnvironment(request.environmentOverrides);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    pid_t pid = -1;
    if (request.addressSpaceLimit) {
        // posix_spawn cannot set a resource limit, and one set from outside after the start would leave
        // the program's first allocations unlimited: the child sets it itself before it executes.
        pid = spawnLimited(request.path.c_str(), argv.data(), envp.data(), out.write.get(), err.write.get(),
                           *request.addressSpaceLimit);
        if (pid < 0) return std::nullopt;
    } else if (::posix_spawn(&pid, request.path.c_str(), settings.actions(), settings.attributes(),
                             argv.data(), envp.data()) != 0) {
        return std::nullopt;
    }
    out.write.reset();
    err.write.reset();

    // Wakes the poll below when the caller asks to stop.
    std::stop_callback onStop(request.stop, [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
    });
    // Readable once the child has exited; without it the loop checks every few milliseconds.
    Descriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ChildProcessOutcome outcome;
    std::optional<std::size_t> lineLimit = request.standardOutputLineLimit;
    if (lineLimit) lineLimit = std::max<std::size_t>(*lineLimit, 1);
    Drain drains[2] = {{&out.read, &outcome.standardOutput, request.outputCap, lineLimit},
                       {&err.read, &outcome.standardError, request.outputCap, std::nullopt}};

    bool exited = false;
    bool terminating = false;
    bool killed = false;
    Clock::time_point killAt{};
    Clock::time_point lingerUntil{};

    const auto reap = [&](int flags) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, flags);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            outcome.exitCode = exitCodeOf(status);
        } else if (r < 0) {
            outcome.exitCode = -1; // reaped elsewhere; its status is lost
        } else {
            return;
        }
        exited = true;
        exitFd.reset();
        lingerUntil = Clock::now() + request.lingerAfterExit;
    };

    while (true) {
        if (!exited && !exitFd.valid()) reap(WNOHANG);
        const bool pipesOpen = out.read.valid() || err.read.valid();
        auto now = Clock::now();
        if (exited && (!pipesOpen || now >= lingerUntil)) break;

        if (!exited) {
            if (!terminating && drains[0].limitReached) {
                // Everything wanted has been read: the rest of the program's work is not.
                terminating = true;
                ::kill(-pid, SIGTERM);
                killAt = now + request.terminationGrace;
            } else if (!terminating && (now >= request.deadline || request.stop.stop_requested())) {
                outcome.stopped = true;
                terminating = true;
                ::kill(-pid, SIGTERM);
                killAt = now + request.terminationGrace;
            } else if (terminating && !killed && now >= killAt) {
                ::kill(-pid, SIGKILL);
                killed = true;
            }
        }

        Clock::time_point wakeAt;
        if (exited) {
            wakeAt = lingerUntil;
        } else if (!terminating) {
            wakeAt = request.deadline;
        } else if (!killed) {
            wakeAt = killAt;
        } else {
            wakeAt = now + std::chrono::milliseconds(100);
        }
        if (!exited && !exitFd.valid()) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(5));

        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        for (const Descriptor* fd : {&out.read, &err.read, &exitFd})
            if (fd->valid()) fds[count++] = {fd->get(), POLLIN, 0};
        if (!terminating) fds[count++] = {wake.get(), POLLIN, 0};

        const int ready = ::poll(fds.data(), count, millisecondsUntil(wakeAt, now));
        if (ready < 0 && errno != EINTR) break;

        for (auto& drain : drains)
            drain.readAvailable();
        if (!exited && exitFd.valid()) {
            const auto it = std::find_if(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(count),
                                         [&](const pollfd& p) { return p.fd == exitFd.get(); });
            if (it != fds.begin() + static_cast<std::ptrdiff_t>(count) && it->revents != 0) reap(0);
        }
    }

    if (!exited) {
        // Only a failed poll leads here: the child must not outlive the call.
        ::kill(-pid, SIGKILL);
        reap(0);
    }
    outcome.outputTruncated = drains[0].truncated || drains[1].truncated;
    // Also when the program went by itself (or of the closed pipe) before it was asked to.
    outcome.lineLimitReached = drains[0].limitReached;
    return outcome;
}

} // namespace avcore::platform
