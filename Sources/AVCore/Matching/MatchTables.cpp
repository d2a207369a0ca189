#include "AVCore/Matching/MatchTables.hpp"

#include "AVCore/Matching/DigestHelper.hpp"
#include "AVCore/Platform/FileSystemType.hpp"
#include "AVCore/Platform/MappedFile.hpp"
#include "AVCore/Platform/PageBuffer.hpp"
#include "AVCore/Platform/Processors.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_set>

namespace avcore {

namespace {

// Why a signature may not be reported: always (ignored) or only while PUA detection is off.
constexpr std::uint8_t ignoredMark = 1;
constexpr std::uint8_t puaMark = 2;

std::uint8_t skipMask(const EvaluationOptions& options) {
    return options.detectPUA ? ignoredMark : static_cast<std::uint8_t>(ignoredMark | puaMark);
}

bool isPUAName(std::string_view name) {
    if (name.size() < 3) return false;
    return text::startsWith(text::lowerCaseForMatching(name), "pua");
}

// A detection in content or in a member: the signature's name and how it was found.
struct Hit {
    std::string name;
    FindingKind kind;
};

// An archive file read a piece at a time: small reads (headers, names) come from a window of the file
// kept in memory, larger ones (member data) are read into the caller's scratch buffer.
class FileZipSource final : public ZipArchive::Source {
public:
    FileZipSource(platform::RegularFile& file, std::uint64_t size, const std::stop_token& stop)
        : file_(file)
        , size_(size)
        , stop_(stop) {}

    std::uint64_t size() const override { return size_; }

    std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes& scratch) override {
        if (stop_.stop_requested()) return std::nullopt;
        if (offset >= windowStart_ && offset - windowStart_ <= window_.size() &&
            length <= window_.size() - (offset - windowStart_))
            return ByteView(window_).subspan(static_cast<std::size_t>(offset - windowStart_), length);
        if (length <= windowSize) {
            const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(windowSize, size_ - offset));
            if (!readExactly(offset, fill, window_)) {
                window_.clear();
                return std::nullopt;
            }
            windowStart_ = offset;
            return ByteView(window_).first(length);
        }
        if (!readExactly(offset, length, scratch)) return std::nullopt;
        return ByteView(scratch);
    }

private:
    static constexpr std::size_t windowSize = 256 * 1024;

    // A file that became shorter than it was cannot give what its directory promised: that is a failed
    // read, not a damaged archive.
    bool readExactly(std::uint64_t offset, std::size_t length, Bytes& out) {
        out.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const auto n =
                file_.readAt(out.data() + done, length - done, static_cast<std::int64_t>(offset + done));
            if (!n || *n == 0) return false;
            done += *n;
        }
        return true;
    }

    platform::RegularFile& file_;
    std::uint64_t size_;
    const std::stop_token& stop_;
    Bytes window_;
    std::uint64_t windowStart_ = 0;
};

// An archive already read into memory; reads end once a stop is requested, so extraction of a large
// archive stops between pieces.
class ContentZipSource final : public ZipArchive::Source {
public:
    ContentZipSource(ByteView content, const std::stop_token& stop)
        : content_(content)
        , stop_(stop) {}

    std::uint64_t size() const override { return content_.size(); }

    std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes&) override {
        if (stop_.stop_requested()) return std::nullopt;
        return content_.subspan(static_cast<std::size_t>(offset), length);
    }

private:
    ByteView content_;
    const std::stop_token& stop_;
};

Finding makeFinding(std::string path, const Hit& hit, std::optional<std::int64_t> size,
                    std::optional<std::string> sha256) {
    return Finding::make({.id = Uuid::random(),
                          .path = std::move(path),
                          .threatName = hit.name,
                          .kind = hit.kind,
                          .severity = Severity::high,
                          .fileSize = size,
                          .sha256 = std::move(sha256),
                          .detectedAt = Date::now(),
                          .score = 95});
}

} // namespace

// The anchor results alone are a bitmap over every anchor of the tables.
struct MatchTables::Scratch::State {
    explicit State(ContentBudget* budget)
        : budget(budget) {}

    platform::PageBuffer content;          // the examined prefix of a file that is read, not mapped
    std::unique_ptr<std::uint8_t[]> block; // two blocks: the part of a file past the prefix, read in turns
    AhoCorasick::Hits anchors;
    // The anchors hold the pass over the prefix of the file being judged, made while it was read.
    bool anchorsReady = false;
    // The positions of the slice being hashed tested against the keyword prefilter, for the keyword pass
    // over the slice that follows.
    std::vector<std::uint64_t> gramMasks;
    platform::TripleHasher hasher{false, false, false};
    std::unique_ptr<platform::TripleHasher> sideHasher; // a large file's other digests, on the helper
    ContentBudget* budget;                              // none: large buffers count against nothing
    ContentBudget::Share large;                         // the budget's share held by the current evaluation
    // The file system of the last file's device: files of one device need not be asked again.
    std::uint64_t lastDevice = ~std::uint64_t{0};
    bool lastDevicePseudo = false;
    std::atomic<bool> inUse{false};
    std::unique_ptr<DigestHelper> helper; // started for the first file judged on two threads; last
};

