/*
 * Checks digests of memory and of files against known values and against each other. The file
 * tests compare the block-wise reader with hashing the same content in one piece, and require an
 * empty result, never a partial digest, when a file cannot be read as a regular file to its end.
 */
#include "AVCore/Matching/Hashing.hpp"
#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace avcore;

TEST(Hashing, KnownDigestsOfEmptyAndShortInput) {
    const auto empty = Hashing::hashAll({});
    EXPECT_EQ(empty.md5Hex(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty.sha1Hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(empty.sha256Hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hashing::hash(asBytes("abc"), HashAlgorithm::sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hashing::hex(Bytes{0x00, 0xAB, 0xFF}), "00abff");
}

TEST(Hashing, FilesAroundTheBlockSizeDigestLikeTheirWholeContent) {
    test::TempDir dir;
    // The sizes cover no block at all, a last block one byte short, exactly one block, one byte
    // over, and several blocks with a remainder.
    for (const std::size_t size : {std::size_t{0}, Hashing::blockSize - 1, Hashing::blockSize,
                                   Hashing::blockSize + 1, 3 * Hashing::blockSize + 17}) {
        std::string content(size, '\0');
        // The shifted term keeps the content from repeating every 256 bytes: i = 0 gives 0 and i =
        // 512 gives 1, where the product alone would give 0 for both.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131) ^ (i >> 9));
        const auto path = dir / ("f" + std::to_string(size));
        test::writeFile(path, content);
        const auto fromFile = Hashing::hashFileAll(path);
        ASSERT_TRUE(fromFile) << size;
        EXPECT_EQ(*fromFile, Hashing::hashAll(asBytes(content))) << size;
        EXPECT_EQ(Hashing::hashFile(path, HashAlgorithm::sha256), fromFile->sha256Hex());
    }
}

TEST(Hashing, OnlyRegularFilesAreExamined) {
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO without a writer would block an ordinary open; it must be refused at once.
    EXPECT_EQ(Hashing::hashFileAll(dir / "fifo"), std::nullopt);
    EXPECT_EQ(Hashing::hashFileAll(dir.path()), std::nullopt);
    EXPECT_EQ(Hashing::hashFileAll(dir / "missing"), std::nullopt);
    EXPECT_EQ(Hashing::hashFile(dir / "fifo", HashAlgorithm::md5), std::nullopt);
}

TEST(Hashing, KeepsThePrefixOfWhatItRead) {
    test::TempDir dir;
    const std::string content(5000, 'x');
    test::writeFile(dir / "f", content);
    auto file = platform::RegularFile::open(dir / "f");
    ASSERT_TRUE(file);
    Bytes kept;
    // The cap of 1000 limits only what is kept: the file has 5000 bytes, and the call still
    // succeeds.
    ASSERT_TRUE(Hashing::hashFileAll(*file, &kept, 1000));
    EXPECT_EQ(kept.size(), 1000u);
}

TEST(Hashing, AReadErrorPartWayMeansNotExamined) {
    // A descriptor opened for writing only fails its first read with EBADF: the digests of what was read
    // so far would be wrong, so there must be none.
    test::TempDir dir;
    test::writeFile(dir / "f", "content");
    const int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Opening by path would ask for read access, so the write-only descriptor is wrapped directly.
    auto file = platform::RegularFile::fromDescriptor(fd, true);
    ASSERT_TRUE(file);
    EXPECT_EQ(Hashing::hashFileAll(*file), std::nullopt);
}
