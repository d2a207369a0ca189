// The whole judgement of one file, as a scan makes it: the input is written to a file and evaluated by
// tables of a few hash, pattern and logical signatures, ZIP members included. Any input gives an outcome
// without crashing; a detection names the file, or the file and a member it came from. The input is
// judged three times: as it is (a small file, read), padded with zeros to a length that is read and hashed
// on two threads, and to a length that is mapped; the file's own judgement must agree with the judge over
// the same bytes in memory.
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace avcore;

namespace {

std::string hexOf(std::string_view text) {
    return Hashing::hex(toBytes(text));
}

MatchTables makeTables() {
    auto store = SignatureStore::inMemory();
    const std::string known = "known by its digest";
    store.insertHashSignatures(
        {HashSignature{Hashing::hash(asBytes(known), HashAlgorithm::md5), HashAlgorithm::md5,
                       static_cast<std::int64_t>(known.size()), "Fuzz.Hash-1"},
         HashSignature{Hashing::hash(asBytes(known), HashAlgorithm::sha256), HashAlgorithm::sha256, -1,
                       "Fuzz.Hash-2"}},
        "daily");
    store.insertPatternRows({{"Fuzz.Pattern-1", 0, "*", hexOf("EVILPATTERN")},
                             {"Fuzz.Pattern-2", 0, "0", hexOf("PK\x03\x04") + "{-20}" + hexOf("evil")},
                             {"Pua.Fuzz.Pattern-3", 0, "EOF-32", hexOf("TAILMARK")}},
                            "daily");
    store.insertLogicalLines({"Fuzz.Logical-1;Target:0;0&1;" + hexOf("alpha") + ";" + hexOf("bravo")},
                             "daily");
    store.insertPatternRows({{"Fuzz.Ignored", 0, "*", hexOf("IGNOREDTHING")}}, "daily");
    store.insertIgnoredSignatures({"Fuzz.Ignored"}, "daily");
    return MatchTables::build(store, true);
}

struct TempFile {
    std::filesystem::path path;
    TempFile() {
        char name[] = "/tmp/scan-path-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        path = name;
    }
    ~TempFile() { std::filesystem::remove(path); }
};

} // namespace

namespace {

void writeInput(const std::filesystem::path& path, ByteView bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
    std::fclose(out);
}

// Evaluates the file of these bytes both ways PUA detection goes; checks what any outcome must hold.
void judgeFile(const MatchTables& tables, MatchTables::Scratch& scratch, const std::filesystem::path& file,
               ByteView bytes) {
    const std::string path = file.string();
    for (const bool detectPUA : {true, false}) {
        const EvaluationOptions options{0, true, detectPUA};
        const auto evaluation =
            tables.evaluate(scratch, file, static_cast<std::int64_t>(bytes.size()), options);
        if (evaluation.isNotExamined() && evaluation.reason != Evaluation::Reason::archiveCutShort)
            std::abort(); // a readable file of a plain file system is always judged
        if (evaluation.transient) std::abort();
        if (!evaluation.isDetected()) {
            if (evaluation.isNotExamined()) continue;
        } else {
            const auto& finding = *evaluation.finding;
            if (finding.threatName == "Fuzz.Ignored") std::abort();
            if (!detectPUA && finding.threatName.starts_with("Pua.")) std::abort();
            if (evaluation.archiveMember) {
                if (finding.path != path + "!" + *evaluation.archiveMember || finding.sha256) std::abort();
                continue;
            }
            if (finding.path != path) std::abort();
        }
        // The file's own judgement is the judge's over its bytes (members aside).
        const auto digests = Hashing::hashAll(bytes, tables.digestSelection());
        const auto prefix = bytes.first(
            std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(MatchTables::maxScanBytes)));
        const auto judgement = tables.judge(scratch, digests, static_cast<std::int64_t>(bytes.size()), prefix,
                                            MatchTables::skipMaskFor(options));
        if (judgement.scratchInUse) std::abort();
        const std::string own = evaluation.isDetected() ? evaluation.finding->threatName : "";
        if (own.empty() && evaluation.isClean() && judgement.name) std::abort();
        if (!own.empty() && judgement.name != own) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MatchTables tables = makeTables();
    static const TempFile input;
    static MatchTables::Scratch scratch = tables.makeScratch();
    // Past this length a file's prefix is mapped rather than read.
    constexpr auto mappedLength = static_cast<std::size_t>(MatchTables::mappedFileBytes);
    const ByteView bytes(data, size);
    writeInput(input.path, bytes);
    judgeFile(tables, scratch, input.path, bytes);
    // Past this length a file is judged on two threads (where the process may use two).
    constexpr auto twoThreadLength = MatchTables::twoThreadFileBytes;
    Bytes padded(bytes.begin(), bytes.end());
    if (size < mappedLength) {
        padded.resize(std::max(size, twoThreadLength) + 1, 0);
        writeInput(input.path, padded);
        judgeFile(tables, scratch, input.path, padded);
    }
    padded.resize(std::max(size, mappedLength) + 1, 0);
    writeInput(input.path, padded);
    judgeFile(tables, scratch, input.path, padded);
    return 0;
}
