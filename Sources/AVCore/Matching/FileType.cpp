/*
 * Sorts signatures into buckets by target number and buffers into types by their leading bytes,
 * then gives the buckets to search for a type. The target numbers in forTarget() and matches()
 * must agree, or a signature would be filed under one type and checked against another.
 */
#include "AVCore/Matching/FileType.hpp"

#include <array>

namespace avcore {

TargetBucket TargetBucket::forTarget(std::int64_t target) {
    switch (target) {
    case 1:
        return pe;
    case 6:
        return elf;
    case 9:
        return machO;
    default:
        return other;
    }
}

FileType FileType::detect(ByteView bytes) {
    if (bytes.size() < 4) return other;
    // Puts the first byte highest whatever the host's byte order: 7F 45 4C 46 becomes 0x7F454C46.
    const std::uint32_t magic = (static_cast<std::uint32_t>(bytes[0]) << 24) |
                                (static_cast<std::uint32_t>(bytes[1]) << 16) |
                                (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    switch (magic) {
    case 0xFEEDFACE:
    case 0xFEEDFACF:
    case 0xCEFAEDFE:
    case 0xCFFAEDFE:
    case 0xCAFEBABE:
    case 0xBEBAFECA:
        return machO;
    default:
        break;
    }
    // Only two bytes count here, so this cannot be a case of the switch on all four.
    if (bytes[0] == 0x4D && bytes[1] == 0x5A) return pe;
    if (magic == 0x7F454C46) return elf;
    return other;
}

std::span<const TargetBucket> FileType::applicableBuckets() const {
    // Static, because the returned span only points at the array.
    static constexpr std::array<TargetBucket, 2> forPE{TargetBucket::other, TargetBucket::pe};
    static constexpr std::array<TargetBucket, 2> forELF{TargetBucket::other, TargetBucket::elf};
    static constexpr std::array<TargetBucket, 2> forMachO{TargetBucket::other, TargetBucket::machO};
    static constexpr std::array<TargetBucket, 1> forOther{TargetBucket::other};
    switch (value_) {
    case pe:
        return forPE;
    case elf:
        return forELF;
    case machO:
        return forMachO;
    case other:
        break;
    }
    return forOther;
}

bool FileType::matches(std::int64_t targetType) const {
    switch (targetType) {
    case 1:
        return value_ == pe;
    case 6:
        return value_ == elf;
    case 9:
        return value_ == machO;
    // Mirrors the default of forTarget(): target 0, for example, fits any type.
    default:
        return true;
    }
}

} // namespace avcore
