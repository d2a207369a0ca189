#include "AVCore/Inspectors/PersistenceInspector.hpp"

#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"
#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Util/Text.hpp"

namespace avcore {
namespace {

namespace fs = std::filesystem;

enum class ItemKind { propertyList, desktopEntry, serviceUnit };

std::optional<ItemKind> kindOf(std::string_view name) {
    const auto hasExtension = [&](std::string_view extension) {
        return name.size() > extension.size() && name.ends_with(extension);
    };
    if (hasExtension(".plist")) return ItemKind::propertyList;
    if (hasExtension(".desktop")) return ItemKind::desktopEntry;
    if (hasExtension(".service")) return ItemKind::serviceUnit;
    return std::nullopt;
}

std::optional<platform::PropertyListValue> readItem(const fs::path& item, ItemKind kind) {
    if (kind == ItemKind::propertyList) return PropertyListFile::read(item);
    const auto content = PropertyListFile::readBoundedFile(item);
    if (!content) return std::nullopt;
    if (kind == ItemKind::desktopEntry) return LaunchItem::fromDesktopEntry(*content);
    return LaunchItem::fromServiceUnit(*content, item.filename().string());
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

} // namespace

std::vector<fs::path> PersistenceInspector::launchDirectories(const fs::path& homeFolder,
                                                              const fs::path& systemRoot) {
    return {homeFolder / "Library/LaunchAgents",  systemRoot / "Library/LaunchAgents",
            systemRoot / "Library/LaunchDaemons", homeFolder / ".config/autostart",
            systemRoot / "etc/xdg/autostart",     homeFolder / ".config/systemd/user",
            systemRoot / "etc/systemd/system"};
}

PersistenceInspector::PersistenceInspector(std::vector<fs::path> directories, const CodeSignChecker& checker,
                                           std::string homeFolder, fs::path systemRoot)
    : directories_(std::move(directories))
    , checker_(checker)
    , homeFolder_(std::move(homeFolder))
    , systemRoot_(std::move(systemRoot)) {}

std::string PersistenceInspector::resolveProgram(const std::string& program, const fs::path& systemRoot) {
    if (program.starts_with('/')) return program;
    if (program.find('/') != std::string::npos) return SystemPaths::normalize("/" + program);
    for (const char* folder : {"usr/bin", "bin", "usr/sbin", "sbin"}) {
        const fs::path candidate = systemRoot / folder / program;
        if (fileExists(candidate.string())) return "/" + std::string(folder) + "/" + program;
    }
    return "/usr/bin/" + program;
}

std::optional<Finding> PersistenceInspector::inspectItem(const fs::path& item) const {
    const auto kind = kindOf(item.filename().native());
    if (!kind) return std::nullopt;
    const auto launchItem = readItem(item, *kind);
    if (!launchItem || !launchItem->dictionary()) return std::nullopt;
    const auto program = LaunchItem::executablePath(*launchItem);
    if (!program) return std::nullopt;
    const std::string exe = resolveProgram(*program, systemRoot_);

    std::vector<std::string> reasons;
    Severity severity = Severity::low;
    if (!fileExists(exe)) {
        reasons.push_back("target executable is missing (" + *program + ")");
        severity = Severity::medium;
    } else {
        if (SystemPaths::isSuspiciousLocation(exe, homeFolder_)) {
            reasons.emplace_back("runs from an unusual location");
            severity = Severity::medium;
        }
        if (!SystemPaths::isTrustedLocation(exe)) {
            switch (checker_.status(exe)) {
            case SignatureStatus::valid:
            case SignatureStatus::error:
                break;
            case SignatureStatus::unsignedCode:
                reasons.emplace_back("target is unsigned");
                severity = std::max(severity, Severity::medium);
                break;
            case SignatureStatus::invalid:
                reasons.emplace_back("target signature is invalid");
                severity = Severity::high;
                break;
            }
        }
    }
    if (reasons.empty()) return std::nullopt;

    std::string label = item.filename().string();
    if (const auto* value = launchItem->find("Label"); value && value->string()) label = *value->string();
    std::string detail = "Persistence item \u201C" + label + "\u201D: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        detail += (i > 0 ? ", " : "") + reasons[i];
    detail += ".";
    const int score = 20 * (rawValue(severity) - 1) + 35;
    return Finding::make({.id = Uuid::random(),
                          .path = item.string(),
                          .threatName = threatName,
                          .kind = FindingKind::heuristic,
                          .severity = severity,
                          .detail = std::move(detail),
                          .detectedAt = Date::now(),
                          .score = score});
}

std::vector<Finding> PersistenceInspector::inspect() {
    std::vector<Finding> findings;
    for (const auto& folder : directories_) {
        auto reader = platform::DirectoryReader::open(folder);
        if (!reader) continue;
        while (const auto entry = reader->next()) {
            if (!kindOf(entry->name)) continue;
            const fs::path item = platform::childPath(folder.native(), entry->name);
            if (auto finding = inspectItem(item)) findings.push_back(std::move(*finding));
        }
    }
    return findings;
}

} // namespace avcore
