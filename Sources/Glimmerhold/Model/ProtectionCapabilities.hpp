// What the protection can do and which parts of it are on, as the real-time protection screen lists it.
#pragma once

#include <string>
#include <vector>

namespace glimmerhold {

struct ProtectionCapability {
    std::string id;
    std::string name;
    std::string detail;
    bool active = false;
    bool requiresExtension = false;
    bool operator==(const ProtectionCapability&) const = default;
};

namespace ProtectionCapabilities {

// The five capabilities, in display order.
std::vector<ProtectionCapability> current(bool realtimeActive, bool schedulerRunning, bool esActive);

} // namespace ProtectionCapabilities
} // namespace glimmerhold
