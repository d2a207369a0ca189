// Memory for a large, short-lived buffer (the content of a file being judged) taken straight from the
// system in whole pages and handed back the moment it is released, so that a big file read once leaves
// nothing behind in the allocator's per-thread pools; and the hand-back of what those pools hold free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avcore::platform {

class PageBuffer {
public:
    PageBuffer() = default;
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    // Room for at least bytes; what the buffer held is lost when it has to grow. Throws std::bad_alloc.
    void reserve(std::size_t bytes);
    // Gives the memory back; capacity() is 0 afterwards.
    void release();

    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Gives the memory the allocator holds free (in every thread's pool) back to the system; for the end of
// a burst of work such as a scan.
void releaseFreeMemory();

} // namespace avcore::platform
