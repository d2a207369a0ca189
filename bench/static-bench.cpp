// Whole-process benchmark of the static analysis: writes a 100 MB Mach-O (32 large sections of random and
// zero content, 200,000 symbols), a 100 MB PE with 96 sections and a crafted Mach-O whose segment
// commands claim thousands of overlapping sections over one 1 MiB range; times the analysers on them
// with a warm cache and the growth of peak memory during one analysis; measures shannonEntropy's
// throughput; and times each stage of an investigation with the real disassembler, with its peak memory.
// The ELF analyser is timed on a big ELF and a crafted one the same way.
//
// Also disassembles a Mach-O with a 1 GiB __text, with the service and with each tool read to its end.
//
// static-bench [--dir FOLDER] [--runs N] [--no-tools] [--no-whole-runs] [--keep]

#include "bench/support/Measure.hpp"
#include "tools/ElfWriter.hpp"
#include "tools/MachOWriter.hpp"
#include "tools/PEWriter.hpp"

#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Gatekeeper.hpp"
#include "AVCore/Integration/QuarantineOrigin.hpp"
#include "AVCore/Integration/ToolPaths.hpp"
#include "AVCore/Static/DisassemblyService.hpp"
#include "AVCore/Static/ElfAnalyzer.hpp"
#include "AVCore/Static/MachOAnalyzer.hpp"
#include "AVCore/Static/PEAnalyzer.hpp"
#include "AVCore/Static/StaticAnalyzer.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>

using namespace avcore;
using castovane::bench::megabytes;
using castovane::bench::Stopwatch;

namespace {

// Fills the buffer eight bytes at a time, so with a count that is no multiple of 8 the last one to
// seven bytes keep their initial value. The sizes used here (1 MiB, 1088 KiB, 3 MiB, 256 MiB)
// divide evenly.
Bytes randomBytes(std::mt19937_64& random, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const auto word = random();
        std::memcpy(out.data() + i, &word, 8);
    }
    return out;
}

