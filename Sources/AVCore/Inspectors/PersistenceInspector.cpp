/*
 * Brings startup items of several formats into one property-list form, so that a single routine
 * can judge them all. inspect() walks the item folders first and the cron sources after them;
 * inspectItem() converts a file and inspectCronTable() the lines of a table, and both hand the
 * result to judge(). There the program is resolved to a path as the system names it, then tested
 * for existence, location and signature. Folders, files and lines that cannot be read or converted
 * are passed over, and the scan goes on.
 */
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

// The size test demands a stem before the extension: "a.plist" is an item, a file named just
// ".plist" is not. Upper-case extensions do not match.
std::optional<ItemKind> kindOf(std::string_view name) {
    const auto hasExtension = [&](std::string_view extension) {
        return name.size() > extension.size() && name.ends_with(extension);
    };
    if (hasExtension(".plist")) return ItemKind::propertyList;
    if (hasExtension(".desktop")) return ItemKind::desktopEntry;
    if (hasExtension(".service")) return ItemKind::serviceUnit;
    return std::nullopt;
}

// The error_code overload keeps a path that cannot be examined from throwing and ending the scan;
// such a path counts as absent.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A path as the system names it, below the root folder.
fs::path underRoot(const fs::path& root, std::string_view path) {
    // Joining an absolute path to root would discard root, so the leading slashes go first: "/mnt"
    // and "/usr/bin/x" give "/mnt/usr/bin/x" rather than "/usr/bin/x".
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return root / path;
}

// A unit folder of a user's service manager rather than the system's.
bool isUserUnitFolder(const fs::path& folder) {
    fs::path clean = folder;
    // A path that ends in a slash has an empty last component, so ".../systemd/user/" is cut to
    // ".../systemd/user" before the names are compared. /etc/systemd/user counts as a user folder
    // too, /etc/systemd/system does not.
    if (!clean.has_filename()) clean = clean.parent_path();
    return clean.filename() == "user" && clean.parent_path().filename() == "systemd";
}

// Cron reads the files of its folders whose names are made of letters, digits, "_" and "-" only.
bool isCronTableName(std::string_view name, bool systemTable) {
    if (name.empty() || name.front() == '.') return false;
    // Tables in the spool folder are named after their user, so "first.last" is accepted there,
    // while "backup.sh" in /etc/cron.d is refused by the loop below.
    if (!systemTable) return true;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

constexpr std::size_t maxCronTableBytes = 1u << 20;

} // namespace

std::vector<fs::path> PersistenceInspector::launchDirectories(const fs::path& homeFolder,
                                                              const fs::path& systemRoot) {
    // The parts have no leading slash, because one would replace systemRoot instead of extending
    // it. The order here is also the order of the findings.
    return {homeFolder / "Library/LaunchAgents",      systemRoot / "Library/LaunchAgents",
            systemRoot / "Library/LaunchDaemons",     homeFolder / ".config/autostart",
            systemRoot / "etc/xdg/autostart",         homeFolder / ".config/systemd/user",
            homeFolder / ".local/share/systemd/user", systemRoot / "etc/systemd/user",
            systemRoot / "etc/systemd/system"};
}

std::vector<CronSource> PersistenceInspector::cronSources(const fs::path& systemRoot) {
    return {{systemRoot / "etc/crontab", false, true},
            {systemRoot / "etc/cron.d", true, true},
            {systemRoot / "var/spool/cron/crontabs", true, false}};
}

PersistenceInspector::PersistenceInspector(std::vector<fs::path> directories, const CodeSignChecker& checker,
                                           std::string homeFolder, fs::path systemRoot,
                                           std::vector<CronSource> cron, UnitUser user)
    : directories_(std::move(directories))
    , checker_(checker)
    , homeFolder_(std::move(homeFolder))
    , systemRoot_(std::move(systemRoot))
    , cron_(std::move(cron))
    , user_(std::move(user)) {}

// The result is a path as the running system names it, without systemRoot, so a caller has to put
// it below the root again before looking on disk. With root "/mnt", a "python3" found as
// /mnt/usr/bin/python3 comes back as "/usr/bin/python3".
std::string PersistenceInspector::resolveProgram(const std::string& program, const fs::path& systemRoot) {
    if (program.starts_with('/')) return program;
    if (program.find('/') != std::string::npos) return SystemPaths::normalize("/" + program);
    // The first hit wins: a name present in both usr/local/bin and usr/bin resolves to
    // /usr/local/bin.
    for (const auto folder : searchPath)
        if (fileExists(systemRoot / folder / program)) return "/" + std::string(folder) + "/" + program;
    // No folder holds the name, so judge() finds nothing at this path either and reports the
    // program as missing.
    return "/usr/bin/" + program;
}

