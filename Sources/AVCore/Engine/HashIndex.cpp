/*
 * Turns a list of hash signatures into read-only tables that answer which signature name belongs
 * to a file's digests and size. The builder decodes the hex text of a signature, stores its name
 * under a running number, and puts digest, size and number in the table for that digest length.
 * Building sorts the tables and lays a directory over them; only then can they be searched, and
 * from there on they are shared as const. A lookup asks the MD5, SHA-1 and SHA-256 tables in that
 * order and decodes the name of the first hit.
 */
#include "AVCore/Engine/HashIndex.hpp"

#include "AVCore/Platform/MappedArray.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace avcore {

namespace {

// One signature of a digest length: digest, required size (-1 any), and the number of its name in
// insertion order (which also decides between duplicates). Packed: 28, 32 or 44 bytes.
template <std::size_t N>
struct __attribute__((packed)) Entry {
    std::array<std::uint8_t, N> digest;
    std::int64_t size;
    std::uint32_t nameNumber;
};

// Digest first, then size, then name number. The signed size puts -1 (any) ahead of real sizes of
// the same digest. The name number makes the order total, so among equal keys the last added comes
// last, which finish() relies on.
template <std::size_t N>
bool lessThan(const Entry<N>& a, const Entry<N>& b) {
    if (const int c = std::memcmp(a.digest.data(), b.digest.data(), N); c != 0) return c < 0;
    const std::int64_t sa = a.size;
    const std::int64_t sb = b.size;
    if (sa != sb) return sa < sb;
    return a.nameNumber < b.nameNumber;
}

// The first four digest bytes as a big-endian number. This order agrees with memcmp, so bucket
// numbers taken from its top bits never decrease along the sorted entries; a little-endian load
// would break the directory.
std::uint32_t leadingBits(const std::uint8_t* digest) {
    return (static_cast<std::uint32_t>(digest[0]) << 24) | (static_cast<std::uint32_t>(digest[1]) << 16) |
           (static_cast<std::uint32_t>(digest[2]) << 8) | static_cast<std::uint32_t>(digest[3]);
}

// Sorted signatures of one digest length with a directory over the leading bits of the digest.
template <std::size_t N>
class DigestTable {
public:
    void add(const std::uint8_t* digest, std::int64_t size, std::uint32_t nameNumber) {
        Entry<N> entry;
        std::memcpy(entry.digest.data(), digest, N);
        entry.size = size;
        entry.nameNumber = nameNumber;
        entries_.push_back(entry);
    }

    // Must run after the last add() and before find(), which needs sorted entries and a filled
    // directory.
    void finish() {
        std::sort(entries_.begin(), entries_.end(), lessThan<N>);
        // Of equal (digest, size) keep the last given: the one with the highest name number, which sorts
        // last.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            // entries_[i + 1] is still unmodified here, because kept never passes i. With keys A1,
            // A2, B3 (digest and name number, all of one size), A1 is dropped and A2, B3 move to
            // the front.
            const bool lastOfKey =
                i + 1 == entries_.size() ||
                std::memcmp(entries_[i].digest.data(), entries_[i + 1].digest.data(), N) != 0 ||
                entries_[i].size != entries_[i + 1].size;
            if (lastOfKey) entries_[kept++] = entries_[i];
        }
        entries_.truncate(kept);

        const std::size_t n = entries_.size();
        shift_ = 32;
        std::size_t buckets = 1;
        if (n > 8) {
            // Gives an average of four to just under eight entries a bucket until the cap of 24
            // bits: 1000 entries have bit width 10, so 7 bits, 128 buckets and a shift of 25. With
            // eight entries or fewer there is a single bucket.
            const unsigned bits = std::min<unsigned>(24, std::bit_width(n) - 3);
            buckets = std::size_t{1} << bits;
            shift_ = 32 - bits;
        }
        directory_.assign(buckets + 1, 0);
        std::size_t position = 0;
        // One sweep is enough because the entries are sorted by the same leading bits. An empty
        // bucket gets the start of the next one, so its range is empty, and the extra last slot
        // gives the final bucket its end.
        for (std::size_t b = 0; b < buckets; ++b) {
            directory_[b] = static_cast<std::uint32_t>(position);
            while (position < n && bucketOf(entries_[position].digest.data()) == b)
                ++position;
        }
        directory_[buckets] = static_cast<std::uint32_t>(n);
    }

