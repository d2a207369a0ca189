/*
 * Walks the extension folders of Chromium-family profiles and reports each extension whose
 * manifest is a JSON object. inspect goes root by root and gives scan the room left under a shared
 * cap; scan reads one manifest per extension folder and gets the display name from manifestName.
 * Findings are filled in directly with a fixed severity and score, since nothing is weighed.
 * Folders that cannot be read are left out silently.
 */
#include "AVCore/Inspectors/BrowserExtensionInspector.hpp"

#include "AVCore/Inspectors/ToolOutput.hpp"
#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Util/Json.hpp"

#include <system_error>

namespace avcore {

namespace fs = std::filesystem;

BrowserExtensionInspector::BrowserExtensionInspector(std::string homeFolder)
    : homeFolder_(std::move(homeFolder)) {}

std::vector<fs::path> BrowserExtensionInspector::chromiumExtensionRoots(const fs::path& homeFolder) {
    static constexpr std::string_view browsers[] = {
        ".config/google-chrome", ".config/BraveSoftware/Brave-Browser", ".config/microsoft-edge",
        ".config/vivaldi", ".config/chromium"};
    std::vector<fs::path> roots;
    for (const auto browser : browsers) {
        auto root = homeFolder / browser / "Default/Extensions";
        std::error_code error;
        // Examines the entry itself without following a link, so a dangling link is listed too;
        // scan then fails to open it and returns nothing.
        if (fs::exists(fs::symlink_status(root, error))) roots.push_back(std::move(root));
    }
    return roots;
}

std::optional<std::string> BrowserExtensionInspector::manifestName(std::string_view manifest,
                                                                   bool& notObject) {
    // Set first so that both early returns report it, and cleared once the document proves to be
    // an object. No value with notObject false therefore means a valid manifest without a usable
    // name.
    notObject = true;
    json::Value document;
    try {
        document = json::parse(manifest, maxJsonDepth);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    notObject = false;
    const auto name = document.find("name");
    if (name == document.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

std::vector<Finding> BrowserExtensionInspector::scan(const fs::path& extensionsRoot, std::size_t limit) {
    std::vector<Finding> findings;
    std::error_code error;
    fs::directory_iterator entries(extensionsRoot, error);
    // A failure to open or advance ends the loop and keeps what was found so far; a limit of 0
    // gives an empty list.
    for (; !error && entries != fs::directory_iterator() && findings.size() < limit;
         entries.increment(error)) {
        // The entry's own type: a link in an extension's place is not followed.
        std::error_code typeError;
        const auto status = entries->symlink_status(typeError);
        if (typeError || !fs::is_directory(status)) continue;
        const auto& folder = entries->path();
        std::error_code listError;
        fs::directory_iterator versions(folder, listError);
        // Only the first entry listed is used, and directory order is unspecified, so with several
        // versions installed any of them may supply the name. The extension still gives one
        // finding.
        if (listError || versions == fs::directory_iterator()) continue;
        const auto manifest = PropertyListFile::readBoundedFile(versions->path() / "manifest.json");
        if (!manifest) continue;
        bool notObject = false;
        const auto name = manifestName(*manifest, notObject);
        // A missing name is no reason to skip: the folder name then stands in, and appears twice
        // in the detail.
        if (notObject) continue;
        const std::string identifier = folder.filename().string();
        Finding finding;
        finding.id = Uuid::random();
        finding.path = folder.string();
        finding.threatName = threatName;
        finding.kind = FindingKind::heuristic;
        finding.severity = Severity::info;
        finding.detail =
            "Installed browser extension: " + name.value_or(identifier) + " (" + identifier + ").";
        finding.detectedAt = Date::now();
        finding.threatClass = threatClassFromSignatureName(threatName);
        // Set by hand to agree with the severity above: ThreatScorer also rates sums below 25 as
        // info.
        finding.score = 10;
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<Finding> BrowserExtensionInspector::inspect() {
    std::vector<Finding> findings;
    for (const auto& root : chromiumExtensionRoots(homeFolder_)) {
        // Leaving here keeps the subtraction below from reaching zero room. As scan respects its
        // limit, it cannot wrap either: after 990 findings the next root may add 10.
        if (findings.size() >= ToolOutput::maxFindingsPerCheck) break;
        auto more = scan(root, ToolOutput::maxFindingsPerCheck - findings.size());
        findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    }
    return findings;
}

} // namespace avcore
