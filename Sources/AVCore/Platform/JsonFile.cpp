/*
 * Turns whole files into JSON values and back, holding no state and catching no errors.
 */
#include "AVCore/Platform/JsonFile.hpp"

#include "AVCore/Platform/AtomicFile.hpp"

namespace avcore::platform {

json::Value readJsonFile(const std::filesystem::path& path) {
    const auto bytes = readWholeFile(path);
    return json::parse(asText(bytes));
}

void writeJsonFile(const std::filesystem::path& path, const json::Value& value) {
    // Encoding finishes before the write starts, so if it throws, the existing file is untouched.
    writeFileAtomically(path, asBytes(json::encode(value)));
}

} // namespace avcore::platform
