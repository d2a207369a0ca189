// Reading the authoriser's detection log back as the application does on every refresh: the last 200 lines
// of a 200 MB log as findings (open, read of the tail, parsing, unescaping, one finding per line), and the
// same for lines long enough that the first read window holds too few of them.
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/DetectionLogReader.hpp"
#include "support/SuiteMain.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace avcore;

// A log of about totalBytes of detection lines whose paths are pathLength bytes long.
void writeLog(const std::filesystem::path& path, std::size_t totalBytes, std::size_t pathLength) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    const Date time = Date::fromUnixSeconds(1772352930);
    std::size_t written = 0;
    for (std::size_t i = 0; written < totalBytes; ++i) {
        std::string file = "/home/ana/Downloads/tool-" + std::to_string(i) + "\t(copy)";
        file.resize(std::max(file.size(), pathLength), 'p');
        chunk += DetectionLog::formatLine(time + static_cast<double>(i),
                                          "Unix.Trojan.Mirai-" + std::to_string(i % 97),
                                          i % 2 ? "BLOCKED" : "ALLOWED (report-only)", file);
        if (chunk.size() >= (1u << 20)) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            written += chunk.size();
            chunk.clear();
        }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

void BM_RefreshFromLargeLog(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "castovane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path folder = pattern;
    const auto log = folder / "realtime-detections.log";
    writeLog(log, 200u << 20, static_cast<std::size_t>(state.range(0)));
    std::size_t count = 0;
    for (auto _ : state) {
        const auto findings = DetectionLog::readFindings(log, Date::now());
        count = findings.size();
        benchmark::DoNotOptimize(findings.data());
    }
    state.counters["findings"] = static_cast<double>(count);
    state.counters["log_MB"] = static_cast<double>(std::filesystem::file_size(log)) / (1 << 20);
    std::filesystem::remove_all(folder);
}
// Ordinary paths, and paths of 4 KiB.
BENCHMARK(BM_RefreshFromLargeLog)->Arg(40)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return castovane::bench::runBenchmarkSuite("eslog-bench", argc, argv);
}
