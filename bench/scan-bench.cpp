// Whole-process benchmark of an on-demand scan, through the scan engine exactly as the application uses it.
//   scan-bench --definitions PATH [--workers N] [--max-file-size BYTES] [--findings] ROOT...
// PATH is a definitions store (.sqlite), a daily container (.cvd) or a folder of loose signature files
// (such as the output folder of make-definitions);
// a container or a folder is compiled into a temporary store through the engine's own operations. The
// engine is then opened on the store and warmed up, as the application does at start-up, and the roots are
// scanned three times: with an empty scan cache (which it fills), without the cache (the files' content
// now in the page cache), and with the filled cache.
// Files over the size limit (the application's default unless given; 0: none) and files the scan could
// not examine are named. A definitions path or a root that does not exist is refused, as is a store file
// that is not one: nothing is created in its place.
// When a root is the samples folder of make-definitions (expected.tsv beside it), the findings are checked
// against the expected detections.
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Model/Settings.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace avcore;
using castovane::bench::megabytes;
using castovane::bench::peakResidentBytes;
using castovane::bench::Stopwatch;

namespace {

constexpr const char* usageText =
    "scan-bench --definitions PATH [--workers N] [--max-file-size BYTES] [--findings] ROOT...";

int usage() {
    std::fprintf(stderr, "usage: %s\n", usageText);
    return 2;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "scan-bench: %s\n", message.c_str());
    return 2;
}

// Whether the file begins as an SQLite database does.
bool looksLikeStore(const fs::path& file) {
    static constexpr char header[] = "SQLite format 3";
    char start[sizeof header] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(start, sizeof start);
    return in.gcount() == sizeof start && std::equal(start, start + sizeof start, header);
}

// Names the regular files below the roots that are over the size limit: the scan passes over them
// without a word.
void nameFilesOverLimit(const std::vector<fs::path>& roots, std::int64_t limit) {
    if (limit < 1) return;
    std::int64_t count = 0;
    for (const auto& root : roots) {
        std::error_code error;
        const auto visit = [&](const fs::directory_entry& entry) {
            std::error_code ignored;
            if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) return;
            const auto size = entry.file_size(ignored);
            if (ignored || static_cast<std::int64_t>(size) <= limit) return;
            ++count;
            std::printf("not examined (over the size limit of %lld bytes): %s\n",
                        static_cast<long long>(limit), entry.path().c_str());
        };
        if (!fs::is_directory(root, error)) {
            visit(fs::directory_entry(root, error));
            continue;
        }
        for (auto it =
                 fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            visit(*it);
        }
    }
    std::printf("files over the size limit: %lld\n", static_cast<long long>(count));
}

void nameNotExamined(const ScanReport& report) {
    for (const auto& path : report.skipped)
        std::printf("not examined: %s\n", path.c_str());
}

struct Pass {
    ScanReport report;
    double seconds = 0;
    double cpuSeconds = 0;
    std::int64_t scanningEvents = 0;
};

Pass runPass(ScanEngine& engine, const std::vector<fs::path>& roots, const AppSettings& settings,
             bool printFindings) {
    Pass pass;
    Stopwatch watch;
    const double cpuBefore = castovane::bench::processCpuSeconds();
    auto stream = engine.scan(roots, ScanKind::custom, settings);
    while (auto event = stream.next()) {
        if (event->is<ScanEvent::Scanning>()) {
            ++pass.scanningEvents;
        } else if (const auto* found = event->as<ScanEvent::Found>()) {
            if (printFindings)
                std::printf("%s\t%s\n", found->finding.path.c_str(), found->finding.threatName.c_str());
        } else if (const auto* finished = event->as<ScanEvent::Finished>()) {
            pass.report = finished->report;
        }
    }
    pass.seconds = watch.seconds();
    pass.cpuSeconds = castovane::bench::processCpuSeconds() - cpuBefore;
    return pass;
}

