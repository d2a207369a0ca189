/*
 * Drives the patch code from two sides: gzip-wrapped patches and bare scripts go through the
 * parser, and scripts run against a temporary folder check what ends up on disk. Parser tests
 * compare command lists or the exact error. Folder tests write files, apply a script and read the
 * files back, also after a failure, because a patch has to take effect as a whole or not at all.
 * Line numbers in a script count from 1 and refer to the file as it was when opened.
 */
#include "AVCore/Updater/CDIFFPatcher.hpp"

#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <system_error>

namespace avcore {
namespace {

namespace fs = std::filesystem;

using testing::namesIn;
using namespace CDIFFPatcher;

// Returns the error by value so that callers can compare its kind and payload with ==. If nothing
// is thrown, ADD_FAILURE has already marked the test as failed, so the malformed value returned
// afterwards cannot make a test expecting malformed pass.
CDIFFError errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const CDIFFError& error) {
        return error;
    }
    ADD_FAILURE() << "no CDIFFError thrown";
    return CDIFFError(CDIFFError::Kind::malformed);
}

const CDIFFError malformed(CDIFFError::Kind::malformed);
const CDIFFError decompressFailed(CDIFFError::Kind::decompressFailed);
const CDIFFError missingOpenContext(CDIFFError::Kind::missingOpenContext);

