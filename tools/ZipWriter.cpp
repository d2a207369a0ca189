/*
 * Collects members and writes them out as a ZIP archive. Both adding helpers end in addRaw, which
 * copies the payload and queues a central entry for it; an alias only queues one more entry that
 * points at an existing member. Nothing is laid out until build, which writes the local headers
 * with their payloads, then the central directory, then the end record. That order matters, since
 * the later parts hold offsets and sizes of the earlier ones.
 */
#include "tools/ZipWriter.hpp"

#include <stdexcept>
#include <zlib.h>

namespace avcore::tools {

namespace {

void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// crc32 takes its length as a uInt, so the data goes in pieces of at most 1 GiB with the running
// value carried over: 2.5 GiB takes three calls. Empty data skips the loop and gives 0.
std::uint32_t crcOf(ByteView data) {
    uLong crc = crc32(0, Z_NULL, 0);
    std::size_t offset = 0;
    while (offset < data.size()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(data.size() - offset, 1u << 30));
        crc = crc32(crc, data.data() + offset, piece);
        offset += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace

Bytes deflateRaw(ByteView data, int level) {
    z_stream stream{};
    // Negative window bits ask zlib for bare DEFLATE with a 32 KiB window; a positive 15 would add
    // a zlib header and checksum, which a ZIP member must not have.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the settings made by deflateInit2, so it is asked for afterwards; with
    // that much room one Z_FINISH call can complete.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const auto written = out.size() - stream.avail_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(written);
    return out;
}

std::size_t ZipWriter::addStored(std::string_view name, ByteView data) {
    return addRaw(name, 0, data, static_cast<std::uint32_t>(data.size()), crcOf(data));
}

// Size and CRC describe the data before compression, as ZIP requires; build takes the compressed
// size from the payload.
std::size_t ZipWriter::addDeflated(std::string_view name, ByteView data, int level) {
    return addRaw(name, 8, deflateRaw(data, level), static_cast<std::uint32_t>(data.size()), crcOf(data));
}

std::size_t ZipWriter::addRaw(std::string_view name, std::uint16_t method, ByteView payload,
                              std::uint32_t declaredSize, std::uint32_t crc) {
    members_.push_back(
        Member{std::string(name), method, Bytes(payload.begin(), payload.end()), declaredSize, crc});
    central_.push_back(CentralEntry{members_.size() - 1, std::string(name)});
    return members_.size() - 1;
}

// Entries keep call order: member, alias, member puts the alias second in the directory.
void ZipWriter::addAlias(std::size_t member, std::string_view name) {
    central_.push_back(CentralEntry{member, std::string(name)});
}

void ZipWriter::setComment(ByteView comment) {
    comment_.assign(comment.begin(), comment.end());
}

ZipWriter::Archive ZipWriter::build() const {
    Archive archive;
    Bytes& out = archive.bytes;
    for (const auto& member : members_) {
        archive.layout.localHeaders.push_back(out.size());
        put32(out, 0x04034B50);
        put16(out, 20); // version needed
        put16(out, 0);  // flags
        put16(out, member.method);
        put16(out, 0);    // time
        put16(out, 0x21); // date: 1980-01-01
        put32(out, member.crc);
        put32(out, static_cast<std::uint32_t>(member.payload.size()));
        put32(out, member.declaredSize);
        put16(out, static_cast<std::uint32_t>(member.name.size()));
        put16(out, 0); // extra length
        putText(out, member.name);
        out.insert(out.end(), member.payload.begin(), member.payload.end());
    }
    archive.layout.centralDirectory = out.size();
    for (const auto& entry : central_) {
        const auto& member = members_[entry.member];
        archive.layout.centralHeaders.push_back(out.size());
        put32(out, 0x02014B50);
        put16(out, 20); // version made by
        put16(out, 20); // version needed
        put16(out, 0);  // flags
        put16(out, member.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, member.crc);
        put32(out, static_cast<std::uint32_t>(member.payload.size()));
        put32(out, member.declaredSize);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0); // extra length
        put16(out, 0); // comment length
        put16(out, 0); // disk number
        put16(out, 0); // internal attributes
        put32(out, 0); // external attributes
        // Aliases make entry and member numbers differ, so the offset is looked up by member.
        put32(out, static_cast<std::uint32_t>(archive.layout.localHeaders[entry.member]));
        putText(out, entry.name);
    }
    // Taken before the end record is appended, or its bytes would count too. One stored 5-byte
    // member named "a" puts the directory at 30 + 1 + 5 = 36, makes it 46 + 1 = 47 bytes long and
    // puts the end record at 83.
    const std::size_t centralSize = out.size() - archive.layout.centralDirectory;
    archive.layout.endRecord = out.size();
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(central_.size()));
    put16(out, static_cast<std::uint32_t>(central_.size()));
    put32(out, static_cast<std::uint32_t>(centralSize));
    put32(out, static_cast<std::uint32_t>(archive.layout.centralDirectory));
    put16(out, static_cast<std::uint32_t>(comment_.size()));
    out.insert(out.end(), comment_.begin(), comment_.end());
    return archive;
}

} // namespace avcore::tools
