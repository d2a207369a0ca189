// Assessment tool output of any shape: the first byte is the exit code, the rest split at the first NUL
// into standard output and standard error. A verdict always comes back; its source is a piece of the text.
#include "AVCore/Integration/Gatekeeper.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.find('\0');
    Shell::Result result;
    result.exitCode = data[0];
    result.standardOutput = std::string(rest.substr(0, split));
    if (split != std::string_view::npos) result.standardError = std::string(rest.substr(split + 1));
    const auto verdict = Gatekeeper::verdictFrom(result);
    if (verdict.source.size() > size && verdict.source != "unknown") std::abort();
    if (verdict.isNotarized() && verdict.outcome != GatekeeperVerdict::Outcome::accepted) std::abort();
    return 0;
}
