/*
 * Keeps two maps from a key to the end of its window under one mutex: add writes both with the
 * same end, and contains tries each, dropping an expired entry it meets.
 */
#include "AVCore/RealTime/ChangeIgnoreList.hpp"

#include "AVCore/Platform/AtomicFile.hpp"

#include <filesystem>

namespace avcore {

namespace {

std::string normalPath(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so "/a/b/" would never match a lookup of "/a/b";
    // the root "/" stays.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

} // namespace

void ChangeIgnoreList::add(const std::string& path, std::chrono::milliseconds window, Clock::time_point now) {
    const std::string normal = normalPath(path);
    const auto end = now + window;
    std::lock_guard lock(mutex_);
    // The list holds a handful of entries at a time: a sweep per addition keeps it so.
    const auto expired = [&](const auto& entry) { return entry.second <= now; };
    std::erase_if(paths_, expired);
    std::erase_if(temporaryPrefixes_, expired);
    paths_[normal] = end;
    temporaryPrefixes_[platform::atomicTemporaryPrefix(normal).string()] = end;
}

bool ChangeIgnoreList::contains(const std::string& path, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // An add gives both its entries one end, so once paths_ is empty, a prefix still held has
    // expired too.
    if (paths_.empty()) return false;
    const auto runs = [&](Windows& windows, const std::string& key) {
        const auto it = windows.find(key);
        if (it == windows.end()) return false;
        if (now < it->second) return true;
        windows.erase(it);
        return false;
    };
    if (runs(paths_, path)) return true;
    // The suffix length is fixed, so cutting it off yields the key add stored; the suffix's
    // characters are not compared.
    return path.size() > platform::atomicTemporarySuffixLength &&
           runs(temporaryPrefixes_, path.substr(0, path.size() - platform::atomicTemporarySuffixLength));
}

} // namespace avcore
