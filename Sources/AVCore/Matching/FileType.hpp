// The executable kind of a buffer, told from its first four bytes, and the signature buckets that
// apply to it: signatures for any file ("other") first, then those for its own kind.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <span>

namespace avcore {

// The group of signatures meant for one file kind, by ClamAV target number.
class TargetBucket {
public:
    enum Value : std::uint8_t { pe, elf, machO, other };

    constexpr TargetBucket(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // 1 gives pe, 6 elf, 9 machO, every other number other.
    static TargetBucket forTarget(std::int64_t target);

private:
    Value value_;
};

class FileType {
public:
    enum Value : std::uint8_t { pe, elf, machO, other };

    constexpr FileType(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Mach-O (thin of either word size and byte order, or universal), then PE ("MZ"), then ELF; other
    // for anything else and for buffers shorter than 4 bytes.
    static FileType detect(ByteView bytes);

    // The buckets to search for this type, in order: other first, then the type's own.
    std::span<const TargetBucket> applicableBuckets() const;

    // True for target 1 on pe, 6 on elf, 9 on machO, and for every other target number.
    bool matches(std::int64_t targetType) const;

private:
    Value value_;
};

} // namespace avcore
