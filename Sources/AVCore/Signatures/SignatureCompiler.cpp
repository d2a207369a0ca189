#include "AVCore/Signatures/SignatureCompiler.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/FolderSwap.hpp"
#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"
#include "AVCore/Util/Channel.hpp"
#include "AVCore/Util/Text.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace avcore::SignatureCompiler {

namespace fs = std::filesystem;

namespace {

enum class FileKind { none, hash, pattern, logical, allowlist, ignore, legacyIgnore };

std::string_view lastComponent(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The kind of a database file from the lower-cased text after the last dot of its name.
FileKind kindOf(std::string_view entryName) {
    const auto name = lastComponent(entryName);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::none;
    const auto extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 4) return FileKind::none;
    std::array<char, 4> lower{};
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view ext(lower.data(), extension.size());
    if (ext == "hdb" || ext == "hdu" || ext == "hsb" || ext == "hsu") return FileKind::hash;
    if (ext == "ndb" || ext == "ndu") return FileKind::pattern;
    if (ext == "ldb" || ext == "ldu") return FileKind::logical;
    if (ext == "fp" || ext == "sfp") return FileKind::allowlist;
    if (ext == "ign2") return FileKind::ignore;
    if (ext == "ign") return FileKind::legacyIgnore;
    return FileKind::none;
}

IngestCounts& operator+=(IngestCounts& sum, const IngestCounts& counts) {
    sum.hashSignatures += counts.hashSignatures;
    sum.patternRows += counts.patternRows;
    sum.logicalLines += counts.logicalLines;
    sum.allowlistedHashes += counts.allowlistedHashes;
    sum.ignoredNames += counts.ignoredNames;
    return sum;
}

CompileResult resultOf(const IngestCounts& counts, std::int64_t version) {
    return CompileResult{counts.hashSignatures,    counts.patternRows,  counts.logicalLines,
                         counts.allowlistedHashes, counts.ignoredNames, version};
}

std::int64_t ingestAllowlist(std::string_view text, SignatureStore& store, std::string_view source) {
    std::optional<SignatureStore::TextInserter> inserter;
    std::array<char, 64> lowerHash;
    std::int64_t rows = 0;
    text::forEachLine(text, [&](std::string_view line) {
        const auto signature = HashSignatureDB::parseLineView(line, lowerHash);
        if (!signature) return;
        if (!inserter) inserter.emplace(store, SignatureStore::TextInserter::Table::allowlistHashes, source);
        inserter->add(signature->hash);
        ++rows;
    });
    if (inserter) inserter->commit();
    return rows;
}

// Pattern lines are validated by building the signature, then stored as written: the scan engine
// parses them again when it builds its tables.
std::int64_t ingestPatterns(std::string_view text, SignatureStore& store, std::string_view source) {
    std::optional<SignatureStore::PatternInserter> inserter;
    std::int64_t rows = 0;
    text::forEachLine(text, [&](std::string_view line) {
        line = text::trimBlanks(line);
        if (line.empty() || line.front() == '#') return;
        std::array<std::string_view, 4> fields;
        std::size_t start = 0;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const auto colon = line.find(':', start);
            if (colon == std::string_view::npos) {
                if (f < 3) return; // fewer than 4 fields
                fields[f] = line.substr(start);
            } else {
                fields[f] = line.substr(start, colon - start);
                start = colon + 1;
            }
        }
        const auto target = text::parseInt64OrZero(fields[1]);
        // The name plays no part in validation; an empty one costs no allocation.
        if (!PatternSignature::make(std::string(), target, fields[2], fields[3])) return;
        if (!inserter) inserter.emplace(store, source);
        inserter->add(fields[0], static_cast<int>(target), fields[2], fields[3]);
        ++rows;
    });
    if (inserter) inserter->commit();
    return rows;
}

std::int64_t ingestLogical(std::string_view text, SignatureStore& store, std::string_view source) {
    std::optional<SignatureStore::TextInserter> inserter;
    std::int64_t rows = 0;
    text::forEachLine(text, [&](std::string_view line) {
        if (!LogicalSignature::parse(line)) return;
        if (!inserter) inserter.emplace(store, SignatureStore::TextInserter::Table::logicalLines, source);
        inserter->add(line); // stored untrimmed, exactly as read
        ++rows;
    });
    if (inserter) inserter->commit();
    return rows;
}

