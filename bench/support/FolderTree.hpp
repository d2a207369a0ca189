// A large temporary folder tree for the watcher and monitor benchmarks: made under a base folder, filled
// with files by plain system calls, removed at the end; and a log sink that counts the errors logged.
#pragma once

#include "AVCore/Platform/SystemLog.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace castovane::bench {

class FolderTree {
public:
    // A fresh folder named prefix plus random characters under base: $TMPDIR or /tmp when base is empty.
    // Exits the process when it cannot be made.
    FolderTree(const std::string& base, std::string_view prefix);
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // topFolders folders under the root with foldersPerTop folders each; returns the leaf folders.
    std::vector<std::string> build(int topFolders, int foldersPerTop);

    // Removes the tree; returns the seconds it took.
    double remove();

private:
    std::filesystem::path root_;
};

// Creates (or truncates) a file with content, written and closed with plain system calls; exits on failure.
void writeSmallFile(const std::string& path, std::string_view content);

// Counts the errors logged, and keeps the first message.
class CountingLogSink : public avcore::platform::LogSink {
public:
    void write(avcore::platform::LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override;
    int errors() const { return errors_; }
    std::string first();

private:
    std::atomic<int> errors_{0};
    std::mutex mutex_;
    std::string first_;
};

} // namespace castovane::bench