namespace {

using ScratchState = MatchTables::Scratch::State;

// Bytes read per call, and per block past the prefix.
constexpr std::size_t readBlock = 1 << 20;
constexpr std::size_t keptContentBytes = MatchTables::keptContentBytes;
// Read beyond the size a file had when opened, so that its end is seen without growing the buffer.
constexpr std::size_t readSlack = platform::RegularFile::readMargin;
constexpr std::int64_t mappedFileBytes = MatchTables::mappedFileBytes;
constexpr std::size_t parallelDigestBytes = MatchTables::twoThreadFileBytes;
// Digests of a mapped file are fed this much at a time, with a look at the stop request in between.
constexpr std::size_t digestSlice = 8 << 20;
// Where the digests' pass tests the prefix's positions against the keyword prefilter, the keyword pass
// follows it this much at a time: the slice's bytes, and the filter words and table entries its digests'
// pass fetched ahead for it, are still in the processor's cache.
constexpr std::size_t searchSlice = 64 << 10;

// The buffer for a file of this size.
std::size_t contentBytesFor(std::int64_t fileSize) {
    const auto prefix = static_cast<std::size_t>(MatchTables::maxScanBytes);
    return std::min(
        static_cast<std::size_t>(std::clamp<std::int64_t>(fileSize, 0, MatchTables::maxScanBytes)) +
            readSlack,
        prefix);
}

// The scratch's buffer made ready for at least bytes, keeping its first kept bytes; a large one is
// counted against the scratch's budget.
void reserveContent(ScratchState& scratch, std::size_t bytes, std::size_t kept) {
    auto& content = scratch.content;
    if (bytes <= content.capacity()) return;
    if (bytes > keptContentBytes && scratch.budget) scratch.budget->grow(scratch.large, bytes);
    platform::PageBuffer larger;
    larger.reserve(bytes);
    if (kept > 0) std::memcpy(larger.data(), content.data(), kept);
    content = std::move(larger);
}

// A file's content as judging needs it: its digests, the prefix the content matchers examine (in the
// file's mapping or in the scratch's buffer), and whether the bytes are the file's as it was opened.
struct FileContent {
    enum class End { read, failed, cancelled };
    End end = End::read;
    FileDigests digests;
    ByteView prefix;
    std::uint64_t total = 0;   // bytes digested
    bool pseudo = false;       // kernel state shown as a file
    bool anchorsFound = false; // the keyword pass over the prefix was made while reading, into the scratch
    std::optional<platform::MappedFile> mapping;
};

// Feeds a file's bytes, block by block, to the digests the tables need: all of them on the calling
// thread, or split over the calling thread and the scratch's kept helper thread, which takes its work in
// order while the caller goes on and makes the keyword pass over the prefix. Split, MD5 with SHA-256 (when
// the two run interleaved at the cost of MD5 alone) stay on the calling thread and the helper makes the
// keyword pass only; otherwise MD5 stays and the helper takes the other digests first. A block must stay
// unchanged until the helper is done with it (waitUntilDone); a mapped block is read by the helper under a
// guard of its own.
class DigestFeed {
public:
    DigestFeed(ScratchState& scratch, const DigestSelection& selection, bool split,
               const platform::MappedFile* mapping)
        : hasher_(scratch.hasher)
        , mapping_(mapping)
        , interleaved_(platform::TripleHasher::interleaves(selection.md5, selection.sha1, selection.sha256)) {
        split = split && selection.md5 && (selection.sha1 || selection.sha256);
        if (!split || interleaved_) hasher_.restart(selection.md5, selection.sha1, selection.sha256);
        if (split && interleaved_) {
            if (!scratch.helper) scratch.helper = std::make_unique<DigestHelper>();
            helper_ = scratch.helper.get();
            return;
        }
        if (!split) return;
        hasher_.restart(true, false, false);
        if (!scratch.sideHasher)
            scratch.sideHasher = std::make_unique<platform::TripleHasher>(false, false, false);
        side_ = scratch.sideHasher.get();
        side_->restart(false, selection.sha1, selection.sha256);
        if (!scratch.helper) scratch.helper = std::make_unique<DigestHelper>();
        helper_ = scratch.helper.get();
    }
    DigestFeed(const DigestFeed&) = delete;
    DigestFeed& operator=(const DigestFeed&) = delete;
    // Without finish() (a failed read, a stop request): what the helper has not started is dropped.
    ~DigestFeed() {
        if (helper_) helper_->abandon();
    }

    // Whether every digest is computed on the calling thread while the helper makes the keyword pass: the
    // pass is then best asked for before the prefix is fed.
    bool keywordsOnlyAside() const { return helper_ && !side_; }

    // Whether everything runs on the calling thread, in one interleaved pass that can test the prefix's
    // positions against the keyword prefilter too (feedTestingGrams).
    bool testsGrams(const gramfilter::View& prefilter) const {
        return !helper_ && prefilter.words && interleaved_;
    }

    // Feeds bytes data (with readableAfter bytes after them) testing their positions against prefilter
    // into the scratch's masks, one per whole block from the first; false, with nothing fed, where that
    // cannot be done.
    bool feedTestingGrams(ScratchState& scratch, ByteView data, std::size_t readableAfter,
                          const gramfilter::View& prefilter) {
        const std::size_t blocks = data.size() / gramfilter::blockPositions;
        if (scratch.gramMasks.size() < blocks) scratch.gramMasks.resize(blocks);
        return hasher_.updateTestingGrams(data, readableAfter, prefilter, scratch.gramMasks.data());
    }

    // Feeds one block; what waitUntilDone takes to wait until the helper is done with it (none when the
    // helper never reads it).
    std::optional<std::uint64_t> feed(ByteView block) {
        std::optional<std::uint64_t> number;
        if (side_) number = helper_->post(DigestHelper::Job{block, side_, nullptr, nullptr, mapping_});
        hasher_.update(block);
        return number;
    }

    // Has the helper make the keyword pass over prefix into hits, after the blocks fed so far; false
    // without a helper (the pass is then the judge's). hits may be read once finish() has returned.
    bool findAnchorsAside(const ContentMatchers& matchers, ByteView prefix, AhoCorasick::Hits& hits) {
        if (!helper_) return false;
        helper_->post(DigestHelper::Job{prefix, nullptr, &matchers, &hits, mapping_});
        return true;
    }

    // Waits until the helper is done with everything fed so far.
    void waitUntilAllDone() {
        if (helper_) helper_->waitUntilIdle();
    }

