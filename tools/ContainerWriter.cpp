/*
 * Containers are produced along two routes: free functions build one in memory, and CVDFileWriter
 * streams one to disk. Both put down the 512-byte header and then push tar headers, data and zero
 * padding through GzipStreamWriter, which hands compressed pieces to a sink as deflate yields
 * them. The sink appends to a byte vector or writes to the file, feeding the body digest on the
 * way when one is wanted. Finishing has a fixed order: end of the tar, end of the gzip member, and
 * only then the header with the digest.
 */
#include "tools/ContainerWriter.hpp"

#include "AVCore/Matching/Hashing.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <zlib.h>

namespace avcore::tools {

namespace {

// Unit of the tar format and also the size of the container header.
constexpr std::size_t block = 512;

// Copies at most length bytes and leaves the rest of the field as it was. In a zero-filled header
// a shorter value therefore ends in NUL, while a longer one is cut without an error.
void putField(Bytes& header, std::size_t offset, std::size_t length, std::string_view value) {
    std::copy_n(value.begin(), std::min(length, value.size()),
                header.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string octal(std::uint64_t value, int digits) {
    char buffer[32];
    // The width is a minimum: octal(8, 6) gives "000010", but a value needing more digits gets
    // them all. The longest 64-bit value takes 22 digits, so the buffer suffices.
    std::snprintf(buffer, sizeof buffer, "%0*llo", digits, static_cast<unsigned long long>(value));
    return buffer;
}

void appendTarPadding(Bytes& out, std::size_t size) {
    // The outer remainder keeps a full last block from gaining an empty one: size 700 adds 324
    // zeros, size 512 adds none.
    out.resize(out.size() + (block - size % block) % block, 0);
}

// Low byte first on every machine, the order the gzip trailer uses.
void putLE32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

// The values are joined without escaping, so a colon inside one would shift every field after it.
std::string cvdHeaderText(const CVDHeaderFields& fields) {
    return "ClamAV-VDB:" + fields.buildTime + ":" + std::to_string(fields.version) + ":" +
           std::to_string(fields.signatureCount) + ":" + std::to_string(fields.functionalityLevel) + ":" +
           fields.md5 + ":" + fields.signature + ":" + fields.builder + ":1797084000";
}

Bytes cvdHeaderBlock(std::string_view text, char padding) {
    // Checked before the resize, which would otherwise cut a longer text silently. Exactly 512
    // bytes pass and get no padding.
    if (text.size() > block) throw std::length_error("container header text longer than 512 bytes");
    Bytes header = toBytes(text);
    header.resize(block, static_cast<std::uint8_t>(padding));
    return header;
}

Bytes tarHeader(const TarMember& member) {
    // A name of exactly 100 bytes fills its field with no closing NUL, which the ustar format
    // permits.
    if (member.name.size() > 100) throw std::length_error("tar member name longer than 100 bytes");
    Bytes header(block, 0);
    putField(header, 0, 100, member.name);
    putField(header, 100, 8, "0000644");
    putField(header, 108, 8, "0000000");
    putField(header, 116, 8, "0000000");
    // A given size field goes in unchanged, up to 12 bytes, so a header can claim a size its data
    // does not have. The checksum is taken later and covers it.
    putField(header, 124, 12, member.sizeField.empty() ? octal(member.data.size(), 11) : member.sizeField);
    putField(header, 136, 12, "15000000000");
    header[156] = static_cast<std::uint8_t>(member.type);
    // The explicit length makes the NUL part of the magic; the version that follows has no
    // terminator.
    putField(header, 257, 6, std::string_view("ustar\0", 6));
    putField(header, 263, 2, "00");
    // The checksum is the byte sum with its own field taken as eight blanks.
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (const auto b : header)
        sum += b;
    // Six digits are enough: 512 bytes of 255 add up to 130,560, octal 377000. The field then ends
    // in a NUL and a blank, not two blanks.
    putField(header, 148, 8, octal(sum, 6));
    header[154] = 0;
    header[155] = ' ';
    return header;
}

Bytes writeTar(const std::vector<TarMember>& members, bool endOfArchive) {
    Bytes out;
    for (const auto& member : members) {
        const auto header = tarHeader(member);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), member.data.begin(), member.data.end());
        // Padding follows the real data size, not the claimed one, so the next header starts at a
        // block boundary even after a false size field.
        appendTarPadding(out, member.data.size());
    }
    if (endOfArchive) out.resize(out.size() + 2 * block, 0);
    return out;
}

struct GzipStreamWriter::State {
    // Zeroed because deflateInit2 reads the allocator pointers, and null selects zlib's own
    // allocators.
    z_stream stream{};
};

GzipStreamWriter::GzipStreamWriter(ByteSink sink, const GzipOptions& options)
    : state_(std::make_unique<State>())
    , sink_(std::move(sink))
    , options_(options) {
    // Negative window bits ask for raw DEFLATE. The gzip header and trailer are written by hand
    // here, which lets the options set optional fields and a different stored size.
    if (deflateInit2(&state_->stream, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));

    std::uint8_t flags = 0;
    if (options.headerCrc) flags |= 0x02;
    if (!options.extra.empty()) flags |= 0x04;
    if (!options.fileName.empty()) flags |= 0x08;
    if (!options.comment.empty()) flags |= 0x10;
    // Magic, method 8 (DEFLATE), flags, a zero modification time, no extra flags, and Unix as the
    // system. The optional parts must follow in the order extra, name, comment, header CRC,
    // because readers find them by flag and position.
    Bytes header{0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 0x03};
    if (!options.extra.empty()) {
        if (options.extra.size() > 0xFFFF)
            throw std::length_error("gzip extra field longer than 65,535 bytes");
        // The length precedes the data, low byte first: 300 is stored as 2C 01.
        header.push_back(static_cast<std::uint8_t>(options.extra.size() & 0xFF));
        header.push_back(static_cast<std::uint8_t>(options.extra.size() >> 8));
        header.insert(header.end(), options.extra.begin(), options.extra.end());
    }
    for (const auto* text : {&options.fileName, &options.comment}) {
        if (text->empty()) continue;
        header.insert(header.end(), text->begin(), text->end());
        // Readers find the end of each text by this NUL, so a NUL inside the text would end it
        // early.
        header.push_back(0);
    }
    if (options.headerCrc) {
        // Covers all header bytes so far, flags included; the format keeps only the low 16 bits.
        const auto crc = crc32(0, header.data(), static_cast<uInt>(header.size()));
        header.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        header.push_back(static_cast<std::uint8_t>((crc >> 8) & 0xFF));
    }
    // The sink is called during construction, so whatever it uses must exist before this object is
    // created.
    sink_(header);
}

GzipStreamWriter::~GzipStreamWriter() {
    // Releases zlib's memory without calling the sink: unless finish() ran, buffered output is
    // dropped and there is no trailer.
    deflateEnd(&state_->stream);
}

void GzipStreamWriter::deflateInto(ByteView content, bool last) {
    auto& z = state_->stream;
    std::uint8_t buffer[64 * 1024];
    std::size_t offset = 0;
    for (;;) {
        // zlib counts input in a 32-bit field, so content goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three rounds.
        const std::size_t piece = std::min<std::size_t>(content.size() - offset, 1u << 30);
        z.next_in = const_cast<Bytef*>(content.data() + offset);
        z.avail_in = static_cast<uInt>(piece);
        // True at once for empty content, so finish() still reaches deflate with Z_FINISH.
        const bool lastPiece = offset + piece == content.size();
        const int flush = last && lastPiece ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full buffer may mean that more output is waiting, and Z_FINISH has to be repeated
        // until zlib reports the end of the stream.
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            // Z_BUF_ERROR is not a failure here: it comes back when the previous call filled the
            // buffer exactly and nothing was left to do.
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            const std::size_t produced = sizeof buffer - z.avail_out;
            if (produced > 0) sink_(ByteView(buffer, produced));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        offset += piece;
        if (lastPiece) return;
    }
}

void GzipStreamWriter::write(ByteView content) {
    if (finished_) throw std::logic_error("gzip member already finished");
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, content.data(), content.size()));
    length_ += content.size();
    deflateInto(content, false);
}

