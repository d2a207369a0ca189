/*
 * Holds ElfAnalyzer to three kinds of input: small fixtures from a real linker, programs and
 * libraries of the host compared with the LLVM tools, and images made by ElfWriter with chosen
 * fields bent. The parsers in the middle turn tool listings into the shapes the analysis uses, so
 * that both can be compared directly. The writer's images cover each class and byte order, the
 * file types and missing section headers. The last tests feed false counts, sizes, offsets and
 * shortened sources, to show that reading stays within the caps and still returns what can be
 * reached.
 */
#include "AVCore/Static/ElfAnalyzer.hpp"

#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Util/Text.hpp"
#include "StaticTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "tools/ElfWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>

using namespace avcore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tools::ElfWriter;

namespace {

// Goes through a byte source, the way the counting and shortened sources below do, so no file is
// needed.
ElfAnalysis analyzeBytes(const Bytes& bytes) {
    MemoryByteSource source(bytes);
    return ElfAnalyzer::analyze(source);
}

// The fixed seed gives the same bytes on every run, so the entropy limits below cannot fail by
// chance. Other seeds give sections that differ from each other.
Bytes randomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(random());
    return out;
}

// The pointer leads into the analysis passed in, so that object must outlive it. The first section
// of the name is returned, or null if there is none.
const ElfAnalysis::SectionInfo* findSection(const ElfAnalysis& analysis, std::string_view name) {
    for (const auto& section : analysis.sections)
        if (section.name == name) return &section;
    return nullptr;
}

// The two optional values replace what the header says about the data, which lets a section claim
// more bytes than it has or a place outside the file.
ElfWriter::Section section(std::string name, std::uint32_t type, Bytes data,
                           std::optional<std::uint64_t> declaredSize = {},
                           std::optional<std::uint64_t> declaredOffset = {}) {
    return {std::move(name), type, std::move(data), declaredSize, declaredOffset};
}

ElfWriter::Dynamic linkedProgram() {
    ElfWriter::Dynamic dynamic;
    dynamic.needed = {"libselinux.so.1", "libc.so.6"};
    // Each entry tests one rule: "puts" comes twice, "main" is marked as defined and "_ptrace" has
    // the Mach-O underscore. The imports must then be "_ptrace", "free", "ptrace" and "puts".
    dynamic.symbols = {{"puts"}, {"ptrace"}, {"main", true}, {"free"}, {"puts"}, {"_ptrace"}};
    // Having an interpreter is what tells a position-independent program from a shared library, as
    // both have the same ELF type.
    dynamic.interpreter = true;
    return dynamic;
}

TEST(ElfAnalyzer, linkerMadeFilesReadAsAnAnalystWouldSeeThem) {
    struct Case {
        const char* fixture;
        bool is64;
        bool bigEndian;
        const char* arch;
        const char* fileType;
        std::vector<std::string> imports;
        bool stripped;
    };
    const Case cases[] = {
        {"elf-x86_64-ptrace",
         true,
         false,
         "x86_64",
         "position-independent executable",
         {"exit", "ptrace", "puts"},
         false},
        {"elf-aarch64-ptrace",
         true,
         false,
         "aarch64",
         "position-independent executable",
         {"exit", "ptrace", "puts"},
         false},
        {"elf-i386-greet.so", false, false, "i386", "shared library", {"puts"}, true},
        {"elf-ppc-greet.so", false, true, "powerpc", "shared library", {"puts"}, true},
    };
    for (const auto& c : cases) {
        const auto analysis = ElfAnalyzer::analyze(test::staticFixture(c.fixture));
        ASSERT_TRUE(analysis.isELF) << c.fixture;
        EXPECT_EQ(analysis.is64, c.is64) << c.fixture;
        EXPECT_EQ(analysis.bigEndian, c.bigEndian) << c.fixture;
        EXPECT_EQ(analysis.arch, c.arch) << c.fixture;
        EXPECT_EQ(analysis.fileType, c.fileType) << c.fixture;
        EXPECT_THAT(analysis.linkedLibraries, ElementsAre("libc.so.6")) << c.fixture;
        EXPECT_EQ(analysis.importedSymbols, c.imports) << c.fixture;
        // The fixtures with three imports are the ones that import ptrace, so they have one
        // suspicious import and the libraries none.
        EXPECT_EQ(analysis.suspiciousImports.size(), c.imports.size() == 3 ? 1u : 0u) << c.fixture;
        EXPECT_EQ(analysis.isStripped, c.stripped) << c.fixture;
        const auto* text = findSection(analysis, ".text");
        ASSERT_NE(text, nullptr) << c.fixture;
        EXPECT_GT(text->entropy, 2.0) << c.fixture;
        // The maximum is taken over the sections, so it can never lie below the entropy of .text.
        EXPECT_LE(text->entropy, analysis.maxEntropy) << c.fixture;
    }
}