    // Waits until the helper is done with the block feed() gave this for.
    void waitUntilDone(const std::optional<std::uint64_t>& number) {
        if (helper_ && number) helper_->waitUntilDone(*number);
    }

    // The digests of everything fed.
    void finish(FileDigests& digests) {
        waitUntilAllDone();
        hasher_.finish(digests.md5, digests.sha1, digests.sha256);
        if (side_) side_->finish(digests.md5, digests.sha1, digests.sha256);
    }

private:
    platform::TripleHasher& hasher_;
    const platform::MappedFile* mapping_;
    const bool interleaved_; // MD5 with SHA-256, in one pass
    platform::TripleHasher* side_ = nullptr;
    DigestHelper* helper_ = nullptr;
};

// Whether a file of this many bytes has its digests computed on two threads.
bool splitsDigests(std::uint64_t bytes) {
    static const bool twoProcessors = platform::usableProcessorCount() >= 2;
    return twoProcessors && bytes >= parallelDigestBytes;
}

// The keyword pass made slice by slice right behind the digests, where their pass tests the prefix's
// positions against the keyword prefilter: each slice is searched while its bytes, and the filter's words
// its positions need, are still in the processor's cache.
class SearchBehindDigests {
public:
    // None where the digests do not test grams.
    static std::optional<SearchBehindDigests> start(DigestFeed& feed, ScratchState& scratch,
                                                    const ContentMatchers& matchers, ByteView prefix) {
        const auto prefilter = matchers.patterns.anchorIndex().automaton().prefilter();
        if (!feed.testsGrams(prefilter)) return std::nullopt;
        return std::optional<SearchBehindDigests>(std::in_place, feed, scratch, matchers, prefix, prefilter);
    }

    SearchBehindDigests(DigestFeed& feed, ScratchState& scratch, const ContentMatchers& matchers,
                        ByteView prefix, const gramfilter::View& prefilter)
        : feed_(feed)
        , scratch_(scratch)
        , prefix_(prefix)
        , prefilter_(prefilter)
        , search_(matchers.patterns.anchorIndex().automaton(), matchers.patterns.scanPrefix(prefix),
                  scratch.anchors) {}

    // Feeds the next slice of the prefix and searches it; false, with nothing fed, where the digests could
    // not test it (the search is then left unfinished).
    bool feedNext() {
        const ByteView slice = prefix_.subspan(fed_, std::min(searchSlice, prefix_.size() - fed_));
        const std::size_t after = prefix_.size() - fed_ - slice.size();
        if (!feed_.feedTestingGrams(scratch_, slice, after, prefilter_)) return false;
        const std::size_t firstBlock = fed_ / gramfilter::blockPositions;
        fed_ += slice.size();
        const std::size_t tested =
            std::min(fed_ / gramfilter::blockPositions, gramfilter::wholeBlocks(prefix_.size()));
        if (tested > firstBlock)
            search_.searchBlocks(tested, std::span(scratch_.gramMasks.data(), tested - firstBlock));
        return true;
    }

    // Feeds and searches the rest of the prefix; false where the digests could not test all of it.
    bool feedRest() {
        while (fed_ < prefix_.size())
            if (!feedNext()) return false;
        return true;
    }

    std::size_t fed() const { return fed_; }
    // The search over what is left; the anchors are then the prefix's.
    void finish() { search_.finish(); }

private:
    DigestFeed& feed_;
    ScratchState& scratch_;
    ByteView prefix_;
    gramfilter::View prefilter_;
    AhoCorasick::Search search_;
    std::size_t fed_ = 0;
};

// The digests of a file whose first bytes are mapped: the mapped bytes a slice at a time, then the rest of
// the file read a block at a time into the scratch's two blocks, up to the size it had when opened. The
// caller holds a guard over the mapping. End::failed when a read fails; a file that ended early gives
// fewer bytes in content.total.
FileContent::End digestMappedFile(ScratchState& scratch, platform::RegularFile& file,
                                  const platform::MappedFile& mapping, const DigestSelection& selection,
                                  bool mayUseHelper, const ContentMatchers& matchers,
                                  const std::stop_token& stop, FileContent& content) {
    using End = FileContent::End;
    const auto size = static_cast<std::uint64_t>(file.size());
    DigestFeed feed(scratch, selection, mayUseHelper && splitsDigests(size), &mapping);
    const ByteView mapped = mapping.bytes();
    bool anchorsAside = feed.keywordsOnlyAside() && feed.findAnchorsAside(matchers, mapped, scratch.anchors);
    auto search = SearchBehindDigests::start(feed, scratch, matchers, mapped);
    for (std::size_t at = 0; at < mapped.size();) {
        if (stop.stop_requested()) return End::cancelled;
        if (search && search->feedNext()) {
            at = search->fed();
            continue;
        }
        search.reset();
        const ByteView slice = mapped.subspan(at, std::min(digestSlice, mapped.size() - at));
        feed.feed(slice);
        at += slice.size();
    }
    if (search) {
        search->finish();
        anchorsAside = true;
    }
    if (!anchorsAside) anchorsAside = feed.findAnchorsAside(matchers, mapped, scratch.anchors);
    std::uint64_t total = mapped.size();
    if (total < size && !scratch.block) scratch.block.reset(new std::uint8_t[2 * readBlock]);
    std::optional<std::uint64_t> lastOf[2];
    for (std::size_t k = 0; total < size; ++k) {
        if (stop.stop_requested()) return End::cancelled;
        std::uint8_t* buffer = scratch.block.get() + (k % 2) * readBlock;
        feed.waitUntilDone(lastOf[k % 2]);
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, size - total));
        const auto n = file.readAt(buffer, room, static_cast<std::int64_t>(total));
        if (!n) return End::failed;
        if (*n == 0) break;
        lastOf[k % 2] = feed.feed(ByteView(buffer, *n));
        total += *n;
    }
    feed.finish(content.digests);
    content.total = total;
    content.anchorsFound = anchorsAside;
    return End::read;
}

