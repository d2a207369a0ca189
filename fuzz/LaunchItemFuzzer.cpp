// Launch items of any shape: the bytes read as a property list (XML or binary), a desktop entry and a
// service unit, and each item's program found, without crashing, hanging or allocating past the input.
#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Inspectors/RootkitInspector.hpp"
#include "AVCore/Platform/PropertyList.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto check = [&](const std::optional<platform::PropertyListValue>& item) {
        if (!item) return;
        const auto program = LaunchItem::executablePath(*item);
        if (program && program->size() > size) std::abort();
    };
    const auto plist = platform::parsePropertyList(bytes);
    check(plist);
    if (plist) {
        const auto injection = RootkitInspector::dyldFinding(*plist, "fuzz.plist");
        if (injection && injection->score != 70 && injection->score != 80) std::abort();
    }
    check(LaunchItem::fromDesktopEntry(bytes));
    check(LaunchItem::fromServiceUnit(bytes, "fuzz.service"));
    return 0;
}
