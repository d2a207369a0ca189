// The compiled detection tables of one definitions version (hash index, pattern and logical matchers
// over one shared anchor index, allow-list, ignored signature names) and the judgement of one file
// against them. Judging has three parts: reading a file for judging (size guard, its bytes mapped or
// read, digests, whether the bytes are transient), the judge over bytes alone (allow-list, hash lookup,
// content matchers), and the archive judge, which walks a ZIP archive's members through the same judge.
// Immutable once built; copies are cheap and share the tables; any number of threads evaluate at once,
// each with a scratch of its own (made by the tables, kept by the caller from one file to the next).
#pragma once

#include "AVCore/Archive/ZipArchive.hpp"
#include "AVCore/Matching/ContentBudget.hpp"
#include "AVCore/Matching/ContentMatchers.hpp"
#include "AVCore/Matching/HashIndex.hpp"
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class SignatureStore;

// What judging one file gave. Only a clean outcome may be remembered as clean (scan cache); a file that
// was not examined is neither clean nor infected.
struct Evaluation {
    enum class Outcome {
        clean,       // examined, nothing reportable found
        detected,    // `finding` holds the detection
        notExamined, // not judged; `reason` says why
    };
    enum class Reason {
        none,       // clean or detected
        tooLarge,   // over the size limit: nothing was read
        unreadable, // the file could not be opened, or a read failed (of the file or of its ZIP members)
        signatureUnavailable, // a hash hit whose name could not be read from the definitions store
        archiveCutShort,      // the archive's members were not all examined: the member count or output
                              // limit stopped extraction while members were left
        cancelled,            // the scan was stopped while the file was being read
        scratchInUse,         // the scratch given was serving another evaluation at the same moment
    };

    Outcome outcome = Outcome::notExamined;
    Reason reason = Reason::none;
    std::optional<Finding> finding;
    // For a detection inside a ZIP archive: the member's stored name. The finding's path then reads
    // "archive!member" for display only; any action (quarantine, delete) belongs to the archive file.
    std::optional<std::string> archiveMember;
    // The content is kernel state (a pseudo file system) or changed while it was read: the outcome holds
    // for this read only, and a clean one is never remembered.
    bool transient = false;

    bool isClean() const { return outcome == Outcome::clean; }
    bool isDetected() const { return outcome == Outcome::detected; }
    bool isNotExamined() const { return outcome == Outcome::notExamined; }

    static Evaluation clean() {
        return Evaluation{Outcome::clean, Reason::none, std::nullopt, std::nullopt, false};
    }
    static Evaluation notExamined(Reason why) {
        return Evaluation{Outcome::notExamined, why, std::nullopt, std::nullopt, false};
    }
    static Evaluation detected(Finding finding, std::optional<std::string> member = std::nullopt) {
        return Evaluation{Outcome::detected, Reason::none, std::move(finding), std::move(member), false};
    }
};

// The settings one evaluation follows.
struct EvaluationOptions {
    std::int64_t maxFileSize = 0; // bytes; 0 or less: no limit
    bool scanArchives = true;
    // False: signatures whose names begin with "pua" (any letter case) are passed over like ignored ones,
    // inside candidate selection, so another signature that matches the same file is still reported.
    bool detectPUA = true;
    // False: a large file is judged on the calling thread alone, never with the scratch's helper thread
    // (for a caller whose own threads keep every processor busy already).
    bool helperThread = true;
};

class MatchTables {
public:
    // Matchers examine at most this many leading bytes of a file or member.
    static constexpr std::int64_t maxScanBytes = 67'108'864;
    // A scratch keeps the buffer it read a file into for the next file, when it is no larger than this;
    // a larger one is counted against the scratch's content budget while the file is judged.
    static constexpr std::size_t keptContentBytes = 4 << 20;
    // Regular files at least this long have their first maxScanBytes mapped rather than read, and the rest
    // read a block at a time for the digests alone. A shorter file is read into the scratch's kept buffer:
    // memory in use already costs less than new pages mapped, faulted in and taken down for each file.
    static constexpr std::int64_t mappedFileBytes =
        static_cast<std::int64_t>(keptContentBytes - platform::RegularFile::readMargin);
    // Files at least this long are judged on two threads where the process may use two processors: MD5
    // on the reading thread; the other digests and the keyword pass over the prefix on the scratch's kept
    // helper. Handing a file over costs a few wake-ups, far less than hashing this much.
    static constexpr std::size_t twoThreadFileBytes = 128 << 10;
    // The share of a content budget that judging a file of this size takes (0: none), as long as the
    // file does not grow meanwhile. A caller with many files may take the shares of big ones before it
    // hands them out (Scratch::hold), so that no thread waits while small files are left.
    static std::size_t largeContentShare(std::int64_t fileSize);

    // What an evaluation reuses from one file to the next (its content buffer, digest state, the
    // automaton's results): setting these up costs more than judging a small file. Serves one evaluation
    // at a time, and any tables: a second evaluation that meets it in use is not examined.
    class Scratch {
    public:
        Scratch(Scratch&& other) noexcept;
        Scratch& operator=(Scratch&& other) noexcept;
        ~Scratch();