void printPass(const char* label, const Pass& pass) {
    const double seconds = std::max(pass.seconds, 1e-9);
    std::printf("%-26s %8.2f s  %9lld files  %10s  %10.0f files/s  %9.1f MB/s  %lld evaluated  %zu findings  "
                "%zu not examined  CPU %.1f s\n",
                label, pass.seconds, static_cast<long long>(pass.report.filesScanned),
                megabytes(pass.report.bytesScanned).c_str(),
                static_cast<double>(pass.report.filesScanned) / seconds,
                static_cast<double>(pass.report.bytesScanned) / 1e6 / seconds,
                static_cast<long long>(pass.scanningEvents), pass.report.findings.size(),
                pass.report.skipped.size(), pass.cpuSeconds);
}

// Whether the file's extension names a kind of signature file the compiler reads.
bool isSignatureFile(const fs::path& file) {
    auto extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> kinds = {".hdb", ".hdu", ".hsb", ".hsu", ".ndb",  ".ndu",
                                                ".ldb", ".ldu", ".fp",  ".sfp", ".ign2", ".ign"};
    return kinds.contains(extension);
}

// Compiles a container or a folder of signature files into the store through the engine. Other files of
// a folder (the containers and expected.tsv that make-definitions writes beside the loose files) are
// passed over: each load rebuilds the tables, even for a file that adds nothing.
void compileInto(ScanEngine& engine, const fs::path& definitions) {
    if (fs::is_directory(definitions)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(definitions))
            if (entry.is_regular_file() && isSignatureFile(entry.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            Stopwatch watch;
            const auto rows = engine.loadLooseSignatures(file);
            std::printf("loaded %-24s %10lld rows in %.1f s\n", file.filename().c_str(),
                        static_cast<long long>(rows), watch.seconds());
        }
    } else {
        const auto result = engine.loadDefinitions(definitions);
        std::printf("loaded %s: %lld hash, %lld pattern, %lld logical signatures, version %lld\n",
                    definitions.filename().c_str(), static_cast<long long>(result.hashSignatures),
                    static_cast<long long>(result.patternSignatures),
                    static_cast<long long>(result.logicalSignatures),
                    static_cast<long long>(result.sourceVersion));
    }
}

