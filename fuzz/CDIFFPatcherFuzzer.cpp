// Patch reader and applier on arbitrary bytes. A parsed patch is applied to a scratch folder holding a
// few database files; nothing may ever appear beside that folder.
#include "AVCore/Updater/CDIFFPatcher.hpp"

#include "AVCore/Platform/AtomicFile.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using avcore::CDIFFError;
namespace CDIFFPatcher = avcore::CDIFFPatcher;

// A folder of its own for the run, removed when the fuzzer exits.
struct ScratchRoot {
    ScratchRoot() {
        std::string pattern = (fs::temp_directory_path() / "castovane-cdiff-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        fs::create_directory(path / "raw");
    }
    ~ScratchRoot() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

const fs::path& root() {
    static const ScratchRoot scratch;
    return scratch.path;
}

void resetRawFolder(const fs::path& raw) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(raw))
        fs::remove_all(entry.path(), error);
    avcore::platform::writeFileAtomically(raw / "daily.hdb", avcore::asBytes("aaa:1:A\nbbb:2:B\nccc:3:C\n"));
    avcore::platform::writeFileAtomically(raw / "daily.ndb", avcore::asBytes("N1:0:*:414243\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const avcore::ByteView input(data, size);
    try {
        CDIFFPatcher::commands(avcore::asText(input));
    } catch (const CDIFFError&) {
    }

    CDIFFPatcher::Patch patch;
    try {
        patch = CDIFFPatcher::parse(input);
    } catch (const CDIFFError&) {
        return 0;
    }
    if (patch.commands.size() > 256) return 0;
    const auto raw = root() / "raw";
    resetRawFolder(raw);
    try {
        CDIFFPatcher::apply(patch.commands, raw);
    } catch (const CDIFFError&) {
    } catch (const std::system_error&) {
    }
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root()))
        ++beside;
    if (beside != 1) std::abort();
    return 0;
}
