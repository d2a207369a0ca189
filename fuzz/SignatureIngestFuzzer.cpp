// Signature files as they come out of a downloaded container: each kind of file (chosen by the first
// byte) with arbitrary content is ingested into a store. Malformed lines are dropped; nothing crashes, and
// the rows the ingest reports are exactly the rows the store then holds.
#include "AVCore/Signatures/SignatureCompiler.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 11> names{"x.hdb", "x.hsb",  "x.hdu", "x.ndb", "x.ldb", "x.fp",
                                                 "x.sfp", "x.ign2", "x.ign", "x.txt", "x"};

std::int64_t rowsOf(avcore::SignatureStore& store, std::string_view table) {
    std::int64_t rows = 0;
    store.forEachText("SELECT source FROM " + std::string(table), [&](std::string_view) { ++rows; });
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static avcore::SignatureStore store = avcore::SignatureStore::inMemory();
    store.reset();
    const std::string_view name = names[data[0] % names.size()];
    const avcore::ByteView content(data + 1, size - 1);
    avcore::IngestCounts counts;
    store.inTransaction([&] { counts = avcore::SignatureCompiler::ingest(name, content, store, "daily"); });
    if (counts.hashSignatures != rowsOf(store, "hash_sig") ||
        counts.patternRows != rowsOf(store, "pattern_sig") ||
        counts.logicalLines != rowsOf(store, "logical_sig") ||
        counts.allowlistedHashes != rowsOf(store, "allowlist_hash") ||
        counts.ignoredNames != rowsOf(store, "ignored_sig"))
        std::abort();
    return 0;
}
