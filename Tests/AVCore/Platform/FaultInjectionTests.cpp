/*
 * Checks that a chosen file operation can be made to fail with a chosen errno, and that the file
 * classes then behave as they would on a real failure. An InjectedFault names an operation, a
 * piece of a file name and an error; it acts from its construction until it goes out of scope, and
 * counts its hits. The blocks in the tests therefore matter, because they decide when files work
 * again. The faults are applied to direct reads and opens, to atomic replacement and to files
 * created through a folder handle.
 */
#include "AVCore/Platform/FaultInjection.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/DirectoryHandle.hpp"
#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include "Support/TempDir.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <system_error>

namespace avcore::platform {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

// Gives 0 when nothing is thrown, so comparing the result with a nonzero errno also fails if the
// expected exception is missing.
int errorOfThrow(auto body) {
    try {
        body();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST(FaultInjection, ReadsAndOpensFailOnlyForTheNamedFileAndOnlyWhileTheFaultLives) {
    TempDir temp;
    writeFile(temp / "bad.bin", "content");
    writeFile(temp / "good.bin", "content");
    {
        InjectedFault refused(FileOperation::open, "bad.bin", EACCES);
        EXPECT_EQ(RegularFile::open(temp / "bad.bin").error(), EACCES);
        EXPECT_TRUE(RegularFile::open(temp / "good.bin"));
        // Opening good.bin must not count, so one hit is left from the two opens.
        EXPECT_EQ(refused.hits(), 1);
    }
    {
        // Only reading is set to fail, so opening the same file still succeeds below.
        InjectedFault failing(FileOperation::read, "bad", EIO);
        auto bad = RegularFile::open(temp / "bad.bin");
        ASSERT_TRUE(bad);
        char buffer[16];
        EXPECT_EQ(bad->read(buffer, sizeof buffer).error(), EIO);
        EXPECT_EQ(bad->readAt(buffer, sizeof buffer, 0).error(), EIO);
        Bytes all;
        EXPECT_EQ(bad->readAll(all), EIO);
        EXPECT_TRUE(all.empty());
        auto good = RegularFile::open(temp / "good.bin");
        ASSERT_TRUE(good);
        // "content" has 7 bytes; an error would turn into 0 and fail the comparison.
        EXPECT_EQ(good->read(buffer, sizeof buffer).valueOr(0), 7u);
        // Reached relative to an open folder, the file fails the same way.
        auto folder = DirectoryHandle::open(std::filesystem::canonical(temp.path()));
        ASSERT_TRUE(folder);
        auto relative = folder->openFile("bad.bin");
        ASSERT_TRUE(relative);
        EXPECT_EQ(relative->read(buffer, sizeof buffer).error(), EIO);
    }
    // The fault ended with the block above, so the same file opens and reads normally again.
    auto healed = RegularFile::open(temp / "bad.bin");
    ASSERT_TRUE(healed);
    Bytes all;
    EXPECT_EQ(healed->readAll(all), 0);
    EXPECT_EQ(asText(all), "content");
}

TEST(FaultInjection, AFullDiskOrAFailedFlushLeavesTheOldFileAndNoTemporary) {
    TempDir temp;
    const auto target = temp / "settings.json";
    writeFile(target, "old");
    struct Case {
        FileOperation operation;
        int error;
    };
    // The three faults hit successive stages: before there is a file to write, while data is
    // written, and when it is flushed. After any of them the old content must still be in place.
    for (const auto& c : {Case{FileOperation::create, EACCES}, Case{FileOperation::write, ENOSPC},
                          Case{FileOperation::sync, EIO}}) {
        InjectedFault fault(c.operation, "settings.json", c.error);
        EXPECT_EQ(errorOfThrow([&] { writeFileAtomically(target, asBytes("new")); }), c.error);
        EXPECT_EQ(readFile(target), "old");
        // Counts the folder's entries: 1 means that the target is alone and no temporary was left
        // behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
    }
    writeFileAtomically(target, asBytes("new"));
    EXPECT_EQ(readFile(target), "new");
}

TEST(FaultInjection, FilesCreatedRelativeToAFolderOrForAppendingFailToo) {
    TempDir temp;
    auto folder = DirectoryHandle::open(std::filesystem::canonical(temp.path()));
    ASSERT_TRUE(folder);
    {
        // The piece "vault" occurs in both ".vault-" and "vault.log", so one fault covers both
        // files.
        InjectedFault full(FileOperation::write, "vault", ENOSPC);
        auto created = folder->createUniqueFile(".vault-", 0600);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->file.write(asBytes("x")), ENOSPC);
        auto log = OutputFile::openForAppending(temp / "vault.log", 0644);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->write(asBytes("x")), ENOSPC);
        // Creating and opening the files did not count, only the two refused writes.
        EXPECT_EQ(full.hits(), 2);
    }
    // Lives to the end of the test, so both ways of creating record.json are refused, and the
    // check for the missing file comes after both attempts.
    InjectedFault refused(FileOperation::create, "record", EACCES);
    EXPECT_EQ(folder->createFile("record.json", 0600).error(), EACCES);
    EXPECT_EQ(OutputFile::create(temp / "record.json").error(), EACCES);
    EXPECT_FALSE(std::filesystem::exists(temp / "record.json"));
}

} // namespace
} // namespace avcore::platform
