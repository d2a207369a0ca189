/*
 * Keeps a process-wide list of the faults now alive and answers whether one applies to an
 * operation on a file name. A fault adds its own address when constructed and removes it when
 * destroyed; a lookup searches the list under the same mutex. A separate atomic count lets lookups
 * skip the mutex while no fault exists.
 */
#include "AVCore/Platform/FaultInjection.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace avcore::platform {

namespace {

struct Registry {
    std::atomic<int> alive{0};
    std::mutex mutex;
    std::vector<InjectedFault*> faults; // oldest first
};

// Built on first use, so a fault constructed during static initialisation still finds a ready
// registry.
Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

InjectedFault::InjectedFault(FileOperation operation, std::string namePart, int error)
    : operation_(operation)
    , namePart_(std::move(namePart))
    , error_(error) {
    auto& faults = registry();
    std::lock_guard lock(faults.mutex);
    // The list holds addresses, not copies, so a fault must stay where it was built until its
    // destructor runs.
    faults.faults.push_back(this);
    faults.alive.fetch_add(1, std::memory_order_release);
}

InjectedFault::~InjectedFault() {
    auto& faults = registry();
    std::lock_guard lock(faults.mutex);
    // Taking the mutex makes the destructor wait for a lookup that may still be reading this
    // fault.
    std::erase(faults.faults, this);
    faults.alive.fetch_sub(1, std::memory_order_release);
}

int injectedError(FileOperation operation, std::string_view fileName) {
    auto& faults = registry();
    if (faults.alive.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard lock(faults.mutex);
    // Searches from the back, as new faults are appended there. An empty namePart matches every
    // name.
    const auto found =
        std::find_if(faults.faults.rbegin(), faults.faults.rend(), [&](const InjectedFault* fault) {
            return fault->operation_ == operation &&
                   fileName.find(fault->namePart_) != std::string_view::npos;
        });
    if (found == faults.faults.rend()) return 0;
    (*found)->hits_.fetch_add(1);
    return (*found)->error_;
}

// Returns a view into path, valid only as long as its text. "/a/b/" gives "b", and "/" gives an
// empty name.
std::string_view fileNameOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace avcore::platform
