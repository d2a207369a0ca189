/*
 * Lends scratch from a mutex-guarded free list, last returned first, and a lease puts its scratch
 * back on destruction.
 */
#include "AVCore/Engine/ScratchPool.hpp"

namespace avcore {

ScratchPool::ScratchPool(std::shared_ptr<ContentBudget> budget)
    : budget_(std::move(budget)) {}

ScratchPool::Lease::~Lease() {
    if (!scratch_) return; // moved from
    std::lock_guard lock(pool_->mutex_);
    pool_->free_.push_back(std::move(scratch_));
}

ScratchPool::Lease ScratchPool::take(const MatchTables& tables) {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            auto scratch = std::move(free_.back());
            free_.pop_back();
            return Lease(*this, std::move(scratch));
        }
    }
    // The lock is already released here, so making a scratch holds up no other take or return.
    return Lease(*this, std::make_unique<MatchTables::Scratch>(tables.makeScratch(*budget_)));
}

} // namespace avcore
