// Container reader on arbitrary bytes: whole containers, gzip members, raw DEFLATE and tar archives. The
// streamed walk over a container must agree with inflating its body first and walking the tar after.
#include "AVCore/Signatures/CVDArchive.hpp"

#include <cstdlib>
#include <optional>

namespace {

using avcore::ByteView;
using avcore::CVDEntry;
using avcore::CVDError;
namespace CVDArchive = avcore::CVDArchive;

struct Outcome {
    std::optional<CVDError::Kind> error;
    std::vector<CVDEntry> entries;
    bool operator==(const Outcome&) const = default;
};

template <typename Body>
Outcome outcomeOf(Body&& body) {
    Outcome outcome;
    try {
        outcome.entries = body();
    } catch (const CVDError& error) {
        outcome.error = error.kind();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // DEFLATE expands at most about 1032 times: 64 KiB of input stay well below the memory limit.
    if (size > 64 * 1024) return 0;
    const ByteView input(data, size);

    const auto streamed = outcomeOf([&] { return CVDArchive::parse(input).entries; });
    const auto inTwoSteps = outcomeOf([&] {
        if (input.size() <= CVDArchive::headerSize) throw CVDError(CVDError::Kind::tooSmall);
        CVDArchive::parseHeader(input.first(CVDArchive::headerSize));
        return CVDArchive::parseTar(CVDArchive::gunzip(input.subspan(CVDArchive::headerSize)));
    });
    if (!(streamed == inTwoSteps)) std::abort();

    outcomeOf([&] { return CVDArchive::parseTar(input); });
    outcomeOf([&] {
        CVDArchive::inflateRaw(input, size, std::uint64_t{16} << 20);
        return std::vector<CVDEntry>{};
    });
    return 0;
}
