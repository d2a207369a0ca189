// The main function of a Google Benchmark suite: the command line goes through the shared parser, which
// passes the library's own --benchmark_ options on, and the suite's registered benchmarks run.
#pragma once

namespace castovane::bench {

int runBenchmarkSuite(const char* program, int argc, char** argv);

} // namespace castovane::bench