// Joins the header text to the gzip body without checking it, which lets tests supply headers with
// missing or unreadable fields. The gzip magic therefore follows directly on the last header
// character.
Bytes patchWithHeader(std::string_view header, std::string_view script,
                      const tools::GzipOptions& options = {}) {
    Bytes out = toBytes(header);
    const auto body = tools::writeGzip(asBytes(script), options);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class CDIFFApply : public ::testing::Test {
protected:
    void write(const std::string& name, std::string_view content) { testing::writeFile(dir / name, content); }
    std::string read(const std::string& name) { return testing::readFile(dir / name); }
    // Parses before applying, so a CDIFFError seen through failure() may come from either stage.
    void run(std::string_view script) { CDIFFPatcher::apply(commands(script), dir.path()); }
    CDIFFError failure(std::string_view script) {
        return errorOf([&] { run(script); });
    }

    testing::TempDir dir;
};

TEST(CDIFFPatcher, ParsesHeaderAndEveryCommandForm) {
    // Several forms differ by a single character. "DEL 5 " with its trailing blank is an empty
    // prefix, while "DEL 3" alone is malformed. Only one CR before the LF is dropped, so "\r\r\n"
    // leaves one CR in the added line. Blank lines yield no command.
    const std::string script = "OPEN daily.hdb\r\n"
                               "ADD 5f4dcc3b5aa765d61d8327deb882cf99:8:Test.Sig  two blanks\n"
                               "\n"
                               "DEL 3 44d88612fea8a8f36de82e1278abb02f:68:Eicar Old\n"
                               "DEL 5 \n"
                               "XCHG 4 old new line with blanks\n"
                               "XCHG +2 a \n"
                               "ADD\n"
                               "ADD \xFF\xFEnot utf-8\r\r\n"
                               "CLOSE anything after\n"
                               "UNLINK daily.old\n"
                               "\r\n";
    const auto patch = parse(tools::writeCDIFF(27001, script));
    EXPECT_EQ(patch.version, 27001);
    const std::vector<Command> expected = {
        Open{"daily.hdb"},
        Add{"5f4dcc3b5aa765d61d8327deb882cf99:8:Test.Sig  two blanks"},
        Del{3, "44d88612fea8a8f36de82e1278abb02f:68:Eicar Old"},
        Del{5, ""},
        Xchg{4, "old", "new line with blanks"},
        Xchg{2, "a", ""},
        Add{""},
        Add{"\xFF\xFEnot utf-8\r"},
        Close{},
        Unlink{"daily.old"},
    };
    EXPECT_EQ(patch.commands, expected);
    EXPECT_TRUE(commands("").empty());
}

TEST(CDIFFPatcher, HeaderAndBodyProblems) {
    const std::string script = "OPEN a.hdb\nCLOSE\n";
    tools::GzipOptions options;
    options.fileName = "daily.script";
    options.comment = "comment";
    options.headerCrc = true;
    // The size hint may be negative or far too large, and further fields may follow it. Only the
    // version has to come out right.
    EXPECT_EQ(parse(patchWithHeader("ClamAV-Diff:12:-7", script, options)).commands.size(), 2u);
    EXPECT_EQ(parse(patchWithHeader("ClamAV-Diff:12:99999999999999:x:y:", script)).version, 12);

    for (const auto& header : {"", "ClamAV-Diff:12", "clamav-diff:12:30:", "ClamAV-Diff:twelve:30:",
                               "ClamAV-Diff::30:", "ClamAV-Diff:12::", "ClamAV-Diff: 12:30:",
                               "ClamAV-Diff:12:3e1:", "ClamAV-Diff:99999999999999999999:30:"}) {
        EXPECT_EQ(errorOf([&] { parse(patchWithHeader(header, script)); }), malformed) << header;
    }
    // Without both magic bytes 1F 8B no body is found and the patch is malformed. Once they are
    // there, later damage counts as decompressFailed.
    EXPECT_EQ(errorOf([&] { parse(Bytes{0x1F}); }), malformed);
    EXPECT_EQ(errorOf([&] { parse(toBytes("ClamAV-Diff:1:2:\x1F not gzip")); }), malformed);

    auto wrongMethod = patchWithHeader("ClamAV-Diff:1:2:", script);
    // The header takes 16 bytes, the gzip magic is at 16 and 17, so index 18 is the compression
    // method. Gzip defines only 8, deflate.
    wrongMethod[18] = 0x07;
    auto cut = patchWithHeader("ClamAV-Diff:1:2:", script);
    // Twelve bytes are the 8-byte gzip trailer and the last four bytes of the compressed data.
    cut.resize(cut.size() - 12);
    EXPECT_EQ(errorOf([&] { parse(toBytes("ClamAV-Diff:1:2:\x1F\x8B not gzip at all")); }), decompressFailed);
    EXPECT_EQ(errorOf([&] { parse(toBytes("ClamAV-Diff:1:2:\x1F\x8B\x08")); }), decompressFailed);
    EXPECT_EQ(errorOf([&] { parse(wrongMethod); }), decompressFailed);
    EXPECT_EQ(errorOf([&] { parse(cut); }), decompressFailed);
    // An empty script is an error inside a patch, although commands("") accepts it as an empty
    // list.
    EXPECT_EQ(errorOf([&] { parse(patchWithHeader("ClamAV-Diff:1:0:", "")); }), decompressFailed);

    // The script may not inflate beyond its ceiling, whatever the header's hint says.
    std::string huge;
    while (huge.size() <= maxScriptSize)
        huge += "ADD 0123456789abcdef0123456789abcdef:1:Filler\n";
    EXPECT_EQ(errorOf([&] { parse(patchWithHeader("ClamAV-Diff:1:99999999999:", huge)); }), decompressFailed);
}

TEST(CDIFFPatcher, ScriptProblems) {
    EXPECT_EQ(errorOf([] { commands("OPEN a\nFOO bar baz\n"); }), CDIFFError::unsupportedCommand("FOO"));
    EXPECT_EQ(errorOf([] { commands("open a\n"); }), CDIFFError::unsupportedCommand("open"));
    EXPECT_EQ(errorOf([] { commands("OPEN\ta\n"); }), CDIFFError::unsupportedCommand("OPEN\ta"));
    // The command word ends at the first blank, so a leading blank makes the word empty. A tab
    // does not end it, as the case above shows.
    EXPECT_EQ(errorOf([] { commands(" ADD x\n"); }), CDIFFError::unsupportedCommand(""));

    for (const std::string line :
         {"DEL 3", "DEL", "DEL x prefix", "DEL  3 prefix", "XCHG 1 a", "XCHG one a b",
          "XCHG 99999999999999999999 a b", "OPEN", "OPEN ", "OPEN .", "OPEN ..", "OPEN ../daily.hdb",
          "OPEN sub/daily.hdb", "UNLINK /etc/passwd", "UNLINK ..", "UNLINK "}) {
        EXPECT_EQ(errorOf([&] { commands(line + "\n"); }), malformed) << line;
    }
    EXPECT_EQ(errorOf([] { commands(std::string("OPEN a\0b\n", 9)); }), malformed);

    std::string many;
    // Only OPEN and UNLINK use up the limit. The CLOSE lines double the command count without
    // being counted, and a single further UNLINK goes over.
    for (std::size_t i = 0; i < maxFileCommands; ++i)
        many += "OPEN f" + std::to_string(i) + "\nCLOSE\n";
    EXPECT_EQ(commands(many).size(), 2 * maxFileCommands);
    EXPECT_EQ(errorOf([&] { commands(many + "UNLINK g\n"); }), malformed);
}

TEST_F(CDIFFApply, LineNumbersReferToTheLinesReadAtOpen) {
    write("daily.ndb", "l1\nl2\nl3\nl4\nl5\nl6\n");
    run("OPEN daily.ndb\nADD first added\nDEL 3 l3\nDEL 5 l\nXCHG 2 l2 two\nXCHG 2 l two again\n"
        "XCHG 6 l6 six\nDEL 6 \nADD second added\nCLOSE\n");
    EXPECT_EQ(read("daily.ndb"), "l1\ntwo again\nl4\nfirst added\nsecond added\n");
}

TEST_F(CDIFFApply, FilesAreCreatedEmptiedAndCompletedWithAFinalLineFeed) {
    write("nolf.hdb", "a\nb");
    write("all.ldb", "x\ny\n");
    run("OPEN new.hdb\nADD one\nADD two\nCLOSE\n"
        "OPEN empty.fp\nCLOSE\n"
        "OPEN nolf.hdb\nCLOSE\n"
        "OPEN all.ldb\nDEL 1 x\nDEL 2 y\n"); // the last block has no CLOSE
    EXPECT_EQ(read("new.hdb"), "one\ntwo\n");
    EXPECT_TRUE(fs::exists(dir / "empty.fp"));
    EXPECT_EQ(read("empty.fp"), "");
    EXPECT_EQ(read("nolf.hdb"), "a\nb\n");
    EXPECT_EQ(read("all.ldb"), "");
}

TEST_F(CDIFFApply, BytesAreKeptAsTheyAre) {
    // Lines end at LF only: a CR belongs to the line, and bytes that are not UTF-8 stay untouched.
    using namespace std::string_literals;
    write("daily.ign2", "caf\xE9:1:Latin1\r\n\xFF\xFE\0zz\nlast\n"s);
    // The line in the file ends in CR, so the prefix needs one too. The script writes two, because
    // the parser takes one off.
    run("OPEN daily.ign2\nXCHG 3 last \xC0\xC1 new\nDEL 1 caf\xE9:1:Latin1\r\r\nCLOSE\n");
    EXPECT_EQ(read("daily.ign2"), "\xFF\xFE\0zz\n\xC0\xC1 new\n"s);
}

TEST_F(CDIFFApply, VerificationAndContextErrors) {
    write("daily.hdb", "aaa:1:A\nbbb:2:B\n");
    // The file has two lines, so 0, 3 and -1 are out of range. The cases after them fail on the
    // text: a differing prefix, and a prefix longer than the line.
    EXPECT_EQ(failure("OPEN daily.hdb\nXCHG 0 a x\n"), CDIFFError::verificationFailed(0));
    EXPECT_EQ(failure("OPEN daily.hdb\nXCHG 3 a x\n"), CDIFFError::verificationFailed(3));
    EXPECT_EQ(failure("OPEN daily.hdb\nDEL -1 a\n"), CDIFFError::verificationFailed(-1));
    EXPECT_EQ(failure("OPEN daily.hdb\nDEL 2 bbb:3\n"), CDIFFError::verificationFailed(2));
    EXPECT_EQ(failure("OPEN daily.hdb\nXCHG 1 aaa:1:A:more x\n"), CDIFFError::verificationFailed(1));
    EXPECT_EQ(failure("ADD x\n"), missingOpenContext);
    EXPECT_EQ(failure("OPEN daily.hdb\nCLOSE\nDEL 1 a\n"), missingOpenContext);
    // UNLINK also ends the open block, even when it names another file.
    EXPECT_EQ(failure("OPEN daily.hdb\nUNLINK other\nXCHG 1 a b\n"), missingOpenContext);
    EXPECT_EQ(read("daily.hdb"), "aaa:1:A\nbbb:2:B\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"daily.hdb"});
}

TEST_F(CDIFFApply, AFailingPatchChangesNothing) {
    write("daily.hdb", "h1\nh2\n");
    write("daily.ndb", "n1\n");
    write("daily.ldb", "l1\n");
    // The first three blocks are valid and only the last fails, so nothing may reach the disk
    // before the whole script has been verified.
    const auto error = failure("OPEN daily.hdb\nADD h3\nCLOSE\n"
                               "UNLINK daily.ldb\n"
                               "OPEN created.fp\nADD f\nCLOSE\n"
                               "OPEN daily.ndb\nDEL 1 wrong\nCLOSE\n");
    EXPECT_EQ(error, CDIFFError::verificationFailed(1));
    EXPECT_EQ(read("daily.hdb"), "h1\nh2\n");
    EXPECT_EQ(read("daily.ndb"), "n1\n");
    EXPECT_EQ(read("daily.ldb"), "l1\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"daily.hdb", "daily.ldb", "daily.ndb"}));
}

TEST_F(CDIFFApply, LaterBlocksSeeWhatEarlierBlocksOfThePatchDid) {
    write("daily.hdb", "h1\nh2\n");
    write("daily.ldb", "l1\n");
    write("gone.ndb", "g\n");
    // DEL 3 works only if the second block on daily.hdb sees the h3 added by the first. Reopening
    // daily.ldb after its UNLINK starts from an empty file, so l1 and l2 do not come back.
    run("OPEN daily.hdb\nADD h3\nCLOSE\n"
        "OPEN daily.ldb\nADD l2\nCLOSE\n"
        "OPEN daily.hdb\nDEL 3 h3\nXCHG 1 h1 H1\nCLOSE\n"
        "OPEN daily.hdb\nCLOSE\n"
        "UNLINK daily.ldb\n"
        "OPEN daily.ldb\nADD fresh\nCLOSE\n"
        "OPEN temp.fp\nADD t\nCLOSE\nUNLINK temp.fp\n"
        "UNLINK gone.ndb\nOPEN gone.ndb\nCLOSE\nUNLINK gone.ndb\n");
    EXPECT_EQ(read("daily.hdb"), "H1\nh2\n");
    EXPECT_EQ(read("daily.ldb"), "fresh\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"daily.hdb", "daily.ldb"}));
}

TEST_F(CDIFFApply, UnlinkRemovesOnlyPlainFilesAndIgnoresMissingOnes) {
    write("daily.hdb", "x\n");
    write("folder/inside.hdb", "keep\n");
    fs::create_directory(dir / "empty.ndb");
    // An empty directory is the telling case, since a plain remove call would delete it.
    run("UNLINK daily.hdb\nUNLINK missing.ndb\nUNLINK folder\nUNLINK empty.ndb\n");
    EXPECT_FALSE(fs::exists(dir / "daily.hdb"));
    EXPECT_EQ(read("folder/inside.hdb"), "keep\n");
    EXPECT_TRUE(fs::is_directory(dir / "empty.ndb"));
}

TEST_F(CDIFFApply, ReadAndWriteFailuresAreErrors) {
    write("daily.hdb", "x\n");
    fs::create_directory(dir / "daily.ndb");
    // Reading a directory as a file fails in the second block, and the finished first block must
    // not have been written by then.
    EXPECT_THROW(run("OPEN daily.hdb\nADD y\nCLOSE\nOPEN daily.ndb\nADD z\nCLOSE\n"), std::system_error);
    EXPECT_EQ(read("daily.hdb"), "x\n");

    EXPECT_THROW(CDIFFPatcher::apply(commands("OPEN a.hdb\nADD x\n"), dir / "no-such-folder"),
                 std::system_error);

    // Names reaching outside the folder are refused even when the commands were not parsed from a script.
    write("outside.hdb", "o\n");
    fs::create_directory(dir / "raw");
    for (const auto& command : std::vector<Command>{Open{"../outside.hdb"}, Unlink{"../outside.hdb"},
                                                    Open{".."}, Unlink{""}, Open{std::string("a\0b", 3)}}) {
        // After an Unlink the Add would raise missingOpenContext. Getting malformed instead shows
        // that the name is checked first.
        EXPECT_EQ(errorOf([&] {
                      CDIFFPatcher::apply({command, Add{"x"}, Close{}}, dir / "raw");
                  }),
                  malformed);
    }
    EXPECT_EQ(read("outside.hdb"), "o\n");
    EXPECT_TRUE(fs::is_empty(dir / "raw"));
}

TEST_F(CDIFFApply, ParsedPatchAppliesEndToEnd) {
    write("daily.hdb", "aaa:1:A\nbbb:2:B\nccc:3:C\n");
    const auto patch =
        parse(tools::writeCDIFF(27002, "OPEN daily.hdb\r\nDEL 2 bbb:2:B\r\nADD ddd:4:D\r\nCLOSE\r\n"));
    CDIFFPatcher::apply(patch.commands, dir.path());
    EXPECT_EQ(read("daily.hdb"), "aaa:1:A\nccc:3:C\nddd:4:D\n");
}

} // namespace
} // namespace avcore
