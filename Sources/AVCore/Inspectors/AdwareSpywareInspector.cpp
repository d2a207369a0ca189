/*
 * Runs three independent checks and turns each hit into a finding: privacy grants read from an
 * SQLite database, profiles listed by a command, and the search address in Chrome's JSON
 * preferences. Each check gives ThreatScorer a single signal whose weight exceeds the threshold
 * passed with it, so a hit is always reported and the weight decides its severity. Input that is
 * missing or cannot be read gives no finding instead of an error. Only the profile check uses the
 * command runner and the stop token.
 */
#include "AVCore/Inspectors/AdwareSpywareInspector.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Inspectors/ToolOutput.hpp"
#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Util/Json.hpp"
#include "AVCore/Util/Text.hpp"

#include <system_error>
#include <utility>

namespace avcore {

namespace {

// The ability completes the sentence "'client' can ...", so it must begin with a verb.
struct PrivacyService {
    std::string_view service;
    std::string_view ability;
};

constexpr std::array<PrivacyService, 4> privacyServices = {{
    {"kTCCServiceAccessibility", "control your Mac (Accessibility)"},
    {"kTCCServiceScreenCapture", "record your screen"},
    {"kTCCServiceListenEvent", "monitor keystrokes (Input Monitoring)"},
    {"kTCCServicePostEvent", "synthesize input events"},
}};

// Doubles as the filter for watched services: no value means the grant is ignored. The match is
// exact, and the returned view points at a literal, so it outlives the database row.
std::optional<std::string_view> abilityOf(std::string_view service) {
    for (const auto& entry : privacyServices)
        if (entry.service == service) return entry.ability;
    return std::nullopt;
}

// File size and hash stay empty because these findings describe settings and grants, not the
// content of a scanned file.
std::optional<Finding> finding(const ThreatScorer& scorer, std::string path, const char* name,
                               std::string detail, int threshold) {
    return scorer.makeFinding(std::move(path), name, FindingKind::heuristic, std::nullopt, std::nullopt,
                              std::move(detail), threshold);
}

} // namespace

AdwareSpywareInspector::AdwareSpywareInspector(std::string homeFolder, CommandRunner& runner,
                                               std::stop_token stop)
    : homeFolder_(std::move(homeFolder))
    , runner_(runner)
    , stop_(std::move(stop)) {}

std::filesystem::path AdwareSpywareInspector::privacyDatabasePath() const {
    return std::filesystem::path(homeFolder_) / "Library/Application Support/com.apple.TCC/TCC.db";
}

std::filesystem::path AdwareSpywareInspector::chromePreferencesPath() const {
    return std::filesystem::path(homeFolder_) / ".config/google-chrome/Default/Preferences";
}

std::vector<Finding> AdwareSpywareInspector::inspect() {
    auto findings = privacyFindings(privacyDatabasePath());
    // Both checks finish, in this order, before the loop begins. Elements of a braced list are
    // const, so each is copied into more, from which the findings can then be moved.
    for (auto more : {configProfileFindings(), browserHijackFindings()})
        findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    return findings;
}

std::vector<Finding> AdwareSpywareInspector::privacyFindings(const std::filesystem::path& database) {
    std::vector<Finding> findings;
    // Only a regular file is handed to the database library: a FIFO planted there would block its open.
    std::error_code error;
    // The error_code overload returns false for a missing or inaccessible path, where the other
    // overload could throw.
    if (!std::filesystem::is_regular_file(database, error)) return findings;
    try {
        auto db = platform::SqliteDatabase::openUntrusted(database);
        auto statement = db.prepare("SELECT service, client FROM access WHERE auth_value = 2;");
        // The cap is tested before step, so no further row is fetched once the list is full.
        while (findings.size() < ToolOutput::maxFindingsPerCheck &&
               statement.step() == platform::SqliteStatement::Step::row) {
            if (statement.columnIsNull(0) || statement.columnIsNull(1)) continue;
            const auto ability = abilityOf(statement.columnText(0));
            const std::string client(statement.columnText(1));
            // The trailing dot matters: "com.apple.Terminal" is skipped, "com.applet" is not. Each
            // row is judged alone, so a client holding two watched grants gives two findings.
            if (!ability || text::startsWith(client, "com.apple.")) continue;
            ThreatScorer scorer;
            // 45 points pass the threshold of 40 and rate as suspicious with medium severity.
            scorer.add("'" + client + "' can " + std::string(*ability), 45, ThreatClass::spyware);
            if (auto found = finding(scorer, client, "Heuristic.PrivacyAccessAbuse",
                                     "App holds sensitive privacy access", 40))
                findings.push_back(std::move(*found));
        }
    } catch (const platform::SqliteError&) {
        // A corrupt or foreign database: what was read before the error stands.
    }
    return findings;
}

// The phrase for "none" is sought first, in any letter case, and overrides everything else in the
// output. After that each line with the marker counts once, so two such lines give 2.
std::size_t AdwareSpywareInspector::profileCount(const std::string& output) {
    if (output.empty() || text::toLowerAscii(output).find("no configuration profiles") != std::string::npos)
        return 0;
    std::size_t count = 0;
    for (const auto& line : Shell::splitLines(output))
        if (line.find("attribute: profileIdentifier") != std::string::npos) ++count;
    return count;
}

std::vector<Finding> AdwareSpywareInspector::configProfileFindings() const {
    // No result counts as empty output and therefore as zero profiles.
    const auto result = Shell::run(runner_, "/usr/bin/profiles", {"list"}, commandTimeout, stop_);
    const auto count = profileCount(result ? result->standardOutput : std::string());
    if (count == 0) return {};
    ThreatScorer scorer;
    // The count appears only in the text: one profile or ten, the score is 30, which is low
    // severity.
    scorer.add(std::to_string(count) +
                   " configuration profile(s) installed (can enforce browser/proxy settings)",
               30, ThreatClass::adware);
    auto found =
        finding(scorer, "/", "Heuristic.ConfigurationProfile", "Installed configuration profiles", 25);
    if (!found) return {};
    return {std::move(*found)};
}

// Descends default_search_provider_data, template_url_data, url, and checks the type at each level
// before going deeper, so a document of another shape gives no value. The depth limit bounds how
// far nested input can drive the parser.
std::optional<std::string> AdwareSpywareInspector::searchURL(std::string_view preferences) {
    json::Value document;
    try {
        document = json::parse(preferences, maxJsonDepth);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto provider = document.find("default_search_provider_data");
    if (provider == document.end() || !provider->is_object()) return std::nullopt;
    const auto templateData = provider->find("template_url_data");
    if (templateData == provider->end() || !templateData->is_object()) return std::nullopt;
    const auto url = templateData->find("url");
    if (url == templateData->end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
}

std::vector<Finding> AdwareSpywareInspector::browserHijackFindings() const {
    const auto path = chromePreferencesPath();
    const auto content = PropertyListFile::readBoundedFile(path);
    if (!content) return {};
    const auto url = searchURL(*content);
    if (!url) return {};
    for (const auto provider : allowedSearchProviders)
        if (url->find(provider) != std::string::npos) return {};
    ThreatScorer scorer;
    scorer.add("Chrome default search engine set to a non-standard provider", 35, ThreatClass::adware);
    // The address itself becomes the detail, so the user sees which provider is set. 35 points
    // pass the threshold of 30 and give low severity.
    auto found = finding(scorer, path.string(), "Heuristic.BrowserSearchHijack", *url, 30);
    if (!found) return {};
    return {std::move(*found)};
}

} // namespace avcore
