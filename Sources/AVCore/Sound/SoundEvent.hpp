// The moments at which the application may play a sound, each with the system sound to use, the file stem
// under which a sound pack supplies its own sound, and a one-line caption. Data only: playing is the
// application's business.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace avcore {

enum class SoundEvent { scanStarted, scanClean, threatFound, threatsResolved, blocked, updateDone };

inline constexpr std::array<SoundEvent, 6> allSoundEvents = {
    SoundEvent::scanStarted,     SoundEvent::scanClean, SoundEvent::threatFound,
    SoundEvent::threatsResolved, SoundEvent::blocked,   SoundEvent::updateDone};

// The case name.
std::string_view rawValue(SoundEvent event);
std::optional<SoundEvent> soundEventFromRaw(std::string_view text);

std::string_view defaultSystemSound(SoundEvent event);
std::string_view quip(SoundEvent event);
// A sound pack's file for the event is this stem plus an audio extension; equal to the raw value.
inline std::string_view packStem(SoundEvent event) {
    return rawValue(event);
}

} // namespace avcore
