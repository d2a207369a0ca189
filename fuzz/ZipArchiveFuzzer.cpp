// Archives: extraction under small limits never returns more members or larger ones than the limits allow,
// stopping the visitor early stops extraction, and an archive read through copies (as from a file) gives
// exactly what the archive in memory gives.

#include "AVCore/Archive/ZipArchive.hpp"

using namespace avcore;

namespace {

class CopyingSource final : public ZipArchive::Source {
public:
    explicit CopyingSource(ByteView bytes)
        : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes& scratch) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) __builtin_trap();
        scratch.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
        return ByteView(scratch);
    }

private:
    ByteView bytes_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView archive(data, size);
    const ZipArchive::Limits limits{16, 1 << 20, 4 << 20};
    (void)ZipArchive::isZip(archive);
    const auto entries = ZipArchive::entries(archive, limits);
    if (entries.size() > 16) __builtin_trap();
    for (const auto& entry : entries)
        if (entry.data.empty() || entry.data.size() > (1u << 20)) __builtin_trap();

    std::size_t visited = 0;
    ZipArchive::visitEntries(archive, limits, [&](std::string_view, ByteView) { return ++visited < 2; });
    if (visited > 2 || visited > entries.size()) __builtin_trap();

    std::vector<ZipEntry> copied;
    CopyingSource source(archive);
    if (ZipArchive::visitEntries(source, limits, [&](std::string_view name, ByteView member) {
            copied.push_back(ZipEntry{std::string(name), Bytes(member.begin(), member.end())});
            return true;
        }) == ZipArchive::Ending::unreadable)
        __builtin_trap();
    if (copied != entries) __builtin_trap();
    return 0;
}