// Checks the findings of a make-definitions samples folder against its expected.tsv.
void checkExpected(const fs::path& root, const std::vector<Finding>& findings) {
    const auto list = root.parent_path() / "expected.tsv";
    if (root.filename() != "samples" || !fs::exists(list)) return;
    std::map<std::string, std::string> expected; // sample path -> signature ("" when nothing may be found)
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        expected[(root / line.substr(0, first)).string()] = line.substr(first + 1, second - first - 1);
    }
    std::int64_t wanted = 0;
    for (const auto& [sample, signature] : expected)
        wanted += signature.empty() ? 0 : 1;
    std::set<std::string> detected;
    std::int64_t unexpected = 0;
    for (const auto& finding : findings) {
        if (!finding.path.starts_with(root.string())) continue;
        const auto bang = finding.path.find('!', root.string().size());
        const auto sample = finding.path.substr(0, bang);
        const auto it = expected.find(sample);
        if (it != expected.end() && it->second == finding.threatName) {
            detected.insert(sample);
        } else {
            ++unexpected;
            std::printf("unexpected finding: %s\t%s (expected %s)\n", finding.path.c_str(),
                        finding.threatName.c_str(),
                        it == expected.end() ? "no sample"
                                             : (it->second.empty() ? "nothing" : it->second.c_str()));
        }
    }
    std::printf("expected detections found: %zu of %lld; unexpected findings: %lld\n", detected.size(),
                static_cast<long long>(wanted), static_cast<long long>(unexpected));
    for (const auto& [sample, signature] : expected)
        if (!signature.empty() && !detected.contains(sample))
            std::printf("missed: %s\t%s\n", sample.c_str(), signature.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> definitions;
    std::optional<int> workers;
    std::optional<std::int64_t> maxFileSize;
    bool printFindings = false;
    std::vector<fs::path> roots;
    castovane::tools::CommandLine commandLine("scan-bench", usageText);
    commandLine.option("--definitions", definitions)
        .option("--workers", workers, 1, 4096)
        .option("--max-file-size", maxFileSize, std::int64_t{0}, std::numeric_limits<std::int64_t>::max())
        .flag("--findings", printFindings)
        .rest(roots);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (!definitions || roots.empty()) return usage();
    std::error_code error;
    if (!fs::exists(*definitions, error)) return refuse(definitions->string() + " does not exist");
    if (definitions->extension() == ".sqlite" && !looksLikeStore(*definitions))
        return refuse(definitions->string() + " is not a definitions store");
    for (const auto& root : roots)
        if (!fs::exists(root, error)) return refuse(root.string() + " does not exist");

    const auto work = fs::temp_directory_path() / ("scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{work};

    fs::path store = *definitions;
    if (definitions->extension() != ".sqlite") {
        store = work / "signatures.sqlite";
        Stopwatch compile;
        ScanEngine compiler(store);
        compileInto(compiler, *definitions);
        std::printf("definitions compiled in %.1f s\n", compile.seconds());
    }

    // As at start-up: open the engine on the store, then warm up the logical signatures.
    ScanEngine::Options options;
    options.concurrency = workers;
    options.allowSingleWorker = true; // so that one worker can be measured
    options.cacheFile = work / "scancache.sqlite";
    Stopwatch ready;
    ScanEngine engine(store, options);
    const double openSeconds = ready.seconds();
    engine.warmUp();
    const double readySeconds = ready.seconds();
    std::printf("definitions ready in %.2f s (opened in %.2f s), resident %s: %lld hash, %lld pattern, %lld "
                "logical signatures; "
                "%lld allow-listed, %lld ignored\n",
                readySeconds, openSeconds, megabytes(castovane::bench::residentBytes()).c_str(),
                static_cast<long long>(engine.hashSignatureCount()),
                static_cast<long long>(engine.patternSignatureCount()),
                static_cast<long long>(engine.logicalSignatureCount()),
                static_cast<long long>(engine.allowlistCount()),
                static_cast<long long>(engine.ignoredCount()));
    std::printf("peak RSS so far %s (loading included)\n", megabytes(peakResidentBytes()).c_str());
    std::printf("workers: %d\n", engine.concurrency());

    auto settings = AppSettings::defaults(work);
    settings.throttleUnderPressure = false;
    if (maxFileSize) settings.maxFileSize = *maxFileSize;
    std::printf("size limit: %s\n", settings.maxFileSize >= 1
                                        ? (std::to_string(settings.maxFileSize) + " bytes").c_str()
                                        : "none");
    const auto first = runPass(engine, roots, settings, printFindings);
    printPass("first scan (fills cache)", first);
    nameNotExamined(first.report);
    nameFilesOverLimit(roots, settings.maxFileSize);
    auto uncachedSettings = settings;
    uncachedSettings.useScanCache = false;
    const auto uncached = runPass(engine, roots, uncachedSettings, false);
    printPass("scan without cache", uncached);
    const auto cached = runPass(engine, roots, settings, false);
    printPass("scan with cache", cached);
    std::printf("cached scan %.1fx faster than the first, %.1fx faster than the scan without cache\n",
                first.seconds / std::max(cached.seconds, 1e-9),
                uncached.seconds / std::max(cached.seconds, 1e-9));
    std::printf("peak RSS %s (resident now %s); CPU %.1f s\n", megabytes(peakResidentBytes()).c_str(),
                megabytes(castovane::bench::residentBytes()).c_str(), castovane::bench::processCpuSeconds());

    for (const auto& root : roots)
        checkExpected(root, first.report.findings);
    return 0;
}
