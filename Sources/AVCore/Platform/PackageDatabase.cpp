/*
 * Tells which packages list a path and whether the file there still has a digest they recorded.
 * load reads the package lists and the diversions once and indexes them by string views into their
 * texts, so State has to keep those texts unchanged. A query goes from a path to its owners, by
 * way of diversions and the root's top-level links, and judge then compares the file's MD5 with
 * the recorded ones. Digest tables are read when first needed and cached under a mutex; the rest
 * of State stays as load left it.
 */
#include "AVCore/Platform/PackageDatabase.hpp"

#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/PackageRecords.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace avcore::platform {

namespace {

using PackageRecords::Md5;

// The whole content of a regular file of at most maxBytes; none for anything else or on a read error.
std::optional<Bytes> readBounded(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = RegularFile::open(path);
    if (!file || file->size() < 0 || static_cast<std::uint64_t>(file->size()) > maxBytes) return std::nullopt;
    Bytes content;
    // One byte more than allowed is asked for, so a file that grew after the size check shows up
    // as too large instead of being cut. With maxBytes 100 the limit is at most 101, and content
    // of 101 bytes is refused below.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(file->readBound(), maxBytes + 1));
    if (file->readUpTo(content, limit) != 0 || content.size() > maxBytes) return std::nullopt;
    return content;
}

std::string_view textOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where an open descriptor leads, as the kernel names it.
std::optional<std::string> descriptorPath(int fd) {
    std::array<char, 4096> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long name without an error, so a full buffer is treated as a failure.
    if (length < 1 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Opens path below the root folder, resolving every link inside the root.
int openInRoot(int rootFd, std::string_view path) {
    std::string relative(path);
    // openat ignores rootFd for an absolute path, so the leading slashes must go: "/usr/bin/ls"
    // becomes "usr/bin/ls". A path of slashes alone becomes ".", the root itself.
    while (relative.starts_with('/'))
        relative.erase(0, 1);
    if (relative.empty()) relative = ".";
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // openat2 gives EAGAIN when a rename or mount elsewhere disturbs the resolving of "..", so
        // the call is simply made again.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOSYS) return -1;
        break;
    }
    // Kernels before 5.6: links are resolved as the system sees them.
    return ::openat(rootFd, relative.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

std::optional<Md5> md5Of(RegularFile& file, std::uint64_t maxBytes) {
    if (file.size() < 0 || static_cast<std::uint64_t>(file.size()) > maxBytes) return std::nullopt;
    Hasher hasher(DigestKind::md5);
    std::vector<std::uint8_t> buffer(1u << 20);
    std::uint64_t total = 0;
    for (;;) {
        const auto count = file.read(buffer.data(), buffer.size());
        if (!count) return std::nullopt;
        if (*count == 0) break;
        total += *count;
        // The size was checked before reading, but the file can grow meanwhile; this stops the
        // loop at the limit.
        if (total > maxBytes) return std::nullopt;
        hasher.update(ByteView(buffer.data(), *count));
    }
    const Bytes digest = hasher.finish();
    Md5 md5{};
    if (digest.size() != md5.size()) return std::nullopt;
    std::copy(digest.begin(), digest.end(), md5.begin());
    return md5;
}

// The digests are keyed by string views, so the text they point into is kept beside them.
struct ChecksumTable {
    Bytes content;
    std::unordered_map<std::string_view, Md5> digests;
};

// The listed paths: open addressing over views into the lists, with no node per path. One path may be
// listed by several packages; they are found in the order they were added. The table never grows: it
// is sized for all lines before the first path goes in.
class PathIndex {
public:
    // Must run before the first add, which otherwise finds no slots and returns false. The
    // capacity is a power of two and at least twice the number of paths: 100 paths get 256 slots,
    // as 128 is below 200.
    void reserve(std::size_t paths) {
        std::size_t capacity = 16;
        while (capacity < paths * 2)
            capacity *= 2;
        slots_.assign(capacity, Slot{});
    }

    // Adds (path, package) unless it is there already; false when the table is full.
    bool add(std::string_view path, std::uint32_t package) {
        // Keeps at least half the slots free, which the probing loops rely on to end, since they
        // stop at a free slot. With 16 slots, 8 entries fit and the ninth is refused, because 18
        // exceeds 16.
        if ((count_ + 1) * 2 > slots_.size()) return false;
        // Linear probing; the mask wraps the last slot around to slot 0.
        for (std::size_t i = home(path);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.data == nullptr) {
                // The characters are not copied, so the text behind path must outlive the index.
                slot = {path.data(), static_cast<std::uint32_t>(path.size()), package};
                ++count_;
                return true;
            }
            // The same path under another package is no match and the search goes on, so each
            // owner gets a slot of its own further along.
            if (slot.package == package && key(slot) == path) return true;
        }
    }

    template <typename Body>
    void forEachOwner(std::string_view path, Body&& body) const {
        // With no slots the mask would wrap around to the largest value and the loop would read
        // outside the vector.
        if (slots_.empty()) return;
        for (std::size_t i = home(path);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.data == nullptr) return;
            // Hands out the stored view, not the caller's, so it stays valid as long as the list
            // text does.
            if (key(slot) == path) body(slot.package, key(slot));
        }
    }

    std::size_t size() const { return count_; }

private:
    struct Slot {
        const char* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t package = 0;
    };
    static std::string_view key(const Slot& slot) { return {slot.data, slot.length}; }
    std::size_t home(std::string_view path) const {
        // Masking works as a remainder only because the slot count is a power of two.
        return std::hash<std::string_view>{}(path) & (slots_.size() - 1);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// One end of a diversion, stored under the other end. holder names the package whose own file
// keeps the original path; the copies of other packages belong at the diverted path.
struct Redirect {
    std::string_view path;
    std::string_view holder;
};

} // namespace

struct PackageDatabase::State {
    Limits limits;
    std::filesystem::path infoFolder;
    int rootFd = -1;
    std::string rootPath; // the root as the kernel names it; empty for "/"
    // Top-level links of the root: ("/bin", "/usr/bin").
    std::vector<std::pair<std::string, std::string>> aliases;
    // A package is known by its number, the position of its name here and of its text in lists, so
    // the two must grow together.
    std::vector<std::string> packages;
    std::deque<Bytes> lists;
    PathIndex index;
    Bytes diversionsText;
    std::unordered_map<std::string_view, Redirect> divertedFrom; // path -> (divertTo, holder)
    std::unordered_map<std::string_view, Redirect> divertedTo;   // divertTo -> (path, holder)
    // Mutable because the const queries fill the cache.
    mutable std::mutex checksumsMutex;
    mutable std::unordered_map<std::uint32_t, std::unique_ptr<ChecksumTable>> checksums;

    ~State() {
        if (rootFd >= 0) ::close(rootFd);
    }

    // listedPath is the spelling in the package's list, which can differ from the path asked for
    // after a diversion or an alias. The digest is looked up by it.
    struct Owner {
        std::uint32_t package;
        std::string_view listedPath;
    };

    void ownersAsListed(std::string_view path, std::vector<Owner>& out) const {
        index.forEachOwner(path, [&](std::uint32_t package, std::string_view listed) {
            out.push_back({package, listed});
        });
    }

    // The owners of one spelling of a path, after diversions.
    std::vector<Owner> ownersOfForm(std::string_view path) const {
        std::vector<Owner> found;
        // Say package p diverts /usr/bin/x to /usr/bin/x.real. A query for x.real finds the
        // packages that list /usr/bin/x, without p; a query for x takes the branch below and keeps
        // p alone.
        if (const auto to = divertedTo.find(path); to != divertedTo.end()) {
            // Another package's copy of the diverted path, moved here.
            ownersAsListed(to->second.path, found);
            std::erase_if(found, [&](const Owner& o) { return packages[o.package] == to->second.holder; });
            return found;
        }
        ownersAsListed(path, found);
        if (const auto from = divertedFrom.find(path); from != divertedFrom.end())
            std::erase_if(found, [&](const Owner& o) { return packages[o.package] != from->second.holder; });
        return found;
    }

    // Tries the path as given, then its other spellings through the top-level links in both
    // directions, and takes the first one that has owners. With the alias ("/bin", "/usr/bin"),
    // "/usr/bin/ls" is also tried as "/bin/ls" and the other way round.
    std::vector<Owner> ownersOf(std::string_view path) const {
        if (auto found = ownersOfForm(path); !found.empty()) return found;
        for (const auto& [link, target] : aliases) {
            for (const auto& [from, to] : {std::pair(link, target), std::pair(target, link)}) {
                // The slash test keeps "/binary" from matching "/bin". A path equal to the link
                // itself is not rewritten.
                if (path.size() <= from.size() || !path.starts_with(from) || path[from.size()] != '/')
                    continue;
                const std::string other = to + std::string(path.substr(from.size()));
                if (auto found = ownersOfForm(other); !found.empty()) return found;
            }
        }
        return {};
    }

    const ChecksumTable* checksumsOf(std::uint32_t package) const {
        // Called with checksumsMutex held.
        auto& slot = checksums[package];
        if (slot) return slot.get();
        // Stored before the file is read, so a package whose digest file is missing or too large
        // keeps an empty table and is not read again on each query. The table lives on the heap,
        // so the returned pointer survives later growth of the map.
        slot = std::make_unique<ChecksumTable>();
        if (auto content =
                readBounded(infoFolder / (packages[package] + ".md5sums"), limits.maxRecordFileBytes)) {
            // Moved into its final place before parsing, as the keys must point into the stored
            // text. When a path appears twice, its first digest stays.
            slot->content = std::move(*content);
            for (const auto& entry : PackageRecords::parseChecksums(textOf(slot->content), limits.maxEntries))
                slot->digests.emplace(entry.path, entry.digest);
        }
        return slot.get();
    }

    // Collects the digests the owners recorded and accepts the file when it matches one of them.
    // onDifference is the verdict for a file that matches none, since the two callers draw
    // different conclusions from that.
    Verdict judge(RegularFile& file, const std::vector<Owner>& owners, Verdict onDifference) const {
        std::vector<Md5> recorded;
        {
            // Held while the digests are copied out, not during the hashing below, so a large file
            // does not hold up other queries.
            const std::lock_guard lock(checksumsMutex);
            for (const auto& o : owners) {
                std::string_view key = o.listedPath;
                // The digest tables are searched without the leading slash: "/usr/bin/ls" is
                // looked up as "usr/bin/ls".
                while (key.starts_with('/'))
                    key.remove_prefix(1);
                const auto* table = checksumsOf(o.package);
                if (const auto it = table->digests.find(key); it != table->digests.end())
                    recorded.push_back(it->second);
            }
        }
        // Without a recorded digest there is nothing to compare, so the file is not read at all.
        if (recorded.empty()) return Verdict::unverifiable;
        const auto actual = md5Of(file, limits.maxHashedBytes);
        if (!actual) return Verdict::unverifiable;
        return std::find(recorded.begin(), recorded.end(), *actual) != recorded.end() ? Verdict::matches
                                                                                      : onDifference;
    }
};

PackageDatabase::PackageDatabase(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PackageDatabase::~PackageDatabase() = default;

// Returns null when the info folder or the root cannot be opened. Package lists or diversions that
// cannot be read are left out, and loading goes on.
std::unique_ptr<PackageDatabase> PackageDatabase::load(const std::filesystem::path& databaseFolder,
                                                       const std::filesystem::path& systemRoot,
                                                       Limits limits) {
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->infoFolder = databaseFolder / "info";
    auto info = DirectoryReader::open(state->infoFolder);
    if (!info) return nullptr;
    state->rootFd = ::open(systemRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->rootFd < 0) return nullptr;
    if (const auto root = descriptorPath(state->rootFd); root && *root != "/") state->rootPath = *root;

    if (auto top = DirectoryReader::open(systemRoot)) {
        while (const auto entry = top->next()) {
            // The cap bounds the lookups in ownersOf, which may try each alias in both directions.
            if (entry->type != EntryType::symbolicLink || state->aliases.size() >= 64) continue;
            std::array<char, 4096> buffer{};
            const std::string name(entry->name);
            const ssize_t length =
                ::readlinkat(state->rootFd, name.c_str(), buffer.data(), buffer.size() - 1);
            if (length < 1) continue;
            std::string target(buffer.data(), static_cast<std::size_t>(length));
            // The link sits in the root folder, so a relative target starts there: "usr/bin"
            // behind "/bin" becomes "/usr/bin".
            if (!target.starts_with('/')) target = "/" + target;
            while (target.size() > 1 && target.ends_with('/'))
                target.pop_back();
            // Aliases are compared as plain text, which cannot resolve "..", so a target with a
            // part that starts with a dot is dropped. A link to the root itself is dropped too.
            if (target == "/" || target.find("/.") != std::string::npos) continue;
            state->aliases.emplace_back("/" + name, std::move(target));
        }
    }

    std::uint64_t listBytes = 0;
    std::vector<std::string> listNames;
    while (const auto entry = info->next()) {
        if (!entry->name.ends_with(".list")) continue;
        // Cuts the five characters of ".list".
        const auto package = entry->name.substr(0, entry->name.size() - 5);
        if (!PackageRecords::isPackageName(package)) continue;
        listNames.emplace_back(package);
        if (listNames.size() >= limits.maxPackages) break;
    }
    // Listing order differs between file systems; sorted, owners come out the same everywhere.
    std::sort(listNames.begin(), listNames.end());
    for (auto& package : listNames) {
        auto content = readBounded(state->infoFolder / (package + ".list"), limits.maxRecordFileBytes);
        // A list that would push the total over the limit is skipped, and a smaller one after it
        // may still fit.
        if (!content || listBytes + content->size() > limits.maxListBytes) continue;
        listBytes += content->size();
        state->packages.push_back(std::move(package));
        state->lists.push_back(std::move(*content));
    }
    std::size_t lines = 0;
    // Adding one covers a last line without a newline: "a\nb" has one newline but two lines.
    for (const auto& list : state->lists)
        lines += static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
    state->index.reserve(std::min(lines, limits.maxEntries));
    for (std::uint32_t package = 0; package < state->lists.size(); ++package)
        PackageRecords::forEachListedPath(textOf(state->lists[package]), [&](std::string_view path) {
            // Past the limit, further paths are passed over and stay unknown to the index.
            if (state->index.size() < limits.maxEntries) (void)state->index.add(path, package);
        });

    if (auto diversions = readBounded(databaseFolder / "diversions", limits.maxRecordFileBytes)) {
        state->diversionsText = std::move(*diversions);
        for (const auto& d :
             PackageRecords::parseDiversions(textOf(state->diversionsText), limits.maxEntries)) {
            // When a path is diverted more than once, the first record stays in each map.
            state->divertedFrom.emplace(d.path, Redirect{d.divertTo, d.holder});
            state->divertedTo.emplace(d.divertTo, Redirect{d.path, d.holder});
        }
    }
    return std::unique_ptr<PackageDatabase>(new PackageDatabase(std::move(state)));
}

// Opens the file first and takes its name from the descriptor, so the owners are sought for the
// very file that is hashed, with links already resolved.
PackageDatabase::Verdict PackageDatabase::verify(std::string_view path) const {
    const int fd = openInRoot(state_->rootFd, path);
    if (fd < 0) return Verdict::unverifiable;
    auto file = RegularFile::fromDescriptor(fd, true); // closed with it, also when refused
    if (!file) return Verdict::unverifiable;
    std::string canonical(path);
    if (auto real = descriptorPath(fd)) {
        // The kernel's name includes the root folder: with the root at /mnt/sys,
        // "/mnt/sys/usr/bin/ls" becomes "/usr/bin/ls". The added slash keeps "/mnt/sys2" from
        // matching.
        if (!state_->rootPath.empty() && real->starts_with(state_->rootPath + "/"))
            real->erase(0, state_->rootPath.size());
        if (real->starts_with('/')) canonical = std::move(*real);
    }
    auto owners = state_->ownersOf(canonical);
    // A package may list the link's own path and not the place it leads to, so the given spelling
    // gets a second try.
    if (owners.empty() && canonical != path) owners = state_->ownersOf(path);
    if (owners.empty()) return Verdict::unowned;
    return state_->judge(*file, owners, Verdict::changed);
}

// The content comes from image while the owners are sought by path, which is not opened. A
// differing digest gives unverifiable here, not changed.
PackageDatabase::Verdict PackageDatabase::verifyImage(std::string_view path,
                                                      const std::filesystem::path& image) const {
    auto file = RegularFile::open(image);
    if (!file) return Verdict::unverifiable;
    const auto owners = state_->ownersOf(path);
    if (owners.empty()) return Verdict::unowned;
    return state_->judge(*file, owners, Verdict::unverifiable);
}

// Takes path as text, without resolving links on disk beyond the known aliases. The names come out
// sorted, because load numbers the packages in sorted order.
std::vector<std::string> PackageDatabase::owners(std::string_view path) const {
    std::vector<std::string> names;
    for (const auto& o : state_->ownersOf(path))
        names.push_back(state_->packages[o.package]);
    return names;
}

// Packages whose list was skipped in load are not counted.
std::size_t PackageDatabase::packageCount() const {
    return state_->packages.size();
}

// Counts pairs of path and package, so a path listed by two packages counts twice.
std::size_t PackageDatabase::listedPathCount() const {
    return state_->index.size();
}

} // namespace avcore::platform
