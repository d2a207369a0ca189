#include "AVCore/Platform/RegularFile.hpp"

#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace avcore::platform {
namespace {

using testing::TempDir;

std::string patterned(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return content;
}

// Whole and bounded reads give exactly the file's bytes, appended to what the buffer held, whatever the
// size: empty, below and above the margin, across the step sizes the reader grows by.
TEST(RegularFile, ReadsGiveTheFileBytesAppendedForEverySizeAndLimit) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::size_t limit; // 0: the whole file
    };
    const Case cases[] = {
        {0, 0},         {1, 0},       {4095, 0}, {4097, 0},          {(1 << 20) - 1, 0},
        {1 << 20, 0},   {3 << 20, 0}, {100, 10}, {5 << 20, 1 << 20}, {5 << 20, (2 << 20) + 3},
        {100, 1 << 20},
    };
    for (const auto& [size, limit] : cases) {
        const auto path = dir.path() / ("f" + std::to_string(size) + "-" + std::to_string(limit));
        const auto content = patterned(size);
        testing::writeFile(path, content);
        auto file = RegularFile::open(path);
        ASSERT_TRUE(file) << path;
        Bytes out{'x', 'y'};
        const int error = limit == 0 ? file->readAll(out) : file->readUpTo(out, limit);
        ASSERT_EQ(error, 0) << path;
        const auto expected = "xy" + content.substr(0, limit == 0 ? size : std::min(size, limit));
        EXPECT_EQ(std::string(asText(out)), expected) << "size " << size << ", limit " << limit;
    }
}

// A file that grows after it was opened is read to about where it ended then: its size at open and the
// margin, never on and on.
TEST(RegularFile, AWholeReadOfAGrowingFileStopsAtItsSizeAtOpenAndTheMargin) {
    TempDir dir;
    const auto path = dir.path() / "growing";
    testing::writeFile(path, patterned(10000));
    auto file = RegularFile::open(path);
    ASSERT_TRUE(file);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto more = patterned(1 << 20);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
    Bytes out;
    ASSERT_EQ(file->readAll(out), 0);
    EXPECT_EQ(out.size(), 10000 + RegularFile::readMargin);
}

} // namespace
} // namespace avcore::platform
