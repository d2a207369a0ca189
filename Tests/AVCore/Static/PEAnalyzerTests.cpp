/*
 * Feeds PE images to PEAnalyzer and checks the PEAnalysis that comes back: format, machine,
 * subsystem, sections, entropy and imported libraries. A few images are linker-made fixtures; the
 * others come from PEWriter, whose fields are set first and whose bytes() is then patched, cut or
 * extended to reach one edge of the format. Patches by offset rely on the writer's layout, with
 * the header offset stored at byte 60 and the PE signature at 0x80. Multi-byte values are patched
 * low byte first, as the format is little-endian.
 */
#include "AVCore/Static/PEAnalyzer.hpp"

#include "StaticTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "tools/PEWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace avcore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tools::PEWriter;

namespace {

// Runs the analyzer on memory instead of a path, so a test can break single bytes without writing
// a file.
PEAnalysis analyzeBytes(const Bytes& bytes) {
    MemoryByteSource source(bytes);
    return PEAnalyzer::analyze(source);
}

// Expected imports are in sorted order, which is how the analyzer returns them, not necessarily
// the order in the file's table.
TEST(PEAnalyzer, linkerMadeImagesReadAsAnAnalystWouldSeeThem) {
    struct Case {
        const char* fixture;
        const char* machine;
        bool isDLL;
        const char* subsystem;
        std::vector<std::string> imports;
    };
    const Case cases[] = {
        {"pe-x64-console.exe", "x86-64", false, "Console", {"KERNEL32.dll", "WS2_32.dll"}},
        {"pe-x86-gui.dll", "x86", true, "GUI", {"KERNEL32.dll", "USER32.dll"}},
        {"pe-arm64.dll", "ARM64", true, "GUI", {"KERNEL32.dll", "USER32.dll"}},
    };
    for (const auto& c : cases) {
        const auto analysis = PEAnalyzer::analyze(test::staticFixture(c.fixture));
        EXPECT_TRUE(analysis.isPE) << c.fixture;
        EXPECT_EQ(analysis.machine, c.machine) << c.fixture;
        EXPECT_EQ(analysis.isDLL, c.isDLL) << c.fixture;
        EXPECT_EQ(analysis.subsystem, c.subsystem) << c.fixture;
        EXPECT_EQ(analysis.importedDLLs, c.imports) << c.fixture;
        // Has to be an ASSERT, because sections[0] is read next. A failure here ends the whole
        // test, not just this fixture.
        ASSERT_FALSE(analysis.sections.empty()) << c.fixture;
        EXPECT_EQ(analysis.sections[0].name, ".text") << c.fixture;
        EXPECT_GT(analysis.maxEntropy, 0.5) << c.fixture;
        // The path and memory overloads must agree on every field PEAnalysis compares, not only on
        // those checked above.
        EXPECT_EQ(analyzeBytes(test::readFixture(c.fixture)), analysis) << c.fixture;
    }
}

// Each case breaks one condition for being PE. A rejected file must equal a default PEAnalysis, so
// no half-read machine, section or import may leak out of a failed parse.
TEST(PEAnalyzer, filesThatAreNotPE) {
    Bytes mz64(64, 0);
    mz64[0] = 'M';
    mz64[1] = 'Z';
    Bytes farHeader = PEWriter().bytes();
    // The two bytes make the offset 0xFFF0, or 65520, far beyond this small image.
    farHeader[60] = 0xF0; // header offset past the end
    farHeader[61] = 0xFF;
    Bytes wrongSignature = PEWriter().bytes();
    wrongSignature[0x82] = 'X'; // "PEX\0"
    Bytes noMZ = PEWriter().bytes();
    noMZ[1] = 'X';
    Bytes headerAtEnd = PEWriter().bytes();
    // With 20 bytes left, the 4-byte signature would fit but the 20-byte file header after it
    // would not.
    headerAtEnd[60] = static_cast<std::uint8_t>(headerAtEnd.size() - 20); // "PE" would need 24 bytes there
    headerAtEnd[61] = static_cast<std::uint8_t>((headerAtEnd.size() - 20) >> 8);
    const Bytes cases[] = {
        {}, mz64, farHeader, wrongSignature, noMZ, headerAtEnd, toBytes(std::string(100, 'a'))};
    for (const auto& bytes : cases) {
        const auto analysis = analyzeBytes(bytes);
        EXPECT_EQ(analysis, PEAnalysis{}) << bytes.size();
        EXPECT_EQ(analysis.machine, "—");
        EXPECT_EQ(analysis.subsystem, "—");
    }
    // 65 bytes is enough when the header fits.
    Bytes small(65, 0);
    small[0] = 'M';
    small[1] = 'Z';
    // The header starts at 4 and takes 24 bytes, so it ends at 28, well inside the 65. The zeros
    // already at 6 and 7 complete the signature.
    small[60] = 4;
    small[4] = 'P';
    small[5] = 'E';
    EXPECT_TRUE(analyzeBytes(small).isPE);
}

// PE32 starts its data directories 96 bytes into the optional header and PE32+ 112 bytes in. The
// import directory is the second 8-byte entry, so it sits at 104 or 120.
TEST(PEAnalyzer, importDirectoryIsReadWhereTheOptionalHeaderKindPutsIt) {
    for (const bool plus : {true, false}) {
        PEWriter image;
        image.pe32Plus = plus;
        image.machine = plus ? 0x8664 : 0x014C;
        image.sections.push_back({".text", 0x1000, 0x200, Bytes(0x200, 0xCC), {}, {}});
        image.addImports(0x2000, {"KERNEL32.dll", "ws2_32.dll"});
        Bytes bytes = image.bytes();
        // Junk where the other kind keeps its import directory.
        const std::size_t other = 0x80 + 24 + (plus ? 96 : 112) + 8;
        // Writes the address 0x1000, which lies in .text. A reader using the wrong layout would
        // land on the 0xCC filler there and miss the two names.
        bytes[other] = 0x00;
        bytes[other + 1] = 0x10;
        const auto analysis = analyzeBytes(bytes);
        EXPECT_THAT(analysis.importedDLLs, ElementsAre("KERNEL32.dll", "ws2_32.dll")) << plus;
        EXPECT_EQ(analysis.machine, plus ? "x86-64" : "x86");
    }
}

TEST(PEAnalyzer, headerCutBeforeTheSubsystemStillReadsAsPE) {
    PEWriter image;
    Bytes bytes = image.bytes();
    // The subsystem takes bytes 92 and 93 after the signature's start, so 93 bytes keep only its
    // first half. The machine, at bytes 4 and 5, is still whole.
    bytes.resize(0x80 + 93);
    const auto analysis = analyzeBytes(bytes);
    EXPECT_TRUE(analysis.isPE);
    EXPECT_EQ(analysis.subsystem, "—");
    EXPECT_EQ(analysis.machine, "x86-64");
    EXPECT_THAT(analysis.sections, IsEmpty());
}

TEST(PEAnalyzer, importDescriptorEdges) {
    PEWriter image;
    image.sections.push_back({".text", 0x1000, 0x200, Bytes(0x200, 0x90), {}, {}});
    // Duplicates give one entry, case differences two; an empty name address with a non-zero first
    // field is skipped and the walk goes on.
    image.addImports(0x3000, {"user32.dll", "KERNEL32.dll", "", "USER32.dll", "user32.dll", "\xFFodd.dll"});
    const auto analysis = analyzeBytes(image.bytes());
    // The result is sorted by byte value, so capitals come before lower case although user32.dll
    // was added first. The byte 0xFF is not valid UTF-8 and becomes U+FFFD.
    EXPECT_THAT(analysis.importedDLLs,
                ElementsAre("KERNEL32.dll", "USER32.dll", "user32.dll", "\uFFFDodd.dll"));
    ASSERT_EQ(analysis.sections.size(), 2u);

    // An import address no section covers: no imports, the sections stay.
    PEWriter uncovered = image;
    // The sections start at 0x1000 and 0x3000 and are too short to reach 0x9000, so the address
    // has no file offset.
    uncovered.importAddress = 0x9000;
    const auto none = analyzeBytes(uncovered.bytes());
    EXPECT_THAT(none.importedDLLs, IsEmpty());
    EXPECT_EQ(none.sections.size(), 2u);
    EXPECT_EQ(none.sections[1].name, ".idata");

    // Names longer than 64 bytes are cut.
    PEWriter longName;
    longName.addImports(0x1000, {std::string(100, 'n') + ".dll"});
    // The cut also takes the extension, since 64 of the 104 characters are all n.
    EXPECT_THAT(analyzeBytes(longName.bytes()).importedDLLs, ElementsAre(std::string(64, 'n')));
}

TEST(PEAnalyzer, addressesInAVirtualTailTranslateThroughTheLargerSize) {
    // The descriptor table lies in the section's raw data but names its library in the part that is
    // only virtual (beyond the raw size): still inside the file, so it is read.
    PEWriter image;
    Bytes data(0x400, 0);
    data[12] = 0x00; // name address 0x1300, past the 0x200 raw bytes
    data[13] = 0x13;
    // A non-zero first field keeps this 20-byte descriptor from looking like the all-zero one that
    // ends the table. The zeros from byte 20 on are that end.
    data[0] = 1;
    const char name[] = "TAIL.dll";
    std::copy(name, name + sizeof name, data.begin() + 0x300);
    // The virtual size is 0x400 and the raw size 0x200. Address 0x1300 is 0x300 into the section,
    // so only the larger size covers it.
    image.sections.push_back({".idata", 0x1000, 0x400, data, 0x200, {}});
    image.importAddress = 0x1000;
    Bytes bytes = image.bytes();
    bytes.resize(bytes.size() + 0x200); // the tail's bytes follow the raw data
    std::copy(data.begin() + 0x200, data.end(), bytes.end() - 0x200);
    EXPECT_THAT(analyzeBytes(bytes).importedDLLs, ElementsAre("TAIL.dll"));
}

TEST(PEAnalyzer, sectionsAndTheirEntropy) {
    // The fixed seed gives the same noise on every run, and 4096 bytes of it come close to the
    // maximum of 8 bits per byte.
    std::mt19937 random(3);
    Bytes noise(4096);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    PEWriter image;
    image.sections.push_back({".text", 0x1000, 4096, noise, {}, {}});
    image.sections.push_back({".bss", 0x3000, 4096, {}, {}, {}});
    // The raw data claims to start at 0x7FFFFFF0, past the file's end. Entropy is then 0, but the
    // size is still reported as the header claims it.
    image.sections.push_back({".past", 0x4000, 4096, {}, 4096, 0x7FFFFFF0});
    // Eight characters fill the name field with no room for a terminator, so the reader must stop
    // at the field's end.
    image.sections.push_back({"longname", 0x5000, 16, Bytes(16, 1), {}, {}});
    const auto analysis = analyzeBytes(image.bytes());
    ASSERT_EQ(analysis.sections.size(), 4u);
    EXPECT_GT(analysis.sections[0].entropy, 7.9);
    EXPECT_EQ(analysis.sections[1].entropy, 0.0);
    EXPECT_EQ(analysis.sections[2].entropy, 0.0);
    EXPECT_EQ(analysis.sections[2].size, 4096u);
    EXPECT_EQ(analysis.sections[3].name, "longname");
    EXPECT_EQ(analysis.maxEntropy, analysis.sections[0].entropy);

    PEWriter many;
    for (int i = 0; i < 200; ++i)
        many.sections.push_back({"s" + std::to_string(i), 0x1000u * (i + 1), 8, Bytes(8, 0), {}, {}});
    // The number of sections read is capped at 96, so a header claiming thousands cannot make the
    // analyzer walk them all.
    EXPECT_EQ(analyzeBytes(many.bytes()).sections.size(), 96u);

    // A section count past the table's end stops at the first entry not in the data.
    PEWriter claimed = image;
    claimed.sectionCount = 60000;
    Bytes cut = claimed.bytes();
    // Leaves six whole 40-byte entries after the 240-byte optional header, and 39 bytes of a
    // seventh. The image has four real sections, so entries five and six are read from whatever
    // bytes follow the table.
    cut.resize(0x80 + 24 + 240 + 6 * 40 + 39);
    EXPECT_EQ(analyzeBytes(cut).sections.size(), 6u);
}

// Known values get a name. Unknown machines fall back to unpadded hex, as in 0x0, and unknown
// subsystems to a decimal number.
TEST(PEAnalyzer, namesOfMachinesAndSubsystems) {
    const std::pair<std::uint16_t, const char*> machines[] = {
        {0x014C, "x86"}, {0x8664, "x86-64"}, {0xAA64, "ARM64"}, {0x01C0, "ARM"},
        {0x01C4, "ARM"}, {0x5064, "0x5064"}, {0, "0x0"}};
    for (const auto& [value, name] : machines)
        EXPECT_EQ(PEAnalyzer::machineName(value), name);
    const std::pair<std::uint16_t, const char*> subsystems[] = {{1, "Native/driver"}, {2, "GUI"},
                                                                {3, "Console"},       {9, "WinCE GUI"},
                                                                {10, "subsystem 10"}, {0, "subsystem 0"}};
    for (const auto& [value, name] : subsystems)
        EXPECT_EQ(PEAnalyzer::subsystemName(value), name);
}

} // namespace
