// Plays the short sounds of scan, threat, block and update events: a file of the user's sound pack when
// one is installed for the event and holds a known audio format, otherwise the application's own system
// sound of that name. Choosing happens here; playing is the SoundOutput's.
#pragma once

#include "AVCore/Sound/SoundEvent.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace glimmerhold {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts the file and returns at once; without an audio device nothing plays.
    virtual void play(const std::filesystem::path& file) = 0;
};

class SoundEngine {
public:
    // Extensions of pack files, in the order they are tried.
    static constexpr std::array<std::string_view, 6> packExtensions = {"wav", "aiff", "aif",
                                                                       "mp3", "m4a",  "caf"};

    // packFolder holds the user's pack ("SoundPacks" in the application's folder); systemSounds the
    // installed "<Name>.wav" files.
    SoundEngine(std::filesystem::path packFolder, std::filesystem::path systemSounds,
                std::shared_ptr<SoundOutput> output);

    bool enabled() const { return enabled_; }
    // Turning sounds on creates the pack folder (errors ignored).
    void setEnabled(bool on);

    // Starts the event's sound when sounds are on; never waits.
    void play(avcore::SoundEvent event);

    // The first pack file for the event, trying the extensions in order; names compare as the file
    // system compares them.
    std::optional<std::filesystem::path> userPackFile(avcore::SoundEvent event) const;

    // Whether the file starts like an audio file the output can decode: RIFF/WAVE, FORM/AIFF or AIFC, an
    // ID3 tag or an MPEG audio frame, an ISO media "ftyp" box, or "caff".
    static bool looksLikeAudio(const std::filesystem::path& file);

    const std::filesystem::path& packFolder() const { return packFolder_; }

private:
    std::filesystem::path packFolder_;
    std::filesystem::path systemSounds_;
    std::shared_ptr<SoundOutput> output_;
    bool enabled_ = false;
};

} // namespace glimmerhold
