#include "Glimmerhold/Shell/QtSoundOutput.hpp"
#include "Support/TempDir.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// This machine may have no audio device at all: every kind of file then plays silently, again and
// again, and nothing throws or blocks.
TEST(QtSoundOutput, PlaysShippedSoundsPackFilesAndMissingFilesWithoutADevice) {
    avcore::test::TempDir dir;
    avcore::test::writeFile(dir / "pack.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10));
    QtSoundOutput output;
    const std::vector<std::filesystem::path> files = {
        std::filesystem::path(CASTOVANE_SOUNDS_DIR) / "Glass.wav",
        std::filesystem::path(CASTOVANE_SOUNDS_DIR) / "Basso.wav",
        dir / "pack.mp3",
        dir / "missing.wav",
        dir / "missing.m4a",
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& file : files) {
            EXPECT_NO_THROW(output.play(file));
            QCoreApplication::processEvents();
        }
}

} // namespace
} // namespace glimmerhold::testing
