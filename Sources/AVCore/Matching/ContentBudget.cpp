/*
 * Keeps one count of bytes, inUse_, under a mutex; taking or growing a share raises it, and a
 * share's end or replacement lowers it and wakes the waiters. A share holds a plain pointer to its
 * budget, so the budget must outlive its shares.
 */
#include "AVCore/Matching/ContentBudget.hpp"

#include <cassert>
#include <utility>

namespace avcore {

ContentBudget::ContentBudget(std::size_t bytes)
    : capacity_(bytes) {}

ContentBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0)) {}

ContentBudget::Share& ContentBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        if (budget_) budget_->giveBack(bytes_);
        // Emptying the source leaves one owner, so the bytes are given back once.
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

ContentBudget::Share::~Share() {
    if (budget_) budget_->giveBack(bytes_);
}

ContentBudget::Share ContentBudget::take(std::size_t bytes) {
    Share share;
    grow(share, bytes);
    return share;
}

std::optional<ContentBudget::Share> ContentBudget::tryTake(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (!fits(bytes)) return std::nullopt;
    inUse_ += bytes;
    return Share(this, bytes);
}

void ContentBudget::grow(Share& share, std::size_t bytes) {
    assert(share.budget_ == nullptr || share.budget_ == this);
    if (share.budget_ == this && share.bytes_ >= bytes) return;
    std::unique_lock lock(mutex_);
    if (share.budget_ == nullptr) freed_.wait(lock, [&] { return fits(bytes); });
    // Adds only the difference: a share of 10 bytes grown to 25 adds 15, even past capacity_.
    inUse_ += bytes - share.bytes_;
    share.bytes_ = bytes;
    share.budget_ = this;
}

std::size_t ContentBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

void ContentBudget::giveBack(std::size_t bytes) {
    if (bytes == 0) return;
    {
        std::lock_guard lock(mutex_);
        inUse_ -= bytes;
    }
    // Waiters want different sizes, so waking just one might pick one that still does not fit.
    freed_.notify_all();
}

} // namespace avcore
