/*
 * Computes digests of files and buffers by feeding bytes to the platform hashers, one algorithm
 * alone or up to three in a single pass. The file routes open the path, then stream it through one
 * shared block loop whose sink updates the hasher, and they finish the digest only after that loop
 * reports a complete read. The buffer routes skip the loop and have no failure result.
 */
#include "AVCore/Matching/Hashing.hpp"

#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <memory>

namespace avcore {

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
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[blockSize]);
    std::uint64_t remaining = file.readBound();
    while (remaining > 0) {
        // The request is capped at what remains, so the subtraction below cannot wrap: a bound of
        // 1,500,000 gives reads of up to 1,048,576 and then 451,424 bytes.
        const auto n =
            file.read(buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, remaining)));
        if (!n) return false;
        // End of file before the bound still counts as a complete read; the digest covers what was
        // there.
        if (*n == 0) return true;
        sink(ByteView(buffer.get(), *n));
        remaining -= *n;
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

std::optional<FileDigests> hashFileAll(platform::RegularFile& file, Bytes* keep, std::size_t keepLimit,
                                       DigestSelection selection) {
    platform::TripleHasher hasher(selection.md5, selection.sha1, selection.sha256);
    const bool complete = streamFile(file, [&](ByteView block) {
        hasher.update(block);
        // The limit applies to keep's total size, so bytes already in it count. With an empty
        // keep, a limit of 10 and blocks of 8 bytes, the first block gives 8, the second 2 and
        // later ones only feed the hasher.
        if (keep && keep->size() < keepLimit) {
            const auto take = std::min(block.size(), keepLimit - keep->size());
            keep->insert(keep->end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
        }
    });
    // keep is not rolled back: after a failed read it still holds the bytes appended so far.
    if (!complete) return std::nullopt;
    FileDigests digests;
    hasher.finish(digests.md5, digests.sha1, digests.sha256);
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

} // namespace Hashing
} // namespace avcore
