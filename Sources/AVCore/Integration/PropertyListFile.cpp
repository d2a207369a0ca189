#include "AVCore/Integration/PropertyListFile.hpp"

#include "AVCore/Platform/RegularFile.hpp"

namespace avcore::PropertyListFile {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = platform::RegularFile::open(path);
    if (!file || file->size() < 0 || static_cast<std::uint64_t>(file->size()) > maxBytes) return std::nullopt;
    Bytes content;
    // One byte past the size the file had when opened tells one that grew; it is read on up to one byte
    // past the cap.
    const auto expected = static_cast<std::size_t>(file->size());
    if (file->readUpTo(content, expected + 1) != 0) return std::nullopt;
    if (content.size() > expected && file->readUpTo(content, maxBytes + 1 - content.size()) != 0)
        return std::nullopt;
    if (content.size() > maxBytes) return std::nullopt;
    return std::string(content.begin(), content.end());
}

std::optional<platform::PropertyListValue> read(const std::filesystem::path& path) {
    const auto content = readBoundedFile(path);
    if (!content) return std::nullopt;
    return platform::parsePropertyList(*content);
}

} // namespace avcore::PropertyListFile