// --- Real files, against the LLVM tools --------------------------------------------------------------

std::optional<std::string> toolOutput(const std::string& tool, const std::vector<std::string>& args) {
    // A tool that is missing gives no value, the same as one that fails, so callers can skip the
    // comparison instead of failing on a host without LLVM.
    if (!std::filesystem::exists(tool)) return std::nullopt;
    SystemCommandRunner runner;
    const auto result = Shell::run(runner, tool, args, 30);
    if (!result || !result->ok()) return std::nullopt;
    return result->standardOutput;
}

// The lines between "NeededLibraries [" and "]" of llvm-readobj, which lists them sorted.
std::vector<std::string> readobjNeeded(const std::string& output) {
    std::vector<std::string> names;
    // True only between the heading and its closing bracket, so brackets of other blocks in the
    // output are ignored.
    bool inside = false;
    for (const auto& line : Shell::splitLines(output)) {
        const auto trimmed = std::string(text::trimWhitespace(line));
        if (trimmed == "NeededLibraries [") {
            inside = true;
        } else if (inside && trimmed == "]") {
            inside = false;
        } else if (inside) {
            names.push_back(trimmed);
        }
    }
    return names;
}

// The field must start the line, so indented fields of the same name are passed over. "Arch:
// x86_64" with the field "Arch:" gives "x86_64", and a field that is not there gives an empty
// text.
std::string readobjField(const std::string& output, std::string_view field) {
    for (const auto& line : Shell::splitLines(output))
        if (line.starts_with(field)) return std::string(text::trimWhitespace(line.substr(field.size())));
    return {};
}