std::optional<Finding> PersistenceInspector::inspectItem(const fs::path& item) const {
    const auto kind = kindOf(item.filename().native());
    // inspect() has already filtered by name, but this method is public and can be given a path of
    // another kind.
    if (!kind) return std::nullopt;
    std::optional<platform::PropertyListValue> launchItem;
    if (kind == ItemKind::propertyList) {
        launchItem = PropertyListFile::read(item);
    } else if (const auto content = PropertyListFile::readBoundedFile(item)) {
        if (kind == ItemKind::desktopEntry) {
            launchItem = LaunchItem::fromDesktopEntry(*content);
        } else {
            // The folder, not the content, decides whose values fill the specifiers of a unit:
            // those of the configured user, or the system's.
            const auto scope = isUserUnitFolder(item.parent_path())
                                   ? LaunchItem::UnitScope::user(homeFolder_, user_.name, user_.id)
                                   : LaunchItem::UnitScope::system();
            launchItem = LaunchItem::fromServiceUnit(*content, item.filename().string(), scope);
        }
    }
    // Lookups by key need a dictionary at the top; a file with another root value yields no
    // finding.
    if (!launchItem || !launchItem->dictionary()) return std::nullopt;
    return judge(item, *launchItem, item.filename().string());
}

std::vector<Finding> PersistenceInspector::inspectCronTable(const fs::path& table, bool systemTable) const {
    std::vector<Finding> findings;
    const auto content = PropertyListFile::readBoundedFile(table, maxCronTableBytes);
    if (!content) return findings;
    const std::string name = table.filename().string();
    for (const auto& entry : LaunchItem::cronEntries(*content, systemTable)) {
        std::string label =
            (systemTable ? name : "crontab of " + name) + ", line " + std::to_string(entry.line);
        const auto launchItem = LaunchItem::fromShellCommand(entry.command, label);
        if (!launchItem) continue;
        if (auto finding = judge(table, *launchItem, std::move(label)))
            findings.push_back(std::move(*finding));
    }
    return findings;
}

std::optional<Finding> PersistenceInspector::judge(const fs::path& item,
                                                   const platform::PropertyListValue& launchItem,
                                                   std::string label) const {
    const auto program = LaunchItem::judgedProgram(launchItem);
    if (!program) return std::nullopt;
    const std::string exe = resolveProgram(*program, systemRoot_);

    std::vector<std::string> reasons;
    Severity severity = Severity::low;
    // A missing program ends the tests: there is no file whose location or signature could matter.
    // The reason quotes the name as the item wrote it, not the resolved path.
    if (!fileExists(underRoot(systemRoot_, exe))) {
        reasons.push_back("target executable is missing (" + *program + ")");
        severity = Severity::medium;
    } else {
        if (SystemPaths::isSuspiciousLocation(exe, homeFolder_)) {
            reasons.emplace_back("runs from an unusual location");
            severity = Severity::medium;
        }
        // The checker is asked only about programs outside the trusted folders.
        if (!SystemPaths::isTrustedLocation(exe)) {
            switch (checker_.status(exe)) {
            case SignatureStatus::valid:
            // A check that failed proves nothing about the program, so it adds no reason; one
            // found for the location still stands.
            case SignatureStatus::error:
                break;
            case SignatureStatus::unsignedCode:
                reasons.emplace_back("target is unsigned");
                // Severity may only rise here, so the maximum is taken rather than a plain
                // assignment.
                severity = std::max(severity, Severity::medium);
                break;
            case SignatureStatus::invalid:
                reasons.emplace_back("target signature is invalid");
                severity = Severity::high;
                break;
            }
        }
    }
    // Each reason raises the severity to medium or more, so the initial low never reaches a
    // finding.
    if (reasons.empty()) return std::nullopt;

    // A label inside the item takes precedence over the one passed in, which is the file name or
    // the cron line.
    if (const auto* value = launchItem.find("Label"); value && value->string()) label = *value->string();
    std::string detail = "Persistence item \u201C" + label + "\u201D: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        detail += (i > 0 ? ", " : "") + reasons[i];
    detail += ".";
    // One step of severity is worth 20 points: a raw value of 2 scores 20 * 1 + 35 = 55, and 3
    // scores 75.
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
    for (const auto& source : cron_) {
        const auto append = [&](std::vector<Finding> more) {
            findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
        };
        // A single crontab is read directly; if it does not exist, the result is empty and nothing
        // is appended.
        if (!source.folder) {
            append(inspectCronTable(source.path, source.systemTable));
            continue;
        }
        auto reader = platform::DirectoryReader::open(source.path);
        if (!reader) continue;
        while (const auto entry = reader->next())
            if (isCronTableName(entry->name, source.systemTable))
                append(inspectCronTable(platform::childPath(source.path.native(), entry->name),
                                        source.systemTable));
    }
    return findings;
}

} // namespace avcore
