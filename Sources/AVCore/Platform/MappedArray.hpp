// A growable array of trivially copyable values in anonymous memory that grows with mremap: the kernel
// moves the pages instead of copying them, so growing never holds two copies, and only the pages in
// use are resident. Used for the large signature tables, which reach hundreds of megabytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <sys/mman.h>
#include <type_traits>
#include <utility>

namespace avcore::platform {

template <typename T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    MappedArray(MappedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacityBytes_(std::exchange(other.capacityBytes_, 0)) {}
    MappedArray& operator=(MappedArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacityBytes_ = std::exchange(other.capacityBytes_, 0);
        }
        return *this;
    }
    ~MappedArray() { release(); }

    void reserve(std::size_t count) {
        if (count * sizeof(T) > capacityBytes_) growTo(count * sizeof(T));
    }

    void push_back(const T& value) {
        if ((size_ + 1) * sizeof(T) > capacityBytes_)
            growTo(std::max<std::size_t>(capacityBytes_ * 2, 1 << 20));
        std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
        ++size_;
    }

    // Appends count values copied from source.
    void append(const T* source, std::size_t count) {
        if ((size_ + count) * sizeof(T) > capacityBytes_)
            growTo(std::max<std::size_t>(capacityBytes_ * 2, (size_ + count) * sizeof(T)));
        std::memcpy(static_cast<void*>(data_ + size_), source, count * sizeof(T));
        size_ += count;
    }

    // Drops the values from newSize on and returns the unused pages to the system.
    void truncate(std::size_t newSize) {
        size_ = std::min(size_, newSize);
        shrinkToFit();
    }

    void shrinkToFit() {
        const std::size_t needed = roundToPage(size_ * sizeof(T));
        if (needed == capacityBytes_) return;
        if (needed == 0) {
            release();
            return;
        }
        void* moved = ::mremap(data_, capacityBytes_, needed, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return; // keeping the larger mapping is harmless
        data_ = static_cast<T*>(moved);
        capacityBytes_ = needed;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::span<const T> view() const { return {data_, size_}; }
    std::size_t residentBytes() const { return capacityBytes_; }

private:
    static std::size_t roundToPage(std::size_t bytes) {
        constexpr std::size_t page = 4096;
        return (bytes + page - 1) / page * page;
    }

    void growTo(std::size_t bytes) {
        bytes = roundToPage(bytes);
        void* memory;
        if (data_ == nullptr) {
            memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        } else {
            memory = ::mremap(data_, capacityBytes_, bytes, MREMAP_MAYMOVE);
        }
        if (memory == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(memory);
        capacityBytes_ = bytes;
    }

    void release() {
        if (data_) ::munmap(data_, capacityBytes_);
        data_ = nullptr;
        size_ = 0;
        capacityBytes_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacityBytes_ = 0;
};

} // namespace avcore::platform
