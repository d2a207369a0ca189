// The memory that evaluations together may hold in large content buffers (those past the few MiB a
// scratch keeps between files): a share is taken before a large buffer is made and given back when the
// buffer goes. A share that does not fit waits until others come back; one is always granted while none
// is out, so a single large file is never refused. The engine owns one and hands it to everything that
// evaluates for it, so that many threads meeting a run of big files do not each hold 64 MiB at once.
//
// Only a share not yet taken ever waits: one taken ahead (a scan takes a share for every file before it
// queues the file) may sit in the queue behind the very holder that would wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace avcore {

class ContentBudget {
public:
    static constexpr std::size_t defaultBytes = 192 << 20;

    explicit ContentBudget(std::size_t bytes = defaultBytes);
    ContentBudget(const ContentBudget&) = delete;
    ContentBudget& operator=(const ContentBudget&) = delete;

    // Bytes of the budget held by one user; given back when it goes or is assigned over.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

        std::size_t bytes() const { return bytes_; }
        // The budget it belongs to; none for an empty share that was never taken.
        const ContentBudget* budget() const { return budget_; }

    private:
        friend class ContentBudget;
        Share(ContentBudget* budget, std::size_t bytes)
            : budget_(budget)
            , bytes_(bytes) {}
        ContentBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // A share of bytes, waiting until it fits.
    Share take(std::size_t bytes);
    // A share of bytes when it fits now; none when it would have to wait.
    std::optional<Share> tryTake(std::size_t bytes);
    // A share of no bytes, taken at once: for an evaluation of a file its caller judged small, which
    // then grows at once should the file have grown.
    Share takeNone() { return Share(this, 0); }
    // Makes share (one never taken, or one of this budget) hold at least bytes: one never taken waits as
    // take() does; one taken already (a file that grew since it was measured) gets the rest at once.
    void grow(Share& share, std::size_t bytes);

    std::size_t capacity() const { return capacity_; }
    // Bytes held by the shares out now.
    std::size_t inUse() const;

private:
    // Whether bytes more may be held now; needs mutex_.
    bool fits(std::size_t bytes) const { return bytes == 0 || inUse_ == 0 || inUse_ + bytes <= capacity_; }
    void giveBack(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t inUse_ = 0;
};

} // namespace avcore