// Reads the file from its current position to its end or to bound bytes, whichever comes first: the
// first maxPrefix bytes into the scratch's content buffer, every byte through the digests. A failed read
// gives no result (a prefix's digests would be wrong, so the file is not examined); so does a stop
// request, seen between blocks.
FileContent::End readAndDigest(ScratchState& scratch, platform::RegularFile& file, std::size_t maxPrefix,
                               std::uint64_t bound, const std::stop_token& stop,
                               const DigestSelection& selection, bool mayUseHelper,
                               const ContentMatchers& matchers, FileContent& content) {
    using End = FileContent::End;
    DigestFeed feed(scratch, selection,
                    mayUseHelper &&
                        splitsDigests(static_cast<std::uint64_t>(std::max<std::int64_t>(file.size(), 0))),
                    nullptr);
    maxPrefix = static_cast<std::size_t>(std::min<std::uint64_t>(maxPrefix, bound));
    reserveContent(scratch, std::min(contentBytesFor(file.size()), std::max<std::size_t>(maxPrefix, 1)), 0);
    // The prefix is read whole before it is hashed when the helper makes the keyword pass alone (the pass
    // then runs beside the digests), or when the digests' pass tests its positions against the keyword
    // prefilter too (the pass then follows the digests).
    const bool testsGrams = feed.testsGrams(matchers.patterns.anchorIndex().automaton().prefilter());
    const bool prefixFirst = feed.keywordsOnlyAside() || testsGrams;
    std::uint64_t remaining = bound;
    bool atEnd = false;
    std::size_t length = 0;
    while (length < maxPrefix) {
        if (stop.stop_requested()) return End::cancelled;
        if (length == scratch.content.capacity()) {
            feed.waitUntilAllDone(); // the blocks fed lie in the buffer about to be replaced
            reserveContent(scratch, std::min(maxPrefix, 2 * length), length); // more than the file's size
        }
        const auto room = std::min({readBlock, scratch.content.capacity() - length, maxPrefix - length});
        const auto n = file.read(scratch.content.data() + length, room);
        if (!n) return End::failed;
        if (*n == 0) {
            atEnd = true;
            break;
        }
        if (!prefixFirst) feed.feed(ByteView(scratch.content.data() + length, *n));
        length += *n;
        remaining -= *n;
    }
    const ByteView prefix(scratch.content.data(), length);
    bool anchorsAside = feed.findAnchorsAside(matchers, prefix, scratch.anchors);
    if (auto search = SearchBehindDigests::start(feed, scratch, matchers, prefix)) {
        if (search->feedRest()) {
            search->finish();
            anchorsAside = true;
        } else {
            feed.feed(prefix.subspan(search->fed()));
        }
    } else if (prefixFirst) {
        feed.feed(prefix);
    }
    std::uint64_t total = length;
    if (!atEnd && remaining > 0) {
        if (!scratch.block) scratch.block.reset(new std::uint8_t[2 * readBlock]);
        std::optional<std::uint64_t> lastOf[2];
        for (std::size_t k = 0; remaining > 0; ++k) {
            if (stop.stop_requested()) return End::cancelled;
            std::uint8_t* buffer = scratch.block.get() + (k % 2) * readBlock;
            feed.waitUntilDone(lastOf[k % 2]);
            const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, remaining));
            const auto n = file.read(buffer, room);
            if (!n) return End::failed;
            if (*n == 0) break;
            lastOf[k % 2] = feed.feed(ByteView(buffer, *n));
            total += *n;
            remaining -= *n;
        }
    }
    feed.finish(content.digests);
    content.prefix = ByteView(scratch.content.data(), length);
    content.total = total;
    content.anchorsFound = anchorsAside;
    return End::read;
}

// Whether the open file lies on a file system of kernel state; asked once per device in a row.
bool onPseudoFileSystem(ScratchState& scratch, const platform::RegularFile& file) {
    if (file.device() != scratch.lastDevice) {
        const auto fileSystem = platform::fileSystemType(file.descriptor());
        scratch.lastDevicePseudo = fileSystem && platform::isPseudoFileSystemType(*fileSystem);
        scratch.lastDevice = fileSystem ? file.device() : ~std::uint64_t{0};
    }
    return scratch.lastDevicePseudo;
}

// Reading for judging: the file's bytes mapped where it is a regular file of real content that long,
// read otherwise (kernel state, small files, what cannot be mapped). A file is read a little past the
// size it had when opened, never past the size limit; kernel state shown as a file (whose size says
// nothing) only to a small bound. On a mapping, the caller reads content.prefix under a guard and asks the
// mapping afterwards whether the file shrank meanwhile.
FileContent readForJudging(ScratchState& scratch, platform::RegularFile& file,
                           const EvaluationOptions& options, const DigestSelection& selection,
                           const ContentMatchers& matchers, const std::stop_token& stop) {
    FileContent content;
    content.digests.computed = selection;
    content.pseudo = onPseudoFileSystem(scratch, file);
    const std::int64_t size = file.size();
    // A file already shorter than when it was opened is read: judged on what it still holds.
    bool mappable = !content.pseudo && size >= mappedFileBytes;
    if (mappable) {
        const auto now = file.currentSize();
        mappable = now && *now == size;
    }
    if (mappable) {
        const auto prefix = static_cast<std::size_t>(std::min<std::int64_t>(size, MatchTables::maxScanBytes));
        if (auto mapped = platform::MappedFile::map(file, prefix)) {
            content.mapping = std::move(*mapped);
            const platform::MappedFile::Guard guard(*content.mapping);
            content.end = digestMappedFile(scratch, file, *content.mapping, selection, options.helperThread,
                                           matchers, stop, content);
            content.prefix = content.mapping->bytes();
            return content;
        }
    }
    std::uint64_t bound = file.readBound();
    if (options.maxFileSize > 0) bound = std::min(bound, static_cast<std::uint64_t>(options.maxFileSize));
    if (content.pseudo) bound = std::min(bound, MatchTables::pseudoFileBytes);
    content.end = readAndDigest(scratch, file, static_cast<std::size_t>(MatchTables::maxScanBytes), bound,
                                stop, selection, options.helperThread, matchers, content);
    return content;
}

