#include "AVCore/Static/MachOAnalyzer.hpp"

#include "StaticTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "tools/MachOWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace avcore;
using ::testing::ElementsAre;
using tools::MachOWriter;

namespace {

MachOAnalysis analyzeBytes(const Bytes& bytes) {
    MemoryByteSource source(bytes);
    return MachOAnalyzer::analyze(source);
}

Bytes randomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(random());
    return out;
}

const MachOAnalysis::SectionInfo* findSection(const MachOAnalysis& analysis, std::string_view name) {
    for (const auto& section : analysis.sections)
        if (section.name == name) return &section;
    return nullptr;
}

TEST(MachOAnalyzer, linkerMadeExecutablesReadAsAnAnalystWouldSeeThem) {
    const auto arm = MachOAnalyzer::analyze(test::staticFixture("macho-arm64-ptrace"));
    EXPECT_TRUE(arm.isMachO);
    EXPECT_FALSE(arm.isFat);
    EXPECT_EQ(arm.arch, "arm64");
    EXPECT_EQ(arm.fileType, "executable");
    EXPECT_THAT(
        arm.linkedLibraries,
        ElementsAre(
            "/usr/lib/libSystem.B.dylib",
            "/System/Library/Frameworks/ApplicationServices.framework/Versions/A/ApplicationServices"));
    EXPECT_THAT(arm.importedSymbols, ElementsAre("_csops", "_getpid", "_ptrace", "dyld_stub_binder"));
    EXPECT_THAT(arm.suspiciousImports,
                ElementsAre("code-signing introspection (anti-tamper)", "anti-debugging (ptrace)"));
    EXPECT_TRUE(arm.hasCodeSignature);
    EXPECT_FALSE(arm.isEncrypted);
    const auto* text = findSection(arm, "__text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->segment, "__TEXT");
    EXPECT_GT(text->entropy, 2.0);
    EXPECT_LE(text->entropy, arm.maxEntropy);

    const auto tap = MachOAnalyzer::analyze(test::staticFixture("macho-x86_64-tap"));
    EXPECT_EQ(tap.arch, "x86_64");
    EXPECT_FALSE(tap.hasCodeSignature);
    EXPECT_THAT(tap.importedSymbols,
                ElementsAre("_CGEventTapCreate", "_CGWindowListCreateImage", "_mach_vm_protect", "_puts",
                            "_vm_protect", "dyld_stub_binder"));
    // Two symbols of one meaning name it twice.
    EXPECT_THAT(tap.suspiciousImports, ElementsAre("keylogging (event tap)", "screen capture",
                                                   "memory protection change", "memory protection change"));
}

TEST(MachOAnalyzer, universalFileIsReadOnItsFirst64BitSliceAndFilesReadAsMemoryDoes) {
    const auto fat = MachOAnalyzer::analyze(test::staticFixture("macho-universal"));
    EXPECT_TRUE(fat.isMachO);
    EXPECT_TRUE(fat.isFat);
    EXPECT_EQ(fat.arch, "x86_64");
    EXPECT_THAT(fat.importedSymbols, ElementsAre("_csops", "_getpid", "_ptrace", "dyld_stub_binder"));
    EXPECT_FALSE(fat.sections.empty());

    for (const char* name : {"macho-universal", "macho-arm64-ptrace", "macho-x86_64-tap"})
        EXPECT_EQ(analyzeBytes(test::readFixture(name)), MachOAnalyzer::analyze(test::staticFixture(name)))
            << name;
}

TEST(MachOAnalyzer, universalSliceChoice) {
    MachOWriter arm(MachOWriter::arm64);
    arm.addDylib("/arm");
    MachOWriter intel(MachOWriter::x86_64);
    intel.addDylib("/intel");
    MachOWriter i386(7, 2, false, 4096, 0xFEEDFACE);
    MachOWriter armv7(12, 2, false, 4096, 0xFEEDFACE);
    const Bytes notMachO(64, 0x41);

    struct Case {
        const char* label;
        Bytes file;
        bool isMachO;
        const char* arch;
    };
    Bytes zeroOffset = tools::universalMachO({{7, i386.bytes()}, {MachOWriter::arm64, arm.bytes()}});
    zeroOffset[8 + 20 + 8 + 2] = 0; // the 64-bit entry's offset reads 0: the first entry's slice is used
    zeroOffset[8 + 20 + 8 + 3] = 0;
    Bytes pastEnd = tools::universalMachO({{7, i386.bytes()}, {MachOWriter::arm64, arm.bytes()}});
    pastEnd[7] = 16; // sixteen entries claimed; the third is junk, but the first 64-bit one comes before it
    Bytes cutEntries = tools::universalMachO({{7, i386.bytes()}, {MachOWriter::arm64, arm.bytes()}});
    cutEntries.resize(8 + 20 + 10);
    Bytes emptyFat = tools::universalMachO({});
    emptyFat.resize(64);
    const Case cases[] = {
        {"first 64-bit entry wins",
         tools::universalMachO({{MachOWriter::x86_64, intel.bytes()}, {MachOWriter::arm64, arm.bytes()}}),
         true, "x86_64"},
        {"64-bit entry after a 32-bit one",
         tools::universalMachO({{7, i386.bytes()}, {MachOWriter::arm64, arm.bytes()}}), true, "arm64"},
        {"only 32-bit slices: the first", tools::universalMachO({{12, armv7.bytes()}, {7, i386.bytes()}}),
         true, "arm"},
        {"chosen slice is not Mach-O", tools::universalMachO({{MachOWriter::arm64, notMachO}}), false, "—"},
        {"64-bit entry with offset 0", zeroOffset, true, "i386"},
        {"sixteen entries claimed", pastEnd, true, "arm64"},
        {"entries cut off: the first entry's slice, not there", cutEntries, false, "—"},
        {"no entries: slice at 0, the fat magic", emptyFat, false, "—"},
    };
    for (const auto& c : cases) {
        const auto analysis = analyzeBytes(c.file);
        EXPECT_TRUE(analysis.isFat) << c.label;
        EXPECT_EQ(analysis.isMachO, c.isMachO) << c.label;
        EXPECT_EQ(analysis.arch, c.arch) << c.label;
    }
}

TEST(MachOAnalyzer, filesThatAreNotMachO) {
    MachOWriter big32(MachOWriter::arm64, 2, true, 4096, 0xFEEDFACE);
    Bytes shortHeader = MachOWriter().bytes();
    shortHeader.resize(31);
    const Bytes cases[] = {
        {},
        {0xCF, 0xFA, 0xED, 0xFE},
        toBytes("just some text, long enough to be read as a header if it were one"),
        big32.bytes(),
        shortHeader,
    };
    for (const auto& bytes : cases) {
        const auto analysis = analyzeBytes(bytes);
        EXPECT_EQ(analysis, MachOAnalysis{}) << bytes.size();
        EXPECT_EQ(analysis.arch, "—");
        EXPECT_EQ(analysis.fileType, "—");
    }
    test::TempDir dir;
    EXPECT_EQ(MachOAnalyzer::analyze(dir / "missing"), MachOAnalysis{});
    EXPECT_EQ(MachOAnalyzer::analyze(dir.path()), MachOAnalysis{});
}

TEST(MachOAnalyzer, shapesReadOnlyAsFarAsTheFormatIsUsed) {
    // A Java class file shares the universal magic: read as universal, with no slice found.
    Bytes classFile = {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34};
    classFile.resize(600, 0x07);
    const auto java = analyzeBytes(classFile);
    EXPECT_TRUE(java.isFat);
    EXPECT_FALSE(java.isMachO);
    // The 64-bit universal magic is not read at all.
    MachOWriter slice;
    Bytes fat64 = tools::universalMachO({{MachOWriter::arm64, slice.bytes()}});
    fat64[3] = 0xBF;
    EXPECT_EQ(analyzeBytes(fat64), MachOAnalysis{});

    // 32-bit segments, weak and re-exported libraries are not read.
    MachOWriter file;
    Bytes segment32(48, 0);
    segment32[40] = 1; // one section claimed
    file.addCommand(1, segment32);
    Bytes dylib;
    file.put32(dylib, 24);
    file.put32(dylib, 0);
    file.put32(dylib, 0);
    file.put32(dylib, 0);
    dylib.insert(dylib.end(), {'/', 'w', 0, 0, 0, 0, 0, 0});
    file.addCommand(0x80000018, dylib);
    file.addCommand(0x8000001F, dylib);
    file.addDylib("/strong");
    const auto analysis = analyzeBytes(file.bytes());
    EXPECT_TRUE(analysis.isMachO);
    EXPECT_THAT(analysis.sections, ::testing::IsEmpty());
    EXPECT_THAT(analysis.linkedLibraries, ElementsAre("/strong"));
}

TEST(MachOAnalyzer, bigEndian64BitFileHasEveryFieldSwapped) {
    for (const bool bigEndian : {false, true}) {
        MachOWriter file(MachOWriter::x86_64, 6, bigEndian);
        const auto random = file.addData(randomBytes(4096));
        file.addSegment("__TEXT", {{"__TEXT", "__text", 4096, static_cast<std::uint32_t>(random)}});
        file.addDylib("/usr/lib/libSystem.B.dylib");
        file.addSymbols({{"_ptrace"}, {"_main", 0x0F}});
        file.addEncryption(1);
        const auto analysis = analyzeBytes(file.bytes());
        EXPECT_TRUE(analysis.isMachO) << bigEndian;
        EXPECT_EQ(analysis.arch, "x86_64");
        EXPECT_EQ(analysis.fileType, "dylib");
        EXPECT_THAT(analysis.linkedLibraries, ElementsAre("/usr/lib/libSystem.B.dylib"));
        EXPECT_THAT(analysis.importedSymbols, ElementsAre("_ptrace"));
        ASSERT_EQ(analysis.sections.size(), 1u);
        EXPECT_EQ(analysis.sections[0].size, 4096u);
        EXPECT_GT(analysis.sections[0].entropy, 7.9);
        EXPECT_TRUE(analysis.isEncrypted);
    }
}

TEST(MachOAnalyzer, namesOfUnknownCpuAndFileTypes) {
    const std::pair<std::uint32_t, const char*> cpus[] = {{7, "i386"},
                                                          {12, "arm"},
                                                          {0x01000007, "x86_64"},
                                                          {0x0100000C, "arm64"},
                                                          {0x12, "0x12"},
                                                          {0xABCDEF01, "0xabcdef01"},
                                                          {0, "0x0"}};
    for (const auto& [value, name] : cpus)
        EXPECT_EQ(MachOAnalyzer::archName(value), name);
    const std::pair<std::uint32_t, const char*> types[] = {{1, "object"},
                                                           {2, "executable"},
                                                           {5, "core"},
                                                           {6, "dylib"},
                                                           {8, "bundle"},
                                                           {3, "type 3"},
                                                           {4294967295u, "type 4294967295"}};
    for (const auto& [value, name] : types)
        EXPECT_EQ(MachOAnalyzer::fileTypeName(value), name);
    EXPECT_EQ(analyzeBytes(MachOWriter(0x0200000F, 0x11).bytes()).arch, "0x200000f");
    EXPECT_EQ(analyzeBytes(MachOWriter(0x0200000F, 0x11).bytes()).fileType, "type 17");
}

TEST(MachOAnalyzer, importedSymbolsAreUndefinedNonDebuggingNamesOnceEachSorted) {
    MachOWriter file;
    const std::string longName = "_" + std::string(299, 'a');
    file.addSymbols({
        {"_vm_protect"},
        {"_mach_vm_protect"},
        {"_vm_protect"},        // again
        {"_defined", 0x0F},     // a section symbol
        {"_absolute", 0x02},    // absolute
        {"_global_stab", 0x20}, // debugging entry: its type bits are clear too
        {"_func_stab", 0x24},
        {"", 0x01},        // an empty name counts for nothing
        {"_\xFF\xFEname"}, // invalid UTF-8 is repaired
        {longName},
    });
    const auto analysis = analyzeBytes(file.bytes());
    EXPECT_THAT(analysis.importedSymbols, ElementsAre("_" + std::string(255, 'a'), "_mach_vm_protect",
                                                      "_vm_protect", "_\uFFFD\uFFFDname"));
    EXPECT_THAT(analysis.suspiciousImports,
                ElementsAre("memory protection change", "memory protection change"));
}

TEST(MachOAnalyzer, symbolTablesThatRunPastTheData) {
    // A name without its terminating zero at the very end of the data is cut there; a name index past the
    // data is skipped; entries past the end end the table; only the last table counts.
    MachOWriter file;
    file.addSymbols({{"_first_table_only"}});
    Bytes table;
    file.put32(table, 0); // name at the string table's start
    table.insert(table.end(), {1, 0, 0, 0});
    file.put64(table, 0);
    file.put32(table, 0x7FFFFFFF); // past the data
    table.insert(table.end(), {1, 0, 0, 0});
    file.put64(table, 0);
    const auto tableAt = file.addData(table);
    Bytes bytes = file.bytes();
    const auto stringsAt = bytes.size();
    file.addSymbolTable(static_cast<std::uint32_t>(tableAt), 1000, static_cast<std::uint32_t>(stringsAt));
    bytes = file.bytes();
    bytes.insert(bytes.end(), {'_', 't', 'a', 'i', 'l'});
    EXPECT_THAT(analyzeBytes(bytes).importedSymbols, ElementsAre("_tail"));
}

TEST(MachOAnalyzer, sectionEntropy) {
    MachOWriter file;
    const auto random = file.addData(randomBytes(8192));
    const auto zeros = file.addZeros(4096);
    const auto twoValues = file.addData(Bytes(4096, 0xAB));
    file.addSegment("__DATA",
                    {
                        {"__DATA", "__random", 8192, static_cast<std::uint32_t>(random)},
                        {"__DATA", "__zeros", 4096, static_cast<std::uint32_t>(zeros)},
                        {"__DATA", "__one_value", 4096, static_cast<std::uint32_t>(twoValues)},
                        {"__DATA", "__empty", 0, static_cast<std::uint32_t>(random)},
                        {"__DATA", "__past_end", 4096, 0x7FFFFF00},
                        // Zero-fill sections have offset 0 and no bytes in the file: not the header's.
                        {"__DATA", "__bss", 4096, 0, 0x01},
                        {"__DATA", "__huge_zf", 4096, 0, 0x0C},
                        {"__DATA", "__thread_bss", 4096, 0, 0x12},
                        {"__DATA", "__header", 4096, 0, 0},
                    });
    const auto analysis = analyzeBytes(file.bytes());
    ASSERT_EQ(analysis.sections.size(), 9u);
    const std::pair<const char*, double> expected[] = {
        {"__zeros", 0.0}, {"__one_value", 0.0}, {"__empty", 0.0},     {"__past_end", 0.0},
        {"__bss", 0.0},   {"__huge_zf", 0.0},   {"__thread_bss", 0.0}};
    for (const auto& [name, entropy] : expected)
        EXPECT_EQ(findSection(analysis, name)->entropy, entropy) << name;
    EXPECT_GT(findSection(analysis, "__header")->entropy, 0.2);
    EXPECT_GT(findSection(analysis, "__random")->entropy, 7.9);
    EXPECT_EQ(analysis.maxEntropy, findSection(analysis, "__random")->entropy);
    EXPECT_EQ(findSection(analysis, "__bss")->size, 4096u);
}

TEST(MachOAnalyzer, shannonEntropyOfRanges) {
    Bytes counting(256 * 4);
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    const Bytes halves = {1, 1, 2, 2};
    EXPECT_DOUBLE_EQ(MachOAnalyzer::shannonEntropy(counting), 8.0);
    EXPECT_DOUBLE_EQ(MachOAnalyzer::shannonEntropy(halves), 1.0);
    EXPECT_DOUBLE_EQ(MachOAnalyzer::shannonEntropy(halves, 1, 2), 1.0);
    EXPECT_DOUBLE_EQ(MachOAnalyzer::shannonEntropy(halves, 2, 2), 0.0);
    EXPECT_DOUBLE_EQ(MachOAnalyzer::shannonEntropy(counting, 0, 7), std::log2(7.0));
    const std::pair<std::int64_t, std::int64_t> outside[] = {{0, 0}, {0, -1}, {-1, 2},       {3, 2},
                                                             {5, 1}, {0, 5},  {INT64_MAX, 1}};
    for (const auto& [start, length] : outside)
        EXPECT_EQ(MachOAnalyzer::shannonEntropy(halves, start, length), 0.0) << start << " " << length;
    EXPECT_EQ(MachOAnalyzer::shannonEntropy(Bytes{}), 0.0);
}

TEST(MachOAnalyzer, loadCommandEdges) {
    // A dylib whose name offset lies past its command names nothing; one whose name runs to the
    // command's end is cut there.
    MachOWriter file;
    file.addDylib("/first");
    Bytes pastEnd;
    file.put32(pastEnd, 64); // name offset beyond the 24-byte command
    file.put32(pastEnd, 0);
    file.put32(pastEnd, 0);
    file.put32(pastEnd, 0);
    file.addCommand(12, pastEnd);
    Bytes unterminated;
    file.put32(unterminated, 24);
    file.put32(unterminated, 0);
    file.put32(unterminated, 0);
    file.put32(unterminated, 0);
    unterminated.insert(unterminated.end(), {'/', 'c', 'u', 't', '/', 'h', 'e', 'r', 'e'}); // no zero byte
    file.addCommand(12, unterminated);
    file.addCodeSignature();
    file.addEncryption(0);
    const auto analysis = analyzeBytes(file.bytes());
    EXPECT_THAT(analysis.linkedLibraries, ElementsAre("/first", "/cut/here"));
    EXPECT_TRUE(analysis.hasCodeSignature);
    EXPECT_FALSE(analysis.isEncrypted);
}

TEST(MachOAnalyzer, commandWalkStopsAtACommandTooSmallOrCutOff) {
    MachOWriter file;
    file.addDylib("/before");
    file.addCommand(29, {}, 4); // too small: the walk ends here
    file.addDylib("/after");
    file.addEncryption(1);
    const auto analysis = analyzeBytes(file.bytes());
    EXPECT_THAT(analysis.linkedLibraries, ElementsAre("/before"));
    EXPECT_FALSE(analysis.hasCodeSignature);
    EXPECT_FALSE(analysis.isEncrypted);

    // An encryption command whose first 20 bytes are not all in the data sets nothing.
    MachOWriter cut(MachOWriter::arm64, 2, false, 0);
    cut.addCodeSignature();
    cut.addEncryption(1);
    Bytes bytes = cut.bytes();
    bytes.resize(32 + 16 + 19);
    const auto analysis2 = analyzeBytes(bytes);
    EXPECT_TRUE(analysis2.isMachO);
    EXPECT_TRUE(analysis2.hasCodeSignature);
    EXPECT_FALSE(analysis2.isEncrypted);
}

// Segment commands that claim many sections overlapping the commands after them, all pointing at one
// 1 MiB range: the sections a command may hold are bounded by its size, the sections listed by a cap,
// and the bytes counted for entropy by a budget.
Bytes craftedSectionFlood(std::uint32_t sectionsPerCommand) {
    const std::uint32_t commands = 4096;
    const std::uint32_t commandSize = 72 + 80 * sectionsPerCommand;
    MachOWriter file(MachOWriter::arm64, 2, false, 32 + std::size_t{commands} * commandSize);
    const auto range = static_cast<std::uint32_t>(file.addData(randomBytes(1 << 20)));
    std::vector<MachOWriter::Section> sections(sectionsPerCommand, {"__DATA", "__flood", 1 << 20, range, 0});
    for (std::uint32_t i = 0; i < commands; ++i)
        file.addSegment("__DATA", sections, 256, commandSize);
    return file.bytes();
}

TEST(MachOAnalyzer, craftedSectionFloodStaysWithinTheCaps) {
    for (const std::uint32_t perCommand : {1u, 2u}) {
        const Bytes bytes = craftedSectionFlood(perCommand);
        MemoryByteSource memory(bytes);
        test::CountingSource counting(memory);
        const auto analysis = MachOAnalyzer::analyze(counting);
        ASSERT_TRUE(analysis.isMachO);
        EXPECT_EQ(analysis.sections.size(), MachOAnalyzer::maxSections) << perCommand;
        const auto counted = std::count_if(analysis.sections.begin(), analysis.sections.end(),
                                           [](const auto& section) { return section.entropy > 0; });
        EXPECT_EQ(static_cast<std::uint64_t>(counted),
                  MachOAnalyzer::maxEntropyBytesPerFile / MachOAnalyzer::maxEntropyBytesPerSection);
        EXPECT_LE(counting.bytesRead, MachOAnalyzer::maxEntropyBytesPerFile + 2 * bytes.size());
        EXPECT_EQ(analysis.sections.back().entropy, 0.0);
        EXPECT_EQ(analysis.sections.front().name, "__flood");
        EXPECT_EQ(analysis.sections.back().name, "__flood"); // never a command read as a section
    }
}

TEST(MachOAnalyzer, sparseHugeFileIsReadOnlyWhereItsHeaderPoints) {
    test::TempDir dir;
    const auto path = dir / "sparse";
    const std::uint64_t size = std::uint64_t{4} << 30;
    const std::uint32_t tail = 0xFFF00000; // 1 MiB before 4 GiB
    MachOWriter file;
    file.addSegment("__TEXT",
                    {{"__TEXT", "__text", 1 << 20, tail - (1 << 20)}, {"__TEXT", "__tail", 1 << 24, tail}});
    file.addSymbolTable(tail, 200000, tail + 200000 * 16);
    {
        std::ofstream out(path, std::ios::binary);
        const Bytes header = file.bytes();
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    std::filesystem::resize_file(path, size);
    auto source = FileByteSource::open(path);
    ASSERT_TRUE(source);
    test::CountingSource counting(*source);
    const auto analysis = MachOAnalyzer::analyze(counting);
    EXPECT_TRUE(analysis.isMachO);
    ASSERT_EQ(analysis.sections.size(), 2u);
    EXPECT_EQ(analysis.sections[0].entropy, 0.0); // sparse: all zeros
    EXPECT_EQ(analysis.sections[1].size, 1u << 24);
    EXPECT_TRUE(analysis.importedSymbols.empty()); // zero entries: undefined, but every name is empty
    EXPECT_LE(counting.bytesRead, std::uint64_t{8} << 20);
    EXPECT_LE(counting.largestRead, std::uint64_t{1} << 20);
}

TEST(MachOAnalyzer, fileCutShortWhileReadGivesWhatCouldBeRead) {
    const Bytes bytes = test::readFixture("macho-arm64-ptrace");
    for (const std::size_t served :
         {std::size_t{0}, std::size_t{100}, std::size_t{4096}, bytes.size() - 100}) {
        test::ShrunkSource source(bytes, served);
        const auto analysis = MachOAnalyzer::analyze(source);
        EXPECT_EQ(analysis.isMachO, served >= 32) << served;
        EXPECT_LE(analysis.importedSymbols.size(), 4u);
    }
}

} // namespace
