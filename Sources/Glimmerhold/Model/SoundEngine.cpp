/*
 * Picks the file for an event and passes its path to the output. A pack file is judged by its
 * first bytes, not its extension, and the system sound steps in when there is none or it is not
 * recognised. File checks use error codes, so a failed lookup counts as a missing file.
 */
#include "Glimmerhold/Model/SoundEngine.hpp"

#include "AVCore/Platform/RegularFile.hpp"

#include <array>
#include <cstring>
#include <string>
#include <system_error>

namespace glimmerhold {

namespace fs = std::filesystem;

SoundEngine::SoundEngine(fs::path packFolder, fs::path systemSounds, std::shared_ptr<SoundOutput> output)
    : packFolder_(std::move(packFolder))
    , systemSounds_(std::move(systemSounds))
    , output_(std::move(output)) {}

void SoundEngine::setEnabled(bool on) {
    enabled_ = on;
    if (on) {
        std::error_code ignored;
        fs::create_directories(packFolder_, ignored);
    }
}

void SoundEngine::play(avcore::SoundEvent event) {
    if (!enabled_ || !output_) return;
    // Only the first existing pack file is considered: if the .wav is not recognised, an .mp3
    // beside it is not tried and the system sound follows.
    if (const auto pack = userPackFile(event); pack && looksLikeAudio(*pack)) {
        output_->play(*pack);
        return;
    }
    const auto system = systemSounds_ / (std::string(avcore::defaultSystemSound(event)) + ".wav");
    std::error_code error;
    if (fs::is_regular_file(system, error)) output_->play(system);
}

std::optional<fs::path> SoundEngine::userPackFile(avcore::SoundEvent event) const {
    for (const auto extension : packExtensions) {
        auto file = packFolder_ / (std::string(avcore::packStem(event)) + "." + std::string(extension));
        std::error_code error;
        if (fs::exists(file, error)) return file;
    }
    return std::nullopt;
}

bool SoundEngine::looksLikeAudio(const fs::path& file) {
    auto opened = avcore::platform::RegularFile::open(file);
    if (!opened) return false;
    std::array<unsigned char, 12> head{};
    // A failed read counts as zero bytes and is rejected just below.
    const auto got = opened->readAt(head.data(), head.size(), 0).valueOr(0);
    // Four bytes are the shortest signature, and the frame test at the end reads the first two
    // without a length check.
    if (got < 4) return false;
    // Matches only within the bytes actually read: "WAVE" at offset 8 needs all 12, so a 10-byte
    // file fails.
    const auto at = [&](std::size_t offset, const char* text) {
        const auto length = std::strlen(text);
        return offset + length <= got && std::memcmp(head.data() + offset, text, length) == 0;
    };
    if (at(0, "RIFF") && at(8, "WAVE")) return true;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return true;
    if (at(0, "ID3")) return true;
    if (at(4, "ftyp")) return true;
    if (at(0, "caff")) return true;
    // An MPEG audio frame: eleven sync bits, then a layer that is not the reserved one.
    return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0;
}

} // namespace glimmerhold
