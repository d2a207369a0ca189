// Hash signature lines (hdb, hdu, hsb, hsu, and the fp / sfp allow-lists): "digest:size:name[:...]".
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/HashAlgorithm.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

// One hash signature: lower-case hex digest, its algorithm (from the digest's length), the file size it
// requires (-1 for any size) and the threat name.
struct HashSignature {
    std::string hash;
    HashAlgorithm algorithm = HashAlgorithm::md5;
    std::int64_t size = -1;
    std::string name;

    bool operator==(const HashSignature&) const = default;
};

// A parsed line that still points into the text it came from; the digest is lower-cased into the
// caller's buffer. Lets bulk readers parse millions of lines without allocating.
struct HashLineView {
    std::string_view hash; // lower-case, inside the caller's buffer
    HashAlgorithm algorithm = HashAlgorithm::md5;
    std::int64_t size = -1;
    std::string_view name;
};

namespace HashSignatureDB {

// Every line that parses, in line order. Never fails: a bad line is dropped.
std::vector<HashSignature> parse(std::string_view text);

// The same over raw bytes; bytes that are not valid UTF-8 give no signatures.
std::vector<HashSignature> parse(ByteView data);

std::optional<HashSignature> parseLine(std::string_view line);

// parseLine without allocation; the returned digest lives in lowerHash.
std::optional<HashLineView> parseLineView(std::string_view line, std::array<char, 64>& lowerHash);

} // namespace HashSignatureDB

namespace IgnoreDB {

// Signature names to ignore: an "ign2" line is the name; an "ign" line (legacy) has at least three
// ":"-separated fields and field 2 is the name. Bytes that are not valid UTF-8 give no names.
std::vector<std::string> parse(ByteView data, bool legacy);

} // namespace IgnoreDB
} // namespace avcore
