// Throughput of the quarantine vault: the scrambling transform alone, and a whole quarantine and restore
// of one file (read, scramble, write and flush the copy and the record, remove; then the way back), and a
// small file's quarantine alone.
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "support/SuiteMain.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace avcore;

void BM_VaultTransform(benchmark::State& state) {
    Bytes data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        QuarantineManager::xorTransform(std::span<std::uint8_t>(data), 0);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VaultTransform)->Arg(1 << 20)->Arg(64 << 20);

// A fresh folder under the temporary directory; empty (and the benchmark skipped) when none can be made.
std::filesystem::path makeBenchFolder(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "castovane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return {};
    }
    return pattern;
}

void BM_QuarantineAndRestore(benchmark::State& state) {
    const auto folder = makeBenchFolder(state);
    if (folder.empty()) return;
    const QuarantineManager manager(folder / "Quarantine");
    const auto source = folder / "sample.bin";
    platform::writeFileAtomically(source, Bytes(static_cast<std::size_t>(state.range(0)), 0xA5));
    Finding finding;
    finding.path = source.string();
    finding.threatName = "Bench.Sample";
    for (auto _ : state) {
        const auto entry = manager.quarantine(finding);
        manager.restore(entry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_QuarantineAndRestore)->Arg(4 << 10)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// One quarantine alone, the vault's share of taking a small finding's row away (the file is made again,
// untimed, before each one).
void BM_Quarantine(benchmark::State& state) {
    const auto folder = makeBenchFolder(state);
    if (folder.empty()) return;
    const QuarantineManager manager(folder / "Quarantine");
    const auto source = folder / "sample.bin";
    const Bytes content(static_cast<std::size_t>(state.range(0)), 0xA5);
    Finding finding;
    finding.path = source.string();
    finding.threatName = "Bench.Sample";
    for (auto _ : state) {
        state.PauseTiming();
        platform::writeFileAtomically(source, content);
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager.quarantine(finding));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Quarantine)->Arg(4 << 10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return castovane::bench::runBenchmarkSuite("quarantine-bench", argc, argv);
}
