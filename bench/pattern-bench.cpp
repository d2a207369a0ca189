// Whole-process benchmark of the content matchers at full scale: parses generated pattern and logical
// signature sets, builds the shared anchor index (time and resident memory), checks that every generated
// sample is found, and measures single-thread matching throughput over random bytes and over the ELF
// programs in /usr/bin.
//
// pattern-bench [--patterns N] [--logical N] [--seed N] [--random-mib N] [--elf-mib N] [--samples N]
//               [--rounds N]   (each throughput the best of N passes, 3 by default)

#include "support/PatternSetGenerator.hpp"
#include "tools/CommandLine.hpp"

#include "AVCore/Matching/ContentMatchers.hpp"
#include "AVCore/Matching/PatternVerifier.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/PatternSignatureDB.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

using namespace avcore;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon ends the key, so a longer key that begins with the same letters does not match.
    const std::string prefix = std::string(key) + ":";
    // rfind with position 0 tests only the start of the line. std::stol then skips the blanks
    // before the number and stops at the unit, so "VmRSS:   2048 kB" gives 2048.
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    // Reached when the status file cannot be opened or holds no such key.
    return -1;
}

struct Options {
    std::size_t patterns = 150'000;
    std::size_t logical = 50'000;
    std::uint64_t seed = 1;
    std::size_t randomMiB = 64;
    std::size_t elfMiB = 256;
    std::size_t samples = 5'000;
    std::size_t rounds = 3; // each throughput is the best of this many passes (a shared machine varies)
};

Options parseOptions(int argc, char** argv) {
    Options options;
    castovane::tools::CommandLine commandLine(
        "pattern-bench",
        "pattern-bench [--patterns N] [--logical N] [--seed N] [--random-mib N] [--elf-mib N] [--samples N] "
        "[--rounds N]");
    // The shift is done on a std::size_t, since 1 << 32 would not fit a 32-bit int; the bound is
    // 4,294,967,296.
    const std::size_t most = std::size_t{1} << 32;
    commandLine.option("--patterns", options.patterns, std::size_t{0}, most)
        .option("--logical", options.logical, std::size_t{0}, most)
        .option("--seed", options.seed)
        .option("--random-mib", options.randomMiB, std::size_t{0}, std::size_t{1} << 20)
        .option("--elf-mib", options.elfMiB, std::size_t{0}, std::size_t{1} << 20)
        .option("--samples", options.samples, std::size_t{0}, most)
        .option("--rounds", options.rounds, std::size_t{1}, std::size_t{1000});
    // parse fills options through the references given above. When it returns a status, the
    // process ends here with it, before any work has begun.
    if (const auto status = commandLine.parse(argc, argv)) std::exit(*status);
    return options;
}

// Both matchers over one buffer with one anchor pass, as the match tables run them.
struct Scanner {
    // Held by reference, so the matchers must outlive the scanner.
    const ContentMatchers& matchers;
    AhoCorasick::Hits hits;
    std::size_t detections = 0;
    std::map<std::string, int> names;

    // Runs the anchor pass once and lets both matchers read the same hits. The logical matcher is
    // asked only when no pattern matched, so a buffer adds at most one detection and one name.
    void scan(ByteView data) {
        matchers.findAnchors(data, hits);
        auto name = matchers.patterns.scan(data, hits);
        if (!name) name = matchers.logicals.scan(data, hits);
        if (name) {
            ++detections;
            ++names[*name];
        }
    }
};