    // The name number for (digest, size), or for (digest, any size); none when neither is indexed.
    std::optional<std::uint32_t> find(const std::uint8_t* digest, std::int64_t size) const {
        if (entries_.empty()) return std::nullopt;
        const auto bucket = bucketOf(digest);
        std::optional<std::uint32_t> anySize;
        // Entries of a bucket share only their leading bits, so smaller digests are stepped over
        // and the first larger one ends the search. An exact size wins over "any": for a digest
        // listed with -1 and with 500, size 500 finds the second and size 501 falls back to the
        // first.
        for (std::size_t i = directory_[bucket]; i < directory_[bucket + 1]; ++i) {
            const int c = std::memcmp(entries_[i].digest.data(), digest, N);
            if (c < 0) continue;
            if (c > 0) break;
            const std::int64_t entrySize = entries_[i].size;
            if (entrySize == size) return entries_[i].nameNumber;
            if (entrySize == -1) anySize = entries_[i].nameNumber;
        }
        return anySize;
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t memoryBytes() const {
        return entries_.size() * sizeof(Entry<N>) + directory_.size() * sizeof(std::uint32_t);
    }

private:
    std::size_t bucketOf(const std::uint8_t* digest) const {
        // Shifting a 32-bit value by 32 is undefined, so the single-bucket case is answered
        // without a shift.
        return shift_ >= 32 ? 0 : leadingBits(digest) >> shift_;
    }

    platform::MappedArray<Entry<N>> entries_;
    std::vector<std::uint32_t> directory_;
    unsigned shift_ = 32;
};

// Lets prefixIds_ be searched with a string_view, without building a std::string for each lookup;
// the map's std::equal_to<> is the other half this needs.
struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Names in insertion order, each as one 64-bit code. With the top bit set the code holds an interned
// prefix number (24 bits), a number (32 bits) and a small revision (7 bits) for "prefix-number-revision";
// otherwise it is the offset of the name, length-prefixed, in the text arena.
class NameTable {
public:
    std::uint32_t add(std::string_view name) {
        codes_.push_back(encode(name));
        return static_cast<std::uint32_t>(codes_.size() - 1);
    }

    std::string name(std::uint32_t number) const {
        const std::uint64_t code = codes_[number];
        if (code >> 63) {
            const auto prefix = (code >> 39) & 0xFFFFFF;
            const auto number32 = (code >> 7) & 0xFFFFFFFF;
            const auto revision = code & 0x7F;
            return prefixes_[prefix] + "-" + std::to_string(number32) + "-" + std::to_string(revision);
        }
        std::size_t offset = code;
        std::size_t length = 0;
        int shift = 0;
        // Seven length bits a byte, lowest first, with the top bit set while more follow: 300 is
        // stored as 0xAC 0x02 and read back as 44 + (2 << 7). Afterwards offset stands on the
        // first character of the name.
        for (;;) {
            const auto byte = static_cast<unsigned char>(arena_[offset++]);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
            shift += 7;
        }
        return std::string(arena_.data() + offset, length);
    }

