#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/MappedFile.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>

using namespace avcore;
using platform::MappedFile;
using platform::RegularFile;

namespace {

// Reads every byte of the mapping under a guard, as a digest would; the sum of the bytes.
std::uint64_t sumUnderGuard(const MappedFile& mapping) {
    const MappedFile::Guard guard(mapping);
    const auto bytes = mapping.bytes();
    return std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
}

} // namespace

TEST(MappedFile, MapsTheFileAsItIs) {
    test::TempDir dir;
    test::writeFile(dir / "file", std::string(100'000, 'x') + "end");
    auto file = RegularFile::open(dir / "file");
    ASSERT_TRUE(file);
    auto mapping = MappedFile::map(*file, 100'003);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->bytes().data()) + 100'000, 3), "end");
    EXPECT_EQ(sumUnderGuard(*mapping), 100'000u * 'x' + 'e' + 'n' + 'd');
    EXPECT_FALSE(mapping->cutShort());
    // A mapping moves with its state.
    MappedFile moved = std::move(*mapping);
    EXPECT_EQ(moved.bytes().size(), 100'003u);
    EXPECT_FALSE(moved.cutShort());
}

TEST(MappedFile, RefusesWhatItCannotMapAndInjectedReadFaults) {
    test::TempDir dir;
    test::writeFile(dir / "small", "abc");
    auto file = RegularFile::open(dir / "small");
    ASSERT_TRUE(file);
    EXPECT_EQ(MappedFile::map(*file, 0).error(), EINVAL);
    EXPECT_EQ(MappedFile::map(*file, 4).error(), EINVAL); // past the size at open
    const platform::InjectedFault fault(platform::FileOperation::read, "faulty", EIO);
    test::writeFile(dir / "faulty", "abc");
    auto faulty = RegularFile::open(dir / "faulty");
    ASSERT_TRUE(faulty);
    EXPECT_EQ(MappedFile::map(*faulty, 3).error(), EIO);
}

// A file cut short while mapped: its lost pages read as zeros under the guard, on this thread and on
// another, and the mapping says it was cut short; the process goes on.
TEST(MappedFile, AFileThatShrinksUnderTheMappingIsCutShortNotACrash) {
    test::TempDir dir;
    const auto path = dir / "shrinking";
    const std::size_t size = 1 << 20;
    test::writeFile(path, std::string(size, '\x01'));
    auto file = RegularFile::open(path);
    ASSERT_TRUE(file);
    auto mapping = MappedFile::map(*file, size);
    ASSERT_TRUE(mapping);
    std::filesystem::resize_file(path, 4096);
    EXPECT_EQ(sumUnderGuard(*mapping), 4096u);
    EXPECT_TRUE(mapping->cutShort());

    test::writeFile(path, std::string(size, '\x01'));
    auto again = RegularFile::open(path);
    ASSERT_TRUE(again);
    auto second = MappedFile::map(*again, size);
    ASSERT_TRUE(second);
    std::filesystem::resize_file(path, 0);
    std::uint64_t sum = 1;
    std::thread([&] { sum = sumUnderGuard(*second); }).join();
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(second->cutShort());
}
