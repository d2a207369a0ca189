/*
 * Computes MD5, SHA-1 and SHA-256 digests of files and of memory, and converts bytes to hex text
 * and back. Files go block by block through one streaming loop that feeds a hasher, so memory use
 * does not grow with the file beyond the bytes a caller asks to keep. A failed open or read gives
 * no result rather than the digest of a part. The in-memory functions feed the same hashers in a
 * single update.
 */
#include "AVCore/Engine/Hashing.hpp"

#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <memory>

namespace avcore {

std::string_view rawValue(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::md5:
        return "md5";
    case HashAlgorithm::sha1:
        return "sha1";
    case HashAlgorithm::sha256:
        return "sha256";
    }
    // Reached only by a value outside the enumerators, such as a cast can produce.
    return "md5";
}

// The inverse of rawValue(). The match is exact, so "SHA1" gives none.
std::optional<HashAlgorithm> hashAlgorithmFromRaw(std::string_view text) {
    if (text == "md5") return HashAlgorithm::md5;
    if (text == "sha1") return HashAlgorithm::sha1;
    if (text == "sha256") return HashAlgorithm::sha256;
    return std::nullopt;
}

std::string FileDigests::md5Hex() const {
    return Hashing::hex(md5);
}
std::string FileDigests::sha1Hex() const {
    return Hashing::hex(sha1);
}
std::string FileDigests::sha256Hex() const {
    return Hashing::hex(sha256);
}

namespace Hashing {

namespace {

platform::DigestKind kindOf(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::md5:
        return platform::DigestKind::md5;
    case HashAlgorithm::sha1:
        return platform::DigestKind::sha1;
    case HashAlgorithm::sha256:
        return platform::DigestKind::sha256;
    }
    return platform::DigestKind::md5;
}

// Reads the file to its end in blocks, handing each block to sink; false when a read fails. A file
// that grows while it is read is read no further than a little past the size it had when opened.
template <typename Sink>
bool streamFile(platform::RegularFile& file, Sink&& sink) {
    // This form of new leaves the block uninitialised; sink is given only the n bytes that read()
    // reported.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[blockSize]);
    std::uint64_t remaining = file.readBound();
    while (remaining > 0) {
        const auto n =
            file.read(buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, remaining)));
        if (n < 0) return false;
        // The file ended before the bound, for instance because it shrank; what was read counts as
        // complete.
        if (n == 0) return true;
        sink(ByteView(buffer.get(), static_cast<std::size_t>(n)));
        // A short read does no harm: the loop goes on with what is left of the bound.
        remaining -= static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> hashFile(const std::filesystem::path& path, HashAlgorithm algorithm) {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    platform::Hasher hasher(kindOf(algorithm));
    if (!streamFile(*file, [&](ByteView block) { hasher.update(block); })) return std::nullopt;
    return hex(hasher.finish());
}

std::optional<FileDigests> hashFileAll(const std::filesystem::path& path) {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    return hashFileAll(*file);
}

// Hashes and, when keep is given, appends the first bytes to it in the same pass. keepLimit
// includes what keep already held: with a limit of 100, an empty keep and blocks of 64 bytes, 64
// and then 36 are taken. Hashing continues past the limit, and after a failed read keep still
// holds what was appended.
std::optional<FileDigests> hashFileAll(platform::RegularFile& file, Bytes* keep, std::size_t keepLimit,
                                       DigestSelection selection) {
    platform::TripleHasher hasher(selection.md5, selection.sha1, selection.sha256);
    const bool complete = streamFile(file, [&](ByteView block) {
        hasher.update(block);
        if (keep && keep->size() < keepLimit) {
            const auto take = std::min(block.size(), keepLimit - keep->size());
            keep->insert(keep->end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
        }
    });
    if (!complete) return std::nullopt;
    FileDigests digests;
    hasher.finish(digests.md5, digests.sha1, digests.sha256);
    // Tells the caller which of the three digests were asked for, as the structure has room for
    // all of them.
    digests.computed = selection;
    return digests;
}

FileDigests hashAll(ByteView data, DigestSelection selection) {
    platform::TripleHasher hasher(selection.md5, selection.sha1, selection.sha256);
    hasher.update(data);
    FileDigests digests;
    hasher.finish(digests.md5, digests.sha1, digests.sha256);
    digests.computed = selection;
    return digests;
}

std::string hash(ByteView data, HashAlgorithm algorithm) {
    platform::Hasher hasher(kindOf(algorithm));
    hasher.update(data);
    return hex(hasher.finish());
}

// Two lowercase digits a byte, high half first: 0x3F gives "3f".
std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::max<std::size_t>(64, bytes.size() * 2));
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// An odd length or a character that is no hex digit gives none, while empty text gives empty
// bytes. "4a" becomes 4 * 16 + 10 = 74.
std::optional<Bytes> parseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = text::hexValue(text[2 * i]);
        const int lo = text::hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

} // namespace Hashing
} // namespace avcore
