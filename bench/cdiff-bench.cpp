// Whole-process benchmark of the definition patch and container readers at full scale.
//
// 1. Generates daily database files of today's size (a 1.4-million-line .hdb, a 100,000-line .ndb, a
//    30,000-line .ldb, and daily.info) in a temporary folder, then 30 patches in a row, each with
//    hundreds of ADD, DEL and XCHG lines over those files, and times CDIFFPatcher parse + apply of all 30.
// 2. Writes a container of about 200 MB and reads it in child processes, once streamed entry by entry
//    and once into a list, printing seconds and peak resident memory (ru_maxrss) of each. This part runs
//    first, while the parent is small.
//
// Usage: cdiff-bench [--scale F]   (F < 1 for a quicker, smaller run)
//        cdiff-bench --write-container FILE F | --read-container FILE stream|list   (the children's parts)
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Updater/CDIFFPatcher.hpp"
#include "tools/CommandLine.hpp"
#include "tools/ContainerWriter.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Helper processes of this same program write and read the container, so the memory peak each
// reader prints belongs to that reader alone; main then runs the patch benchmark in its own
// process. For the patches, DatabaseFile holds an in-memory model of each file next to the copy on
// disk. patchBlock writes script lines and applies the same edits to the model, so after the 30
// patches have been applied in order the files on disk must equal the model byte for byte.
// LineGenerator supplies the text for both halves, and a mismatch or a failed child ends the run
// with status 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace avcore;
using Clock = std::chrono::steady_clock;

// The steady clock never steps backwards, so a change of the system time during a run can't
// distort a result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakResidentKiB() {
    // Linux reports ru_maxrss in KiB, which is why readContainer divides by 1024 to print MiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Plausible signature lines, deterministic for a seed.
class LineGenerator {
public:
    explicit LineGenerator(std::uint64_t seed)
        : random_(seed) {}

    std::string hex(std::size_t length) {
        static const char digits[] = "0123456789abcdef";
        std::string out(length, '0');
        // The low four bits of each draw choose one digit, so a string of n digits costs n draws.
        for (auto& c : out)
            c = digits[random_() & 15];
        return out;
    }

    std::string name() {
        static const char* platforms[] = {"Win", "Unix", "Doc", "Html",  "Js",
                                          "Pdf", "Andr", "Osx", "Email", "Xls"};
        static const char* kinds[] = {"Trojan", "Malware",  "Exploit",    "Downloader", "Dropper",
                                      "Adware", "Phishing", "Ransomware", "Worm",       "Coinminer"};
        static const char* syllables[] = {"ag", "ent", "zeu", "lo",  "kit", "emo", "tet",  "qak", "bot",
                                          "ur", "sni", "fer", "mar", "ai",  "red", "line", "vid", "ar"};
        std::string family;
        const int parts = 2 + static_cast<int>(random_() % 2);
        for (int i = 0; i < parts; ++i)
            family += syllables[random_() % std::size(syllables)];
        // Only the first syllable is capitalised. With parts zeu and lo the family is Zeulo, and a
        // full name can be Win.Trojan.Zeulo-9123456-1.
        family[0] = static_cast<char>(family[0] - 'a' + 'A');
        return std::string(platforms[random_() % std::size(platforms)]) + "." +
               kinds[random_() % std::size(kinds)] + "." + family + "-" +
               std::to_string(9000000 + random_() % 1000000) + "-" + std::to_string(random_() % 3);
    }

    std::string size() { return std::to_string(500 + random_() % 4000000); }

    std::string hdb() { return hex(32) + ":" + size() + ":" + name(); }
    std::string hsb() { return hex(64) + ":" + size() + ":" + name() + ":73"; }
    std::string mdb() { return size() + ":" + hex(32) + ":" + name(); }

    std::string ndb() {
        static const char* offsets[] = {"*", "0", "EP+0", "EP+12", "SE1", "EOF-512"};
        // The pattern is 16 to 63 bytes long, written as 32 to 126 hex digits; the factor 2 keeps
        // the digit count even.
        return name() + ":" + std::to_string(random_() % 8) + ":" + offsets[random_() % std::size(offsets)] +
               ":" + hex(2 * (16 + random_() % 48));
    }

    std::string ldb() {
        // The expression refers to subsignatures 0, 1 and 2, so the loop below must append exactly
        // three.
        std::string line = name() + ";Engine:51-255,Target:" + std::to_string(1 + random_() % 6) + ";(0&1)|2";
        for (int i = 0; i < 3; ++i) {
            line += ';';
            line += hex(2 * (8 + random_() % 24));
        }
        return line;
    }