FileDigests digestsOf(ScratchState& scratch, ByteView data, const DigestSelection& selection) {
    FileDigests digests;
    scratch.hasher.restart(selection.md5, selection.sha1, selection.sha256);
    scratch.hasher.update(data);
    scratch.hasher.finish(digests.md5, digests.sha1, digests.sha256);
    digests.computed = selection;
    return digests;
}

// Binary digests of one length, sorted, for lookups without text.
template <std::size_t N>
bool containsDigest(const std::vector<std::array<std::uint8_t, N>>& sorted,
                    const std::array<std::uint8_t, N>& digest) {
    return std::binary_search(sorted.begin(), sorted.end(), digest);
}

} // namespace

struct MatchTables::Shared {
    HashIndex hashIndex;
    ContentMatchers matchers;
    std::unordered_set<std::string> allowlist;
    std::unordered_set<std::string> ignored;
    bool logicalIncluded = false;

    // Per signature of each matcher, its marks.
    std::vector<std::uint8_t> patternMarks;
    std::vector<std::uint8_t> logicalMarks;
    // Which digest lengths the allow-list holds, and its digests as binary values, sorted.
    DigestSelection allowlisted{false, false, false};
    std::vector<platform::Md5> allowedMd5;
    std::vector<platform::Sha1> allowedSha1;
    std::vector<platform::Sha256> allowedSha256;
    // Digests worth computing: a kind neither the index nor the allow-list holds is left out. A file's
    // SHA-256 is always computed, for its finding.
    DigestSelection memberDigests;
    DigestSelection fileDigests;

    std::uint8_t marksOf(std::string_view name) const {
        std::uint8_t marks = 0;
        if (ignored.contains(std::string(name))) marks |= ignoredMark;
        if (isPUAName(name)) marks |= puaMark;
        return marks;
    }