    std::size_t count() const { return codes_.size(); }
    // Drops what only adding needs: spare capacity and the prefix lookup. name() reads prefixes_,
    // which stays.
    void finish() {
        codes_.shrinkToFit();
        arena_.shrinkToFit();
        prefixIds_.clear();
        prefixIds_.rehash(0);
    }
    // prefixIds_ is left out, as finish() empties it.
    std::size_t memoryBytes() const {
        std::size_t bytes = codes_.size() * sizeof(std::uint64_t) + arena_.size();
        for (const auto& p : prefixes_)
            bytes += p.capacity() + sizeof(std::string);
        return bytes;
    }

private:
    // Digits without a leading zero (a lone "0" is fine), at most maxValue; none otherwise.
    static std::optional<std::uint64_t> canonicalNumber(std::string_view s, std::uint64_t maxValue) {
        // Ten digits cannot overflow 64 bits, so the range can be checked after the loop. A
        // leading zero is refused because std::to_string would not give it back: "007" would
        // return as "7".
        if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value > maxValue) return std::nullopt;
        return value;
    }

    // Uses the compact form only when name() can rebuild the exact text. "Abc-12-3" becomes prefix
    // "Abc", number 12 and revision 3, with 12 * 128 + 3 = 1539 in the low bits; "Abc-012-3" and
    // "Abc-12-128" go to the arena whole.
    std::uint64_t encode(std::string_view name) {
        const auto last = name.rfind('-');
        // last > 0 keeps last - 1 from wrapping when the only dash is the first character.
        if (last != std::string_view::npos && last > 0) {
            const auto middle = name.rfind('-', last - 1);
            if (middle != std::string_view::npos) {
                const auto number = canonicalNumber(name.substr(middle + 1, last - middle - 1), 0xFFFFFFFF);
                const auto revision = canonicalNumber(name.substr(last + 1), 0x7F);
                if (number && revision) {
                    // Asked for last, so that a prefix is interned only for a name whose numbers
                    // already fit.
                    if (const auto prefix = prefixNumber(name.substr(0, middle)))
                        return (std::uint64_t{1} << 63) | (*prefix << 39) | (*number << 7) | *revision;
                }
            }
        }
        const std::uint64_t offset = arena_.size();
        std::size_t length = name.size();
        // The body runs at least once, so an empty name still writes its zero length byte.
        do {
            char byte = static_cast<char>(length & 0x7F);
            length >>= 7;
            if (length) byte = static_cast<char>(byte | 0x80);
            arena_.push_back(byte);
        } while (length);
        arena_.append(name.data(), name.size());
        return offset;
    }

    std::optional<std::uint64_t> prefixNumber(std::string_view prefix) {
        if (const auto it = prefixIds_.find(prefix); it != prefixIds_.end()) return it->second;
        // Prefix numbers must fit 24 bits. Once the table is full, known prefixes still get their
        // number, while names with a new prefix are stored as text.
        if (prefixes_.size() >= (1u << 24)) return std::nullopt;
        prefixes_.emplace_back(prefix);
        const auto id = static_cast<std::uint32_t>(prefixes_.size() - 1);
        prefixIds_.emplace(prefixes_.back(), id);
        return id;
    }

    platform::MappedArray<std::uint64_t> codes_;
    platform::MappedArray<char> arena_;
    std::vector<std::string> prefixes_;
    std::unordered_map<std::string, std::uint32_t, TransparentHash, std::equal_to<>> prefixIds_;
};

// text must have an even length and out must have room for half of it; the callers check the
// length first. Uppercase digits fail, and after a failure out may be partly written.
bool parseLowerHex(std::string_view text, std::uint8_t* out) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const char a = text[i];
        const char b = text[i + 1];
        auto value = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = value(a);
        const int lo = value(b);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

} // namespace

struct HashIndex::Tables {
    DigestTable<16> md5;
    DigestTable<20> sha1;
    DigestTable<32> sha256;
    NameTable names;
    // Signatures given to add(), including duplicates and those that could not be indexed.
    std::int64_t count = 0;
    bool hasUnindexableDigests = false;
};

HashIndex::Builder::Builder()
    : tables_(std::make_unique<Tables>()) {}