    // The bound must not be zero, since it is the divisor; patchBlock passes the number of lines
    // the file has.
    std::uint64_t below(std::uint64_t bound) { return random_() % bound; }

private:
    std::mt19937_64 random_;
};

// One database under test. lines is the expected content, kept in step by patchBlock, and make is
// the LineGenerator method that produces a line in this file's format. The three counts are per
// patch, and adds must be at least as large as deletes and exchanges, because patchBlock writes
// all three kinds from a loop that runs adds times.
struct DatabaseFile {
    std::string name;
    std::vector<std::string> lines;
    std::string (LineGenerator::*make)();
    int adds;
    int deletes;
    int exchanges;
};

// Every line gets its newline, the last one too, and an empty list gives empty text. Both the
// files first written and the final comparison use this form. The first pass adds up the exact
// size so that the text is allocated once.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 1;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Writes one block of a patch for the file and applies the same edits to the model of its lines.
void patchBlock(DatabaseFile& file, LineGenerator& generator, std::string& script) {
    script += "OPEN " + file.name + "\n";
    std::set<std::size_t> chosen;
    // The set drops repeated draws, so no line is both deleted and exchanged. The loop ends only
    // if the file has at least deletes + exchanges lines.
    while (chosen.size() < static_cast<std::size_t>(file.deletes + file.exchanges))
        chosen.insert(generator.below(file.lines.size()));
    std::vector<std::size_t> picks(chosen.begin(), chosen.end());
    // The set yields ascending indexes; shuffling spreads the deletions and exchanges over the
    // file in no sorted order. The seed is the number of picks, so the permutation is the same in
    // each run.
    std::shuffle(picks.begin(), picks.end(), std::mt19937(static_cast<unsigned>(picks.size())));
    std::vector<std::string> added;
    std::vector<bool> deleted(file.lines.size(), false);
    std::vector<std::pair<std::size_t, std::string>> replaced;
    // The commands are interleaved. For daily.hdb, with 300, 120 and 60, rounds 0 to 59 write ADD,
    // DEL and XCHG, rounds 60 to 119 write ADD and DEL, and the rest write ADD alone.
    for (int i = 0; i < file.adds; ++i) {
        added.push_back((generator.*file.make)());
        script += "ADD " + added.back() + "\n";
        if (i < file.deletes) {
            // The first deletes entries of picks are for DEL and those after them for XCHG. Script
            // line numbers count from 1 and refer to the file as it was at OPEN, so the model's
            // lines must stay untouched until the whole block is written.
            const auto index = picks[static_cast<std::size_t>(i)];
            script += "DEL " + std::to_string(index + 1) + " " + file.lines[index] + "\n";
            deleted[index] = true;
        }
        if (i < file.exchanges) {
            const auto index = picks[static_cast<std::size_t>(file.deletes + i)];
            const auto& old = file.lines[index];
            // The old text is cut at the first separator or after 24 characters, whichever comes
            // first. An .hdb line gives 24 of its 32 hash digits; the name
            // Win.Trojan.Zeulo-9123456-1 gives Win.Trojan.Zeulo-9123456. Without a separator,
            // find_first_of returns npos and the limit of 24 applies.
            const auto prefix = old.substr(0, std::min(old.find_first_of(":;"), std::size_t{24}));
            replaced.emplace_back(index, (generator.*file.make)());
            script +=
                "XCHG " + std::to_string(index + 1) + " " + prefix + " " + replaced.back().second + "\n";
        }
    }
    script += "CLOSE\n";
    // Replacements come before the compaction below, because their indexes are positions in the
    // old numbering.
    for (auto& [index, line] : replaced)
        file.lines[index] = std::move(line);
    std::vector<std::string> next;
    next.reserve(file.lines.size() + added.size());
    // Survivors keep their order and the added lines follow at the end. For daily.ldb a patch adds
    // 40 lines and deletes 15, so the file grows by 25 and later patches still find enough lines
    // to pick from.
    for (std::size_t i = 0; i < file.lines.size(); ++i)
        if (!deleted[i]) next.push_back(std::move(file.lines[i]));
    for (auto& line : added)
        next.push_back(std::move(line));
    file.lines = std::move(next);
}

