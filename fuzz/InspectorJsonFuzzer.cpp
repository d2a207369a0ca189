// Documents the inspectors read from browser profiles: Chrome's Preferences and extension manifests.
// Each must give its value or nothing, within the nesting bound.
#include "AVCore/Inspectors/AdwareSpywareInspector.hpp"
#include "AVCore/Inspectors/BrowserExtensionInspector.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)avcore::AdwareSpywareInspector::searchURL(input);
    bool notObject = false;
    const auto name = avcore::BrowserExtensionInspector::manifestName(input, notObject);
    if (name && notObject) __builtin_trap();
    return 0;
}
