#include "AVCore/Matching/HashIndex.hpp"

#include "AVCore/Platform/MappedArray.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace avcore {

// Where the names of hits come from.
class HashIndex::NameSource {
public:
    virtual ~NameSource() = default;
    // The name for a hit: its reference, the digest text, the size the signature requires and the
    // size of the file.
    virtual std::optional<std::string> name(std::uint64_t ref, const std::string& digestHex,
                                            std::int64_t signatureSize, std::int64_t fileSize) const = 0;
    virtual std::size_t memoryBytes() const = 0;
};

namespace {

// One signature of a digest length: digest, required size (-1 any), and the reference of its name,
// which grows in insertion order and so also decides between duplicates. Packed: 32, 36 or 48 bytes.
template <std::size_t N>
struct __attribute__((packed)) Entry {
    std::array<std::uint8_t, N> digest;
    std::int64_t size;
    std::uint64_t nameRef;
};

// Compares digests as big-endian words: the same order as memcmp, without a call per comparison.
template <std::size_t N>
int compareDigests(const std::uint8_t* a, const std::uint8_t* b) {
    std::size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < N; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

template <std::size_t N>
bool lessThan(const Entry<N>& a, const Entry<N>& b) {
    if (const int c = compareDigests<N>(a.digest.data(), b.digest.data()); c != 0) return c < 0;
    const std::int64_t sa = a.size;
    const std::int64_t sb = b.size;
    if (sa != sb) return sa < sb;
    return a.nameRef < b.nameRef;
}

// What a lookup found: the name reference and the size the signature requires.
struct Hit {
    std::uint64_t nameRef;
    std::int64_t size;
};

std::uint32_t leadingBits(const std::uint8_t* digest) {
    return (static_cast<std::uint32_t>(digest[0]) << 24) | (static_cast<std::uint32_t>(digest[1]) << 16) |
           (static_cast<std::uint32_t>(digest[2]) << 8) | static_cast<std::uint32_t>(digest[3]);
}

// Sorted signatures of one digest length with a directory over the leading bits of the digest.
template <std::size_t N>
class DigestTable {
public:
    void add(const std::uint8_t* digest, std::int64_t size, std::uint64_t nameRef) {
        Entry<N> entry;
        std::memcpy(entry.digest.data(), digest, N);
        entry.size = size;
        entry.nameRef = nameRef;
        entries_.push_back(entry);
    }

    // Sorts by digest, drops superseded duplicates and builds the directory. Digests are uniformly
    // distributed, so an in-place radix partition on the first byte (256 sequential streams, friendly to
    // the cache) followed by a sort of each part (a few hundred kilobytes each) beats one big sort.
    void finish() {
        std::array<std::size_t, 257> start{};
        for (const auto& entry : entries_)
            ++start[entry.digest[0] + 1];
        for (std::size_t b = 0; b < 256; ++b)
            start[b + 1] += start[b];
        std::array<std::size_t, 256> next;
        std::copy(start.begin(), start.end() - 1, next.begin());
        for (std::size_t b = 0; b < 256; ++b) {
            while (next[b] < start[b + 1]) {
                Entry<N> held = entries_[next[b]];
                while (held.digest[0] != b)
                    std::swap(held, entries_[next[held.digest[0]]++]);
                entries_[next[b]++] = held;
            }
        }

        // Sort the parts on a few threads; then, of equal (digest, size), keep the last given, which has the
        // highest reference and sorts last.
        {
            std::atomic<std::size_t> nextPart{0};
            auto sortParts = [&] {
                for (std::size_t b; (b = nextPart.fetch_add(1)) < 256;)
                    std::sort(entries_.begin() + start[b], entries_.begin() + start[b + 1], lessThan<N>);
            };
            const unsigned helpers =
                entries_.size() < 100000 ? 0 : std::min(3u, std::thread::hardware_concurrency());
            std::vector<std::jthread> threads;
            for (unsigned i = 1; i < helpers; ++i)
                threads.emplace_back(sortParts);
            sortParts();
        }
        std::size_t kept = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
                const bool lastOfKey =
                    i + 1 == start[b + 1] ||
                    compareDigests<N>(entries_[i].digest.data(), entries_[i + 1].digest.data()) != 0 ||
                    entries_[i].size != entries_[i + 1].size;
                if (lastOfKey) entries_[kept++] = entries_[i];
            }
        }
        entries_.truncate(kept);

        const std::size_t n = entries_.size();
        shift_ = 32;
        std::size_t buckets = 1;
        if (n > 8) {
            const unsigned bits = std::min<unsigned>(24, std::bit_width(n) - 3);
            buckets = std::size_t{1} << bits;
            shift_ = 32 - bits;
        }
        directory_.assign(buckets + 1, 0);
        std::size_t position = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            directory_[b] = static_cast<std::uint32_t>(position);
            while (position < n && bucketOf(entries_[position].digest.data()) == b)
                ++position;
        }
        directory_[buckets] = static_cast<std::uint32_t>(n);
    }

    // The entry for (digest, size), or for (digest, any size); none when neither is indexed.
    std::optional<Hit> find(const std::uint8_t* digest, std::int64_t size) const {
        if (entries_.empty()) return std::nullopt;
        const auto bucket = bucketOf(digest);
        std::optional<Hit> anySize;
        for (std::size_t i = directory_[bucket]; i < directory_[bucket + 1]; ++i) {
            const int c = compareDigests<N>(entries_[i].digest.data(), digest);
            if (c < 0) continue;
            if (c > 0) break;
            const std::int64_t entrySize = entries_[i].size;
            if (entrySize == size) return Hit{entries_[i].nameRef, entrySize};
            if (entrySize == -1) anySize = Hit{entries_[i].nameRef, entrySize};
        }
        return anySize;
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t memoryBytes() const {
        return entries_.size() * sizeof(Entry<N>) + directory_.size() * sizeof(std::uint32_t);
    }

private:
    std::size_t bucketOf(const std::uint8_t* digest) const {
        return shift_ >= 32 ? 0 : leadingBits(digest) >> shift_;
    }

    platform::MappedArray<Entry<N>> entries_;
    std::vector<std::uint32_t> directory_;
    unsigned shift_ = 32;
};