// "[libc.so.6]" of each NEEDED line of llvm-readelf -d, in the table's order.
std::vector<std::string> readelfNeeded(const std::string& output) {
    std::vector<std::string> names;
    for (const auto& line : Shell::splitLines(output)) {
        // The other entries of the dynamic table can have brackets too, such as a library's own
        // name, so the tag is checked first.
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open != std::string::npos && close > open)
            names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

// Name and size of each section of llvm-objdump -h, after the null one.
std::vector<std::pair<std::string, std::uint64_t>> objdumpSections(const std::string& output) {
    std::vector<std::pair<std::string, std::uint64_t>> sections;
    for (const auto& line : Shell::splitLines(output)) {
        std::istringstream in(line);
        unsigned index = 0;
        std::string name;
        std::string size;
        // Titles and column headings do not start with a number, so the extraction fails and the
        // line is passed over. Index 0 is the null section, which the analysis does not list.
        if (!(in >> index >> name >> size) || index == 0) continue;
        // The size column is hexadecimal without a prefix: "00001000" becomes 4096.
        sections.emplace_back(name, std::stoull(size, nullptr, 16));
    }
    return sections;
}

// Distributions keep libraries in different folders, so the first folder holding the name wins. An
// empty text means that none does, and the caller then skips.
std::string libraryPath(const char* name) {
    for (const char* folder :
         {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/", "/lib/aarch64-linux-gnu/",
          "/usr/lib/aarch64-linux-gnu/", "/lib64/", "/usr/lib64/", "/usr/lib/"})
        if (std::filesystem::exists(std::string(folder) + name)) return std::string(folder) + name;
    return {};
}

TEST(ElfAnalyzer, realProgramAndLibraryAgreeWithTheLlvmTools) {
    struct Case {
        std::string path;
        const char* fileType;
    };
    const Case cases[] = {
        {"/usr/bin/ls", "position-independent executable"},
        {libraryPath("libz.so.1"), "shared library"},
    };
    for (const auto& c : cases) {
        // A skip leaves the whole test, so the cases after it are not run either.
        if (c.path.empty() || !std::filesystem::exists(c.path)) GTEST_SKIP() << "no " << c.path;
        const auto readobj = toolOutput("/usr/bin/llvm-readobj", {"--file-headers", "--needed-libs", c.path});
        const auto readelf = toolOutput("/usr/bin/llvm-readelf", {"-d", c.path});
        const auto objdump = toolOutput("/usr/bin/llvm-objdump", {"-h", c.path});
        if (!readobj || !readelf || !objdump) GTEST_SKIP() << "the llvm tools are not installed";

        const auto analysis = ElfAnalyzer::analyze(c.path);
        ASSERT_TRUE(analysis.isELF) << c.path;
        EXPECT_EQ(analysis.fileType, c.fileType) << c.path;
        EXPECT_EQ(analysis.arch, readobjField(*readobj, "Arch:")) << c.path;
        EXPECT_EQ(analysis.is64, readobjField(*readobj, "AddressSize:") == "64bit") << c.path;
        // The table's order as llvm-readelf prints it; llvm-readobj gives the same names sorted.
        EXPECT_EQ(analysis.linkedLibraries, readelfNeeded(*readelf)) << c.path;
        // The analysis keeps the order of the dynamic table, so a copy is sorted for the
        // comparison with the sorted list.
        auto sorted = analysis.linkedLibraries;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, readobjNeeded(*readobj)) << c.path;
        EXPECT_FALSE(analysis.linkedLibraries.empty()) << c.path;

        const auto sections = objdumpSections(*objdump);
        // The loop below indexes both lists together, so a difference in count must stop the test
        // here.
        ASSERT_EQ(analysis.sections.size(), sections.size()) << c.path;
        bool symbolTable = false;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(analysis.sections[i].name, sections[i].first) << c.path;
            EXPECT_EQ(analysis.sections[i].size, sections[i].second) << c.path;
            // A file counts as stripped when it has no .symtab; the dynamic symbols of a library
            // do not change that.
            symbolTable = symbolTable || sections[i].first == ".symtab";
        }
        EXPECT_EQ(analysis.isStripped, !symbolTable) << c.path;
        const auto* text = findSection(analysis, ".text");
        ASSERT_NE(text, nullptr) << c.path;
        // Real machine code uses many byte values unevenly, so it lies well above padding and
        // below the 8 bits of random data.
        EXPECT_GT(text->entropy, 5.0) << c.path;
        EXPECT_GE(analysis.maxEntropy, text->entropy) << c.path;

        // Every undefined dynamic symbol that llvm-nm names, without its version.
        if (const auto nm = toolOutput("/usr/bin/llvm-nm", {"-D", "--undefined-only", c.path})) {
            // A set sorts the names and drops repeats, which is the form importedSymbols has. One
            // name can appear with several versions.
            std::set<std::string> expected;
            for (const auto& line : Shell::splitLines(*nm)) {
                std::istringstream in(line);
                std::string kind;
                std::string name;
                if (!(in >> kind >> name)) continue;
                // Cuts at the first '@', which leaves "puts" in that example; a name without a
                // version stays whole.
                expected.insert(name.substr(0, name.find('@')));
            }
            EXPECT_EQ(analysis.importedSymbols, std::vector<std::string>(expected.begin(), expected.end()))
                << c.path;
        }
    }
}

// --- Files made by the writer ----------------------------------------------------------------------

