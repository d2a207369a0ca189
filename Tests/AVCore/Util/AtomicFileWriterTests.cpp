/*
 * Checks that file content appears under its final name in one step or not at all, and that reads
 * can be bounded. A writer collects appended pieces, and one of two commits publishes them: commit
 * replaces an existing file, commitNoReplace refuses to. The tests list the folder afterwards to
 * show that no temporary file stays behind.
 */
#include "AVCore/Util/AtomicFile.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <system_error>

namespace avcore {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted to make the comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileWriter, PiecesBecomeVisibleOnlyAtCommit) {
    TempDir temp;
    const auto target = temp / "data.bin";
    writeFile(target, "old");
    {
        AtomicFileWriter writer(target);
        writer.append(asBytes("new "));
        writer.append(asBytes("content"));
        // Both pieces are appended, but readers of the target still see the old content until the
        // commit.
        EXPECT_EQ(readFile(target), "old");
        writer.commit();
    }
    EXPECT_EQ(readFile(target), "new content");
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"data.bin"});
}

TEST(AtomicFileWriter, AnUncommittedWriterLeavesNothing) {
    TempDir temp;
    {
        AtomicFileWriter writer(temp / "never.bin");
        // The writer goes out of scope without a commit, so its destructor has to clean up.
        writer.append(asBytes("discarded"));
    }
    EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST(AtomicFileWriter, CommitNoReplaceRefusesAnExistingName) {
    TempDir temp;
    const auto target = temp / "taken";
    {
        AtomicFileWriter writer(target);
        writer.append(asBytes("first"));
        writer.commitNoReplace();
    }
    EXPECT_EQ(readFile(target), "first");
    try {
        AtomicFileWriter writer(target);
        writer.append(asBytes("second"));
        writer.commitNoReplace();
        // Records the failure without throwing, so the checks on content and leftovers below still
        // run.
        ADD_FAILURE() << "replaced an existing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readFile(target), "first");
    // The refused writer was destroyed while the exception unwound, and it took its temporary file
    // with it.
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFileWriter, TargetsWithTheLongestNamesCanBeWritten) {
    TempDir temp;
    // 255 bytes is the usual limit for one file name, so a temporary name made by lengthening the
    // target's name would fail here.
    const auto target = temp / std::string(255, 'L');
    writeFileAtomically(target, asBytes("replaceable"));
    writeFileAtomically(target, asBytes("replaced"));
    EXPECT_EQ(readFile(target), "replaced");
    const auto fresh = temp / std::string(255, 'M');
    writeFileAtomicallyNoReplace(fresh, asBytes("fresh"));
    EXPECT_EQ(readFile(fresh), "fresh");
}

TEST(ReadWholeFile, ABoundRefusesLargerFiles) {
    TempDir temp;
    writeFile(temp / "ten", "0123456789");
    // The bound is inclusive: ten bytes pass with a bound of 10 and are refused with 9.
    EXPECT_EQ(asText(readWholeFile(temp / "ten", 10)), "0123456789");
    try {
        readWholeFile(temp / "ten", 9);
        ADD_FAILURE() << "read a file over the bound";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
    }
}

} // namespace
} // namespace avcore
