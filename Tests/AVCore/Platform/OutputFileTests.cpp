/*
 * Opens files for appending and checks that earlier content stays, that a new file gets the mode
 * asked for, and that links, FIFOs and folders are refused with an errno value.
 */
#include "AVCore/Platform/OutputFile.hpp"

#include "Support/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace avcore::platform {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

TEST(OutputFile, AppendingCreatesOnceAndKeepsWhatWasThere) {
    TempDir temp;
    const auto log = temp / "log";
    // The first pass creates the file and the second finds it, each through a fresh open, so the
    // first line survives only if the open does not truncate.
    for (const auto* line : {"one\n", "two\n"}) {
        auto file = OutputFile::openForAppending(log, 0600);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->write(asBytes(line)), 0);
    }
    EXPECT_EQ(readFile(log), "one\ntwo\n");
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(OutputFile, AppendingRefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir temp;
    writeFile(temp / "real", "kept");
    // The target is a plain file, so ELOOP shows that the link itself is refused and not what it
    // names.
    std::filesystem::create_symlink(temp / "real", temp / "link");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(temp / "folder");
    // A FIFO without a reader fails the non-blocking open itself (ENXIO); one with a reader is refused
    // once opened (ENODEV). Either way nothing waits.
    struct Case {
        const char* name;
        std::vector<int> errors;
    };
    for (const auto& c : {Case{"link", {ELOOP}}, Case{"fifo", {ENXIO, ENODEV}}, Case{"folder", {EISDIR}}}) {
        const auto file = OutputFile::openForAppending(temp / c.name, 0644);
        ASSERT_FALSE(file) << c.name;
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), file.error()), c.errors.end())
            << c.name << ": " << file.error();
    }
    EXPECT_EQ(readFile(temp / "real"), "kept");
    // Missing parent folders are not created; the open fails with ENOENT.
    EXPECT_EQ(OutputFile::openForAppending(temp / "absent" / "log", 0644).error(), ENOENT);
}

} // namespace
} // namespace avcore::platform
