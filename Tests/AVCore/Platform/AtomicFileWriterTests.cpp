/*
 * Exercises writing a file so that readers see either the old content or the complete new content,
 * and reading a file under a size limit. Data is appended to a writer and reaches the target name
 * at commit; a writer destroyed without a commit must leave the folder as it was. The tests look
 * at both the target's content and the folder's listing, because a leftover temporary would not
 * show in the content.
 */
#include "AVCore/Platform/AtomicFile.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <system_error>

namespace avcore {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(AtomicFileWriter, PiecesBecomeVisibleOnlyAtCommit) {
    TempDir temp;
    const auto target = temp / "data.bin";
    writeFile(target, "old");
    {
        platform::AtomicFileWriter writer(target);
        writer.append(asBytes("new "));
        writer.append(asBytes("content"));
        EXPECT_EQ(readFile(target), "old");
        writer.commit();
    }
    EXPECT_EQ(readFile(target), "new content");
    // Exactly one name may remain, so whatever the writer used for its pending data has to be gone
    // after the commit.
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"data.bin"});
}

TEST(AtomicFileWriter, AnUncommittedWriterLeavesNothing) {
    TempDir temp;
    {
        platform::AtomicFileWriter writer(temp / "never.bin");
        writer.append(asBytes("discarded"));
    }
    EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST(AtomicFileWriter, CommitNoReplaceRefusesAnExistingName) {
    TempDir temp;
    const auto target = temp / "taken";
    {
        platform::AtomicFileWriter writer(target);
        writer.append(asBytes("first"));
        writer.commitNoReplace();
    }
    EXPECT_EQ(readFile(target), "first");
    try {
        // The name was free for the first writer and is now taken, so the same calls must end in
        // an exception, keep "first" and leave no second name.
        platform::AtomicFileWriter writer(target);
        writer.append(asBytes("second"));
        writer.commitNoReplace();
        ADD_FAILURE() << "replaced an existing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readFile(target), "first");
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFileWriter, TargetsWithTheLongestNamesCanBeWritten) {
    TempDir temp;
    // 255 bytes is the usual limit for one file name on Linux, so a temporary named by adding a
    // suffix to the target's name would be refused here.
    const auto target = temp / std::string(255, 'L');
    platform::writeFileAtomically(target, asBytes("replaceable"));
    platform::writeFileAtomically(target, asBytes("replaced"));
    EXPECT_EQ(readFile(target), "replaced");
    const auto fresh = temp / std::string(255, 'M');
    platform::writeFileAtomicallyNoReplace(fresh, asBytes("fresh"));
    EXPECT_EQ(readFile(fresh), "fresh");
}

TEST(ReadWholeFile, ABoundRefusesLargerFiles) {
    TempDir temp;
    writeFile(temp / "ten", "0123456789");
    // The bound is inclusive: ten bytes pass with a limit of 10 and are refused with a limit of 9.
    EXPECT_EQ(asText(platform::readWholeFile(temp / "ten", 10)), "0123456789");
    try {
        platform::readWholeFile(temp / "ten", 9);
        ADD_FAILURE() << "read a file over the bound";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
}

} // namespace
} // namespace avcore