// Names kept in memory, referenced by their position in insertion order.
class MemoryNames final : public HashIndex::NameSource {
public:
    std::uint64_t add(std::string_view name) {
        names_.emplace_back(name);
        return names_.size() - 1;
    }
    void dropLast() { names_.pop_back(); }
    std::optional<std::string> name(std::uint64_t ref, const std::string&, std::int64_t,
                                    std::int64_t) const override {
        return names_[ref];
    }
    std::size_t memoryBytes() const override {
        std::size_t bytes = names_.capacity() * sizeof(std::string);
        for (const auto& n : names_)
            bytes += n.capacity() > 15 ? n.capacity() : 0;
        return bytes;
    }

private:
    std::vector<std::string> names_;
};

// Names left in the definitions store, referenced by row id and read on a hit through a read-only
// connection of the index's own (serialised: hits are rare). When the store has changed since the
// index was built and the row no longer holds that digest and size, the name is looked up by digest
// with the index's own rule (exact size, else any size; the last row wins); a signature that is gone
// gives no name, so the hit does not count.
class StoreNames final : public HashIndex::NameSource {
public:
    explicit StoreNames(const std::filesystem::path& path)
        : store_(std::make_unique<SignatureStore>(path, SignatureStore::Access::readOnly)) {}

    std::optional<std::string> name(std::uint64_t ref, const std::string& digestHex,
                                    std::int64_t signatureSize, std::int64_t fileSize) const override {
        std::lock_guard lock(mutex_);
        try {
            auto& db = store_->database();
            auto byRow = db.prepare("SELECT hash, size, name FROM hash_sig WHERE rowid = ?;");
            byRow.bind(1, static_cast<std::int64_t>(ref));
            if (byRow.step() == platform::SqliteStatement::Step::row && byRow.columnText(0) == digestHex &&
                byRow.columnInt64(1) == signatureSize && !byRow.columnIsNull(2))
                return std::string(byRow.columnText(2));
            auto byDigest = db.prepare("SELECT size, name FROM hash_sig WHERE hash = ? ORDER BY rowid DESC;");
            byDigest.bind(1, std::string_view(digestHex));
            std::optional<std::string> anySize;
            while (byDigest.step() == platform::SqliteStatement::Step::row) {
                if (byDigest.columnIsNull(1)) continue;
                const auto size = byDigest.columnInt64(0);
                if (size == fileSize) return std::string(byDigest.columnText(1));
                if (size == -1 && !anySize) anySize = std::string(byDigest.columnText(1));
            }
            return anySize;
        } catch (const platform::SqliteError& error) {
            throw HashIndexError(std::string("cannot read a signature name: ") + error.what());
        }
    }
    std::size_t memoryBytes() const override { return 0; }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<SignatureStore> store_;
};

// Lower-case hexadecimal only: an upper-case digest text can never equal a file's digest text.
bool parseLowerHex(std::string_view text, std::uint8_t* out) {
    static constexpr auto values = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(0xFF);
        for (int c = '0'; c <= '9'; ++c)
            table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
        return table;
    }();
    std::uint8_t invalid = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto hi = values[static_cast<unsigned char>(text[i])];
        const auto lo = values[static_cast<unsigned char>(text[i + 1])];
        invalid |= static_cast<std::uint8_t>(hi | lo);
        out[i / 2] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
    }
    return (invalid & 0xF0) == 0;
}

} // namespace

struct HashIndex::Tables {
    DigestTable<16> md5;
    DigestTable<20> sha1;
    DigestTable<32> sha256;
    std::shared_ptr<const NameSource> names;
    std::int64_t count = 0;
    bool hasUnindexableDigests = false;

