// File and buffer digests: MD5, SHA-1 and SHA-256, computed together in one pass, as binary values
// inside the engine and as lower-case hexadecimal text at the edges.
#pragma once

#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/HashAlgorithm.hpp"
#include "AVCore/Util/Text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace avcore {

// Which digests to compute: a caller whose tables hold no digest of a kind may skip it.
struct DigestSelection {
    bool md5 = true;
    bool sha1 = true;
    bool sha256 = true;
    bool operator==(const DigestSelection&) const = default;
};

// The digests of one file or buffer; `computed` says which of them hold a value.
struct FileDigests {
    platform::Md5 md5{};
    platform::Sha1 sha1{};
    platform::Sha256 sha256{};
    DigestSelection computed;

    std::string md5Hex() const;
    std::string sha1Hex() const;
    std::string sha256Hex() const;
    bool operator==(const FileDigests&) const = default;
};

namespace Hashing {

// Bytes read per block when streaming a file.
inline constexpr std::size_t blockSize = 1 << 20;

// The digest of a whole file; none when it cannot be opened, is not a regular file, or a read fails.
std::optional<std::string> hashFile(const std::filesystem::path& path, HashAlgorithm algorithm);

// The three digests of a whole file in one pass; none when the file cannot be opened, is not a
// regular file, or a read fails part-way (a prefix's digests would be wrong, so the file is not examined).
std::optional<FileDigests> hashFileAll(const std::filesystem::path& path);

// The same over a file already open, from its current position to its end. When keep is given, the
// first keepLimit bytes read are appended to it, so that one read of the file serves the matchers too.
std::optional<FileDigests> hashFileAll(platform::RegularFile& file, Bytes* keep = nullptr,
                                       std::size_t keepLimit = 0, DigestSelection selection = {});

FileDigests hashAll(ByteView data, DigestSelection selection = {});
std::string hash(ByteView data, HashAlgorithm algorithm);

// Digests as text: lower-case hexadecimal, and back (either case).
using text::hex;
using text::parseHex;

} // namespace Hashing
} // namespace avcore