void GzipStreamWriter::finish() {
    // A second call does nothing, so the trailer is not written twice.
    if (finished_) return;
    deflateInto({}, true);
    finished_ = true;
    Bytes trailer;
    putLE32(trailer, crc_);
    // The format stores the length modulo 2^32: 5 GiB of content is recorded as 1,073,741,824.
    putLE32(trailer, options_.storedSize.value_or(static_cast<std::uint32_t>(length_)));
    sink_(trailer);
}

Bytes writeGzip(ByteView content, const GzipOptions& options) {
    Bytes out;
    // The vector is declared before the writer because the gzip header arrives while the writer is
    // being constructed.
    GzipStreamWriter writer([&](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); },
                            options);
    writer.write(content);
    writer.finish();
    return out;
}

Bytes writeCVD(std::string_view headerText, const std::vector<TarMember>& members,
               const GzipOptions& options) {
    Bytes out = cvdHeaderBlock(headerText);
    const auto body = writeGzip(writeTar(members), options);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes writeCVDWithDigest(CVDHeaderFields fields, const std::vector<TarMember>& members,
                         const GzipOptions& options) {
    // The body comes first, since the header needs the MD5 of the compressed bytes. The header
    // itself is not part of the digest.
    const auto body = writeGzip(writeTar(members), options);
    platform::Hasher md5(platform::DigestKind::md5);
    md5.update(body);
    fields.md5 = Hashing::hex(md5.finish());
    Bytes out = cvdHeaderBlock(cvdHeaderText(fields));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string cdiffHeaderText(std::int64_t version, std::size_t scriptSize) {
    return "ClamAV-Diff:" + std::to_string(version) + ":" + std::to_string(scriptSize) + ":";
}

Bytes writeCDIFF(std::int64_t version, std::string_view script, const GzipOptions& options) {
    // Unlike the container header this one is not padded: the gzip member starts right after the
    // last colon. The size is that of the uncompressed script, so 20 bytes at version 5 give
    // "ClamAV-Diff:5:20:".
    Bytes out = toBytes(cdiffHeaderText(version, script.size()));
    const auto body = writeGzip(asBytes(script), options);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

CVDFileWriter::CVDFileWriter(const std::filesystem::path& path, std::string_view headerText,
                             const GzipOptions& options)
    : out_(path, std::ios::binary | std::ios::trunc)
    , path_(path) {
    if (!out_) throw std::runtime_error("cannot create " + path.string());
    const auto header = cvdHeaderBlock(headerText);
    // A failure here stays set in the stream and is reported by the sink, which runs as soon as
    // the gzip header is made.
    out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    gzip_ = std::make_unique<GzipStreamWriter>(
        [this](ByteView piece) {
            out_.write(reinterpret_cast<const char*>(piece.data()),
                       static_cast<std::streamsize>(piece.size()));
            if (!out_) throw std::runtime_error("cannot write " + path_.string());
        },
        options);
}

CVDFileWriter::CVDFileWriter(const std::filesystem::path& path, const CVDHeaderFields& fields,
                             const GzipOptions& options)
    : out_(path, std::ios::binary | std::ios::trunc)
    , path_(path)
    , digestedFields_(fields)
    , bodyDigest_(std::make_unique<platform::Hasher>(platform::DigestKind::md5)) {
    if (!out_) throw std::runtime_error("cannot create " + path.string());
    // Reserves the space and rejects a text that is too long before any member is compressed.
    const auto header = cvdHeaderBlock(cvdHeaderText(fields)); // rewritten by finish()
    out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    gzip_ = std::make_unique<GzipStreamWriter>(
        [this](ByteView piece) {
            // Sees the compressed bytes from the gzip header on, which is why the digest is
            // created before gzip_.
            bodyDigest_->update(piece);
            out_.write(reinterpret_cast<const char*>(piece.data()),
                       static_cast<std::streamsize>(piece.size()));
            if (!out_) throw std::runtime_error("cannot write " + path_.string());
        },
        options);
}

void CVDFileWriter::add(const TarMember& member) {
    gzip_->write(tarHeader(member));
    gzip_->write(member.data);
    const Bytes padding((block - member.data.size() % block) % block, 0);
    gzip_->write(padding);
}

void CVDFileWriter::add(std::string_view name, ByteView data) {
    // The data stays empty and the size is passed as text, which avoids copying the content: 700
    // bytes become "00000001274".
    TarMember header{std::string(name), {}, '0', octal(data.size(), 11)};
    gzip_->write(tarHeader(header));
    gzip_->write(data);
    const Bytes padding((block - data.size() % block) % block, 0);
    gzip_->write(padding);
}

void CVDFileWriter::addFile(std::string_view name, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // The size is fixed before reading, because the tar header goes ahead of the data.
    const auto size = std::filesystem::file_size(file);
    TarMember header{std::string(name), {}, '0', octal(size, 11)};
    gzip_->write(tarHeader(header));
    Bytes piece(1 << 20);
    std::uint64_t copied = 0;
    // Bytes the file gains meanwhile are left out; if it shrinks, a read returns nothing and the
    // call throws, with the member's header already in the stream.
    while (copied < size) {
        in.read(reinterpret_cast<char*>(piece.data()),
                static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - copied)));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) throw std::runtime_error("cannot read " + file.string());
        gzip_->write(ByteView(piece.data(), got));
        copied += got;
    }
    const Bytes padding((block - size % block) % block, 0);
    gzip_->write(padding);
}

void CVDFileWriter::writeRaw(ByteView bytes) {
    // No padding is added: the caller supplies it if another member is to follow at a block
    // boundary.
    gzip_->write(bytes);
}

void CVDFileWriter::finish() {
    gzip_->write(Bytes(2 * block, 0));
    // Must come before the digest is read, as it sends the last compressed bytes and the trailer
    // through the sink.
    gzip_->finish();
    if (digestedFields_) {
        auto fields = *digestedFields_;
        fields.md5 = Hashing::hex(bodyDigest_->finish());
        const auto header = cvdHeaderBlock(cvdHeaderText(fields));
        // The header is always 512 bytes, so rewriting it leaves the body untouched.
        out_.seekp(0);
        out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    out_.close();
    // Checked after closing, because buffered bytes may fail to reach the file only then.
    if (!out_) throw std::runtime_error("cannot write " + path_.string());
}

} // namespace avcore::tools
