// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::testing {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders; fails the test on error.
void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

// The names in a folder, sorted; empty for a folder that is missing or cannot be listed.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

} // namespace avcore::testing

namespace avcore {
// Short name that does not collide with GoogleTest's ::testing under `using namespace avcore`.
namespace test = testing;
} // namespace avcore