    void prepare() {
        patternMarks.clear();
        logicalMarks.clear();
        patternMarks.reserve(matchers.patterns.signatures().size());
        for (const auto& signature : matchers.patterns.signatures())
            patternMarks.push_back(marksOf(signature.name()));
        logicalMarks.reserve(matchers.logicals.signatures().size());
        for (const auto& signature : matchers.logicals.signatures())
            logicalMarks.push_back(marksOf(signature.name()));

        allowlisted = DigestSelection{false, false, false};
        allowedMd5.clear();
        allowedSha1.clear();
        allowedSha256.clear();
        for (const auto& hash : allowlist) {
            // Only lower-case hexadecimal can equal the text of a computed digest.
            if (hash.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
            const auto bytes = Hashing::parseHex(hash);
            if (!bytes) continue;
            if (bytes->size() == 16) {
                allowlisted.md5 = true;
                std::copy(bytes->begin(), bytes->end(), allowedMd5.emplace_back().begin());
            } else if (bytes->size() == 20) {
                allowlisted.sha1 = true;
                std::copy(bytes->begin(), bytes->end(), allowedSha1.emplace_back().begin());
            } else if (bytes->size() == 32) {
                allowlisted.sha256 = true;
                std::copy(bytes->begin(), bytes->end(), allowedSha256.emplace_back().begin());
            }
        }
        std::sort(allowedMd5.begin(), allowedMd5.end());
        std::sort(allowedSha1.begin(), allowedSha1.end());
        std::sort(allowedSha256.begin(), allowedSha256.end());
        memberDigests.md5 = allowlisted.md5 || hashIndex.holds(HashAlgorithm::md5);
        memberDigests.sha1 = allowlisted.sha1 || hashIndex.holds(HashAlgorithm::sha1);
        memberDigests.sha256 = allowlisted.sha256 || hashIndex.holds(HashAlgorithm::sha256);
        fileDigests = memberDigests;
        fileDigests.sha256 = true;
    }

    bool isAllowlisted(const FileDigests& digests) const {
        if (allowlist.empty()) return false;
        return (digests.computed.md5 && containsDigest(allowedMd5, digests.md5)) ||
               (digests.computed.sha1 && containsDigest(allowedSha1, digests.sha1)) ||
               (digests.computed.sha256 && containsDigest(allowedSha256, digests.sha256));
    }

    // The hash lookup, MD5 first, then SHA-1, then SHA-256; a name that may not be reported is passed
    // over and the next digest is tried. Throws HashIndexError.
    std::optional<std::string> matchHashes(const FileDigests& digests, std::int64_t size,
                                           std::uint8_t mask) const {
        if (hashIndex.isEmpty()) return std::nullopt;
        const DigestSelection kinds[] = {{true, false, false}, {false, true, false}, {false, false, true}};
        for (const auto& kind : kinds) {
            FileDigests one = digests;
            one.computed =
                DigestSelection{kind.md5 && digests.computed.md5, kind.sha1 && digests.computed.sha1,
                                kind.sha256 && digests.computed.sha256};
            if (!one.computed.md5 && !one.computed.sha1 && !one.computed.sha256) continue;
            auto name = hashIndex.match(one, size);
            if (name && (marksOf(*name) & mask) == 0) return name;
        }
        return std::nullopt;
    }

    // The pattern matcher, then the logical matcher, over the content's prefix, with one anchor pass.
    std::optional<Hit> scanContent(ScratchState& scratch, ByteView data, std::uint8_t mask) const {
        const bool patterns = !matchers.patterns.signatures().empty();
        const bool logicals = !matchers.logicals.signatures().empty();
        if (!patterns && !logicals) return std::nullopt;
        AhoCorasick::Hits& anchors = scratch.anchors;
        // The pass over the prefix was made while the file was read; it holds for this content only.
        if (!std::exchange(scratch.anchorsReady, false)) matchers.findAnchors(data, anchors);
        if (patterns) {
            const auto name = matchers.patterns.scan(
                data, anchors, [&](std::uint32_t index) { return (patternMarks[index] & mask) != 0; });
            if (name) return Hit{*name, FindingKind::patternSignature};
        }
        if (logicals) {
            const auto name = matchers.logicals.scan(
                data, anchors, [&](std::uint32_t index) { return (logicalMarks[index] & mask) != 0; });
            if (name) return Hit{*name, FindingKind::logicalSignature};
        }
        return std::nullopt;
    }

    // The judge over bytes: allow-list, hash lookup, then the content matchers over bytes.
    Judgement judge(ScratchState& scratch, const FileDigests& digests, std::int64_t size, ByteView bytes,
                    std::uint8_t mask) const {
        Judgement judgement;
        if (isAllowlisted(digests)) {
            judgement.allowlisted = true;
            return judgement;
        }
        try {
            if (auto name = matchHashes(digests, size, mask)) {
                judgement.name = std::move(name);
                judgement.kind = FindingKind::hashSignature;
                return judgement;
            }
        } catch (const HashIndexError&) {
            // The hash hit cannot be named: the content is still judged, but a clean result would not be
            // the truth.
            judgement.nameUnavailable = true;
        }
        if (auto hit = scanContent(scratch, bytes, mask)) {
            judgement.name = std::move(hit->name);
            judgement.kind = hit->kind;
        }
        return judgement;
    }
};

MatchTables::MatchTables()
    : MatchTables(HashIndex(), ContentMatchers::build({}, {}, maxScanBytes), {}, {}, false) {}

MatchTables::MatchTables(HashIndex hashIndex, ContentMatchers matchers, std::vector<std::string> allowlist,
                         std::vector<std::string> ignoredSignatures, bool logicalIncluded) {
    auto shared = std::make_shared<Shared>();
    shared->hashIndex = std::move(hashIndex);
    shared->matchers = std::move(matchers);
    shared->allowlist.insert(std::make_move_iterator(allowlist.begin()),
                             std::make_move_iterator(allowlist.end()));
    shared->ignored.insert(std::make_move_iterator(ignoredSignatures.begin()),
                           std::make_move_iterator(ignoredSignatures.end()));
    shared->logicalIncluded = logicalIncluded;
    shared->prepare();
    shared_ = std::move(shared);
}

namespace {

// Pattern rows are streamed from the store straight into signatures: no list of rows is held.
std::vector<PatternSignature> loadPatterns(SignatureStore& store) {
    std::vector<PatternSignature> signatures;
    try {
        auto statement = store.database().prepare("SELECT name, target, offset, hex FROM pattern_sig;");
        while (statement.step() == platform::SqliteStatement::Step::row)
            if (auto signature =
                    PatternSignature::make(std::string(statement.columnText(0)), statement.columnInt64(1),
                                           statement.columnText(2), statement.columnText(3)))
                signatures.push_back(std::move(*signature));
    } catch (const platform::SqliteError& error) {
        throw SignatureStoreError(
            error.isBusy() ? SignatureStoreError::Kind::busy : SignatureStoreError::Kind::sql, error.what());
    }
    signatures.shrink_to_fit();
    return signatures;
}

std::vector<LogicalSignature> loadLogicals(SignatureStore& store) {
    std::vector<LogicalSignature> signatures;
    store.forEachText("SELECT line FROM logical_sig;", [&](std::string_view line) {
        if (auto signature = LogicalSignature::parse(line)) signatures.push_back(std::move(*signature));
    });
    signatures.shrink_to_fit();
    return signatures;
}

std::vector<std::string> loadTexts(SignatureStore& store, std::string_view query) {
    std::vector<std::string> texts;
    store.forEachText(query, [&](std::string_view text) { texts.emplace_back(text); });
    return texts;
}

} // namespace

MatchTables MatchTables::build(SignatureStore& store, bool includeLogical) {
    // The content matchers are built from a connection of their own while this one streams the hash rows
    // (the larger part); an in-memory store has only this connection and builds one after the other.
    const auto buildMatchers = [includeLogical](SignatureStore& from) {
        auto patterns = loadPatterns(from);
        auto logicals = includeLogical ? loadLogicals(from) : std::vector<LogicalSignature>{};
        return ContentMatchers::build(std::move(patterns), std::move(logicals), maxScanBytes);
    };
    std::optional<ContentMatchers> matchers;
    std::future<ContentMatchers> pending;
    std::jthread worker;
    if (const auto& path = store.path()) {
        std::packaged_task<ContentMatchers()> task([&buildMatchers, file = *path] {
            SignatureStore own(file, SignatureStore::Access::readOnly);
            return buildMatchers(own);
        });
        pending = task.get_future();
        worker = std::jthread(std::move(task));
    } else {
        matchers = buildMatchers(store);
    }
    auto hashIndex = HashIndex::load(store);
    auto allowlist = loadTexts(store, "SELECT hash FROM allowlist_hash;");
    auto ignored = loadTexts(store, "SELECT name FROM ignored_sig;");
    if (!matchers) matchers = pending.get(); // the worker's error, if any, is thrown here
    return MatchTables(std::move(hashIndex), std::move(*matchers), std::move(allowlist), std::move(ignored),
                       includeLogical);
}

MatchTables MatchTables::withLogical(SignatureStore& store) const {
    auto logicals = loadLogicals(store);
    auto shared = std::make_shared<Shared>(*shared_);
    shared->matchers =
        ContentMatchers::build(shared_->matchers.patterns.signatures(), std::move(logicals), maxScanBytes);
    shared->logicalIncluded = true;
    shared->prepare();
    return MatchTables(std::shared_ptr<const Shared>(std::move(shared)));
}

MatchTables::Scratch::Scratch(ContentBudget* budget)
    : state_(std::make_unique<State>(budget)) {}
MatchTables::Scratch::Scratch(Scratch&& other) noexcept = default;
MatchTables::Scratch& MatchTables::Scratch::operator=(Scratch&& other) noexcept = default;
MatchTables::Scratch::~Scratch() = default;

void MatchTables::Scratch::hold(ContentBudget::Share share) {
    assert(share.budget() == nullptr || share.budget() == state_->budget);
    state_->large = std::move(share);
}

MatchTables::Scratch MatchTables::makeScratch(ContentBudget& budget) const {
    return Scratch(&budget);
}

MatchTables::Scratch MatchTables::makeScratch() const {
    return Scratch(nullptr);
}

namespace {

// Holds a scratch for one evaluation, when no other holds it; gives back the budget's share held for a
// large buffer, however the evaluation ends.
class ScratchHold {
public:
    explicit ScratchHold(ScratchState& scratch)
        : scratch_(scratch)
        , held_(!scratch.inUse.exchange(true, std::memory_order_acquire)) {}
    ScratchHold(const ScratchHold&) = delete;
    ScratchHold& operator=(const ScratchHold&) = delete;
    ~ScratchHold() {
        if (!held_) return;
        if (scratch_.content.capacity() > keptContentBytes) scratch_.content.release();
        scratch_.large = {};
        scratch_.anchorsReady = false;
        scratch_.inUse.store(false, std::memory_order_release);
    }
    // False: another evaluation holds the scratch; this one must not touch it.
    bool held() const { return held_; }

private:
    ScratchState& scratch_;
    bool held_;
};

} // namespace

// The archive judge: walks the members of a ZIP archive and judges each through the judge over bytes,
// until one is detected.
class MatchTables::ArchiveJudge {
public:
    ArchiveJudge(const Shared& tables, ScratchState& scratch, std::uint8_t mask, const std::string& path,
                 const std::stop_token& stop)
        : tables_(tables)
        , scratch_(scratch)
        , mask_(mask)
        , path_(path)
        , stop_(stop) {}

