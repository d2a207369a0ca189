/*
 * Checks how SystemCodeSignChecker judges a file by comparing its MD5 with the checksum that a
 * dpkg database records for the owning package. The fixture plants a small system root with files,
 * links, package records and diversions, and the tests then ask about paths as seen from inside
 * that root. A matching file is valid, a differing one invalid and one without an owner unsigned;
 * whatever cannot be decided is an error. The parsers of the record files are tested on plain
 * text, and the last test asks the database of the machine itself.
 */
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/PackageDatabase.hpp"
#include "AVCore/Platform/PackageRecords.hpp"
#include "AVCore/Util/Text.hpp"

#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

// Gives the digest as the text an md5sums file holds, so the records below are computed from the
// planted contents.
std::string md5Hex(std::string_view content) {
    platform::Hasher hasher(platform::DigestKind::md5);
    hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return text::hex(hasher.finish());
}

// A system root with merged /usr and a dpkg database that records some of its files.
class PackageChecks : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "usr/bin");
        // The target is relative, so the link stays within the planted root wherever that lies.
        fs::create_directory_symlink("usr/bin", root_ / "bin");
        file("usr/bin/tool", "tool v1");
        file("usr/bin/changed", "changed by someone");
        file("usr/bin/shared", "same in both architectures");
        file("etc/tool.conf", "setting=1");
        file("opt/vendor/agent", "nobody's");
        file("usr/bin/div", "the diverting package's own");
        file("usr/bin/div.distrib", "the diverted package's copy");
        file("usr/bin/local", "the administrator's own");
        file("usr/bin/local.orig", "the package's copy");
        fs::create_symlink("tool", root_ / "usr/bin/alternative");
        // An absolute target has to be looked up below the planted root, not in the /etc of this
        // machine.
        fs::create_symlink("/etc/tool.conf", root_ / "usr/bin/absolute-link");
        fs::create_symlink("/../../../../etc/passwd", root_ / "usr/bin/escape");
        // The merged form "/bin/tool" as dpkg still lists it; a conffile without a checksum.
        record("tool:amd64",
               {"/.", "/bin", "/bin/tool", "/usr/bin/changed", "/usr/bin/shared", "/etc/tool.conf"},
               "# comment line\n" + md5Hex("tool v1") + "  bin/tool\n" + md5Hex("original") +
                   "  usr/bin/changed\n" + "zz" + md5Hex("x").substr(2) + "  usr/bin/shared\n");
        // The amd64 record for this file starts with "zz", which is not hexadecimal, so this one
        // has to supply the match. The asterisk is md5sum's mark for binary mode and is not part
        // of the path.
        record("tool:i386", {"/usr/bin/shared"}, md5Hex("same in both architectures") + " *usr/bin/shared\n");
        record("diverter", {"/usr/bin/div"}, md5Hex("the diverting package's own") + "  usr/bin/div\n");
        // The package still records its files under their original names. After the diversions its
        // checksums belong to div.distrib and local.orig.
        record("diverted", {"/usr/bin/div", "/usr/bin/local"},
               md5Hex("the diverted package's copy") + "  usr/bin/div\n" + md5Hex("the package's copy") +
                   "  usr/bin/local\n");
        // Without checksums no md5sums file is written at all, which differs from an md5sums file
        // that lacks one entry.
        record("nochecksums", {"/usr/bin/nosums"}, std::nullopt);
        file("usr/bin/nosums", "x");
        // The file consists of groups of three lines: the path, where it is diverted to, and the
        // package holding the diversion. A colon as holder means a local diversion. The last group
        // is incomplete and has to be ignored.
        test::writeFile(
            database_ / "diversions",
            "/usr/bin/div\n/usr/bin/div.distrib\ndiverter\n/usr/bin/local\n/usr/bin/local.orig\n:\n"
            "/incomplete\n");
        // Neither may stall the reader.
        ASSERT_EQ(::mkfifo((database_ / "info/fifo.list").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", database_ / "info/zero.list");
        // The blank and the exclamation mark make this no valid package name. If the list were
        // read, the agent would have an owner and no longer be unsigned.
        test::writeFile(database_ / "info/bad name!.list", "/opt/vendor/agent\n");
    }

    void file(const std::string& relative, std::string_view content) {
        test::writeFile(root_ / relative, content);
    }
    void record(const std::string& package, const std::vector<std::string>& paths,
                std::optional<std::string> checksums) {
        std::string list;
        for (const auto& path : paths)
            list += path + "\n";
        test::writeFile(database_ / "info" / (package + ".list"), list);
        if (checksums) test::writeFile(database_ / "info" / (package + ".md5sums"), *checksums);
    }

    // Has to stay before database_, which is initialized from it, because members are initialized
    // in the order of their declaration.
    test::TempDir root_;
    fs::path database_ = root_ / "var/lib/dpkg";
};

