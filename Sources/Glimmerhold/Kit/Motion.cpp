/*
 * Keeps one flag for the whole program, on until a caller changes it.
 */
#include "Glimmerhold/Kit/Motion.hpp"

namespace glimmerhold::Motion {

namespace {
bool motionOn = true;
}

bool enabled() {
    return motionOn;
}
void setEnabled(bool on) {
    motionOn = on;
}

} // namespace glimmerhold::Motion