TEST(ElfAnalyzer, everyClassAndByteOrderReadsAlike) {
    struct Case {
        bool is64;
        bool bigEndian;
        std::uint16_t machine;
        const char* arch;
    };
    // Both widths in both byte orders, since the width moves the fields within each structure and
    // the order changes how each field is read.
    const Case cases[] = {
        {true, false, ElfWriter::x86_64, "x86_64"},
        {false, false, ElfWriter::i386, "i386"},
        {true, true, ElfWriter::aarch64, "aarch64_be"},
        {false, true, ElfWriter::ppc, "powerpc"},
    };
    for (const auto& c : cases) {
        ElfWriter file;
        file.is64 = c.is64;
        file.bigEndian = c.bigEndian;
        file.machine = c.machine;
        file.dynamic = linkedProgram();
        file.sections.push_back(section(".text", 1, randomBytes(4096)));
        // 48 zero bytes are enough, as the presence of the section decides whether a file is
        // stripped, not its contents.
        file.sections.push_back(section(".symtab", 2, Bytes(48)));
        const auto label = std::string(c.arch);
        const auto analysis = analyzeBytes(file.bytes());
        ASSERT_TRUE(analysis.isELF) << label;
        EXPECT_EQ(analysis.is64, c.is64) << label;
        EXPECT_EQ(analysis.bigEndian, c.bigEndian) << label;
        EXPECT_EQ(analysis.arch, c.arch) << label;
        EXPECT_EQ(analysis.fileType, "position-independent executable") << label;
        EXPECT_THAT(analysis.linkedLibraries, ElementsAre("libselinux.so.1", "libc.so.6")) << label;
        // Defined symbols are not imports; each name once, sorted; the Mach-O spelling is no match.
        EXPECT_THAT(analysis.importedSymbols, ElementsAre("_ptrace", "free", "ptrace", "puts")) << label;
        EXPECT_THAT(analysis.suspiciousImports, ElementsAre("anti-debugging (ptrace)")) << label;
        EXPECT_FALSE(analysis.isStripped) << label;
        const auto* text = findSection(analysis, ".text");
        ASSERT_NE(text, nullptr) << label;
        EXPECT_EQ(text->size, 4096u) << label;
        // 4096 random bytes come close to the limit of 8 bits per byte but stay a little below it,
        // because the sample is small.
        EXPECT_GT(text->entropy, 7.9) << label;
        EXPECT_EQ(analysis.maxEntropy, text->entropy) << label;
        // The null section at index 0 is not listed, so the first entry is the writer's first real
        // section.
        EXPECT_EQ(analysis.sections.front().name, ".interp") << label;
        EXPECT_EQ(analysis.sections.back().name, ".shstrtab") << label;

        // The LLVM tools read the writer's files the same way.
        test::TempDir dir;
        const auto bytes = file.bytes();
        // The length is given explicitly because the image contains zero bytes that would end a C
        // string.
        test::writeFile(dir / "file", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        if (const auto readobj = toolOutput("/usr/bin/llvm-readobj",
                                            {"--file-headers", "--needed-libs", (dir / "file").string()})) {
            EXPECT_EQ(readobjField(*readobj, "Arch:"), c.arch) << label;
            // The readobj list is sorted, so "libc.so.6" comes first here although the file names
            // it second.
            EXPECT_THAT(readobjNeeded(*readobj), ElementsAre("libc.so.6", "libselinux.so.1")) << label;
        }
    }
}

TEST(ElfAnalyzer, fileTypes) {
    struct Case {
        const char* label;
        std::uint16_t type;
        bool interpreter;
        std::uint64_t flags1;
        const char* fileType;
    };
    // Type 3 covers programs and libraries alike. An interpreter or the PIE bit of DT_FLAGS_1
    // makes it a program; other bits in that field do not. A type without a name is shown in
    // decimal, so 0xFE00 gives 65024.
    const Case cases[] = {
        {"relocatable", 1, false, 0, "object"},
        {"fixed-address program", 2, true, 0, "executable"},
        {"shared object with an interpreter", 3, true, 0, "position-independent executable"},
        {"shared object flagged PIE", 3, false, 0x08000000, "position-independent executable"},
        {"other DT_FLAGS_1 bits", 3, false, 0x1, "shared library"},
        {"plain shared object", 3, false, 0, "shared library"},
        {"core", 4, false, 0, "core"},
        {"unknown", 0xFE00, false, 0, "type 65024"},
    };
    for (const auto& c : cases) {
        ElfWriter file;
        file.type = c.type;
        ElfWriter::Dynamic dynamic;
        dynamic.interpreter = c.interpreter;
        dynamic.flags1 = c.flags1;
        file.dynamic = dynamic;
        EXPECT_EQ(analyzeBytes(file.bytes()).fileType, c.fileType) << c.label;
    }
    // No dynamic part at all: the lists stay empty and the file is still recognised as an object.
    ElfWriter bare;
    bare.type = 1;
    const auto object = analyzeBytes(bare.bytes());
    EXPECT_EQ(object.fileType, "object");
    EXPECT_THAT(object.linkedLibraries, IsEmpty());
    EXPECT_THAT(object.importedSymbols, IsEmpty());
    EXPECT_TRUE(object.isStripped);
}

TEST(ElfAnalyzer, withoutSectionHeadersTheDynamicPartIsFoundThroughTheSegments) {
    // The classic table states the number of symbols directly, while the GNU one gives it only by
    // following its buckets and chains to the end. Both must lead to the same imports.
    for (const auto hash : {ElfWriter::Hash::gnu, ElfWriter::Hash::classic, ElfWriter::Hash::none}) {
        for (const bool is64 : {true, false}) {
            ElfWriter file;
            file.is64 = is64;
            file.dynamic = linkedProgram();
            file.dynamic->hash = hash;
            file.sectionHeaders = false;
            const auto analysis = analyzeBytes(file.bytes());
            const auto label = std::to_string(static_cast<int>(hash)) + (is64 ? " 64" : " 32");
            ASSERT_TRUE(analysis.isELF) << label;
            EXPECT_THAT(analysis.sections, IsEmpty()) << label;
            // With no section headers no .symtab can be found, so the file counts as stripped.
            EXPECT_TRUE(analysis.isStripped) << label;
            EXPECT_EQ(analysis.fileType, "position-independent executable") << label;
            // The library names need no symbol count, so they are found even without a hash table.
            EXPECT_THAT(analysis.linkedLibraries, ElementsAre("libselinux.so.1", "libc.so.6")) << label;
            // Without a hash table nothing says how many symbols there are.
            if (hash == ElfWriter::Hash::none) {
                EXPECT_THAT(analysis.importedSymbols, IsEmpty()) << label;
            } else {
                EXPECT_THAT(analysis.importedSymbols, ElementsAre("_ptrace", "free", "ptrace", "puts"))
                    << label;
            }
        }
    }
}

TEST(ElfAnalyzer, filesThatAreNotElf) {
    ElfWriter good;
    const auto whole = good.bytes();
    // Changes one byte in a fresh copy of a valid file, so each case fails for a single reason:
    // byte 1 belongs to the magic, 4 is the class and 5 the byte order.
    const auto with = [&](std::size_t at, std::uint8_t value) {
        auto bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"magic only", Bytes{0x7F, 'E', 'L', 'F'}},
        {"wrong magic", with(1, 'e')},
        {"class 0", with(4, 0)},
        {"class 3", with(4, 3)},
        {"encoding 0", with(5, 0)},
        {"encoding 3", with(5, 3)},
        {"64-bit header cut at 63 bytes", Bytes(whole.begin(), whole.begin() + 63)},
        {"Mach-O", Bytes{0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1, 3, 0, 0, 0, 2, 0, 0, 0,
                         0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Comparing with a default analysis checks every field, so a rejected file must not leave
    // half-filled results behind.
    for (const auto& [label, bytes] : cases)
        EXPECT_EQ(analyzeBytes(bytes), ElfAnalysis{}) << label;
    // A file that cannot be opened gives the same empty analysis and no exception.
    EXPECT_EQ(ElfAnalyzer::analyze(std::filesystem::path("/nonexistent/file")), ElfAnalysis{});

    // A 32-bit header is whole at 52 bytes: an ELF with nothing in it.
    ElfWriter small;
    small.is64 = false;
    const auto bytes = small.bytes();
    // The cut keeps exactly the header, so the tables it points to are gone. That must give empty
    // lists, not a rejected file.
    const auto header = analyzeBytes(Bytes(bytes.begin(), bytes.begin() + 52));
    EXPECT_TRUE(header.isELF);
    EXPECT_THAT(header.sections, IsEmpty());
}

TEST(ElfAnalyzer, sectionEntropyUnderTheMachOCaps) {
    ElfWriter file;
    file.type = 1;
    // Three MiB, so that the section can be longer than the part whose entropy is measured.
    auto random = randomBytes(3 << 20);
    for (auto& byte : random)
        byte &= 0x7F; // seven bits of entropy
    file.sections.push_back(section(".big", 1, random));
    // Type 8 is SHT_NOBITS: the section has a size in memory but no bytes in the file, so there is
    // nothing to measure.
    file.sections.push_back(section(".bss", 8, {}, 1 << 20));
    file.sections.push_back(section(".zeros", 1, Bytes(4096)));
    // Claims 1 MiB at offset 2^40, far past the end of the file. The section is still listed, with
    // an entropy of 0.
    file.sections.push_back(section(".past", 1, Bytes(16), 1 << 20, std::uint64_t{1} << 40));
    file.sections.push_back(section(".empty", 1, {}));
    // Random by design: listed, but not what makes a file look packed.
    file.sections.push_back(section(".gnu.hash", 0x6FFFFFF6, randomBytes(4096, 1)));
    file.sections.push_back(section(".hash", 5, randomBytes(4096, 2)));
    // These three use all eight bits and so exceed the seven of .big. The maximum equals that of
    // .big only if they are left out of it.
    file.sections.push_back(section(".gnu_debugdata", 1, randomBytes(4096, 3)));
    const auto analysis = analyzeBytes(file.bytes());
    const auto* big = findSection(analysis, ".big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, random.size());
    // Measuring the first bytes up to the cap must give exactly this value, which also fixes which
    // part of a long section is read.
    EXPECT_DOUBLE_EQ(big->entropy, MachOAnalyzer::shannonEntropy(
                                       ByteView(random).first(ElfAnalyzer::maxEntropyBytesPerSection)));
    for (const char* name : {".bss", ".zeros", ".past", ".empty"}) {
        const auto* section = findSection(analysis, name);
        ASSERT_NE(section, nullptr) << name;
        EXPECT_EQ(section->entropy, 0) << name;
    }
    // The declared size is reported even though the file holds no bytes for it.
    EXPECT_EQ(findSection(analysis, ".bss")->size, 1u << 20);
    EXPECT_EQ(analysis.maxEntropy, big->entropy);
    for (const char* name : {".gnu.hash", ".hash", ".gnu_debugdata"})
        EXPECT_GT(findSection(analysis, name)->entropy, big->entropy) << name;
}

TEST(ElfAnalyzer, craftedCountsAndSizesStayWithinTheCaps) {
    // The first section header's size holds the section count when the header's field is 0: 4096 are
    // read however many are claimed, all over one random megabyte; entropy stops at the file's budget.
    ElfWriter file;
    file.type = 1;
    file.sections.push_back(section(".data", 1, randomBytes(1 << 20)));
    // Each claims the megabyte starting at offset 0, so thousands of sections share the same real
    // bytes and each would cost a full read if nothing limited it.
    for (int i = 0; i < 5000; ++i)
        file.sections.push_back(section(".s", 1, {}, 1 << 20, 0));
    // A zero here sends the reader to section 0 for the count, the ELF way to store counts too
    // large for the header's 16-bit field.
    file.sectionCountField = 0;
    auto bytes = file.bytes();
    // Section 0's size (and, for the names' index, its link) now claim a huge count.
    const std::uint64_t table = bytes[40] | std::uint64_t{bytes[41]} << 8 | std::uint64_t{bytes[42]} << 16;
    // In a 64-bit section header the size takes bytes 32 to 39, so filling them with 0xFF claims
    // the largest possible count.
    for (int i = 0; i < 8; ++i)
        bytes[table + 32 + i] = 0xFF;
    MemoryByteSource memory(bytes);
    // Wraps the memory source to add up the bytes requested, since a large total of reads would
    // not show in the result.
    test::CountingSource counting(memory);
    const auto analysis = ElfAnalyzer::analyze(counting);
    ASSERT_TRUE(analysis.isELF);
    EXPECT_EQ(analysis.sections.size(), ElfAnalyzer::maxSections);
    std::size_t measured = 0;
    // Adds 1 for each section with an entropy above 0. Sections reached after the budget is spent
    // stay in the list with 0.
    for (const auto& section : analysis.sections)
        measured += section.entropy > 0;
    // Each measured section uses up its full share, so the number measured is the file's budget
    // divided by the cap for one section.
    EXPECT_EQ(measured, ElfAnalyzer::maxEntropyBytesPerFile / ElfAnalyzer::maxEntropyBytesPerSection);
    // The 8 MiB on top leave room for headers and names, which are read outside the entropy
    // budget.
    EXPECT_LT(counting.bytesRead, ElfAnalyzer::maxEntropyBytesPerFile + (8u << 20));

    // A dynamic symbol table claiming far more entries than the cap, and a name longer than the cap.
    ElfWriter symbols;
    ElfWriter::Dynamic dynamic;
    dynamic.symbols = {{std::string(1000, 'n')}, {"ptrace"}};
    symbols.dynamic = dynamic;
    auto many = symbols.bytes();
    many.resize(many.size() + 64, 0);
    const auto analysisOfMany = analyzeBytes(many);
    ASSERT_EQ(analysisOfMany.importedSymbols.size(), 2u);
    // The long name is cut to the cap rather than dropped, and it comes first because 'n' sorts
    // before "ptrace".
    EXPECT_EQ(analysisOfMany.importedSymbols[0], std::string(ElfAnalyzer::maxSymbolNameBytes, 'n'));
}

TEST(ElfAnalyzer, headerFieldsPointingAnywhere) {
    struct Case {
        const char* label;
        std::function<void(ElfWriter&)> change;
    };
    // The offsets near the top of the 64-bit range would wrap round if a length were added before
    // the check, and the largest 16-bit values have special meanings in ELF.
    const Case cases[] = {
        {"section table past the end", [](ElfWriter& f) { f.sectionHeaderOffset = std::uint64_t{1} << 62; }},
        {"section table at the last byte", [](ElfWriter& f) { f.sectionHeaderOffset = ~std::uint64_t{0}; }},
        {"names index past the table", [](ElfWriter& f) { f.namesIndexField = 0xFFF0; }},
        {"extended names index", [](ElfWriter& f) { f.namesIndexField = 0xFFFF; }},
        {"extended program count", [](ElfWriter& f) { f.programCountField = 0xFFFF; }},
        {"huge program count", [](ElfWriter& f) { f.programCountField = 0xFFFE; }},
    };
    for (const auto& c : cases) {
        ElfWriter file;
        file.dynamic = linkedProgram();
        // The field is changed before the image is built, so the rest of the file stays valid.
        c.change(file);
        const auto bytes = file.bytes();
        const auto analysis = analyzeBytes(bytes);
        EXPECT_TRUE(analysis.isELF) << c.label;
        // The dynamic part is reached through the program headers whatever the sections say.
        if (!std::string_view(c.label).starts_with("extended program")) {
            // Finding both names proves that bad section information does not stop the way through
            // the program headers. The extended program count is left out because it takes that
            // way itself.
            EXPECT_THAT(analysis.linkedLibraries, ElementsAre("libselinux.so.1", "libc.so.6")) << c.label;
        }
        // The same image again, served by half, by the 64 bytes of its header and not at all. How
        // much is found depends on the cut, so only the upper bound of two names is checked.
        for (std::size_t served : {bytes.size() / 2, std::size_t{64}, std::size_t{0}}) {
            test::ShrunkSource shrunk(bytes, served);
            const auto cut = ElfAnalyzer::analyze(shrunk);
            EXPECT_LE(cut.linkedLibraries.size(), 2u) << c.label;
        }
    }
}

// The machine number alone is not enough: width and byte order select the name too, so 8 is "mips"
// for 32-bit big-endian and "mips64el" for 64-bit little-endian. An unknown number is shown in
// hex.
TEST(ElfAnalyzer, archNames) {
    EXPECT_EQ(ElfAnalyzer::archName(62, true, false), "x86_64");
    EXPECT_EQ(ElfAnalyzer::archName(183, true, false), "aarch64");
    EXPECT_EQ(ElfAnalyzer::archName(40, false, false), "arm");
    EXPECT_EQ(ElfAnalyzer::archName(243, true, false), "riscv64");
    EXPECT_EQ(ElfAnalyzer::archName(8, false, true), "mips");
    EXPECT_EQ(ElfAnalyzer::archName(8, true, false), "mips64el");
    EXPECT_EQ(ElfAnalyzer::archName(21, true, false), "powerpc64le");
    EXPECT_EQ(ElfAnalyzer::archName(0x1234, true, false), "0x1234");
}

} // namespace