std::int64_t ingestIgnored(ByteView data, bool legacy, SignatureStore& store, std::string_view source) {
    const auto names = IgnoreDB::parse(data, legacy);
    if (names.empty()) return 0;
    SignatureStore::TextInserter inserter(store, SignatureStore::TextInserter::Table::ignoredSignatures,
                                          source);
    for (const auto& name : names)
        inserter.add(name);
    inserter.commit();
    return static_cast<std::int64_t>(names.size());
}

// After the compile's transaction: a filter over the rows the store now holds and, once the rows are
// committed, a checkpoint so the main file alone holds them. Inside a caller's transaction the
// checkpoint is the caller's, after its commit.
void finish(SignatureStore& store, bool joined) {
    store.rebuildBloomFilter();
    if (!joined) store.checkpoint();
}

// The bytes of one raw database file; none when it is no longer there or is not a regular file. Any
// other failure is thrown: a file that is there but cannot be read must not compile as empty.
std::optional<Bytes> readRawFile(const fs::path& path) {
    auto file = platform::RegularFile::open(path, false);
    if (!file) {
        const int error = file.error();
        if (error == ENOENT || error == ENODEV || error == ELOOP) return std::nullopt;
        throw fs::filesystem_error("cannot open a raw database file", path,
                                   std::error_code(error, std::system_category()));
    }
    // No container inflates to more than this, so no raw file written from one is larger.
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(file->size(), 0)) > CVDArchive::maxInflatedSize)
        throw fs::filesystem_error("raw database file too large", path,
                                   std::make_error_code(std::errc::file_too_large));
    Bytes data;
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(file->size(), 0)));
    if (const int error = file->readAll(data))
        throw fs::filesystem_error("cannot read a raw database file", path,
                                   std::error_code(error, std::system_category()));
    return data;
}

// The folder's entry names, sorted. A folder that cannot be listed, or whose listing fails part-way,
// throws: compiling it as empty would replace a database with nothing.
std::vector<std::string> listFolder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) throw fs::filesystem_error("cannot list the raw database folder", folder, error);
    std::stable_sort(names.begin(), names.end());
    return names;
}

// The folder path without a trailing separator, so that its last component is its name.
fs::path withoutTrailingSeparator(const fs::path& folder) {
    auto normal = folder.lexically_normal();
    if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
    return normal;
}

// Puts the staged folder in place of the target: one exchange when the target exists, so a reader sees
// either the old folder or the new one, then the old one is removed.
void swapIntoPlace(const fs::path& staged, const fs::path& target) {
    auto aside = staged;
    aside += ".old";
    auto swap = platform::FolderSwap::swapIn(staged, target, aside);
    if (!swap)
        throw fs::filesystem_error("cannot move the raw folder into place", target,
                                   std::error_code(swap.error(), std::system_category()));
    if (const auto old = swap->oldFolder()) (void)platform::removeTree(*old); // a leftover is harmless
}

std::string stagingPrefix(const fs::path& target) {
    return "." + target.filename().string() + ".new-";
}

