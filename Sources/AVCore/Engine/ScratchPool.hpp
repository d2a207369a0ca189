// Scratch for evaluations that run on threads which come and go (a scan's workers, one-file checks):
// each evaluation takes a scratch and gives it back for the next one, so scratch made once serves file
// after file, and no more exist than evaluations ran at once. Every scratch counts its large buffers
// against the pool's budget.
#pragma once

#include "AVCore/Matching/MatchTables.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace avcore {

class ScratchPool {
public:
    explicit ScratchPool(std::shared_ptr<ContentBudget> budget);
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;

    // One scratch, the caller's alone until the lease goes; the pool must outlive it.
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        MatchTables::Scratch& operator*() { return *scratch_; }

    private:
        friend class ScratchPool;
        Lease(ScratchPool& pool, std::unique_ptr<MatchTables::Scratch> scratch)
            : pool_(&pool)
            , scratch_(std::move(scratch)) {}
        ScratchPool* pool_;
        std::unique_ptr<MatchTables::Scratch> scratch_;
    };

    // A free scratch, or one the tables make when none is free.
    Lease take(const MatchTables& tables);

    ContentBudget& budget() { return *budget_; }

private:
    std::shared_ptr<ContentBudget> budget_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<MatchTables::Scratch>> free_;
};

} // namespace avcore
