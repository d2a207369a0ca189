// Shared by the static-analysis tests: the committed fixtures and byte sources that count, cut short
// or stand in for files.
#pragma once

#include "AVCore/Static/ByteSource.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace avcore::testing {

inline std::filesystem::path staticFixture(const char* name) {
    return std::filesystem::path(CASTOVANE_SOURCE_DIR) / "Tests/AVCore/Static/Fixtures" / name;
}

inline Bytes readFixture(const char* name) {
    std::ifstream in(staticFixture(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Passes reads through and adds up the bytes they returned.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteSource& inner)
        : inner_(inner) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const auto got = inner_.readAt(offset, out);
        bytesRead += got;
        largestRead = std::max<std::uint64_t>(largestRead, out.size());
        return got;
    }
    std::uint64_t bytesRead = 0;
    std::uint64_t largestRead = 0;

private:
    ByteSource& inner_;
};

// Claims the size of the whole but serves only the first bytes: a file cut short while it is read.
class ShrunkSource final : public ByteSource {
public:
    ShrunkSource(ByteView bytes, std::size_t served)
        : bytes_(bytes)
        , served_(std::min(served, bytes.size())) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return MemoryByteSource(bytes_.first(served_)).readAt(offset, out);
    }

private:
    ByteView bytes_;
    std::size_t served_;
};

} // namespace avcore::testing

namespace avcore {
namespace test = testing;
} // namespace avcore