    // Adds one signature under a name reference; false when its digest text can never match a file.
    bool add(std::string_view hash, std::int64_t size, std::uint64_t nameRef) {
        ++count;
        std::uint8_t digest[32];
        if (!(hash.size() == 32 || hash.size() == 40 || hash.size() == 64) || !parseLowerHex(hash, digest)) {
            hasUnindexableDigests = true;
            return false;
        }
        switch (hash.size()) {
        case 32:
            md5.add(digest, size, nameRef);
            break;
        case 40:
            sha1.add(digest, size, nameRef);
            break;
        default:
            sha256.add(digest, size, nameRef);
            break;
        }
        return true;
    }

    void finish() {
        md5.finish();
        sha1.finish();
        sha256.finish();
    }

    std::optional<std::string> nameOf(const std::optional<Hit>& hit, const std::uint8_t* digest,
                                      std::size_t length, std::int64_t fileSize) const {
        return names->name(hit->nameRef, Hashing::hex(ByteView(digest, length)), hit->size, fileSize);
    }
};

HashIndex::Builder::Builder()
    : tables_(std::make_unique<Tables>()) {}
HashIndex::Builder::Builder(Builder&&) noexcept = default;
HashIndex::Builder& HashIndex::Builder::operator=(Builder&&) noexcept = default;
HashIndex::Builder::~Builder() = default;

void HashIndex::Builder::add(std::string_view hash, std::int64_t size, std::string_view name) {
    if (!names_) names_ = std::make_shared<MemoryNames>();
    auto* names = static_cast<MemoryNames*>(names_.get());
    if (tables_->add(hash, size, names->add(name))) return;
    names->dropLast();
}

HashIndex HashIndex::Builder::build() && {
    tables_->finish();
    tables_->names = names_ ? names_ : std::make_shared<MemoryNames>();
    return HashIndex(std::shared_ptr<const Tables>(std::move(tables_)));
}

HashIndex::HashIndex()
    : HashIndex(Builder().build()) {}

HashIndex::HashIndex(const std::vector<HashSignature>& signatures) {
    Builder builder;
    for (const auto& s : signatures)
        builder.add(s.hash, s.size, s.name);
    *this = std::move(builder).build();
}

HashIndex HashIndex::load(SignatureStore& store) {
    const auto path = store.path();
    if (!path) {
        Builder builder;
        store.forEachHashRow([&](std::string_view hash, int, std::int64_t size, std::string_view name) {
            builder.add(hash, size, name);
        });
        return std::move(builder).build();
    }
    auto tables = std::make_unique<Tables>();
    tables->names = std::make_shared<StoreNames>(*path);
    store.forEachHashKey([&](std::int64_t rowid, std::string_view hash, std::int64_t size) {
        tables->add(hash, size, static_cast<std::uint64_t>(rowid));
    });
    tables->finish();
    return HashIndex(std::shared_ptr<const Tables>(std::move(tables)));
}

std::optional<std::string> HashIndex::match(const FileDigests& digests, std::int64_t size) const {
    const auto& t = *tables_;
    if (digests.computed.md5)
        if (const auto hit = t.md5.find(digests.md5.data(), size))
            return t.nameOf(hit, digests.md5.data(), 16, size);
    if (digests.computed.sha1)
        if (const auto hit = t.sha1.find(digests.sha1.data(), size))
            return t.nameOf(hit, digests.sha1.data(), 20, size);
    if (digests.computed.sha256)
        if (const auto hit = t.sha256.find(digests.sha256.data(), size))
            return t.nameOf(hit, digests.sha256.data(), 32, size);
    return std::nullopt;
}

bool HashIndex::holds(HashAlgorithm algorithm) const {
    const auto& t = *tables_;
    switch (algorithm) {
    case HashAlgorithm::md5:
        return t.md5.size() > 0;
    case HashAlgorithm::sha1:
        return t.sha1.size() > 0;
    case HashAlgorithm::sha256:
        return t.sha256.size() > 0;
    }
    return true;
}

std::optional<std::string> HashIndex::match(std::string_view md5, std::string_view sha1,
                                            std::string_view sha256, std::int64_t size) const {
    const auto& t = *tables_;
    std::uint8_t digest[32];
    if (md5.size() == 32 && parseLowerHex(md5, digest))
        if (const auto hit = t.md5.find(digest, size)) return t.nameOf(hit, digest, 16, size);
    if (sha1.size() == 40 && parseLowerHex(sha1, digest))
        if (const auto hit = t.sha1.find(digest, size)) return t.nameOf(hit, digest, 20, size);
    if (sha256.size() == 64 && parseLowerHex(sha256, digest))
        if (const auto hit = t.sha256.find(digest, size)) return t.nameOf(hit, digest, 32, size);
    return std::nullopt;
}

std::int64_t HashIndex::count() const {
    return tables_->count;
}

bool HashIndex::isEmpty() const {
    const auto& t = *tables_;
    return t.md5.size() == 0 && t.sha1.size() == 0 && t.sha256.size() == 0 && !t.hasUnindexableDigests;
}

std::size_t HashIndex::memoryBytes() const {
    const auto& t = *tables_;
    return t.md5.memoryBytes() + t.sha1.memoryBytes() + t.sha256.memoryBytes() + t.names->memoryBytes();
}

} // namespace avcore
