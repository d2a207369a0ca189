/*
 * Provides a uniquely named scratch folder, a two-level tree inside it and its timed removal,
 * along with a small-file writer and a log sink that counts errors. The constructor sets the root
 * that build and remove work on, so build can't follow remove. A failure to create the root or
 * write a file ends the process with status 1.
 */
#include "support/FolderTree.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace castovane::bench {

namespace fs = std::filesystem;

FolderTree::FolderTree(const std::string& base, std::string_view prefix) {
    std::string folder = base;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = folder + "/" + std::string(prefix) + "XXXXXX";
    // mkdtemp replaces the X's in place, so root_ is taken from pattern only afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    root_ = pattern;
}

std::vector<std::string> FolderTree::build(int topFolders, int foldersPerTop) {
    std::vector<std::string> leaves;
    leaves.reserve(static_cast<std::size_t>(topFolders) * static_cast<std::size_t>(foldersPerTop));
    for (int t = 0; t < topFolders; ++t) {
        const auto top = root_ / ("top" + std::to_string(t));
        fs::create_directory(top);
        for (int l = 0; l < foldersPerTop; ++l) {
            const auto leaf = top / ("leaf" + std::to_string(l));
            fs::create_directory(leaf);
            leaves.push_back(leaf.string());
        }
    }
    return leaves;
}

double FolderTree::remove() {
    const auto start = std::chrono::steady_clock::now();
    fs::remove_all(root_);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeSmallFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // A short write counts as a failure too.
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void CountingLogSink::write(avcore::platform::LogLevel level, std::string_view, std::string_view,
                            std::string_view message) {
    if (level < avcore::platform::LogLevel::error) return;
    // Only the call that finds the counter at 0 stores its message; later errors are just counted.
    if (errors_++ == 0) {
        std::lock_guard lock(mutex_);
        first_ = message;
    }
}

std::string CountingLogSink::first() {
    std::lock_guard lock(mutex_);
    return first_;
}

} // namespace castovane::bench
