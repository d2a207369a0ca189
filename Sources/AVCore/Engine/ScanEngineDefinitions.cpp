// The engine's definitions operations: every change to the store runs in one transaction, so a failed
// update, recompile or load leaves the previous definitions whole, and the tables are rebuilt after it.
// They run one at a time, beside scans and one-file checks, which go on with the tables in use until the
// new ones are swapped in.
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Engine/ScanEngineCore.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <system_error>

namespace avcore {

namespace {

platform::Logger engineLog() {
    return platform::Logger("com.castovane.app", "engine");
}

} // namespace

template <typename Operation>
auto ScanEngine::changeDefinitions(Operation&& operation) {
    std::lock_guard building(core_->definitionsMutex);
    auto& store = core_->store;
    decltype(operation(store)) result{};
    store.inTransaction([&] {
        result = operation(store);
        store.setMeta(definitionsGenerationKey, Uuid::random().text());
    });
    const auto version = store.getMeta("source_version");
    {
        std::lock_guard lock(core_->mutex);
        core_->sourceVersionText = version;
    }
    try {
        // So that a plain copy of the store file holds every row.
        store.checkpoint();
    } catch (const SignatureStoreError& error) {
        // The rows are committed; they stay in the write-ahead log until the next checkpoint.
        engineLog().error(std::string("checkpoint failed: ") + error.what());
    }
    engineLog().info("definitions stored (version " + version.value_or("none") + "); building the tables");
    core_->rebuildTables();
    engineLog().info("definitions in use (version " + version.value_or("none") + ")");
    return result;
}

CompileResult ScanEngine::loadDefinitions(const std::filesystem::path& cvd) {
    return changeDefinitions(
        [&](SignatureStore& store) { return SignatureCompiler::compileContainer(cvd, store, "daily"); });
}

CompileResult ScanEngine::loadDefinitions(const std::filesystem::path& cvd,
                                          const std::filesystem::path& rawDirectory) {
    return changeDefinitions([&](SignatureStore& store) {
        const auto version = SignatureCompiler::extractRawFiles(cvd, rawDirectory);
        store.deleteSource("daily");
        return SignatureCompiler::compileRawDirectory(rawDirectory, version, store, "daily");
    });
}

CompileResult ScanEngine::loadBaseDefinitions(const std::filesystem::path& cvd) {
    return changeDefinitions([&](SignatureStore& store) {
        const auto dailyVersion = store.getMeta("source_version");
        store.deleteSource("main");
        auto result = SignatureCompiler::compileContainer(cvd, store, "main");
        if (dailyVersion) store.setMeta("source_version", *dailyVersion);
        return result;
    });
}

std::int64_t ScanEngine::loadLooseSignatures(const std::filesystem::path& file) {
    Bytes content;
    {
        auto opened = platform::RegularFile::open(file);
        if (!opened)
            throw std::filesystem::filesystem_error("cannot open signature file", file,
                                                    std::error_code(opened.error(), std::generic_category()));
        if (const int error = opened->readAll(content))
            throw std::filesystem::filesystem_error("cannot read signature file", file,
                                                    std::error_code(error, std::generic_category()));
    }
    const auto name = file.filename().string();
    return changeDefinitions([&](SignatureStore& store) {
        const auto added = SignatureCompiler::ingest(name, content, store, "daily").total();
        store.rebuildBloomFilter();
        return added;
    });
}

CompileResult ScanEngine::recompileRaw(const std::filesystem::path& rawDirectory, std::int64_t version) {
    return changeDefinitions([&](SignatureStore& store) {
        store.deleteSource("daily");
        return SignatureCompiler::compileRawDirectory(rawDirectory, version, store, "daily");
    });
}

void ScanEngine::changeRawDefinitions(const std::function<void()>& step) {
    std::lock_guard building(core_->definitionsMutex); // the raw files are the definitions' too
    step();
}

} // namespace avcore
