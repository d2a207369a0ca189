/*
 * Checks the sound event lookups against one table of expected texts, walking allSoundEvents by
 * index so that order counts as well as content, and then that a raw value is recognised only in
 * its exact spelling.
 */
#include "AVCore/Sound/SoundEvent.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

TEST(SoundEvent, EveryEventInOrderWithItsSoundStemAndQuip) {
    struct Row {
        std::string_view raw, systemSound, quip;
    };
    const Row rows[] = {
        {"scanStarted", "Pop", "Cracking knuckles. Let's go threat-hunting."},
        {"scanClean", "Glass", "Spotless. Your Mac is boring \u2014 in the very best way."},
        {"threatFound", "Sosumi", "Tripwire sprung. Something shady just showed its face."},
        {"threatsResolved", "Submarine", "Handled. The bad guys have left the building."},
        {"blocked", "Basso", "Denied. Not on my watch, pal."},
        {"updateDone", "Tink", "Fresh intel loaded. Sharper than ever."},
    };
    // The loop indexes both lists together, so a difference in length has to stop the test first.
    ASSERT_EQ(allSoundEvents.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto event = allSoundEvents[i];
        EXPECT_EQ(rawValue(event), rows[i].raw);
        // The pack stem is the raw value itself, so renaming an event also changes the stem looked
        // for in a pack.
        EXPECT_EQ(packStem(event), rows[i].raw);
        EXPECT_EQ(defaultSystemSound(event), rows[i].systemSound);
        EXPECT_EQ(quip(event), rows[i].quip);
        EXPECT_EQ(soundEventFromRaw(rows[i].raw), event);
    }
}

TEST(SoundEvent, OnlyTheExactRawValueNamesAnEvent) {
    EXPECT_EQ(soundEventFromRaw("blocked"), SoundEvent::blocked);
    EXPECT_EQ(defaultSystemSound(*soundEventFromRaw("blocked")), "Basso");
    // Another case, a trailing space and no text at all each give an empty optional, not a nearest
    // match.
    EXPECT_FALSE(soundEventFromRaw("Blocked"));
    EXPECT_FALSE(soundEventFromRaw("blocked "));
    EXPECT_FALSE(soundEventFromRaw(""));
}

} // namespace
} // namespace avcore