// Staging folders that an extraction killed part-way left beside the target.
void removeLeftoverStaging(const fs::path& target) {
    const auto prefix = stagingPrefix(target);
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(target.parent_path(), error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
    for (const auto& leftover : leftovers)
        (void)platform::removeTree(leftover);
}

// Removes a staging folder unless it was moved into place.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path)
        : path_(std::move(path)) {
        platform::createFolderOrThrow(path_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        if (!placed_) (void)platform::removeTree(path_);
    }
    const fs::path& path() const { return path_; }
    void placed() { placed_ = true; }

private:
    fs::path path_;
    bool placed_ = false;
};

// Every kind but hash files, which go through the feed below (compileFiles) even on their own.
IngestCounts ingestEntry(std::string_view entryName, ByteView data, SignatureStore& store,
                         std::string_view source) {
    IngestCounts counts;
    const auto kind = kindOf(entryName);
    if (kind == FileKind::none) return counts;
    const auto text = asText(data);
    if (!text::isValidUtf8(text)) return counts;
    switch (kind) {
    case FileKind::pattern:
        counts.patternRows = ingestPatterns(text, store, source);
        break;
    case FileKind::logical:
        counts.logicalLines = ingestLogical(text, store, source);
        break;
    case FileKind::allowlist:
        counts.allowlistedHashes = ingestAllowlist(text, store, source);
        break;
    case FileKind::ignore:
    case FileKind::legacyIgnore:
        counts.ignoredNames = ingestIgnored(data, kind == FileKind::legacyIgnore, store, source);
        break;
    case FileKind::hash:
    case FileKind::none:
        break;
    }
    return counts;
}

// A compile's files are read (for a container, inflated) and their hash lines parsed and sorted on a
// second thread while this one inserts rows. Rows of a hash file go into the store in digest order: the
// digest index then grows by sweeping through its pages once instead of touching a random page per row.
// The parsed rows point into the file's bytes, so a file stays in memory until its rows are inserted.

// One parsed hash line. The digest lies in the file's bytes, or, when the line wrote it in upper case,
// lower-cased in the side text; the name always lies in the file's bytes.
struct ParsedHash {
    std::uint64_t key; // the first 16 digest characters, for a quick comparison
    std::uint32_t hashOffset;
    std::uint32_t nameOffset;
    std::uint32_t nameLength;
    std::uint8_t hashLength;
    std::uint8_t algorithm;
    bool lowered;
    std::int64_t size;
};

// A part of one file handed to the inserting side.
struct Piece {
    enum class Kind { hashRows, wholeFile };
    Kind kind = Kind::hashRows;
    bool endsFile = false;    // hashRows: the last piece of its file
    std::size_t fileRows = 0; // hashRows: the rows of the whole file
    // hashRows: rows in digest order and where their text lies.
    std::span<const ParsedHash> rows;
    const char* data = nullptr;
    const char* lowered = nullptr;
    // wholeFile: every kind but hash lines, ingested as it is.
    std::string name;
    Bytes bytes;

    std::string_view digest(const ParsedHash& row) const {
        return std::string_view((row.lowered ? lowered : data) + row.hashOffset, row.hashLength);
    }
    std::string_view threatName(const ParsedHash& row) const {
        return std::string_view(data + row.nameOffset, row.nameLength);
    }
};

constexpr std::size_t piecesInFlight = 4;
constexpr std::size_t bucketCount = 16; // by the first digest character
// Hash files from this size on are parsed in stretches on this many threads.
constexpr std::size_t parallelParseBytes = std::size_t{8} << 20;
constexpr std::size_t parseThreads = 4;

// Thrown inside the producer when the inserting side has given up.
struct FeedStopped {};

using EntryVisitor = std::function<void(std::string_view name, ByteView data)>;
using EntryProducer = std::function<void(const EntryVisitor&)>;

std::uint64_t digestKey(std::string_view digest) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 16; ++i)
        key = (key << 4) | static_cast<std::uint64_t>(text::hexValue(digest[i]));
    return key;
}