    // The archive's evaluation; none when it is clean (every member examined, nothing found).
    std::optional<Evaluation> judge(ZipArchive::Source& source) {
        std::optional<Evaluation> found;
        bool unavailable = false;
        const auto ending =
            ZipArchive::visitEntries(source, archiveLimits, [&](std::string_view name, ByteView data) {
                if (stop_.stop_requested()) return false;
                const auto size = static_cast<std::int64_t>(data.size());
                const auto digests = digestsOf(scratch_, data, tables_.memberDigests);
                auto judgement = tables_.judge(scratch_, digests, size, data, mask_);
                unavailable = unavailable || judgement.nameUnavailable;
                if (!judgement.name) return true;
                found = Evaluation::detected(makeFinding(path_ + "!" + std::string(name),
                                                         Hit{std::move(*judgement.name), judgement.kind},
                                                         size, std::nullopt),
                                             std::string(name));
                return false;
            });
        if (found) return found;
        if (stop_.stop_requested()) return Evaluation::notExamined(Evaluation::Reason::cancelled);
        if (ending == ZipArchive::Ending::unreadable)
            return Evaluation::notExamined(Evaluation::Reason::unreadable);
        if (unavailable) return Evaluation::notExamined(Evaluation::Reason::signatureUnavailable);
        if (ending == ZipArchive::Ending::limited)
            return Evaluation::notExamined(Evaluation::Reason::archiveCutShort);
        return std::nullopt;
    }

private:
    const Shared& tables_;
    ScratchState& scratch_;
    std::uint8_t mask_;
    const std::string& path_;
    const std::stop_token& stop_;
};

MatchTables::SkipMask MatchTables::skipMaskFor(const EvaluationOptions& options) {
    return skipMask(options);
}

DigestSelection MatchTables::digestSelection() const {
    return shared_->fileDigests;
}

MatchTables::Judgement MatchTables::judge(Scratch& held, const FileDigests& digests, std::int64_t size,
                                          ByteView bytes, SkipMask mask) const {
    const ScratchHold hold(*held.state_);
    if (!hold.held()) {
        Judgement notJudged;
        notJudged.scratchInUse = true;
        return notJudged;
    }
    return shared_->judge(*held.state_, digests, size, bytes, mask);
}

Evaluation MatchTables::evaluate(Scratch& held, const std::filesystem::path& file, std::int64_t fileSize,
                                 const EvaluationOptions& options, std::stop_token stop) const {
    const ScratchHold hold(*held.state_);
    if (!hold.held()) return Evaluation::notExamined(Evaluation::Reason::scratchInUse);
    if (options.maxFileSize > 0 && fileSize > options.maxFileSize)
        return Evaluation::notExamined(Evaluation::Reason::tooLarge);
    auto opened = platform::RegularFile::open(file);
    if (!opened) return Evaluation::notExamined(Evaluation::Reason::unreadable);
    return evaluateHeld(*held.state_, *opened, file.string(), options, stop);
}

Evaluation MatchTables::evaluate(Scratch& held, platform::RegularFile& file, const std::string& path,
                                 const EvaluationOptions& options, std::stop_token stop) const {
    const ScratchHold hold(*held.state_);
    if (!hold.held()) return Evaluation::notExamined(Evaluation::Reason::scratchInUse);
    return evaluateHeld(*held.state_, file, path, options, stop);
}

Evaluation MatchTables::evaluateHeld(ScratchState& scratch, platform::RegularFile& file,
                                     const std::string& path, const EvaluationOptions& options,
                                     const std::stop_token& stop) const {
    const auto& t = *shared_;
    const std::int64_t size = file.size();
    if (options.maxFileSize > 0 && size > options.maxFileSize)
        return Evaluation::notExamined(Evaluation::Reason::tooLarge);
    const std::uint8_t mask = skipMask(options);

    auto content = readForJudging(scratch, file, options, t.fileDigests, t.matchers, stop);
    if (content.end == FileContent::End::cancelled)
        return Evaluation::notExamined(Evaluation::Reason::cancelled);
    if (content.end == FileContent::End::failed)
        return Evaluation::notExamined(Evaluation::Reason::unreadable);
    // The mapping's pages are read from here on: a fault on a page the file has lost meanwhile is caught.
    std::optional<platform::MappedFile::Guard> guard;
    if (content.mapping) guard.emplace(*content.mapping);

    auto judged = [&](Evaluation evaluation) {
        if (content.mapping) {
            guard.reset();
            // What was mapped is not what the file holds now: shrunk, it is not examined (its lost pages
            // read as zeros); grown, the judgement holds for the bytes judged only.
            const auto now = file.currentSize();
            if (content.mapping->cutShort() || content.total < static_cast<std::uint64_t>(size) || !now ||
                *now < size)
                return Evaluation::notExamined(Evaluation::Reason::unreadable);
            evaluation.transient = *now != size;
            return evaluation;
        }
        // What was read is not what the file held when opened (it grew, shrank, or is kernel state): the
        // judgement holds for these bytes only.
        evaluation.transient = content.pseudo || content.total != static_cast<std::uint64_t>(size);
        return evaluation;
    };

    scratch.anchorsReady = content.anchorsFound;
    auto judgement = t.judge(scratch, content.digests, size, content.prefix, mask);
    scratch.anchorsReady = false; // the anchors were the file's: its archive members are searched afresh
    if (judgement.allowlisted) return judged(Evaluation::clean());
    if (judgement.name)
        return judged(Evaluation::detected(makeFinding(path, Hit{std::move(*judgement.name), judgement.kind},
                                                       size, content.digests.sha256Hex())));
    if (judgement.nameUnavailable)
        return judged(Evaluation::notExamined(Evaluation::Reason::signatureUnavailable));
    if (!options.scanArchives || !ZipArchive::isZip(content.prefix)) return judged(Evaluation::clean());

    // An archive no longer than the prefix is walked in memory; a longer one is read again, a piece at a
    // time, for its members alone.
    ArchiveJudge archive(t, scratch, mask, path, stop);
    std::optional<Evaluation> found;
    if (content.prefix.size() < static_cast<std::size_t>(maxScanBytes) ||
        content.total == content.prefix.size()) {
        ContentZipSource source(content.prefix, stop);
        found = archive.judge(source);
    } else {
        FileZipSource source(file, std::min(static_cast<std::uint64_t>(size), content.total), stop);
        found = archive.judge(source);
    }
    if (found && found->reason == Evaluation::Reason::cancelled) return std::move(*found);
    return judged(found ? std::move(*found) : Evaluation::clean());
}

std::size_t MatchTables::largeContentShare(std::int64_t fileSize) {
    const auto bytes = contentBytesFor(fileSize);
    return bytes > keptContentBytes ? bytes : 0;
}

const HashIndex& MatchTables::hashIndex() const {
    return shared_->hashIndex;
}
const PatternMatcher& MatchTables::patternMatcher() const {
    return shared_->matchers.patterns;
}
const LogicalMatcher& MatchTables::logicalMatcher() const {
    return shared_->matchers.logicals;
}
const ContentMatchers& MatchTables::contentMatchers() const {
    return shared_->matchers;
}
bool MatchTables::logicalIncluded() const {
    return shared_->logicalIncluded;
}

bool MatchTables::isEmpty() const {
    return shared_->hashIndex.isEmpty() && shared_->matchers.patterns.signatures().empty() &&
           shared_->matchers.logicals.signatures().empty();
}
std::int64_t MatchTables::signatureCount() const {
    return hashSignatureCount() + patternSignatureCount() + logicalSignatureCount();
}
std::int64_t MatchTables::hashSignatureCount() const {
    return shared_->hashIndex.count();
}
std::int64_t MatchTables::patternSignatureCount() const {
    return static_cast<std::int64_t>(shared_->matchers.patterns.signatures().size());
}
std::int64_t MatchTables::logicalSignatureCount() const {
    return shared_->matchers.logicals.count();
}
std::int64_t MatchTables::allowlistCount() const {
    return static_cast<std::int64_t>(shared_->allowlist.size());
}
std::int64_t MatchTables::ignoredCount() const {
    return static_cast<std::int64_t>(shared_->ignored.size());
}

bool MatchTables::isAllowlisted(const FileDigests& digests) const {
    return shared_->isAllowlisted(digests);
}
bool MatchTables::isIgnored(std::string_view name) const {
    return shared_->ignored.contains(std::string(name));
}
bool MatchTables::isReportable(std::string_view name, const EvaluationOptions& options) const {
    return (shared_->marksOf(name) & skipMask(options)) == 0;
}

std::size_t MatchTables::memoryBytes() const {
    std::size_t bytes =
        shared_->hashIndex.memoryBytes() + shared_->matchers.patterns.anchorIndex().memoryBytes();
    for (const auto& text : shared_->allowlist)
        bytes += sizeof(text) + text.capacity();
    for (const auto& text : shared_->ignored)
        bytes += sizeof(text) + text.capacity();
    return bytes;
}

} // namespace avcore
