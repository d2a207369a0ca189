/*
 * Turns text databases into lists of hash signatures and of names, one line at a time. Both parse
 * overloads for hashes go through parseLine, which copies what parseLineView found, so the rules
 * for a valid line sit in parseLineView alone. Byte input is checked as UTF-8 before it is split
 * into lines. Blank lines and lines starting with "#" are skipped.
 */
#include "AVCore/Signatures/HashSignatureDB.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {
namespace HashSignatureDB {

// The name points into line and the hash into lowerHash, so both must outlive the result. The
// buffer may be partly overwritten even when nothing is returned.
std::optional<HashLineView> parseLineView(std::string_view line, std::array<char, 64>& lowerHash) {
    line = text::trimBlanks(line);
    if (line.empty() || line.front() == '#') return std::nullopt;

    // The first three ":"-separated fields; the rest of the line is ignored.
    std::string_view fields[3];
    std::size_t start = 0;
    for (int f = 0; f < 3; ++f) {
        const auto colon = line.find(':', start);
        if (colon == std::string_view::npos) {
            // Only the third field may end without a colon: "d:68:N" and "d:68:N:73" both split
            // into d, 68 and N.
            if (f < 2) return std::nullopt; // fewer than 3 fields
            fields[f] = line.substr(start);
        } else {
            fields[f] = line.substr(start, colon - start);
            start = colon + 1;
        }
    }

    const auto digest = fields[0];
    HashAlgorithm algorithm;
    // Two hex digits per byte, so digests of 16, 20 and 32 bytes have 32, 40 and 64 characters.
    // Refusing other lengths also keeps the copy below within the 64-character buffer.
    switch (digest.size()) {
    case 32:
        algorithm = HashAlgorithm::md5;
        break;
    case 40:
        algorithm = HashAlgorithm::sha1;
        break;
    case 64:
        algorithm = HashAlgorithm::sha256;
        break;
    default:
        return std::nullopt; // empty or of no digest length
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        char c = digest[i];
        if (!text::isHexDigit(c)) return std::nullopt;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        lowerHash[i] = c;
    }

    std::int64_t size = -1;
    if (fields[1] != "*") {
        const auto parsed = text::parseInt64(fields[1]);
        if (!parsed || *parsed == -2) return std::nullopt;
        size = *parsed;
    }

    if (fields[2].empty()) return std::nullopt;
    return HashLineView{std::string_view(lowerHash.data(), digest.size()), algorithm, size, fields[2]};
}

std::optional<HashSignature> parseLine(std::string_view line) {
    std::array<char, 64> buffer;
    const auto view = parseLineView(line, buffer);
    if (!view) return std::nullopt;
    return HashSignature{std::string(view->hash), view->algorithm, view->size, std::string(view->name)};
}

std::vector<HashSignature> parse(std::string_view text) {
    std::vector<HashSignature> signatures;
    signatures.reserve(4096);
    text::forEachLine(text, [&](std::string_view line) {
        if (auto signature = parseLine(line)) signatures.push_back(std::move(*signature));
    });
    return signatures;
}

std::vector<HashSignature> parse(ByteView data) {
    const auto text = asText(data);
    // One invalid sequence anywhere discards the whole input, not just its line.
    if (!text::isValidUtf8(text)) return {};
    return parse(text);
}

} // namespace HashSignatureDB

namespace IgnoreDB {

std::vector<std::string> parse(ByteView data, bool legacy) {
    const auto text = asText(data);
    if (!text::isValidUtf8(text)) return {};
    std::vector<std::string> names;
    text::forEachLine(text, [&](std::string_view line) {
        line = text::trimBlanks(line);
        if (line.empty() || line.front() == '#') return;
        // Here the whole trimmed line is the name, colons included.
        if (!legacy) {
            names.emplace_back(line);
            return;
        }
        const auto fields = text::split(line, ':');
        if (fields.size() < 3) return;
        names.emplace_back(fields[2]);
    });
    return names;
}

} // namespace IgnoreDB
} // namespace avcore
