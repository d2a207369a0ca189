/*
 * Checks which sound file is chosen for an event and when it is handed to the output. Temporary
 * pack and system folders are filled with short file heads, a recording output notes the path of
 * what would be played, and the engine is asked to play before and after it is enabled. A last
 * test checks the real system sounds that ship with the program.
 */
#include "Fakes.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using avcore::SoundEvent;
using namespace std::string_view_literals;

// The sv suffix takes the literal's full length. Built from a plain char pointer, the view would
// end at the first zero byte and lose the part that marks the format.
constexpr std::string_view wavHead = "RIFF\x24\x00\x00\x00WAVEfmt "sv;
constexpr std::string_view mp3Head = "ID3\x04\x00\x00\x00\x00\x00\x00"sv;

struct PackCase {
    const char* name;
    std::vector<std::pair<std::string, std::string_view>> pack; // file name, content
    std::string played;                                         // file name, or the system sound's
};

TEST(SoundEngine, PackFilesAndTheSystemSoundFallback) {
    // A pack file wins over the system sound if its name matches exactly and its content looks
    // like audio, with wav and aiff each ahead of mp3. The capital-letter case matters on file
    // systems that ignore case, where asking whether threatFound.wav exists would also find
    // threatFound.WAV.
    const std::vector<PackCase> cases = {
        {"no pack", {}, "Sosumi.wav"},
        {"wav over mp3", {{"threatFound.mp3", mp3Head}, {"threatFound.wav", wavHead}}, "threatFound.wav"},
        {"mp3 alone", {{"threatFound.mp3", mp3Head}}, "threatFound.mp3"},
        {"aiff before mp3",
         {{"threatFound.aiff", "FORM\0\0\0\0AIFF"sv}, {"threatFound.mp3", mp3Head}},
         "threatFound.aiff"},
        {"capital extension is another name", {{"threatFound.WAV", wavHead}}, "Sosumi.wav"},
        {"not audio", {{"threatFound.wav", "#!/bin/sh\nrm -rf ~\n"}}, "Sosumi.wav"},
        {"empty file", {{"threatFound.wav", ""}}, "Sosumi.wav"},
        {"other event's file", {{"scanClean.wav", wavHead}}, "Sosumi.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        avcore::test::TempDir dir;
        avcore::test::writeFile(dir / "system" / "Sosumi.wav", wavHead);
        for (const auto& [name, content] : c.pack)
            avcore::test::writeFile(dir / "pack" / name, content);
        auto output = std::make_shared<RecordingSoundOutput>();
        SoundEngine engine(dir / "pack", dir / "system", output);
        engine.play(SoundEvent::threatFound);
        EXPECT_TRUE(output->played.empty()); // off until enabled
        engine.setEnabled(true);
        engine.play(SoundEvent::threatFound);
        ASSERT_EQ(output->played.size(), 1u);
        EXPECT_EQ(output->played[0].filename(), c.played);
    }
}

TEST(SoundEngine, NothingPlaysWithoutASoundFile) {
    avcore::test::TempDir dir;
    auto output = std::make_shared<RecordingSoundOutput>();
    SoundEngine engine(dir / "pack", dir / "missing", output);
    engine.setEnabled(true);
    // Enabling the engine creates the pack folder, which did not exist before.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "pack"));
    engine.play(SoundEvent::blocked);
    EXPECT_TRUE(output->played.empty());
}

TEST(SoundEngine, TheShippedSystemSoundsAreWaveFiles) {
    for (const auto event : avcore::allSoundEvents) {
        const auto file = std::filesystem::path(CASTOVANE_SOUNDS_DIR) /
                          (std::string(avcore::defaultSystemSound(event)) + ".wav");
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(SoundEngine::looksLikeAudio(file));
        EXPECT_GT(std::filesystem::file_size(file), 44u);
    }
}

} // namespace
} // namespace glimmerhold::testing
