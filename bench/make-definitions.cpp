// Writes a deterministic signature set with sample files and the list of expected detections.
//   make-definitions --out DIR [--scale F] [--seed N] [--containers]
// Scale 1.0 (the default) is the size of today's public databases. With --containers it also writes
// "daily.ndb" and "daily.ldb", a few sample files each of their signatures matches ("pattern-N.bin",
// "logical-N.bin", added to expected.tsv), and packs the set into "main.cvd" and "daily.cvd" (the
// compiler's input).
#include "support/Measure.hpp"
#include "support/PatternSetGenerator.hpp"
#include "tools/CommandLine.hpp"
#include "tools/DefinitionSetGenerator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines)
        out << line << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes a sample for each of up to count lines spread evenly over lines, named prefix-N.bin, and adds
// them to expected.tsv with the signature name (the text before the first ':' or ';').
std::size_t writeSamples(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                         std::size_t count, const std::string& prefix, std::uint64_t seed) {
    std::ofstream expected(folder / "expected.tsv", std::ios::binary | std::ios::app);
    std::size_t written = 0;
    for (std::size_t i = 0; i < std::min(count, lines.size()); ++i) {
        const auto& line = lines[i * lines.size() / std::min(count, lines.size())];
        const auto sample = avcore::bench::sampleFor(line, seed * 1000 + i);
        if (sample.empty()) continue;
        const auto file = prefix + "-" + std::to_string(written++) + ".bin";
        std::ofstream out(folder / "samples" / file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + file);
        expected << file << '\t' << line.substr(0, line.find_first_of(":;")) << '\t' << prefix << '\n';
    }
    expected.close();
    if (!expected) throw std::runtime_error("cannot write expected.tsv");
    return written;
}

std::size_t scaled(std::int64_t count, double scale) {
    return static_cast<std::size_t>(static_cast<double>(count) * scale + 0.5);
}

} // namespace

int main(int argc, char** argv) {
    std::string out;
    bool containers = false;
    castovane::tools::DefinitionSetOptions options;
    castovane::tools::CommandLine commandLine(
        "make-definitions", "make-definitions --out DIR [--scale F] [--seed N] [--containers]");
    commandLine.option("--out", out)
        .option("--scale", options.scale, 0.0, 1000.0)
        .option("--seed", options.seed)
        .flag("--containers", containers);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (out.empty()) {
        std::fprintf(stderr, "make-definitions: --out DIR is required\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto summary = castovane::tools::generateDefinitionSet(out, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wrote %lld hash, %lld pattern and %lld logical lines, %zu samples into %s in %.1f s\n",
                static_cast<long long>(summary.hashLines), static_cast<long long>(summary.patternLines),
                static_cast<long long>(summary.logicalLines), summary.expected.size(), out.c_str(), seconds);
    if (containers) {
        const castovane::bench::Stopwatch watch;
        const std::filesystem::path folder(out);
        const auto patterns = scaled(options.bodyPatterns, options.scale);
        const auto logical = scaled(options.logicalSignatures, options.scale);
        const auto patternLines = avcore::bench::generatePatternLines(patterns, options.seed);
        const auto logicalLines = avcore::bench::generateLogicalLines(logical, options.seed);
        writeLines(folder / "daily.ndb", patternLines);
        writeLines(folder / "daily.ldb", logicalLines);
        const auto samples = writeSamples(folder, patternLines, 8, "pattern", options.seed) +
                             writeSamples(folder, logicalLines, 8, "logical", options.seed + 1);
        castovane::tools::writeDefinitionContainers(folder);
        std::printf(
            "wrote main.cvd and daily.cvd (with %zu pattern and %zu logical lines) and %zu more samples "
            "in %.1f s\n",
            patterns, logical, samples, watch.seconds());
    }
    return 0;
}
