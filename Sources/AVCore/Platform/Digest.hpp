// Message digests through OpenSSL's EVP interface: MD5, SHA-1 and SHA-256, alone or all three at once
// over the same bytes.
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/GramFilter.hpp"

#include <array>
#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace avcore::platform {

class Md5Sha256Hasher;

using Md5 = std::array<std::uint8_t, 16>;
using Sha1 = std::array<std::uint8_t, 20>;
using Sha256 = std::array<std::uint8_t, 32>;

enum class DigestKind { md5, sha1, sha256 };

// One running digest.
class Hasher {
public:
    explicit Hasher(DigestKind kind);
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher();

    void update(ByteView data);
    // The digest (16, 20 or 32 bytes). The hasher must not be used afterwards.
    Bytes finish();

private:
    evp_md_ctx_st* context_;
};

// MD5, SHA-1 and SHA-256 together. update() feeds the bytes to the three in slices small enough to stay
// in the processor's cache, so one pass over a large buffer costs about what three cached passes cost.
// MD5 with SHA-256 alone, the pair a scan needs, runs interleaved in one pass (Md5Sha256Hasher) where the
// processor has the SHA extensions.
// A digest that no caller can use may be left out; finish() then leaves its output untouched. One hasher
// may serve one digest after another (restart): setting a digest up anew costs far less than creating it.
class TripleHasher {
public:
    TripleHasher(bool md5 = true, bool sha1 = true, bool sha256 = true);
    TripleHasher(const TripleHasher&) = delete;
    TripleHasher& operator=(const TripleHasher&) = delete;
    ~TripleHasher();

    // Whether this selection runs as one interleaved pass, at about the cost of MD5 alone.
    static bool interleaves(bool md5, bool sha1, bool sha256);

    // Starts over on new data with this selection, whatever was fed before.
    void restart(bool md5, bool sha1, bool sha256);
    void update(ByteView data);
    // update() that also tests the positions of data against a keyword gram filter in the same pass
    // (Md5Sha256Hasher::updateTestingGrams), when the selection interleaves and what was fed so far fills
    // whole blocks; false, with nothing done, otherwise.
    bool updateTestingGrams(ByteView data, std::size_t readableAfter, const gramfilter::View& filter,
                            std::uint64_t* masks);
    void finish(Md5& md5, Sha1& sha1, Sha256& sha256);

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    using Context = std::unique_ptr<evp_md_ctx_st, ContextDeleter>;

    Context md5_;
    Context sha1_;
    Context sha256_;
    std::unique_ptr<Md5Sha256Hasher> paired_; // made the first time the pair is selected
    bool usePaired_ = false;
    bool useMd5_ = false;
    bool useSha1_ = false;
    bool useSha256_ = false;
};

} // namespace avcore::platform
