#include "AVCore/Signatures/CVDArchive.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

const char* nameOf(CVDError::Kind kind) {
    switch (kind) {
    case CVDError::Kind::tooSmall:
        return "tooSmall";
    case CVDError::Kind::badHeader:
        return "badHeader";
    case CVDError::Kind::notGzip:
        return "notGzip";
    case CVDError::Kind::inflateFailed:
        return "inflateFailed";
    case CVDError::Kind::truncatedTar:
        return "truncatedTar";
    }
    return "unknown";
}

} // namespace

CVDError::CVDError(Kind kind)
    : std::runtime_error(nameOf(kind))
    , kind_(kind) {}

namespace CVDArchive {

CVDHeader parseHeader(ByteView header) {
    for (const auto b : header)
        if (b >= 0x80) throw CVDError(CVDError::Kind::badHeader);
    std::string_view text = asText(header);
    auto padding = [](char c) { return c == ' ' || c == '\0'; };
    while (!text.empty() && padding(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && padding(text.back()))
        text.remove_suffix(1);
    if (!text.starts_with("ClamAV-VDB:")) throw CVDError(CVDError::Kind::badHeader);
    const auto fields = text::split(text, ':');
    if (fields.size() < 8) throw CVDError(CVDError::Kind::badHeader);
    CVDHeader result;
    result.buildTime = std::string(fields[1]);
    result.version = text::parseInt64OrZero(fields[2]);
    result.signatureCount = text::parseInt64OrZero(fields[3]);
    result.functionalityLevel = text::parseInt64OrZero(fields[4]);
    result.md5 = std::string(fields[5]);
    result.builder = std::string(fields[7]);
    return result;
}

} // namespace CVDArchive
} // namespace avcore
