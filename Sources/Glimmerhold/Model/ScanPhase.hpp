// Where an on-demand scan or a system inspection stands.
#pragma once

namespace glimmerhold {

enum class ScanPhase { idle, scanning, finished };

} // namespace glimmerhold
