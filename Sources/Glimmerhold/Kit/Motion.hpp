// The durations of the screens' animations in one place, and a switch that makes every animation jump to
// its end at once (tests, and renders that must not depend on the moment they are taken).
#pragma once

namespace glimmerhold::Motion {

inline constexpr int pulseMs = 1600;     // the shield's halo, each way, forever
inline constexpr int sweepMs = 1100;     // one turn of the scanning ring, forever
inline constexpr int splashFadeMs = 400; // the splash fading out once the engine is ready
inline constexpr int entranceMs = 500;   // the splash's content coming into view

bool enabled();
void setEnabled(bool on);

} // namespace glimmerhold::Motion