        // A share of the scratch's budget taken ahead for the next evaluation, which holds it (and grows
        // it without waiting) instead of waiting for one of its own; given back when that evaluation ends.
        void hold(ContentBudget::Share share);

        struct State; // what it holds, known to the tables alone

    private:
        friend class MatchTables;
        explicit Scratch(ContentBudget* budget);
        std::unique_ptr<State> state_;
    };

    // A scratch whose large buffers count against budget, which must outlive it.
    Scratch makeScratch(ContentBudget& budget) const;
    // A scratch whose buffers count against no budget: for a caller that evaluates on one thread.
    Scratch makeScratch() const;

    // Bounds on the members extracted from one archive.
    static constexpr ZipArchive::Limits archiveLimits{2'048, 134'217'728, 536'870'912};

    // No signatures: every file is clean.
    MatchTables();
    // Tables from their parts. Allow-list entries are digest texts (lower-case hex of MD5, SHA-1 or
    // SHA-256); duplicates in either list collapse.
    MatchTables(HashIndex hashIndex, ContentMatchers matchers, std::vector<std::string> allowlist,
                std::vector<std::string> ignoredSignatures, bool logicalIncluded);

    // Every signature of the store. Rows that do not parse, and pattern rows without a literal anchor of
    // 4 bytes, are dropped. Without includeLogical the logical matcher holds no signature (the expensive
    // part is left for later). Throws SignatureStoreError.
    static MatchTables build(SignatureStore& store, bool includeLogical);

    // These tables with the store's logical signatures added; the hash index and the lists are shared,
    // not read again. Throws SignatureStoreError.
    MatchTables withLogical(SignatureStore& store) const;

    // A file on a pseudo file system is read no further than this.
    static constexpr std::uint64_t pseudoFileBytes = 1 << 20;

    // Which signatures judging passes over: ignored names always, PUA names while PUA detection is off.
    using SkipMask = std::uint8_t;
    static SkipMask skipMaskFor(const EvaluationOptions& options);

    // What the judge over bytes found.
    struct Judgement {
        std::optional<std::string> name; // the signature that matched, if any
        FindingKind kind = FindingKind::hashSignature;
        // One of the digests is allow-listed: the bytes are clean, members and all.
        bool allowlisted = false;
        // A hash hit whose name could not be read: a clean judgement of the content would not be the truth.
        bool nameUnavailable = false;
        bool scratchInUse = false; // not judged: the scratch was serving another evaluation
    };

    // The judge over bytes alone: allow-list, hash lookup, then the content matchers. digests are those
    // of the whole file or member (their kinds as digestSelection() gives); size is its length in bytes;
    // bytes holds its first min(size, maxScanBytes) bytes, which the content matchers examine.
    Judgement judge(Scratch& scratch, const FileDigests& digests, std::int64_t size, ByteView bytes,
                    SkipMask mask) const;
    // The digests worth computing for a file: those the hash index or the allow-list may hold, and
    // SHA-256 (a finding shows it).
    DigestSelection digestSelection() const;

    // Judges one file. fileSize is the size the caller saw (used by the size guard before anything is
    // read); the digests and matchers work on the bytes actually read. Reads stop a little past the size
    // the file had when opened (and within the size limit), and within about a block once stop is
    // requested (the file is then not examined). Never throws.
    Evaluation evaluate(Scratch& scratch, const std::filesystem::path& file, std::int64_t fileSize,
                        const EvaluationOptions& options, std::stop_token stop = {}) const;
    // The same for a file the caller has opened already and not read from (it is read from its current
    // position); its size is the one fstat gave at open. path is what findings show.
    Evaluation evaluate(Scratch& scratch, platform::RegularFile& file, const std::string& path,
                        const EvaluationOptions& options, std::stop_token stop = {}) const;

    const HashIndex& hashIndex() const;
    const PatternMatcher& patternMatcher() const;
    const LogicalMatcher& logicalMatcher() const;
    const ContentMatchers& contentMatchers() const;

    // Whether the logical signatures were included when the tables were built.
    bool logicalIncluded() const;

    bool isEmpty() const;
    // Hash signatures given (duplicates included) + pattern signatures + logical signatures.
    std::int64_t signatureCount() const;
    std::int64_t hashSignatureCount() const;
    std::int64_t patternSignatureCount() const;
    std::int64_t logicalSignatureCount() const;
    // Distinct allow-listed digest texts and distinct ignored names.
    std::int64_t allowlistCount() const;
    std::int64_t ignoredCount() const;

    // Whether one of the computed digests is allow-listed.
    bool isAllowlisted(const FileDigests& digests) const;
    bool isIgnored(std::string_view signatureName) const;
    // Whether a detection of this name may be reported under these options (not ignored, and not a
    // PUA name when PUA detection is off).
    bool isReportable(std::string_view signatureName, const EvaluationOptions& options) const;

    // Bytes of memory held by the tables (approximate).
    std::size_t memoryBytes() const;

private:
    struct Shared;
    class ArchiveJudge;
    // An evaluation on a scratch it holds already.
    Evaluation evaluateHeld(Scratch::State& scratch, platform::RegularFile& file, const std::string& path,
                            const EvaluationOptions& options, const std::stop_token& stop) const;
    explicit MatchTables(std::shared_ptr<const Shared> shared)
        : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

} // namespace avcore
