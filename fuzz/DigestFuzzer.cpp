// Bytes of any length, fed in pieces of any size: MD5 and SHA-256 computed in one interleaved pass equal
// the same digests computed apart by OpenSSL. The first byte chooses the piece size.
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/Md5Sha256Hasher.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore::platform;
    if (size == 0 || !Md5Sha256Hasher::available()) return 0;
    const std::size_t piece = 1 + data[0] * 3;
    const avcore::ByteView bytes(data + 1, size - 1);

    static Md5Sha256Hasher paired; // reused, as a scan reuses it
    paired.restart();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        paired.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    Md5 md5{};
    Sha256 sha256{};
    paired.finish(md5, sha256);

    Hasher md5Apart(DigestKind::md5);
    md5Apart.update(bytes);
    Hasher sha256Apart(DigestKind::sha256);
    sha256Apart.update(bytes);
    if (!std::ranges::equal(md5, md5Apart.finish()) || !std::ranges::equal(sha256, sha256Apart.finish()))
        std::abort();
    return 0;
}
