/*
 * Decides from the arguments whether the daemon serves or ends at once, and writes the text that
 * goes with ending. The streams are passed in, and the caller acts on the returned start and exit
 * status.
 */
#include "Brindlemark/ProgramArguments.hpp"

namespace avcore::brindlemark {

namespace {

constexpr std::string_view helpText =
    "usage: brindlemark [--help | --version]\n"
    "The execution guard of Castovane. Started as root by its systemd unit without arguments, it answers\n"
    "every program launch on the machine: allowed, or denied when the program is known bad and block mode\n"
    "is on. It reads its definitions, block flag and detection log in /var/lib/Castovane.\n";

} // namespace

ProgramStart readProgramArguments(const std::vector<std::string>& arguments, std::string_view version,
                                  std::ostream& output, std::ostream& errors) {
    if (arguments.empty()) return ProgramStart{.serve = true};
    if (arguments.size() == 1 && arguments[0] == "--help") {
        output << helpText;
        return ProgramStart{};
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        output << "brindlemark " << version << '\n';
        return ProgramStart{};
    }
    // The first argument that is not accepted; one line whatever it holds.
    const bool firstKnown = arguments[0] == "--help" || arguments[0] == "--version";
    // A lone known option has already returned, so a known first argument means that a second one
    // exists. Both "--help x" and "x --help" therefore report x, the first as unexpected and the
    // second as unknown.
    const std::string& refused = firstKnown ? arguments[1] : arguments[0];
    std::string shown;
    for (const char c : refused)
        shown += (c == '\n' || c == '\r') ? ' ' : c;
    errors << "brindlemark: " << (firstKnown ? "unexpected argument " : "unknown argument ") << shown
           << " (usage: brindlemark [--help | --version])\n";
    // Status 2 sets a refusal apart from help and version, which end with 0.
    return ProgramStart{.serve = false, .exitStatus = 2};
}

} // namespace avcore::brindlemark
