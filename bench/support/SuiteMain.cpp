/*
 * Runs the registered benchmarks once the command line is parsed, or returns the parser's status
 * without running any.
 */
#include "support/SuiteMain.hpp"

#include "tools/CommandLine.hpp"

#include <benchmark/benchmark.h>
#include <string>

namespace castovane::bench {

int runBenchmarkSuite(const char* program, int argc, char** argv) {
    castovane::tools::CommandLine commandLine(program, std::string(program) + " [--benchmark_...]");
    commandLine.passOn("--benchmark_");
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    // Filled by parse, so read only after it; Initialize takes the count by pointer because it
    // removes the options it recognizes.
    auto& passed = commandLine.passedOn();
    int count = static_cast<int>(passed.size());
    benchmark::Initialize(&count, passed.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace castovane::bench