// Replaces a file left by an earlier --keep run. The stream closes on return, so a caller may
// resize or analyse the file straight afterwards.
void writeOut(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 32 sections of 3 MiB make 96 MiB, about 100.7 MB before the symbols. Even indexes hold random
// bytes and odd ones zeros, so both extremes of content are measured in equal amounts.
Bytes bigMachO(std::mt19937_64& random) {
    tools::MachOWriter file(tools::MachOWriter::arm64, 2, false, 64 * 1024);
    std::vector<tools::MachOWriter::Section> sections;
    constexpr std::size_t sectionSize = 3 * 1024 * 1024;
    for (int i = 0; i < 32; ++i) {
        // The data has to be added first, because the offset returned here goes into the section's
        // record below.
        const auto offset =
            i % 2 == 0 ? file.addData(randomBytes(random, sectionSize)) : file.addZeros(sectionSize);
        sections.push_back({i == 0 ? "__TEXT" : "__DATA", i == 0 ? "__text" : "__s" + std::to_string(i),
                            sectionSize, static_cast<std::uint32_t>(offset), 0});
    }
    // This split must match the i == 0 test above: section 0 is the __text of __TEXT, and the
    // other 31 belong to __DATA.
    file.addSegment("__TEXT", {sections.begin(), sections.begin() + 1});
    file.addSegment("__DATA", {sections.begin() + 1, sections.end()});
    file.addDylib("/usr/lib/libSystem.B.dylib");
    std::vector<tools::MachOWriter::Symbol> symbols;
    for (int i = 0; i < 200000; ++i)
        symbols.push_back(
            {"_symbol_number_" + std::to_string(i), static_cast<std::uint8_t>(i % 2 ? 0x01 : 0x0F)});
    // Added last, so a search in the order of adding passes 200,000 other names before it meets
    // this one.
    symbols.push_back({"_ptrace"});
    file.addSymbols(symbols);
    return file.bytes();
}

// 95 sections of 1,114,112 bytes come to about 105.8 MB. Their addresses step by 0x120000 while
// each is 0x110000 long, which leaves a gap of 0x10000 between neighbours. A larger sectionSize
// must stay within that step or the sections overlap.
Bytes bigPE(std::mt19937_64& random) {
    tools::PEWriter image;
    constexpr std::size_t sectionSize = 1088 * 1024;
    for (int i = 0; i < 95; ++i)
        image.sections.push_back({".s" + std::to_string(i),
                                  static_cast<std::uint32_t>(0x1000 + i * 0x120000),
                                  static_cast<std::uint32_t>(sectionSize),
                                  i % 2 ? Bytes(sectionSize, 0) : randomBytes(random, sectionSize),
                                  {},
                                  {}});
    // The last section starts at 0x1000 + 94 * 0x120000 = 0x69C1000 and ends at 0x6AD1000, so the
    // imports at 0x7000000 lie above it. More or wider sections would need a higher address here.
    image.addImports(0x7000000, {"KERNEL32.dll", "WS2_32.dll", "USER32.dll"});
    return image.bytes();
}

// Makes a small file that is costly to analyse naively: 4,096 segment commands with two sections
// each give 8,192 entries for the same 1 MiB. Reading the range anew for each entry would mean 8
// GiB of work for a file of about 2 MB.
Bytes craftedMachO(std::mt19937_64& random) {
    constexpr std::uint32_t commands = 4096;
    constexpr std::uint32_t perCommand = 2;
    // A 64-bit segment command takes 72 bytes and each section header 80, so two sections make 232
    // bytes. The 4,096 commands then need 950,272 bytes after the 32-byte header, which is the
    // room asked for below.
    constexpr std::uint32_t commandSize = 72 + 80 * perCommand;
    tools::MachOWriter file(tools::MachOWriter::arm64, 2, false, 32 + std::size_t{commands} * commandSize);
    const auto range = static_cast<std::uint32_t>(file.addData(randomBytes(random, 1 << 20)));
    // Copies of one record, so the sections share both offset and size and overlap completely.
    const std::vector<tools::MachOWriter::Section> sections(perCommand,
                                                            {"__DATA", "__flood", 1 << 20, range, 0});
    for (std::uint32_t i = 0; i < commands; ++i)
        file.addSegment("__DATA", sections, 256, commandSize);
    return file.bytes();
}

// The ELF counterparts: 32 sections of 3 MiB (random and zero), 200,000 dynamic symbols; and a section
// header table of 5,000 entries that all claim one random megabyte.
Bytes bigElf(std::mt19937_64& random) {
    tools::ElfWriter file;
    tools::ElfWriter::Dynamic dynamic;
    dynamic.needed = {"libc.so.6"};
    for (int i = 0; i < 200000; ++i)
        dynamic.symbols.push_back({"symbol_number_" + std::to_string(i), i % 2 == 0});
    dynamic.symbols.push_back({"ptrace"});
    dynamic.interpreter = true;
    // This copies the local value, so the libraries, symbols and interpreter flag have to be set
    // before it.
    file.dynamic = dynamic;
    constexpr std::size_t sectionSize = 3 * 1024 * 1024;
    for (int i = 0; i < 32; ++i)
        file.sections.push_back({".s" + std::to_string(i),
                                 1,
                                 i % 2 == 0 ? randomBytes(random, sectionSize) : Bytes(sectionSize),
                                 {},
                                 {}});
    return file.bytes();
}

Bytes craftedElf(std::mt19937_64& random) {
    tools::ElfWriter file;
    file.type = 1;
    file.sections.push_back({".data", 1, randomBytes(random, 1 << 20), {}, {}});
    // These entries bring no bytes of their own but claim 1 MiB each. The file grows only by their
    // headers and names, while the claimed sizes add up to 5,000 MiB.
    for (int i = 0; i < 5000; ++i)
        file.sections.push_back({".flood", 1, {}, 1 << 20, 0});
    return file.bytes();
}

// Clears the peak so that the next reading shows the peak since now (Linux 4.0 and later).
void resetPeak() {
    // The temporary stream is destroyed at the end of this statement, which flushes the write, so
    // the peak is reset before the caller takes its next reading.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures memory on one untimed run and then time on the following ones. The runs count must be
// at least 1, because the median and the best are read from the list without a check; the command
// line enforces that.
template <typename Analyse>
void timeAnalysis(const char* title, const std::filesystem::path& path, int runs, Analyse analyse) {
    // Gives freed heap pages back to the system. Otherwise an analysis could reuse pages still
    // resident from earlier work, and its growth would look too small.
    malloc_trim(0);
    resetPeak();
    const auto before = castovane::bench::residentBytes();
    analyse(path); // also warms the cache
    // Read before the timed loop, so that the growth belongs to a single analysis.
    const auto growth = castovane::bench::peakResidentBytes() - before;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Stopwatch watch;
        analyse(path);
        times.push_back(watch.seconds());
    }
    std::sort(times.begin(), times.end());
    // With 5 runs the median is times[2], the middle one. With an even count it is the upper of
    // the two middle values, such as times[2] of 4.
    std::printf("%-44s %8.1f MB  median %7.4f s  best %7.4f s  peak memory growth %s\n", title,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, times[times.size() / 2],
                times.front(), megabytes(growth).c_str());
}

// Returns only the time; a stage hands its result out through variables captured by reference.
double timed(const std::function<void()>& stage) {
    Stopwatch watch;
    stage();
    return watch.seconds();
}

// A Mach-O whose __text section claims 1 GiB of the file (left sparse, so zeros): a disassembler would
// print hundreds of millions of lines for it.
std::filesystem::path hugeTextMachO(const std::filesystem::path& dir) {
    // 1 GiB is 1,073,741,824 bytes. At four bytes per arm64 instruction that is 268,435,456
    // instructions.
    constexpr std::uint64_t textSize = std::uint64_t{1} << 30;
    constexpr std::uint32_t textOffset = 64 * 1024;
    tools::MachOWriter file(tools::MachOWriter::arm64, 2, false, textOffset);
    file.addSegment("__TEXT", {{"__TEXT", "__text", textSize, textOffset, 0x80000400}});
    file.addDylib("/usr/lib/libSystem.B.dylib");
    const auto path = dir / "huge-text.macho";
    writeOut(path, file.bytes());
    // Only the headers were written, so the file is extended to 64 KiB + 1 GiB to cover the range
    // the section claims. This must follow writeOut, which truncates.
    std::filesystem::resize_file(path, textOffset + textSize);
    return path;
}

// The service on the 1 GiB __text, against a run of each tool that reads its whole output (what the
// service did before it ended the tool once its lines were in).
void hugeTextDisassembly(const std::filesystem::path& dir, bool wholeRuns) {
    const auto path = hugeTextMachO(dir);
    SystemCommandRunner runner;
    DisassemblyService::Result disassembly;
    const double seconds = timed([&] {
        disassembly =
            DisassemblyService::disassemble(runner, path.string(), StaticAnalyzer::disassemblyLines);
    });
    // Counts newlines and adds one for a last line without a newline: three lines joined by two
    // newlines give 3.
    std::printf(
        "1 GiB __text: disassembly %8.3f s  tool %s, %zu lines kept\n", seconds, disassembly.tool.c_str(),
        static_cast<std::size_t>(std::count(disassembly.text.begin(), disassembly.text.end(), '\n') + 1));
    if (!wholeRuns) return;
    const std::pair<const char*, std::vector<std::string>> disassemblers[] = {
        {"/usr/bin/otool", {"-tV", path.string()}}, {"/usr/bin/objdump", {"-d", "--macho", path.string()}}};
    double total = 0;
    for (const auto& [tool, args] : disassemblers) {
        CommandOptions options;
        // The same limits as the service uses. A tool that hits the timeout is reported as such,
        // and its time is then a lower bound for the whole output.
        options.timeout = DisassemblyService::timeoutSeconds;
        options.addressSpaceLimit = DisassemblyService::addressSpaceLimit;
        std::optional<Shell::Result> result;
        const double whole = timed([&] { result = runner.run(tool, args, options); });
        total += whole;
        // Adding 9 skips "/usr/bin/" and leaves the bare tool name. The test for an empty result
        // comes first because the later ones read through it.
        std::printf("1 GiB __text: %-16s whole output %8.3f s  %s, %zu bytes kept\n", tool + 9, whole,
                    !result            ? "not run"
                    : result->timedOut ? "timed out"
                    : result->ok()     ? "exit 0"
                                       : "failed",
                    result ? result->standardOutput.size() : std::size_t{0});
    }
    std::printf("1 GiB __text: both tools read to the end %8.3f s\n", total);
}

// Times each stage on its own and then the whole investigation on the same file. The formats are
// tried in turn, Mach-O, PE, ELF, and a match skips the rest. A skipped analysis leaves its
// default-constructed result, so isELF has to be false by default for the test below.
void investigateStages(const std::filesystem::path& path) {
    SystemCommandRunner runner;
    SystemCodeSignChecker signing;
    const auto file = path.string();
    MachOAnalysis analysis;
    std::printf("%s (%.1f MB)\n", path.filename().c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    std::printf("  Mach-O analysis   %8.4f s\n", timed([&] { analysis = MachOAnalyzer::analyze(path); }));
    PEAnalysis pe;
    ElfAnalysis elf;
    if (!analysis.isMachO)
        std::printf("  PE analysis       %8.4f s\n", timed([&] { pe = PEAnalyzer::analyze(path); }));
    if (!analysis.isMachO && !pe.isPE)
        std::printf("  ELF analysis      %8.4f s\n", timed([&] { elf = ElfAnalyzer::analyze(path); }));
    if (elf.isELF) {
        DisassemblyService::Result disassembly;
        const double seconds = timed([&] {
            disassembly = DisassemblyService::disassemble(runner, file, StaticAnalyzer::disassemblyLines,
                                                          {DisassemblyService::Target::Format::elf, {}});
        });
        std::printf("  disassembly       %8.4f s  tool %s, %zu bytes kept, %zu flags\n", seconds,
                    disassembly.tool.c_str(), disassembly.text.size(), disassembly.suspicious.size());
    }
    std::printf("  code signing      %8.4f s\n", timed([&] { (void)signing.status(file); }));
    std::printf("  quarantine origin %8.4f s\n", timed([&] { (void)QuarantineXattr::origin(file); }));
    if (analysis.isMachO) {
        std::printf("  Gatekeeper        %8.4f s\n", timed([&] { (void)Gatekeeper::assess(runner, file); }));
        DisassemblyService::Result disassembly;
        // As the investigation does: a universal file on the slice that was analysed.
        const DisassemblyService::Target target{DisassemblyService::Target::Format::machO,
                                                analysis.isFat ? analysis.arch : std::string()};
        const double seconds = timed([&] {
            disassembly =
                DisassemblyService::disassemble(runner, file, StaticAnalyzer::disassemblyLines, target);
        });
        std::printf("  disassembly       %8.4f s  tool %s, %zu bytes kept, %zu flags\n", seconds,
                    disassembly.tool.c_str(), disassembly.text.size(), disassembly.suspicious.size());
        // The disassemblers' own peak, as GNU time reports it from wait4 (a spawned child's maximum would
        // count this process's memory, which it shares until it executes).
        const std::pair<const char*, std::vector<std::string>> disassemblers[] = {
            {"/usr/bin/otool", {"-tV"}}, {"/usr/bin/objdump", {"-d", "--macho"}}};
        for (const auto& [tool, args] : disassemblers) {
            // GNU time starts the tool itself, so the tool's path is resolved before it goes into
            // the list. The format asks for the peak resident size in kilobytes and the exit
            // status, in that order.
            std::vector<std::string> timedArgs{"-f", "%M %x", std::string(ToolPaths::resolve(tool))};
            timedArgs.insert(timedArgs.end(), args.begin(), args.end());
            timedArgs.push_back(file);
            CommandOptions options;
            options.timeout = DisassemblyService::timeoutSeconds;
            options.addressSpaceLimit = DisassemblyService::addressSpaceLimit;
            const auto result = runner.run("/usr/bin/time", timedArgs, options);
            if (!result) continue;
            std::string err = result->standardError;
            // The trailing newline has to go first, or the search for the last line would find an
            // empty one.
            while (!err.empty() && err.back() == '\n')
                err.pop_back();
            // GNU time prints its figures after the tool's own messages. From "warning", newline,
            // "2048 0" this takes "2048 0"; without a newline the whole text is the line.
            const auto lastLine =
                err.substr(err.find_last_of('\n') == std::string::npos ? 0 : err.find_last_of('\n') + 1);
            // Both stay 0 if the line doesn't start with a number.
            long kilobytes = 0;
            int exitCode = 0;
            std::sscanf(lastLine.c_str(), "%ld %d", &kilobytes, &exitCode);
            // Widened before the multiplication: 2048 kilobytes become 2,097,152 bytes.
            std::printf("  %-17s peak memory %s, exit %d\n", tool + 9,
                        megabytes(std::int64_t{kilobytes} * 1024).c_str(), exitCode);
        }
    }
    StaticReport report;
    const double seconds = timed([&] { report = StaticAnalyzer::investigate(file, runner, signing); });
    // A report without a finding prints as score 0.
    std::printf("  whole investigate %8.4f s  score %lld\n", seconds,
                static_cast<long long>(report.finding ? report.finding->score : 0));
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "castovane-static-bench";
    int runs = 5;
    bool tools = true;
    bool keep = false;
    bool wholeRuns = true;
    castovane::tools::CommandLine commandLine(
        "static-bench", "static-bench [--dir DIR] [--runs N] [--no-tools] [--no-whole-runs] [--keep]");
    commandLine.option("--dir", dir)
        .option("--runs", runs, 1, 1'000'000)
        .flag("--no-tools", tools, false)
        .flag("--no-whole-runs", wholeRuns, false)
        .flag("--keep", keep);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    std::filesystem::create_directories(dir);
    // A fixed seed gives the same files on each run. The generator is shared, so changing the
    // order or size of one file changes the random content of those after it.
    std::mt19937_64 random(2026);
    {
        // Each image is a temporary that is freed at the end of its statement, so the big files
        // are never held in memory together.
        writeOut(dir / "big.macho", bigMachO(random));
        writeOut(dir / "big.exe", bigPE(random));
        writeOut(dir / "crafted.macho", craftedMachO(random));
        writeOut(dir / "big.elf", bigElf(random));
        writeOut(dir / "crafted.elf", craftedElf(random));
    }

    timeAnalysis("MachOAnalyzer, 32 sections, 200,000 symbols", dir / "big.macho", runs,
                 [](const auto& path) { return MachOAnalyzer::analyze(path); });
    timeAnalysis("PEAnalyzer, 96 sections", dir / "big.exe", runs,
                 [](const auto& path) { return PEAnalyzer::analyze(path); });
    timeAnalysis("MachOAnalyzer, crafted section flood", dir / "crafted.macho", runs,
                 [](const auto& path) { return MachOAnalyzer::analyze(path); });
    timeAnalysis("ElfAnalyzer, 32 sections, 200,000 symbols", dir / "big.elf", runs,
                 [](const auto& path) { return ElfAnalyzer::analyze(path); });
    timeAnalysis("ElfAnalyzer, crafted section flood", dir / "crafted.elf", runs,
                 [](const auto& path) { return ElfAnalyzer::analyze(path); });

    {
        const Bytes data = randomBytes(random, std::size_t{256} << 20);
        // The results are summed and their mean is printed, which keeps the timed calls from being
        // optimised away. The call before the loop is not timed.
        double entropy = 0;
        (void)MachOAnalyzer::shannonEntropy(data);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            times.push_back(timed([&] { entropy += MachOAnalyzer::shannonEntropy(data); }));
        std::sort(times.begin(), times.end());
        // Bytes over seconds: 268,435,456 bytes in 0.1 s are 2.68 GB/s. The shortest time gives
        // the best rate.
        std::printf(
            "shannonEntropy, 256 MiB random                %7.2f GB/s (median), %7.2f GB/s best  [%.3f]\n",
            static_cast<double>(data.size()) / times[times.size() / 2] / 1e9,
            static_cast<double>(data.size()) / times.front() / 1e9, entropy / runs);
    }

    if (tools) {
        // The path is fixed at build time, so the source tree must still be there: file_size
        // throws for a missing fixture.
        const std::filesystem::path fixtures =
            std::filesystem::path(CASTOVANE_SOURCE_DIR) / "Tests/AVCore/Static/Fixtures";
        for (const char* name : {"macho-arm64-ptrace", "macho-universal", "macho-x86_64-tap",
                                 "pe-x64-console.exe", "elf-x86_64-ptrace"})
            investigateStages(fixtures / name);
        investigateStages("/usr/bin/ls");
        investigateStages(dir / "big.macho");
        // Puts its 1 GiB file into the same folder, so the clean-up below covers it too.
        hugeTextDisassembly(dir, wholeRuns);
    }
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
