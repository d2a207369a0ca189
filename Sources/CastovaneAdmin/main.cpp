// castovane-admin: the privileged helper the application starts through pkexec. It works only on the fixed
// system folder and the authoriser's unit, and accepts the five requests of AdminCommand.hpp and nothing
// else. The calling user is the one pkexec names in PKEXEC_UID (the real user when it is run directly).
//
// The build for tests (CASTOVANE_ADMIN_TEST_BUILD, never installed) takes its folder and its systemctl from
// the environment instead; the installed program reads neither and has no other root.
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Platform/UserAccount.hpp"
#include "CastovaneAdmin/AdminCommand.hpp"

#include <cstdlib>
#include <iostream>

using namespace avcore;

int main(int argc, char** argv) {
    admin::AdminSetup setup;
#ifdef CASTOVANE_ADMIN_TEST_BUILD
    const char* root = std::getenv("CASTOVANE_ADMIN_TEST_ROOT");
    if (root == nullptr || *root == '\0') {
        std::cerr << "castovane-admin (test build): CASTOVANE_ADMIN_TEST_ROOT is not set\n";
        return static_cast<int>(admin::AdminExit::failed);
    }
    setup.root = root;
    if (const char* systemctl = std::getenv("CASTOVANE_ADMIN_TEST_SYSTEMCTL")) setup.systemctl = systemctl;
#else
    setup.root = std::filesystem::path(ExtPaths::systemFolder);
#endif

    if (const char* pkexecCaller = std::getenv("PKEXEC_UID")) {
        const auto caller = admin::parseCaller(pkexecCaller);
        if (!caller) {
            std::cerr << "castovane-admin: PKEXEC_UID does not name a user\n";
            return static_cast<int>(admin::AdminExit::failed);
        }
        setup.caller = *caller;
    } else {
        setup.caller = platform::realUserId();
    }

    SystemCommandRunner runner;
    setup.runner = &runner;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return static_cast<int>(admin::runAdminCommand(arguments, setup, std::cerr));
}
