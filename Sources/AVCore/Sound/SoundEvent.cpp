/*
 * Turns a sound event into its text name, default system sound or quip by using the enum value as
 * an index into three parallel tables, so their order must change together.
 */
#include "AVCore/Sound/SoundEvent.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

constexpr std::array<std::string_view, 6> eventNames = {"scanStarted",     "scanClean", "threatFound",
                                                        "threatsResolved", "blocked",   "updateDone"};
// Slot 2, for example, pairs "Sosumi" with "threatFound".
constexpr std::array<std::string_view, 6> systemSounds = {"Pop",       "Glass", "Sosumi",
                                                          "Submarine", "Basso", "Tink"};
constexpr std::array<std::string_view, 6> quips = {
    "Cracking knuckles. Let's go threat-hunting.",
    "Spotless. Your Mac is boring \u2014 in the very best way.",
    "Tripwire sprung. Something shady just showed its face.",
    "Handled. The bad guys have left the building.",
    "Denied. Not on my watch, pal.",
    "Fresh intel loaded. Sharper than ever.",
};

// The value must lie in 0 to 5, because the array lookups do no range check.
std::size_t indexOf(SoundEvent event) {
    return static_cast<std::size_t>(event);
}

} // namespace

std::string_view rawValue(SoundEvent event) {
    return eventNames[indexOf(event)];
}

// Searches the table that rawValue reads, so renaming an entry changes both directions at once.
std::optional<SoundEvent> soundEventFromRaw(std::string_view text) {
    return avcore::text::caseNamed<SoundEvent>(eventNames, text);
}

std::string_view defaultSystemSound(SoundEvent event) {
    return systemSounds[indexOf(event)];
}
// The view refers to a string literal and stays valid for the whole run.
std::string_view quip(SoundEvent event) {
    return quips[indexOf(event)];
}

} // namespace avcore
