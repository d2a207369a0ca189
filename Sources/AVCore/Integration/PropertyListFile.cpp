#include "AVCore/Integration/PropertyListFile.hpp"

#include "AVCore/Platform/RegularFile.hpp"

namespace avcore::PropertyListFile {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = platform::RegularFile::open(path);
    if (!file || file->size() < 0 || static_cast<std::uint64_t>(file->size()) > maxBytes) return std::nullopt;
    Bytes content;
    // One byte past the cap tells a file that grew since it was opened.
    if (file->readUpTo(content, maxBytes + 1) != 0 || content.size() > maxBytes) return std::nullopt;
    return std::string(content.begin(), content.end());
}

std::optional<platform::PropertyListValue> read(const std::filesystem::path& path) {
    const auto content = readBoundedFile(path);
    if (!content) return std::nullopt;
    return platform::parsePropertyList(*content);
}

} // namespace avcore::PropertyListFile