void benchmarkPatches(const fs::path& folder, double scale) {
    LineGenerator generator(20261212);
    std::vector<DatabaseFile> files = {
        {"daily.hdb", {}, &LineGenerator::hdb, 300, 120, 60},
        {"daily.ndb", {}, &LineGenerator::ndb, 90, 40, 25},
        {"daily.ldb", {}, &LineGenerator::ldb, 40, 15, 10},
    };
    const std::size_t counts[] = {static_cast<std::size_t>(1'400'000 * scale),
                                  static_cast<std::size_t>(100'000 * scale),
                                  static_cast<std::size_t>(30'000 * scale)};
    auto start = Clock::now();
    std::size_t totalBytes = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        auto& file = files[f];
        file.lines.reserve(counts[f] + 30 * static_cast<std::size_t>(file.adds));
        for (std::size_t i = 0; i < counts[f]; ++i)
            file.lines.push_back((generator.*file.make)());
        const auto text = joined(file.lines);
        totalBytes += text.size();
        platform::writeFileAtomically(folder / file.name, asBytes(text));
    }
    // Version 27000 is the starting point; patch n raises it to 27000 + n.
    platform::writeFileAtomically(folder / "daily.info",
                                  asBytes("ClamAV-VDB:12 Dec 2026 14-00 +0000:27000:1530000:90\n"));
    std::printf("generated %zu + %zu + %zu lines (%.1f MB) in %.1f s\n", files[0].lines.size(),
                files[1].lines.size(), files[2].lines.size(), static_cast<double>(totalBytes) / 1e6,
                secondsSince(start));

    start = Clock::now();
    std::vector<Bytes> patches;
    std::size_t scriptLines = 0;
    // All patches are built before any is applied. The model then already stands at the state
    // after patch 30 while the disk still holds version 27000, so the patches must be applied in
    // this order, each one's line numbers relying on its predecessors.
    for (int n = 1; n <= 30; ++n) {
        std::string script = "OPEN daily.info\nXCHG 1 ClamAV-VDB: ClamAV-VDB:12 Dec 2026 14-00 +0000:" +
                             std::to_string(27000 + n) + ":1530000:90\nCLOSE\n";
        for (auto& file : files)
            patchBlock(file, generator, script);
        scriptLines += static_cast<std::size_t>(std::count(script.begin(), script.end(), '\n'));
        patches.push_back(tools::writeCDIFF(27000 + n, script));
    }
    std::printf("generated 30 patches (%zu script lines) in %.1f s\n", scriptLines, secondsSince(start));

    double parseSeconds = 0;
    double applySeconds = 0;
    // Parsing and applying are timed apart, and the time spent generating scripts stays out of
    // both. The apply time includes the file access done in the folder.
    for (const auto& bytes : patches) {
        const auto parseStart = Clock::now();
        const auto patch = CDIFFPatcher::parse(bytes);
        parseSeconds += secondsSince(parseStart);
        const auto applyStart = Clock::now();
        CDIFFPatcher::apply(patch.commands, folder);
        applySeconds += secondsSince(applyStart);
    }
    std::printf(
        "cdiff: 30 patches parsed and applied in %.3f s (parse %.3f s, apply %.3f s; %.3f s per patch)\n",
        parseSeconds + applySeconds, parseSeconds, applySeconds, (parseSeconds + applySeconds) / 30);

    for (const auto& file : files) {
        // The comparison is of whole files, so a line in the wrong place counts as a mismatch just
        // as a wrong line does.
        if (platform::readWholeFile(folder / file.name) != toBytes(joined(file.lines))) {
            std::printf("MISMATCH in %s after patching\n", file.name.c_str());
            std::exit(1);
        }
    }
    std::printf("patched files match the expected content\n");
}

void writeLines(tools::CVDFileWriter& writer, const std::string& name, std::size_t count,
                LineGenerator& generator, std::string (LineGenerator::*make)()) {
    // The whole entry is built in memory before it is added, which takes well over 100 MB for
    // main.hsb at full scale. Running this in a child keeps that out of the parent.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (generator.*make)();
        text += '\n';
    }
    writer.add(name, asBytes(text));
}

void writeContainer(const fs::path& path, double scale) {
    const auto start = Clock::now();
    LineGenerator generator(7);
    tools::CVDHeaderFields fields;
    // These header values stay the same at every scale; only the line counts below shrink or grow.
    fields.version = 62;
    fields.signatureCount = 6647427;
    tools::CVDFileWriter writer(path, tools::cvdHeaderText(fields));
    writer.add("main.info", asBytes("ClamAV-VDB:16 Sep 2021 08-32 -0400:62:6647427:90\n"));
    const auto count = [&](double n) { return static_cast<std::size_t>(n * scale); };
    writeLines(writer, "main.hsb", count(1'250'000), generator, &LineGenerator::hsb);
    writeLines(writer, "main.hdb", count(1'500'000), generator, &LineGenerator::hdb);
    writeLines(writer, "main.mdb", count(1'250'000), generator, &LineGenerator::mdb);
    writeLines(writer, "main.ndb", count(420'000), generator, &LineGenerator::ndb);
    writeLines(writer, "main.ldb", count(125'000), generator, &LineGenerator::ldb);
    writer.finish();
    std::printf("wrote %s (%.1f MB) in %.1f s\n", path.filename().c_str(),
                static_cast<double>(fs::file_size(path)) / 1e6, secondsSince(start));
}

// Peak resident memory of this process image as the kernel tracks it for the address space (VmHWM),
// a cross-check of ru_maxrss.
double peakResidentMiBFromProc() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    double kib = -1;
    // atof skips the blanks after the six characters of the label and stops at the unit, so a
    // value of 204800 kB becomes 200 MiB.
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    std::fclose(status);
    return kib / 1024;
}

int readContainer(const char* file, const std::string& mode) {
    const auto start = Clock::now();
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::size_t lines = 0;
    std::size_t largest = 0;
    // Both modes pass their entries through this same work, so they differ only in how the entries
    // are delivered. The time printed includes this newline count.
    const auto consume = [&](ByteView data) {
        ++entries;
        bytes += data.size();
        largest = std::max(largest, data.size());
        lines += static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
    };
    if (mode == "stream") {
        CVDArchive::forEachEntry(file, [&](const CVDEntryView& entry) { consume(entry.data); });
    } else {
        // Here contents holds all entries at once until the loop ends, which the peak memory
        // reflects. Any mode other than stream comes this way.
        const auto contents = CVDArchive::parse(fs::path(file));
        for (const auto& entry : contents.entries)
            consume(entry.data);
    }
    std::printf("container %-6s: %zu entries, %.1f MB of tar data (largest entry %.1f MB), %zu lines, "
                "%.3f s, peak resident %.1f MiB (ru_maxrss; VmHWM %.1f MiB)\n",
                mode.c_str(), entries, static_cast<double>(bytes) / 1e6, static_cast<double>(largest) / 1e6,
                lines, secondsSince(start), static_cast<double>(peakResidentKiB()) / 1024,
                peakResidentMiBFromProc());
    return 0;
}

// Runs this program again with the arguments; the parent is still small when it does, so that the child's
// ru_maxrss (which starts from what exec inherits) measures the child's own work.
void runChild(std::vector<std::string> arguments) {
    // The parent's buffered text must go out before the child prints, or the output would appear
    // out of order when stdout is a file or pipe.
    std::fflush(stdout);
    // The link gives the full path of the running program, however it was started.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    arguments.insert(arguments.begin(), self);
    // The pointers lead into the strings of arguments, so they are collected only after the insert
    // above, which moves those strings, and the vector must not change until the spawn. The list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    // Waiting here makes the children run one after another, so a reader starts only when the
    // container is complete.
    waitpid(child, &status, 0);
    // A child killed by a signal, for instance when memory runs out, counts as failed just like
    // one with a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("child %s failed\n", arguments[1].c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The child forms are recognised before the option parser is set up, as it is told only of
    // --scale.
    if (argc == 4 && std::strcmp(argv[1], "--read-container") == 0) return readContainer(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write-container") == 0) {
        writeContainer(argv[2], std::atof(argv[3]));
        return 0;
    }
    double scaleValue = 1;
    castovane::tools::CommandLine commandLine("cdiff-bench", "cdiff-bench [--scale F]");
    // The lower limit matters to patchBlock: at 0.001 daily.ldb starts with 30 lines, and its
    // first patch needs 25 different ones.
    commandLine.option("--scale", scaleValue, 0.001, 100.0);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    // Handed to the child as text: the shortest form that reads back as the same number.
    char scaleText[64];
    *std::to_chars(scaleText, scaleText + sizeof scaleText - 1, scaleValue).ptr = '\0';
    // to_chars writes no terminator itself; the one stored at its end pointer makes this
    // conversion valid, and the buffer size passed leaves room for it.
    const std::string scale = scaleText;

    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/castovane-cdiff-bench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern must be writable and afterwards
    // holds the real folder name.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const auto container = (folder / "main.cvd").string();
    runChild({"--write-container", container, scale});
    runChild({"--read-container", container, "stream"});
    runChild({"--read-container", container, "list"});
    // Nothing after this reads the container, so its disk space is freed before the patch files
    // are written.
    fs::remove(container);

    fs::create_directory(folder / "raw");
    benchmarkPatches(folder / "raw", scaleValue);
    fs::remove_all(folder);
    return 0;
}