// Reads ELF files from /usr/bin in path order until wantedBytes is reached. Symbolic links are
// left out, so a program is not read again through its other names.
std::vector<Bytes> readElfPrograms(std::size_t wantedBytes) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/bin", error))
        if (entry.is_regular_file(error) && !entry.is_symlink(error)) paths.push_back(entry.path());
    // Directory order is unspecified; sorting makes repeated runs over the same folder pick the
    // same files.
    std::sort(paths.begin(), paths.end());
    std::vector<Bytes> files;
    std::size_t total = 0;
    for (const auto& path : paths) {
        // Checked before a file is read, so the last one may pass the limit: with 256 MiB wanted
        // and 255 read, a 10 MiB program still goes in and makes 265.
        if (total >= wantedBytes) break;
        std::ifstream in(path, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size test must come before memcmp, and it also drops files that could not be read,
        // which come out empty. The literal is in two pieces because E is a hex digit and would
        // otherwise be taken into the \x7f escape.
        if (data.size() < 4 || std::memcmp(data.data(),
                                           "\x7f"
                                           "ELF",
                                           4) != 0)
            continue;
        total += data.size();
        files.push_back(std::move(data));
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    std::printf("signature sets: %zu pattern lines, %zu logical lines, seed %llu\n", options.patterns,
                options.logical, static_cast<unsigned long long>(options.seed));

    auto start = Clock::now();
    const auto patternLines = bench::generatePatternLines(options.patterns, options.seed);
    const auto logicalLines = bench::generateLogicalLines(options.logical, options.seed);
    std::printf("generate:            %8.2f s\n", secondsSince(start));

    // Taken once the generated lines exist, so their memory is not counted as that of the
    // signatures.
    const long rssBefore = statusKiB("VmRSS");
    start = Clock::now();
    std::string patternText;
    for (const auto& line : patternLines)
        patternText += line + "\n";
    auto parsed = PatternSignatureDB::parse(patternText);
    std::vector<LogicalSignature> logicals;
    logicals.reserve(logicalLines.size());
    // Lines that do not parse are left out, so logicals can be shorter than logicalLines.
    for (const auto& line : logicalLines)
        if (auto signature = LogicalSignature::parse(line)) logicals.push_back(std::move(*signature));
    const double parseSeconds = secondsSince(start);
    // The joined text must be given back before the next memory reading, or it would count towards
    // the signatures. clear() alone would keep the buffer.
    patternText.clear();
    patternText.shrink_to_fit();
    const long rssParsed = statusKiB("VmRSS");
    std::printf("parse:               %8.2f s   (%lld pattern kept, %lld dropped; %zu logical kept)\n",
                parseSeconds, static_cast<long long>(parsed.stats.parsed),
                static_cast<long long>(parsed.stats.skipped), logicals.size());

    start = Clock::now();
    // Both signature sets are moved from here on, which is why their counts are printed above. The
    // last argument, 67,108,864, is the same figure measure uses as its cap per buffer.
    const auto matchers = ContentMatchers::build(std::move(parsed.signatures), std::move(logicals), 64 << 20);
    const double buildSeconds = secondsSince(start);
    const long rssBuilt = statusKiB("VmRSS");
    std::printf("build anchor index:  %8.2f s   (%lld keywords)\n", buildSeconds,
                static_cast<long long>(matchers.patterns.anchorIndex().automaton().keywordCount()));
    std::printf("memory: signatures %.1f MiB resident, anchor index %.1f MiB (%.1f MiB resident growth)\n",
                (rssParsed - rssBefore) / 1024.0, matchers.patterns.anchorIndex().memoryBytes() / 1048576.0,
                (rssBuilt - rssParsed) / 1024.0);

    // Every sample must be found by its own signature, and by the matchers.
    std::mt19937_64 random(options.seed);
    std::size_t found = 0;
    std::size_t checked = 0;
    Scanner sampleScanner{matchers, {}, 0, {}};
    for (std::size_t i = 0; i < options.samples; ++i) {
        // Even rounds take a pattern line and odd ones a logical line. The sample is then put only
        // to the matcher of that kind, so a hit in the other one does not count.
        const bool logical = i % 2 == 1;
        const auto& lines = logical ? logicalLines : patternLines;
        const std::string& line = lines[random() % lines.size()];
        const Bytes sample = bench::sampleFor(line, random());
        if (sample.empty()) continue; // a line the readers drop
        ++checked;
        matchers.findAnchors(sample, sampleScanner.hits);
        const bool detected = logical ? matchers.logicals.scan(sample, sampleScanner.hits).has_value()
                                      : matchers.patterns.scan(sample, sampleScanner.hits).has_value();
        found += detected;
        if (!detected) std::printf("  not found: %s\n", line.c_str());
    }
    std::printf("samples found:       %zu of %zu\n", found, checked);

    Bytes randomBytes(options.randomMiB << 20);
    for (std::size_t i = 0; i + 8 <= randomBytes.size(); i += 8) {
        // The generator carries on from the sample loop, which draws twice per round. With 5,000
        // samples the first word here is draw 10,001, so the buffer depends on the seed and on the
        // sample count.
        const std::uint64_t value = random();
        std::memcpy(randomBytes.data() + i, &value, 8);
    }
    // Times options.rounds passes over the buffers and prints the fastest. With passOnly just the
    // anchor index is run, so the gap between the two figures is the cost of the matchers after
    // it.
    const auto measure = [&](const char* label, const std::vector<ByteView>& buffers, bool passOnly) {
        std::size_t bytes = 0;
        // A buffer counts for at most 64 MiB: one of 100 MiB adds 64 to the total, not 100.
        for (const auto& buffer : buffers)
            bytes += std::min<std::size_t>(buffer.size(), 64u << 20);
        double best = 1e9;
        std::size_t detections = 0;
        for (std::size_t round = 0; round < options.rounds; ++round) {
            // A new scanner for each round keeps the detections those of a single pass rather than
            // a sum over the rounds.
            Scanner scanner{matchers, {}, 0, {}};
            const auto begin = Clock::now();
            for (const auto& buffer : buffers) {
                if (passOnly) {
                    matchers.patterns.anchorIndex().find(matchers.patterns.scanPrefix(buffer), scanner.hits);
                } else {
                    scanner.scan(buffer);
                }
            }
            best = std::min(best, secondsSince(begin));
            detections = scanner.detections;
            // Names are printed once, after the pass has been timed. With passOnly there are none,
            // as scan() is not called.
            if (round == 0)
                for (const auto& [name, count] : scanner.names)
                    std::printf("  detected %d x %s\n", count, name.c_str());
        }
        // Speed is in units of 1e6 bytes and size in units of 2^20: 67,108,864 bytes in 0.5 s
        // print as 134.2 MB/s and 64.0 MiB.
        std::printf("%-36s %8.1f MB/s  (%.1f MiB in %.3f s, %zu files, %zu detections)\n", label,
                    bytes / best / 1e6, bytes / 1048576.0, best, buffers.size(), detections);
    };

    const std::vector<ByteView> randomBuffers{randomBytes};
    measure("random bytes, anchor pass only:", randomBuffers, true);
    measure("random bytes, pattern + logical:", randomBuffers, false);

    const auto elfFiles = readElfPrograms(options.elfMiB << 20);
    // These are views into elfFiles, which must stay alive and unchanged while they are measured.
    const std::vector<ByteView> elfBuffers(elfFiles.begin(), elfFiles.end());
    measure("ELF programs, anchor pass only:", elfBuffers, true);
    measure("ELF programs, pattern + logical:", elfBuffers, false);
    std::printf("peak resident memory: %.1f MiB\n", statusKiB("VmHWM") / 1024.0);
    // Only a missed sample makes the run fail; the throughput figures do not affect the exit
    // status.
    return found == checked ? 0 : 1;
}
