#include "AVCore/Platform/Digest.hpp"

#include <algorithm>
#include <new>
#include <openssl/evp.h>
#include <stdexcept>

namespace avcore::platform {

namespace {

// The algorithm objects are fetched once; fetching per digest is measurably slow in OpenSSL 3.
const EVP_MD* algorithm(DigestKind kind) {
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
    if (!md || EVP_DigestInit_ex(context, md, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("the digest algorithm is not available in this OpenSSL");
    }
    return context;
}

void feed(EVP_MD_CTX* context, const std::uint8_t* data, std::size_t length) {
    if (context && length > 0) EVP_DigestUpdate(context, data, length);
}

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
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, out.data(), &length);
    out.resize(length);
    return out;
}

TripleHasher::TripleHasher(bool md5, bool sha1, bool sha256)
    : md5_(md5 ? start(DigestKind::md5) : nullptr)
    , sha1_(sha1 ? start(DigestKind::sha1) : nullptr)
    , sha256_(sha256 ? start(DigestKind::sha256) : nullptr) {}

TripleHasher::~TripleHasher() {
    EVP_MD_CTX_free(md5_);
    EVP_MD_CTX_free(sha1_);
    EVP_MD_CTX_free(sha256_);
}

void TripleHasher::update(ByteView data) {
    constexpr std::size_t slice = 32 * 1024;
    for (std::size_t offset = 0; offset < data.size(); offset += slice) {
        const std::size_t length = std::min(slice, data.size() - offset);
        const auto* p = data.data() + offset;
        feed(md5_, p, length);
        feed(sha1_, p, length);
        feed(sha256_, p, length);
    }
}

void TripleHasher::finish(Md5& md5, Sha1& sha1, Sha256& sha256) {
    finishInto(md5_, md5);
    finishInto(sha1_, sha1);
    finishInto(sha256_, sha256);
}

} // namespace avcore::platform