// Defaulted here, where Tables is a complete type, because destroying or replacing tables_ has to
// delete one.
HashIndex::Builder::Builder(Builder&&) noexcept = default;
HashIndex::Builder& HashIndex::Builder::operator=(Builder&&) noexcept = default;
HashIndex::Builder::~Builder() = default;

void HashIndex::Builder::add(std::string_view hash, std::int64_t size, std::string_view name) {
    auto& t = *tables_;
    ++t.count;
    std::uint8_t digest[32];
    // The length test comes first, since parseLowerHex reads pairs and digest holds 32 bytes. The
    // limit on names keeps name numbers and directory positions within 32 bits.
    const bool indexable = (hash.size() == 32 || hash.size() == 40 || hash.size() == 64) &&
                           parseLowerHex(hash, digest) && t.names.count() < 0xFFFFFFFFu;
    if (!indexable) {
        t.hasUnindexableDigests = true;
        return;
    }
    const auto number = t.names.add(name);
    switch (hash.size()) {
    case 32:
        t.md5.add(digest, size, number);
        break;
    case 40:
        t.sha1.add(digest, size, number);
        break;
    default:
        t.sha256.add(digest, size, number);
        break;
    }
}

// Moves the tables out and leaves tables_ null, so this builder must not be added to or built
// again.
HashIndex HashIndex::Builder::build() && {
    auto& t = *tables_;
    t.md5.finish();
    t.sha1.finish();
    t.sha256.finish();
    t.names.finish();
    return HashIndex(std::shared_ptr<const Tables>(std::move(tables_)));
}

// Goes through an empty build, so that tables_ points to finished tables and a lookup simply finds
// nothing.
HashIndex::HashIndex()
    : HashIndex(Builder().build()) {}

HashIndex::HashIndex(const std::vector<HashSignature>& signatures) {
    Builder builder;
    for (const auto& s : signatures)
        builder.add(s.hash, s.size, s.name);
    *this = std::move(builder).build();
}

// A hit by an earlier digest ends the search, even if it is only an any-size signature and a later
// digest would match with the exact size.
std::optional<std::string> HashIndex::match(const FileDigests& digests, std::int64_t size) const {
    const auto& t = *tables_;
    std::optional<std::uint32_t> number = t.md5.find(digests.md5.data(), size);
    if (!number) number = t.sha1.find(digests.sha1.data(), size);
    if (!number) number = t.sha256.find(digests.sha256.data(), size);
    if (!number) return std::nullopt;
    return t.names.name(*number);
}

std::optional<std::string> HashIndex::match(std::string_view md5, std::string_view sha1,
                                            std::string_view sha256, std::int64_t size) const {
    const auto& t = *tables_;
    std::uint8_t digest[32];
    std::optional<std::uint32_t> number;
    // Text of another length, or with anything but lowercase hex digits, is passed over and the
    // next digest is tried. The length tests must stay ahead of the parsing, as they keep it
    // within the buffer.
    if (md5.size() == 32 && parseLowerHex(md5, digest)) number = t.md5.find(digest, size);
    if (!number && sha1.size() == 40 && parseLowerHex(sha1, digest)) number = t.sha1.find(digest, size);
    if (!number && sha256.size() == 64 && parseLowerHex(sha256, digest)) number = t.sha256.find(digest, size);
    if (!number) return std::nullopt;
    return t.names.name(*number);
}

std::int64_t HashIndex::count() const {
    return tables_->count;
}

// Signatures that could not be indexed also make the index count as not empty, although match()
// cannot return them.
bool HashIndex::isEmpty() const {
    const auto& t = *tables_;
    return t.md5.size() == 0 && t.sha1.size() == 0 && t.sha256.size() == 0 && !t.hasUnindexableDigests;
}

std::size_t HashIndex::memoryBytes() const {
    const auto& t = *tables_;
    return t.md5.memoryBytes() + t.sha1.memoryBytes() + t.sha256.memoryBytes() + t.names.memoryBytes();
}

} // namespace avcore
