// Launch items of any shape: the bytes read as a property list (XML or binary), a desktop entry, a
// service unit (for the system and for a user), a crontab of either form, a shell command and the
// preload file, and each item's program found, without crashing, hanging or allocating past the input.
#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Inspectors/RootkitInspector.hpp"
#include "AVCore/Platform/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto user = LaunchItem::UnitScope::user("/home/fuzz", "fuzz", 1000);
    // Specifiers can lengthen a unit's command line, never past the bound.
    const std::size_t longest = std::max(size, LaunchItem::maxCommandBytes);
    const auto check = [&](const std::optional<platform::PropertyListValue>& item) {
        if (!item) return;
        const auto program = LaunchItem::executablePath(*item);
        if (program && program->size() > longest) std::abort();
        const auto judged = LaunchItem::judgedProgram(*item);
        if (judged && judged->size() > longest) std::abort();
        if (const auto preload = RootkitInspector::preloadVariableFinding(*item, "fuzz.service");
            preload && preload->score != 80)
            std::abort();
    };
    const auto plist = platform::parsePropertyList(bytes);
    check(plist);
    if (plist) {
        const auto injection = RootkitInspector::dyldFinding(*plist, "fuzz.plist");
        if (injection && injection->score != 70 && injection->score != 80) std::abort();
    }
    check(LaunchItem::fromDesktopEntry(bytes));
    check(LaunchItem::fromServiceUnit(bytes, "fuzz.service"));
    check(LaunchItem::fromServiceUnit(bytes, "fuzz@%i.service", user));
    for (const bool systemTable : {false, true})
        for (const auto& entry : LaunchItem::cronEntries(bytes, systemTable, 64)) {
            if (entry.command.size() > size || entry.line == 0) std::abort();
            check(LaunchItem::fromShellCommand(entry.command, "fuzz"));
        }
    check(LaunchItem::fromShellCommand(bytes, "fuzz"));
    if (const auto expanded = LaunchItem::expandSpecifiers(bytes, user, "fuzz.service");
        expanded && expanded->size() > LaunchItem::maxCommandBytes)
        std::abort();
    for (const auto& library : LaunchItem::preloadLibraries(bytes))
        if (library.empty() || library.size() > size) std::abort();
    if (const auto preload = RootkitInspector::preloadFileFinding(bytes, "/etc/ld.so.preload");
        preload && preload->score != 80)
        std::abort();
    return 0;
}
