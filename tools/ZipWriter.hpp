// Writes ZIP archives in memory (PKWARE APPNOTE layout, no ZIP64): stored and deflated members, and the
// unusual shapes a reader must survive (members with any method and declared size, several central
// entries sharing one local header, a trailing comment), with the record offsets so tests can damage them.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::tools {

// Raw DEFLATE (RFC 1951, no framing) of data at a zlib level from 0 to 9.
Bytes deflateRaw(ByteView data, int level = 6);

class ZipWriter {
public:
    // Where the records of a finished archive begin.
    struct Layout {
        std::vector<std::size_t> localHeaders;   // per member
        std::vector<std::size_t> centralHeaders; // per central entry (members, then aliases in order)
        std::size_t centralDirectory = 0;
        std::size_t endRecord = 0;
    };

    struct Archive {
        Bytes bytes;
        Layout layout;
    };

    // Each returns the member's number.
    std::size_t addStored(std::string_view name, ByteView data);
    std::size_t addDeflated(std::string_view name, ByteView data, int level = 6);
    // A member whose payload, method and declared uncompressed size are written as given.
    std::size_t addRaw(std::string_view name, std::uint16_t method, ByteView payload,
                       std::uint32_t declaredSize, std::uint32_t crc = 0);
    // One more central entry, named name, for the local header of an earlier member.
    void addAlias(std::size_t member, std::string_view name);
    void setComment(ByteView comment);

    Archive build() const;
    Bytes finish() const { return build().bytes; }

private:
    struct Member {
        std::string name;
        std::uint16_t method = 0;
        Bytes payload;
        std::uint32_t declaredSize = 0;
        std::uint32_t crc = 0;
    };
    struct CentralEntry {
        std::size_t member;
        std::string name;
    };

    std::vector<Member> members_;
    std::vector<CentralEntry> central_;
    Bytes comment_;
};

} // namespace avcore::tools
