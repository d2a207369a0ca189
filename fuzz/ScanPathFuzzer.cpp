// The whole judgement of one file, as a scan makes it: the input is written to a file and evaluated by
// tables of a few hash, pattern and logical signatures, ZIP members included. Any input gives an outcome
// without crashing; a detection names the file, or the file and a member it came from.
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MatchTables tables = makeTables();
    static const TempFile input;
    static MatchTables::Scratch scratch = tables.makeScratch();
    {
        std::FILE* out = std::fopen(input.path.c_str(), "wb");
        if (!out) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
        std::fclose(out);
    }
    const std::string path = input.path.string();
    for (const bool detectPUA : {true, false}) {
        const EvaluationOptions options{0, true, detectPUA};
        const auto evaluation =
            tables.evaluate(scratch, input.path, static_cast<std::int64_t>(size), options);
        if (evaluation.isNotExamined() && evaluation.reason != Evaluation::Reason::archiveCutShort)
            std::abort(); // a readable file of a plain file system is always judged
        if (evaluation.transient) std::abort();
        if (!evaluation.isDetected()) continue;
        const auto& finding = *evaluation.finding;
        if (finding.threatName == "Fuzz.Ignored") std::abort();
        if (!detectPUA && finding.threatName.starts_with("Pua.")) std::abort();
        if (evaluation.archiveMember) {
            if (finding.path != path + "!" + *evaluation.archiveMember || finding.sha256) std::abort();
        } else if (finding.path != path) {
            std::abort();
        }
    }
    return 0;
}
