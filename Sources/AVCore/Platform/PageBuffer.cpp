#include "AVCore/Platform/PageBuffer.hpp"

#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace avcore::platform {

namespace {

// Sizes are rounded up to this, so that buffers of files of similar sizes are reused.
constexpr std::size_t granule = 256 * 1024;

} // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() {
    release();
}

void PageBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    release();
    const std::size_t rounded = (bytes + granule - 1) / granule * granule;
    // Its pages are made present in one step: the buffer is about to be filled, and faulting them in one
    // by one costs several times as much.
    void* memory =
        ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(memory);
    capacity_ = rounded;
}

void PageBuffer::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

// Under a sanitizer the sanitizer's allocator serves every allocation and glibc's heap is never set up:
// malloc_trim would then set it up itself, and two threads doing that at once corrupt it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CASTOVANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CASTOVANE_SANITIZER_ALLOCATOR 1
#endif
#endif

void releaseFreeMemory() {
#ifndef CASTOVANE_SANITIZER_ALLOCATOR
    ::malloc_trim(0);
#endif
}

} // namespace avcore::platform