class Feed {
public:
    explicit Feed(EntryProducer produce) {
        for (std::size_t i = 0; i < piecesInFlight; ++i)
            free_.send(std::make_unique<Piece>());
        thread_ = std::jthread([this, produce = std::move(produce)] { run(produce); });
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    ~Feed() {
        free_.cancel();
        full_.cancel();
        if (thread_.joinable()) thread_.join();
    }

    // The next piece; none once every file has been handed over or the producer failed.
    std::unique_ptr<Piece> next() {
        auto piece = full_.receive();
        return piece ? std::move(*piece) : nullptr;
    }
    void recycle(std::unique_ptr<Piece> piece) { free_.send(std::move(piece)); }
    // After next() gave none: waits for the producer and throws what stopped it, if anything did.
    void finish() {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    void run(const EntryProducer& produce) {
        try {
            produce([this](std::string_view name, ByteView data) { visit(name, data); });
        } catch (const FeedStopped&) {
            // The inserting side failed; its own error is the one reported.
        } catch (const std::exception&) {
            error_ = std::current_exception(); // rethrown on the inserting thread
        }
        full_.close();
    }

    std::unique_ptr<Piece> take(Piece::Kind kind) {
        auto free = free_.receive();
        if (!free) throw FeedStopped{};
        auto piece = std::move(*free);
        piece->kind = kind;
        piece->endsFile = false;
        piece->rows = {};
        piece->name.clear();
        piece->bytes.clear();
        return piece;
    }

    void send(std::unique_ptr<Piece> piece) {
        if (!full_.send(std::move(piece))) throw FeedStopped{};
    }

    // Returns once the inserting side holds no piece: the rows of a file point into its bytes.
    void waitForEveryPiece() {
        std::vector<std::unique_ptr<Piece>> pieces;
        for (std::size_t i = 0; i < piecesInFlight; ++i)
            pieces.push_back(take(Piece::Kind::hashRows));
        for (auto& piece : pieces)
            free_.send(std::move(piece));
    }

    void visit(std::string_view name, ByteView data) {
        const auto kind = kindOf(name);
        if (kind == FileKind::none) return;
        if (kind != FileKind::hash) {
            auto piece = take(Piece::Kind::wholeFile);
            piece->name.assign(name);
            piece->bytes.assign(data.begin(), data.end());
            send(std::move(piece));
            return;
        }
        const auto text = asText(data);
        if (!text::isValidUtf8(text)) return;
        parse(text);
        std::size_t fileRows = 0;
        for (const auto& rows : buckets_)
            fileRows += rows.size();
        for (std::size_t b = 0; b < bucketCount; ++b) {
            auto& rows = buckets_[b];
            std::sort(rows.begin(), rows.end(), [this, text](const ParsedHash& x, const ParsedHash& y) {
                if (x.key != y.key) return x.key < y.key;
                const auto dx = std::string_view((x.lowered ? lowered_.data() : text.data()) + x.hashOffset,
                                                 x.hashLength);
                const auto dy = std::string_view((y.lowered ? lowered_.data() : text.data()) + y.hashOffset,
                                                 y.hashLength);
                if (dx != dy) return dx < dy;
                return x.nameOffset < y.nameOffset; // rows of one digest in line order
            });
            auto piece = take(Piece::Kind::hashRows);
            piece->rows = rows;
            piece->data = text.data();
            piece->lowered = lowered_.data();
            piece->endsFile = b + 1 == bucketCount;
            piece->fileRows = fileRows;
            send(std::move(piece));
        }
        waitForEveryPiece();
        for (auto& rows : buckets_)
            std::vector<ParsedHash>().swap(rows); // the next file reserves for its own size
        std::string().swap(lowered_);
    }

    // The rows of one stretch of a file, parsed by one thread.
    struct Part {
        std::array<std::vector<ParsedHash>, bucketCount> buckets;
        std::string lowered;
    };

    // Parses a large file in stretches on several threads, then joins their buckets in file order.
    void parse(std::string_view text) {
        // Offsets are 32-bit: an entry is far below 4 GiB (see CVDArchive::maxInflatedSize), and a raw
        // file of that size could not have come from a container.
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("database file too large");
        const std::size_t wanted = text.size() >= parallelParseBytes ? parseThreads : 1;
        // Stretches end just after a line feed, which ends a line however the lines are split.
        std::vector<std::string_view> stretches;
        std::size_t start = 0;
        for (std::size_t i = 1; i <= wanted && start < text.size(); ++i) {
            std::size_t end = i == wanted ? text.size() : std::max(start, text.size() * i / wanted);
            if (end < text.size()) {
                const auto feed = text.find('\n', end);
                end = feed == std::string_view::npos ? text.size() : feed + 1;
            }
            stretches.push_back(text.substr(start, end - start));
            start = end;
        }
        std::vector<Part> parts(stretches.size());
        {
            std::vector<std::jthread> workers;
            std::vector<char> outOfMemory(parts.size(), 0);
            for (std::size_t i = 1; i < parts.size(); ++i)
                workers.emplace_back([&, i] {
                    try {
                        parseStretch(text, stretches[i], parts[i]);
                    } catch (const std::bad_alloc&) {
                        outOfMemory[i] = 1;
                    }
                });
            if (!parts.empty()) parseStretch(text, stretches[0], parts[0]);
            for (auto& worker : workers)
                worker.join();
            if (std::find(outOfMemory.begin(), outOfMemory.end(), 1) != outOfMemory.end())
                throw std::bad_alloc();
        }
        for (auto& part : parts) {
            const auto base = static_cast<std::uint32_t>(lowered_.size());
            if (base != 0 && !part.lowered.empty())
                for (auto& rows : part.buckets)
                    for (auto& row : rows)
                        if (row.lowered) row.hashOffset += base;
            lowered_.append(part.lowered);
            std::string().swap(part.lowered);
        }
        for (std::size_t b = 0; b < bucketCount; ++b) {
            std::size_t total = 0;
            for (const auto& part : parts)
                total += part.buckets[b].size();
            buckets_[b].reserve(total);
            for (auto& part : parts) {
                buckets_[b].insert(buckets_[b].end(), part.buckets[b].begin(), part.buckets[b].end());
                std::vector<ParsedHash>().swap(part.buckets[b]); // at most one bucket held twice
            }
        }
    }

    static void parseStretch(std::string_view text, std::string_view stretch, Part& part) {
        // Room for as many rows as the shortest lines could give, so the buckets never grow by copying;
        // pages never written are never made resident.
        for (auto& rows : part.buckets)
            rows.reserve(stretch.size() / (32 + 4) / bucketCount + 64);
        std::array<char, 64> lowerHash;
        text::forEachLine(stretch, [&](std::string_view line) {
            const auto signature = HashSignatureDB::parseLineView(line, lowerHash);
            if (!signature) return;
            // parseLineView lower-cases into lowerHash; the digest as written lies at the start of the
            // trimmed line, which is where it is found again.
            const auto trimmed = text::trimBlanks(line);
            const auto written = trimmed.substr(0, signature->hash.size());
            ParsedHash row{};
            row.key = digestKey(signature->hash);
            if (written == signature->hash) {
                row.hashOffset = static_cast<std::uint32_t>(written.data() - text.data());
            } else {
                row.hashOffset = static_cast<std::uint32_t>(part.lowered.size());
                row.lowered = true;
                part.lowered.append(signature->hash);
            }
            row.hashLength = static_cast<std::uint8_t>(signature->hash.size());
            row.nameOffset = static_cast<std::uint32_t>(signature->name.data() - text.data());
            row.nameLength = static_cast<std::uint32_t>(signature->name.size());
            row.algorithm = static_cast<std::uint8_t>(signature->algorithm);
            row.size = signature->size;
            part.buckets[static_cast<std::size_t>(row.key >> 60)].push_back(row);
        });
    }

    Channel<std::unique_ptr<Piece>> free_;
    Channel<std::unique_ptr<Piece>> full_;
    std::array<std::vector<ParsedHash>, bucketCount> buckets_;
    std::string lowered_;
    std::exception_ptr error_;
    std::jthread thread_;
};

// Inserts what the feed hands over; each file's rows go in as one bulk insert, as ingest does.
IngestCounts drain(Feed& feed, SignatureStore& store, SignatureStore::BulkLoad& load,
                   std::string_view source) {
    IngestCounts counts;
    std::optional<SignatureStore::HashInserter> inserter;
    while (auto piece = feed.next()) {
        if (piece->kind == Piece::Kind::wholeFile) {
            counts += ingestEntry(piece->name, piece->bytes, store, source);
        } else {
            std::array<SignatureStore::HashInserter::Row, SignatureStore::HashInserter::rowsPerStatement>
                group;
            for (std::size_t start = 0; start < piece->rows.size(); start += group.size()) {
                const auto count = std::min(group.size(), piece->rows.size() - start);
                for (std::size_t i = 0; i < count; ++i) {
                    const auto& row = piece->rows[start + i];
                    group[i] = {piece->digest(row), static_cast<HashAlgorithm>(row.algorithm), row.size,
                                piece->threatName(row)};
                }
                if (!inserter) { // opened at the first row of a file
                    inserter.emplace(store, source);
                    load.expectHashRows(static_cast<std::int64_t>(piece->fileRows));
                }
                inserter->add(std::span<const SignatureStore::HashInserter::Row>(group.data(), count));
            }
            counts.hashSignatures += static_cast<std::int64_t>(piece->rows.size());
            if (piece->endsFile && inserter) {
                inserter->commit();
                inserter.reset();
            }
        }
        feed.recycle(std::move(piece));
    }
    feed.finish();
    return counts;
}

// One compile of many files inside the store's transaction: the store prepared for a bulk load, and the
// files fed from the producer.
IngestCounts compileFiles(SignatureStore& store, std::string_view source, EntryProducer produce) {
    SignatureStore::BulkLoad load(store);
    Feed feed(std::move(produce));
    return drain(feed, store, load, source);
}

} // namespace

IngestCounts ingest(std::string_view entryName, ByteView data, SignatureStore& store,
                    std::string_view source) {
    if (kindOf(entryName) != FileKind::hash) return ingestEntry(entryName, data, store, source);
    // A loose hash file takes the containers' path: parsed on several threads, inserted in digest order
    // many rows per statement, with the bulk-load page cache (and, into an empty table inside the
    // caller's transaction, the digest indexes built once at the end).
    return compileFiles(store, source, [&](const EntryVisitor& visit) { visit(entryName, data); });
}

CompileResult compileContainer(const fs::path& cvd, SignatureStore& store, std::string_view source) {
    const bool joined = store.database().inTransaction();
    IngestCounts counts;
    std::int64_t version = 0;
    store.inTransaction([&] {
        counts = compileFiles(store, source, [&](const EntryVisitor& visit) {
            version = CVDArchive::forEachEntry(cvd, [&](const CVDEntryView& entry) {
                          visit(entry.name, entry.data);
                      }).version; // read here only after the producer has ended
        });
        store.setMeta("source_version", std::to_string(version));
    });
    finish(store, joined);
    return resultOf(counts, version);
}

std::int64_t compileLooseFile(const fs::path& file, SignatureStore& store) {
    const bool joined = store.database().inTransaction();
    const auto data = platform::readWholeFile(file);
    IngestCounts counts;
    store.inTransaction([&] { counts = ingest(file.filename().string(), data, store, "daily"); });
    finish(store, joined);
    return counts.total();
}

std::int64_t extractRawFiles(const fs::path& cvd, const fs::path& folder) {
    const auto target = withoutTrailingSeparator(fs::absolute(folder));
    platform::createFoldersOrThrow(target.parent_path());
    removeLeftoverStaging(target);
    auto stagedName = stagingPrefix(target) + Uuid::random().text();
    StagingFolder staging(target.parent_path() / stagedName);
    const auto header = CVDArchive::forEachEntry(cvd, [&](const CVDEntryView& entry) {
        const auto name = lastComponent(entry.name);
        // Never a name that leaves the folder or names it: the last component alone, and not "." or "..".
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return;
        platform::writeFileAtomically(staging.path() / name, entry.data);
    });
    swapIntoPlace(staging.path(), target);
    staging.placed();
    return header.version;
}

CompileResult compileRawDirectory(const fs::path& folder, std::int64_t version, SignatureStore& store,
                                  std::string_view source) {
    const bool joined = store.database().inTransaction();
    const auto names = listFolder(folder);
    IngestCounts counts;
    store.inTransaction([&] {
        counts = compileFiles(store, source, [&](const EntryVisitor& visit) {
            for (const auto& name : names) {
                if (kindOf(name) == FileKind::none) continue; // never read, counts nothing
                const auto data = readRawFile(folder / name);
                if (!data) continue; // a sub-folder or a file that vanished
                visit(name, *data);
            }
        });
        store.setMeta("source_version", std::to_string(version));
    });
    finish(store, joined);
    return resultOf(counts, version);
}

} // namespace avcore::SignatureCompiler
