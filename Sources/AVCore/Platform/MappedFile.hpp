// A regular file's content mapped read-only for one pass (sequential read-ahead), so it can be hashed and
// matched where it lies instead of being copied. A file that shrinks while mapped would make reads of its
// lost pages fault: while a thread holds a Guard over the mapping, such a fault puts zero-filled memory
// in place of the lost pages and marks the mapping as cut short, and the reader stays running. A caller
// uses the bytes inside Guards and, afterwards, treats a cut-short mapping as content it could not read.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace avcore::platform {

class MappedFile {
public:
    // Maps the first length bytes of the file (length > 0, at most its size at open). Fails (with the
    // errno) where the file cannot be mapped, or where a read fault is injected for it, so the caller
    // reads it instead.
    static ErrnoOr<MappedFile> map(const RegularFile& file, std::size_t length);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The mapped bytes; read them only while a Guard over this mapping lives on the reading thread.
    ByteView bytes() const { return {data_, length_}; }
    // Whether a read met pages the file no longer had: what was read is not the file's content.
    bool cutShort() const { return state_ && state_->cutShort.load(std::memory_order_acquire); }

    // Makes faults on this mapping recoverable on the calling thread while it lives. Guards do not nest
    // on one thread.
    class Guard {
    public:
        explicit Guard(const MappedFile& mapping);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
    };

    struct State {
        std::atomic<bool> cutShort{false};
    };

private:
    MappedFile(std::uint8_t* data, std::size_t length, std::size_t mappedLength)
        : data_(data)
        , length_(length)
        , mappedLength_(mappedLength)
        , state_(std::make_unique<State>()) {}
    void unmap();

    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t mappedLength_ = 0; // length_ rounded up to whole pages
    std::unique_ptr<State> state_; // stays in place when the mapping object moves
};

} // namespace avcore::platform
