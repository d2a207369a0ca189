/*
 * Runs OpenSSL digest contexts in two ways: a single-use digest of one kind, and a reusable set
 * that is restarted for each new input. At every restart the reusable form chooses one of two
 * routes, a paired MD5 and SHA-256 pass or up to three separate contexts, and records the choice
 * in flags. Feeding and finishing look only at those flags, so contexts left over from an earlier
 * selection stay allocated but idle. Setup problems are thrown as exceptions.
 */
#include "AVCore/Platform/Digest.hpp"

#include "AVCore/Platform/Md5Sha256Hasher.hpp"

#include <algorithm>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>

namespace avcore::platform {

namespace {

// The algorithm objects are fetched once; fetching per digest is measurably slow in OpenSSL 3.
const EVP_MD* algorithm(DigestKind kind) {
    // Function-local statics are initialized once even when threads race here, and they are kept
    // for the life of the process. A failed fetch stays null, which start() turns into an
    // exception.
    static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    switch (kind) {
    case DigestKind::md5:
        return md5;
    case DigestKind::sha1:
        return sha1;
    case DigestKind::sha256:
        return sha256;
    }
    return nullptr;
}

EVP_MD_CTX* start(DigestKind kind) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) throw std::bad_alloc();
    const EVP_MD* md = algorithm(kind);
    // Nothing owns the raw context yet, so it has to be freed here before the throw.
    if (!md || EVP_DigestInit_ex(context, md, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("the digest algorithm is not available in this OpenSSL");
    }
    return context;
}

// Sets context (created when missing) up for a new digest of kind; a context that served the same kind
// before keeps its algorithm state and is only reset.
template <typename Context>
void restartContext(Context& context, DigestKind kind) {
    if (!context) {
        context.reset(start(kind));
        return;
    }
    if (EVP_DigestInit_ex(context.get(), algorithm(kind), nullptr) != 1)
        throw std::runtime_error("the digest algorithm is not available in this OpenSSL");
}

void feed(EVP_MD_CTX* context, const std::uint8_t* data, std::size_t length) {
    // An empty view may carry a null pointer, so a zero length never reaches OpenSSL.
    if (context && length > 0) EVP_DigestUpdate(context, data, length);
}

// OpenSSL writes the full digest without knowing N, so the array must match the context's kind: 16
// bytes for MD5, 20 for SHA-1, 32 for SHA-256.
template <std::size_t N>
void finishInto(EVP_MD_CTX* context, std::array<std::uint8_t, N>& out) {
    if (!context) return;
    unsigned length = 0;
    EVP_DigestFinal_ex(context, out.data(), &length);
}

} // namespace

Hasher::Hasher(DigestKind kind)
    : context_(start(kind)) {}
Hasher::~Hasher() {
    EVP_MD_CTX_free(context_);
}

void Hasher::update(ByteView data) {
    feed(context_, data.data(), data.size());
}

Bytes Hasher::finish() {
    // The buffer starts at the largest digest size and is cut to the length reported, for example
    // from 64 to 32 bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, out.data(), &length);
    out.resize(length);
    return out;
}

void TripleHasher::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

TripleHasher::TripleHasher(bool md5, bool sha1, bool sha256) {
    restart(md5, sha1, sha256);
}

TripleHasher::~TripleHasher() = default;

bool TripleHasher::interleaves(bool md5, bool sha1, bool sha256) {
    return md5 && sha256 && !sha1 && Md5Sha256Hasher::available();
}

void TripleHasher::restart(bool md5, bool sha1, bool sha256) {
    // Clearing the flags first means that a throw further down leaves no digest selected, rather
    // than a mix of old and new ones.
    useMd5_ = useSha1_ = useSha256_ = usePaired_ = false;
    if (interleaves(md5, sha1, sha256)) {
        if (!paired_) paired_ = std::make_unique<Md5Sha256Hasher>();
        paired_->restart();
        usePaired_ = true;
        return;
    }
    if (md5) restartContext(md5_, DigestKind::md5);
    if (sha1) restartContext(sha1_, DigestKind::sha1);
    if (sha256) restartContext(sha256_, DigestKind::sha256);
    useMd5_ = md5;
    useSha1_ = sha1;
    useSha256_ = sha256;
}

void TripleHasher::update(ByteView data) {
    if (usePaired_) {
        paired_->update(data);
        return;
    }
    constexpr std::size_t slice = 32 * 1024;
    // The last slice takes the remainder: 70,000 bytes go in as 32,768, 32,768 and 4,464.
    for (std::size_t offset = 0; offset < data.size(); offset += slice) {
        const std::size_t length = std::min(slice, data.size() - offset);
        const auto* p = data.data() + offset;
        if (useMd5_) feed(md5_.get(), p, length);
        if (useSha1_) feed(sha1_.get(), p, length);
        if (useSha256_) feed(sha256_.get(), p, length);
    }
}

bool TripleHasher::updateTestingGrams(ByteView data, std::size_t readableAfter,
                                      const gramfilter::View& filter, std::uint64_t* masks) {
    // usePaired_ is tested first because paired_ is null until the pair is first selected. After
    // false the caller still has to pass the same data to update().
    if (!usePaired_ || !paired_->atBlockStart()) return false;
    paired_->updateTestingGrams(data, readableAfter, filter, masks);
    return true;
}

void TripleHasher::finish(Md5& md5, Sha1& sha1, Sha256& sha256) {
    if (usePaired_) {
        paired_->finish(md5, sha256);
        return;
    }
    if (useMd5_) finishInto(md5_.get(), md5);
    if (useSha1_) finishInto(sha1_.get(), sha1);
    if (useSha256_) finishInto(sha256_.get(), sha256);
}

} // namespace avcore::platform
