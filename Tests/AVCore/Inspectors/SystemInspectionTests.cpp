// Inspections of this machine itself: the real proc folder, ps and lsof.
#include "AVCore/Inspectors/InspectionEngines.hpp"
#include "AVCore/Inspectors/NetworkInspector.hpp"

#include "Support/TempDir.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

// Owns a file descriptor and closes it on destruction. Copying is disabled because two owners
// would close the same number twice. A negative descriptor is accepted and left alone, so the
// result of a failed call can be wrapped directly.
class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Run by a copy of this program: connects to the port written beside the copy and holds the connection
// until the other side closes it.
TEST(SystemInspection, HoldsALoopbackConnectionWhenStartedAsHelper) {
    // The link leads to the running executable, so the copy finds the port file in its own folder.
    // An ordinary test run has no such file there and skips.
    const auto portFile = fs::read_symlink("/proc/self/exe").parent_path() / "port";
    std::ifstream in(portFile);
    int port = 0;
    if (!(in >> port)) GTEST_SKIP() << "only run as the network test's helper";
    Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char byte = 0;
    // Blocks while the connection is open. read returns 0 once the other side closes, which ends
    // the helper.
    while (::read(connection.fd(), &byte, 1) > 0) {
    }
}

// Copies this test program to a folder in /tmp, lets the copy connect back to a listener here, and
// expects the inspector to report the copy while the connection stands.
TEST(SystemInspection, AProgramFromTmpHoldingAConnectionIsReportedThroughTheRealLsof) {
    if (!fs::exists("/usr/bin/lsof")) GTEST_SKIP() << "lsof is not installed";
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(0);
    ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 1), 0);
    // The socket was bound to port 0, so the port the kernel chose has to be read back for the
    // helper.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    std::string folder = "/tmp/castovane-net-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // Declared before the thread, so it is destroyed after it: the folder goes away once the
    // helper has ended and the thread is joined.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{folder};
    const auto helper = fs::path(folder) / "holder";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), helper);
    // Must be written before the helper starts, because a helper without the file skips its test
    // and does not connect.
    test::writeFile(fs::path(folder) / "port", std::to_string(port));

    SystemCommandRunner runner;
    std::jthread running([&](std::stop_token stop) {
        (void)Shell::run(runner, helper.string(),
                         {"--gtest_filter=SystemInspection.HoldsALoopbackConnectionWhenStartedAsHelper"}, 300,
                         stop);
    });
    // Waits up to 120 seconds, so a helper that fails to start ends the test instead of blocking
    // it in accept.
    pollfd waiting{listener.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 120'000), 1) << "the helper never connected";
    // Declared after the thread and so closed before it is joined, which lets the helper's read
    // return and the helper exit.
    Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd(), 0);

    test::TempDir home;
    SystemCodeSignChecker checker;
    const platform::ProcessSource processes("/proc");
    NetworkInspector inspector(runner, processes, checker, home.path().string());
    const auto findings = inspector.inspect();
    // Other programs on this machine may be reported too, so the finding is picked out by the
    // helper's path.
    const auto mine = std::find_if(findings.begin(), findings.end(),
                                   [&](const Finding& f) { return f.path == helper.string(); });
    ASSERT_NE(mine, findings.end());
    EXPECT_EQ(mine->detail, "Outbound connections: 127.0.0.1:" + std::to_string(port));
    if (!fs::exists("/var/lib/dpkg/info")) {
        // Without a package database the copy's signature cannot be examined: its location alone counts.
        EXPECT_EQ(mine->score, 40);
        EXPECT_EQ(mine->signals, std::vector<std::string>{"network process runs from an unusual location"});
        return;
    }
    // No package owns the copy: unsigned.
    EXPECT_EQ(mine->score, 85);
    EXPECT_EQ(mine->severity, Severity::critical);
    EXPECT_EQ(mine->signals, (std::vector<std::string>{"unsigned process with network connections",
                                                       "network process runs from an unusual location"}));
}

// Keeps starting processes that end at once, so that some exit between the reading of the proc
// folder and the output of ps.
TEST(SystemInspection, ShortLivedProcessesAreNeverReportedHidden) {
    SystemCommandRunner runner;
    // Declared after the runner, so the threads are stopped and joined before the runner they use
    // is destroyed.
    std::vector<std::jthread> churn;
    for (int i = 0; i < 3; ++i)
        churn.emplace_back([&runner](std::stop_token stop) {
            while (!stop.stop_requested())
                (void)Shell::run(runner, "/bin/true", {}, 10, stop);
        });
    test::TempDir home;
    SystemCodeSignChecker checker;
    const platform::ProcessSource processes("/proc");
    const InspectionContext context{runner, processes, checker, home.path().string(), "/"};
    BehavioralEngine engine(context, true);
    // The race depends on timing, so the engine runs five times. The detail is read just when the
    // expectation fails, that is, for a hidden process finding.
    for (int run = 0; run < 5; ++run)
        for (const auto& finding : engine.run())
            EXPECT_NE(finding.threatName, "Heuristic.HiddenProcess") << *finding.detail;
}

} // namespace
} // namespace avcore
