/*
 * Reads a file's recorded download origin from its extended attributes. The lookup in origin tries
 * the quarantine attribute, then the plain address, and hands the raw value to the matching
 * parser.
 */
#include "AVCore/Integration/QuarantineOrigin.hpp"

#include "AVCore/Platform/ExtendedAttributes.hpp"
#include "AVCore/Util/Text.hpp"

namespace avcore::QuarantineXattr {

std::optional<QuarantineOrigin> parse(std::string_view attribute) {
    if (attribute.empty()) return std::nullopt;
    const std::string decoded = text::decodeUtf8Lossy(attribute);
    const auto fields = text::split(decoded, ';');
    // "a;b;Browser;;address" has five fields and gives both values; with three or four, dataURL
    // stays absent.
    if (fields.size() < 3) return std::nullopt;
    QuarantineOrigin origin;
    origin.agent = std::string(fields[2]);
    if (fields.size() >= 5) origin.dataURL = std::string(fields[4]);
    return origin;
}

std::optional<QuarantineOrigin> fromOriginURL(std::string_view url) {
    if (url.empty()) return std::nullopt;
    return QuarantineOrigin{"unknown", text::decodeUtf8Lossy(url)};
}

std::optional<QuarantineOrigin> origin(const std::string& path) {
    // A quarantine attribute that can be read decides alone: if parse finds it malformed, the
    // address attribute is not tried.
    if (const auto value = platform::readExtendedAttribute(path, attributeName, maxAttributeSize))
        return parse(*value);
    if (const auto url = platform::readExtendedAttribute(path, originURLAttributeName, maxAttributeSize))
        return fromOriginURL(*url);
    return std::nullopt;
}

} // namespace avcore::QuarantineXattr