TEST_F(PackageChecks, OwnedAndMatchingIsValidChangedIsInvalidUnownedIsUnsigned) {
    const SystemCodeSignChecker checker(root_.path());
    const std::pair<const char*, SignatureStatus> cases[] = {
        {"/usr/bin/tool", SignatureStatus::valid},        // listed as /bin/tool
        {"/bin/tool", SignatureStatus::valid},            // asked in the merged form
        {"/usr/bin/alternative", SignatureStatus::valid}, // a link is judged where it leads
        {"/usr/bin/changed", SignatureStatus::invalid},
        {"/usr/bin/shared", SignatureStatus::valid}, // one of two owners keeps a matching record
        {"/opt/vendor/agent", SignatureStatus::unsignedCode},
        {"/usr/bin/div", SignatureStatus::valid},          // the holder's own file
        {"/usr/bin/div.distrib", SignatureStatus::valid},  // the other package's file, moved aside
        {"/usr/bin/local", SignatureStatus::unsignedCode}, // locally diverted: the administrator's file
        {"/usr/bin/local.orig", SignatureStatus::valid},
        {"/etc/tool.conf", SignatureStatus::error},         // a conffile has no checksum
        {"/usr/bin/absolute-link", SignatureStatus::error}, // resolved inside the root
        {"/usr/bin/nosums", SignatureStatus::error},        // the package keeps no checksums
        {"/usr/bin/escape", SignatureStatus::error},        // no way out of the root: no such file there
        {"/usr/bin/missing", SignatureStatus::error},
        {"/usr/bin", SignatureStatus::error}, // not a file
        {"relative/path", SignatureStatus::error},
        {"", SignatureStatus::error},
    };
    for (const auto& [path, status] : cases) {
        EXPECT_EQ(checker.status(path), status) << path;
        EXPECT_FALSE(checker.teamIdentifier(path));
    }
    ASSERT_NE(checker.database(), nullptr);
    // The five are the two architectures of tool, diverter, diverted and nochecksums. The fifo,
    // the endless link and the badly named list do not count.
    EXPECT_EQ(checker.database()->packageCount(), 5u);
    EXPECT_EQ(checker.database()->owners("/usr/bin/shared"),
              (std::vector<std::string>{"tool:amd64", "tool:i386"}));
}

TEST_F(PackageChecks, ADeletedProgramIsJudgedByTheContentItStillHolds) {
    const SystemCodeSignChecker checker(root_.path());
    // Writes the content a deleted program still holds and returns the path where it can be read.
    // A later call overwrites the same file.
    const auto image = [&](std::string_view content) {
        const auto path = root_ / "image";
        test::writeFile(path, content);
        return path.string();
    };
    EXPECT_EQ(checker.statusOfDeletedProgram("/usr/bin/tool", image("tool v1")), SignatureStatus::valid);
    // Replaced since by a newer file the record describes: not a sign of tampering.
    EXPECT_EQ(checker.statusOfDeletedProgram("/usr/bin/tool", image("tool v0")), SignatureStatus::error);
    // No package owns this path, so its content does not matter as long as it can be read. In the
    // next check it cannot, and the answer becomes error.
    EXPECT_EQ(checker.statusOfDeletedProgram("/tmp/dropper", image("anything")),
              SignatureStatus::unsignedCode);
    EXPECT_EQ(checker.statusOfDeletedProgram("/tmp/dropper", (root_ / "gone").string()),
              SignatureStatus::error);
}

