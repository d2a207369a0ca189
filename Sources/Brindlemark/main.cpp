// brindlemark: the execution authoriser. Started as root by its systemd unit, it loads the known-bad hashes
// once, subscribes to the launch of every program on the machine and answers each one: allowed, or denied
// when the executable is known bad and block mode is on. It never starts a program itself.
#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/Idle.hpp"
#include "AVCore/Platform/MountTable.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/AuthorisationServer.hpp"
#include "Brindlemark/ExecAuthoriser.hpp"
#include "Brindlemark/ExecScanner.hpp"
#include "Brindlemark/FilesystemSubscription.hpp"
#include "Brindlemark/ProgramArguments.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace avcore;
using namespace avcore::brindlemark;

int main(int argc, char** argv) {
    const auto start = readProgramArguments(std::vector<std::string>(argv + 1, argv + argc),
                                            CASTOVANE_VERSION, std::cout, std::cerr);
    if (!start.serve) return start.exitStatus;

    const platform::Logger log("com.castovane.app.esext", "es");
    const ExtPaths paths{std::filesystem::path(ExtPaths::systemFolder)};

    // The definitions are read once, here; new ones take effect at the next start.
    auto scanner = ExecScanner::load(paths.store(), ExecScanner::defaultMaxInlineSize);
    if (!scanner)
        log.fault("No signature store at " + paths.store().string() +
                  " — running in passthrough (allow-all).");
    ExecAuthoriser authoriser(std::move(scanner), paths, log);

    const auto clientFailed = [&](int error) {
        log.fault("es_new_client failed: " + std::to_string(static_cast<std::uint32_t>(error)) +
                  " (need root + Endpoint Security entitlement). See docs.");
        return 1;
    };
    auto client = platform::FanotifyClient::create();
    if (!client) return clientFailed(client.error());
    std::optional<AuthorisationServer> server;
    try {
        server.emplace(*client, authoriser, log, AuthorisationServer::Options{});
    } catch (const std::system_error& error) {
        return clientFailed(error.code().value());
    }

    // The monitor is opened before the table is read, so a mount made in between is not missed.
    std::optional<platform::MountTableMonitor> mounts;
    try {
        mounts.emplace();
    } catch (const std::system_error& error) {
        log.error(std::string("Filesystems mounted later will not be watched: ") + error.what());
    }
    FilesystemSubscription subscription(*client, log);
    if (!subscription.subscribe(platform::MountTable::read())) {
        log.fault("es_subscribe failed");
        return 1;
    }
    std::jthread mountWatcher;
    if (mounts) {
        mountWatcher = std::jthread([&](std::stop_token stop) {
            while (mounts->waitForChange(stop))
                subscription.subscribe(platform::MountTable::read());
        });
    }

    log.info("Glimmerhold Endpoint Security extension active (AUTH_EXEC).");
    platform::idleUntilTerminated();
}
