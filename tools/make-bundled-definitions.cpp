// Build-time tool: makes the definitions that ship with the install, so that a fresh install detects the
// standard antivirus test file (EICAR) before its first update. Into the data folder given it writes
//   Definitions/daily.cvd                            a small container of the test file's signatures
//   Definitions/prebuilt/signatures.sqlite           the store compiled from it, one self-contained file
//   Definitions/prebuilt/raw/daily/                  the container's files, unpacked
//   Definitions/prebuilt/prebuilt.version            the container's version, the tag of the prebuilt store
//
// Usage: make-bundled-definitions <data folder> [<container version>]
//
// The container's version stays low on purpose: the updater replaces these definitions with the mirror's
// as soon as it can, since any published daily database is newer.

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/SignatureCompiler.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Text.hpp"
#include "tools/CommandLine.hpp"
#include "tools/ContainerWriter.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace avcore;

// The test file's 68 bytes, kept here as hexadecimal text: written out as a plain literal, they would make
// this source file (and the program built from it) a detection of every scanner that meets them. The text
// doubles as the body of the pattern signature.
constexpr std::string_view eicarHex = "58354f2150254041505b345c505a58353428505e2937434329377d2445494341522d53"
                                      "54414e444152442d414e544956495255532d544553542d46494c452124482b482a";
// The widely published MD5 of those bytes: a check that the text above was not damaged.
constexpr std::string_view eicarPublishedMd5 = "44d88612fea8a8f36de82e1278abb02f";
constexpr std::string_view signatureName = "Eicar-Test-Signature";
constexpr std::int64_t defaultVersion = 1;

struct Failure {
    std::string message;
};

Bytes eicarBytes() {
    auto bytes = Hashing::parseHex(eicarHex);
    if (!bytes || bytes->size() != 68 || Hashing::hash(*bytes, HashAlgorithm::md5) != eicarPublishedMd5)
        throw Failure{"the test file's bytes are damaged"};
    return *bytes;
}

tools::TarMember member(std::string name, const std::string& content) {
    tools::TarMember result;
    result.name = std::move(name);
    result.data = toBytes(content);
    return result;
}

// The container: its header carries the body's MD5 like a published one; the build time is fixed so that
// the same sources give the same file.
Bytes makeContainer(std::int64_t version) {
    const Bytes eicar = eicarBytes();
    const std::string size = std::to_string(eicar.size());
    const std::string name(signatureName);
    const std::vector<tools::TarMember> members = {
        member("daily.hdb", Hashing::hash(eicar, HashAlgorithm::md5) + ":" + size + ":" + name + "\n"),
        member("daily.hsb", Hashing::hash(eicar, HashAlgorithm::sha256) + ":" + size + ":" + name + "\n"),
        member("daily.ndb", name + ":0:*:" + std::string(eicarHex) + "\n"),
    };
    const Bytes body = tools::writeGzip(tools::writeTar(members));

    tools::CVDHeaderFields fields;
    fields.buildTime = "01 Jan 2026 00-00 +0000";
    fields.version = version;
    fields.signatureCount = static_cast<std::int64_t>(members.size());
    fields.md5 = Hashing::hash(body, HashAlgorithm::md5);
    fields.builder = "castovane";
    Bytes container = tools::cvdHeaderBlock(tools::cvdHeaderText(fields));
    container.insert(container.end(), body.begin(), body.end());
    return container;
}

fs::path sideFile(const fs::path& store, std::string_view suffix) {
    return fs::path(store.string() + std::string(suffix));
}

void removeStoreFiles(const fs::path& store) {
    fs::remove(store);
    fs::remove(sideFile(store, "-wal"));
    fs::remove(sideFile(store, "-shm"));
}

// Compiles the container into a new store file. The file is left in rollback-journal mode with every row
// in it, so it is whole on its own: readers of the installed copy need no "-wal" or "-shm" beside it, and
// nothing can be written into the shipped file by reading it.
void compileStore(const fs::path& container, const fs::path& store) {
    removeStoreFiles(store);
    {
        SignatureStore compiled(store);
        const auto result = SignatureCompiler::compileContainer(container, compiled, "daily");
        if (result.hashSignatures < 2 || result.patternSignatures < 1)
            throw Failure{"the container compiled to too few signatures"};
        compiled.checkpoint();
        compiled.database().exec("PRAGMA journal_mode=DELETE;");
    }
    if (fs::exists(sideFile(store, "-wal")) || fs::exists(sideFile(store, "-shm")))
        throw Failure{"the store left side files behind"};

    const Bytes eicar = eicarBytes();
    const auto digests = Hashing::hashAll(eicar);
    SignatureStore check(store, SignatureStore::Access::readOnly);
    const auto size = static_cast<std::int64_t>(eicar.size());
    if (check.matchHashes(digests.md5Hex(), "", "", size) != signatureName ||
        check.matchHashes("", "", digests.sha256Hex(), size) != signatureName)
        throw Failure{"the store does not detect the test file"};
}

void run(const fs::path& dataFolder, std::int64_t version) {
    const fs::path definitions = dataFolder / "Definitions";
    const fs::path prebuilt = definitions / "prebuilt";
    fs::create_directories(prebuilt);

    const fs::path container = definitions / "daily.cvd";
    platform::writeFileAtomically(container, makeContainer(version));

    // The store is made under another name and moved in whole.
    const fs::path store = prebuilt / "signatures.sqlite";
    const fs::path building = prebuilt / ".signatures.sqlite.new";
    compileStore(container, building);
    removeStoreFiles(store);
    fs::rename(building, store);

    const auto extracted = SignatureCompiler::extractRawFiles(container, prebuilt / "raw" / "daily");
    if (extracted != version) throw Failure{"the unpacked container has another version"};

    platform::writeFileAtomically(prebuilt / "prebuilt.version", asBytes(std::to_string(version) + "\n"));
}

} // namespace

int main(int argc, char** argv) {
    fs::path dataFolder;
    std::int64_t version = defaultVersion;
    castovane::tools::CommandLine commandLine("make-bundled-definitions",
                                              "make-bundled-definitions <data folder> [<container version>]");
    commandLine.argument("data folder", dataFolder)
        .argument("container version", version, std::int64_t{1}, std::int64_t{1'000'000'000});
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (dataFolder.empty()) {
        std::fprintf(stderr, "make-bundled-definitions: the data folder is missing\n");
        return 2;
    }
    try {
        run(dataFolder, version);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.message.c_str());
        return 1;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    } catch (const SignatureStoreError& error) {
        std::fprintf(stderr, "%s: store: %s\n", argv[0], error.what());
        return 1;
    } catch (const CVDError& error) {
        std::fprintf(stderr, "%s: container: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
