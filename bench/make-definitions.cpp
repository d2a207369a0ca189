// Writes a deterministic signature set with sample files and the list of expected detections.
//   make-definitions --out DIR [--scale F] [--seed N]
// Scale 1.0 (the default) is the size of today's public databases.
#include "tools/DefinitionSetGenerator.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string out;
    castovane::tools::DefinitionSetOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (arg == "--scale" && i + 1 < argc)
            options.scale = std::atof(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: make-definitions --out DIR [--scale F] [--seed N]\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: make-definitions --out DIR [--scale F] [--seed N]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto summary = castovane::tools::generateDefinitionSet(out, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wrote %lld hash, %lld pattern and %lld logical lines, %zu samples into %s in %.1f s\n",
                static_cast<long long>(summary.hashLines), static_cast<long long>(summary.patternLines),
                static_cast<long long>(summary.logicalLines), summary.expected.size(), out.c_str(), seconds);
    return 0;
}