// Without package records a missing owner proves nothing, so the answer must be error and not
// unsigned.
TEST(PackageCheck, WithoutADatabaseEveryAnswerIsError) {
    test::TempDir root;
    test::writeFile(root / "usr/bin/tool", "x");
    const SystemCodeSignChecker checker(root.path());
    EXPECT_EQ(checker.status("/usr/bin/tool"), SignatureStatus::error);
    EXPECT_EQ(checker.statusOfDeletedProgram("/usr/bin/tool", (root / "usr/bin/tool").string()),
              SignatureStatus::error);
    EXPECT_EQ(checker.database(), nullptr);
    EXPECT_EQ(rawValue(SignatureStatus::valid), "valid");
    EXPECT_EQ(rawValue(SignatureStatus::unsignedCode), "unsigned");
    EXPECT_EQ(rawValue(SignatureStatus::invalid), "invalid");
    EXPECT_EQ(rawValue(SignatureStatus::error), "error");
}

TEST(PackageRecords, ReadsOnlyWellFormedLines) {
    const std::string digest(32, 'a');
    // Four of the eight lines are good: a plain one, one with an asterisk, a blank in the path and
    // a carriage return, one with a leading slash that is removed, and a last one without a
    // newline. Dropped are the path glued to its digest, the digest containing a g, the empty path
    // and the path of 5000 characters.
    const std::string text = digest + "  usr/bin/a\n" + digest + " *usr/bin/b c\r\n" + digest +
                             "usr/bin/glued\n" + std::string(31, 'a') + "g  usr/bin/bad\n" + digest + "  \n" +
                             digest + "  /usr/bin/d\n" + digest + "  " + std::string(5000, 'x') + "\n" +
                             digest + "  usr/bin/last";
    const auto checksums = platform::PackageRecords::parseChecksums(text, 100);
    std::vector<std::string_view> paths;
    for (const auto& c : checksums)
        paths.push_back(c.path);
    EXPECT_EQ(paths,
              (std::vector<std::string_view>{"usr/bin/a", "usr/bin/b c", "usr/bin/d", "usr/bin/last"}));
    // Two hexadecimal digits make one byte, so "aa" becomes 0xaa.
    EXPECT_EQ(checksums[0].digest[0], 0xaa);
    EXPECT_EQ(platform::PackageRecords::parseChecksums(text, 2).size(), 2u);

    // The group that starts with "relative" is dropped as a whole, which keeps the next one
    // aligned at /d. The final /f and /g lack a holder and are dropped too, leaving two
    // diversions.
    const auto diversions =
        platform::PackageRecords::parseDiversions("/a\n/b\npkg\nrelative\n/c\npkg\n/d\n/e\n:\n/f\n/g\n", 10);
    ASSERT_EQ(diversions.size(), 2u);
    EXPECT_EQ(diversions[1].path, "/d");
    EXPECT_EQ(diversions[1].divertTo, "/e");
    EXPECT_EQ(diversions[1].holder, ":");
}

// This machine's own database, when it has one.
TEST(PackageCheckOnThisSystem, PackagedProgramsAreValidAndACopyIsUnsigned) {
    if (!fs::exists("/var/lib/dpkg/info")) GTEST_SKIP() << "no dpkg database here";
    const SystemCodeSignChecker checker;
    EXPECT_EQ(checker.status("/usr/bin/ls"), SignatureStatus::valid);
    EXPECT_EQ(checker.status("/bin/ls"), SignatureStatus::valid);
    test::TempDir folder;
    // The bytes are the same as those of the packaged program, but no package owns the new path,
    // and ownership goes by path.
    fs::copy_file("/bin/sleep", folder / "updater");
    EXPECT_EQ(checker.status((folder / "updater").string()), SignatureStatus::unsignedCode);
}

} // namespace
} // namespace avcore
