#include "AVCore/Signatures/CVDArchive.hpp"

#include "AVCore/Platform/Inflate.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/GzipHeaderReader.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

namespace avcore {

namespace {

// The raw names of the error kinds, in the order of the enumeration.
constexpr std::array<std::string_view, 5> cvdErrorNames = {"tooSmall", "badHeader", "notGzip",
                                                           "inflateFailed", "truncatedTar"};

constexpr std::size_t tarBlock = 512;
constexpr std::uint64_t minimumCapacity = 65536;
constexpr unsigned inflateAttempts = 8;
// DEFLATE cannot expand a byte of input into more than about 1032 bytes of output, so no buffer is
// reserved beyond that multiple of the input still to come.
constexpr std::uint64_t maxDeflateRatio = 1032;
constexpr std::size_t fileReadChunk = 1 << 20;

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// The buffer capacities of the inflate attempts start at the largest of 4 times the input, the hint and
// 64 KiB, and double after each attempt whose output filled the buffer. Decoding once into a buffer that
// grows the same way gives the same outcome: the output is accepted when it is not empty and stays below
// the eighth capacity (and below the ceiling).
std::uint64_t attemptOutputLimit(std::uint64_t inputLength, std::uint64_t hint, std::uint64_t ceiling) {
    const std::uint64_t first = std::max({saturatingMultiply(inputLength, 4), hint, minimumCapacity});
    const std::uint64_t last = saturatingMultiply(first, std::uint64_t{1} << (inflateAttempts - 1));
    return std::min(last - 1, ceiling);
}

std::uint64_t reserveBound(std::uint64_t inputRemaining, std::uint64_t outputRemaining) {
    return std::min(saturatingMultiply(inputRemaining, maxDeflateRatio) + minimumCapacity, outputRemaining);
}

// Bytes of a header field up to its first NUL, decoded as UTF-8 with invalid sequences replaced.
std::string cString(ByteView bytes, std::size_t start, std::size_t length) {
    const auto field = bytes.subspan(start, length);
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return text::decodeUtf8Lossy(asText(ByteView(field.begin(), end)));
}

// The octal digits of a text, in order; everything else is dropped.
std::string octalDigits(std::string_view text) {
    std::string digits;
    for (const char c : text)
        if (c >= '0' && c <= '7') digits.push_back(c);
    return digits;
}

// Walks a tar archive whose bytes arrive in pieces and hands each complete regular member to the sink.
// A malformed header is remembered rather than thrown at once, so that a damaged DEFLATE stream behind
// it is still reported as such (the stream is checked as a whole before the archive is).
class TarWalker {
public:
    using Sink = std::function<void(CVDEntry&&)>;

    explicit TarWalker(const Sink& sink)
        : sink_(sink) {}

    // How much a member's buffer may reserve before its bytes arrive: what the rest of the input can
    // still produce.
    void setReserveBound(std::uint64_t bound) { reserveBound_ = bound; }

    void feed(ByteView bytes) {
        while (!bytes.empty()) {
            switch (step_) {
            case Step::header: {
                const auto take = std::min(tarBlock - headerFill_, bytes.size());
                std::copy_n(bytes.begin(), take, header_.begin() + static_cast<std::ptrdiff_t>(headerFill_));
                headerFill_ += take;
                bytes = bytes.subspan(take);
                if (headerFill_ == tarBlock) readHeader();
                break;
            }
            case Step::data: {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
                if (keep_) current_.data.insert(current_.data.end(), bytes.begin(), bytes.begin() + take);
                remaining_ -= take;
                bytes = bytes.subspan(take);
                if (remaining_ == 0) {
                    if (keep_) {
                        CVDEntry entry = std::move(current_);
                        current_ = CVDEntry{};
                        sink_(std::move(entry));
                    }
                    startSkip(padding_);
                }
                break;
            }
            case Step::skip: {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
                remaining_ -= take;
                bytes = bytes.subspan(take);
                if (remaining_ == 0) startHeader();
                break;
            }
            case Step::ended:
            case Step::failed:
                return;
            }
        }
    }

    // The archive's bytes are all there. Throws truncatedTar for a malformed header or cut member data.
    void finish() {
        if (step_ == Step::failed || step_ == Step::data) throw CVDError(CVDError::Kind::truncatedTar);
        // A partial header or skipped bytes running past the end end the walk cleanly.
    }

private:
    enum class Step { header, data, skip, ended, failed };

    void startHeader() {
        step_ = Step::header;
        headerFill_ = 0;
    }

    void startSkip(std::uint64_t length) {
        step_ = Step::skip;
        remaining_ = length;
        if (remaining_ == 0) startHeader();
    }

    void readHeader() {
        const ByteView header(header_);
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; })) {
            step_ = Step::ended;
            return;
        }
        const auto digits = octalDigits(cString(header, 124, 12));
        std::uint64_t size = 0;
        for (const char digit : digits) {
            if (size > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) >> 3)) {
                step_ = Step::failed;
                return;
            }
            size = (size << 3) | static_cast<std::uint64_t>(digit - '0');
        }
        if (digits.empty()) {
            step_ = Step::failed;
            return;
        }
        const std::uint64_t padded = size + (tarBlock - size % tarBlock) % tarBlock;
        const std::uint8_t type = header[156];
        if ((type == '0' || type == 0) && size >= 1) {
            current_ = CVDEntry{cString(header, 0, 100), {}};
            keep_ = !current_.name.empty();
            if (keep_) current_.data.reserve(static_cast<std::size_t>(std::min(size, reserveBound_)));
            step_ = Step::data;
            remaining_ = size;
            padding_ = padded - size;
            return;
        }
        startSkip(padded);
    }

    const Sink& sink_;
    Step step_ = Step::header;
    std::array<std::uint8_t, tarBlock> header_{};
    std::size_t headerFill_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint64_t padding_ = 0;
    std::uint64_t reserveBound_ = 0;
    bool keep_ = false;
    CVDEntry current_;
};

// The body of a container (everything after the 512-byte header), handed out in pieces.
class BodySource {
public:
    virtual ~BodySource() = default;
    // The next piece; empty once the body is exhausted.
    virtual ByteView next() = 0;
};

class MemoryBody final : public BodySource {
public:
    explicit MemoryBody(ByteView body)
        : body_(body) {}
    ByteView next() override { return std::exchange(body_, ByteView{}); }

private:
    ByteView body_;
};

class FileBody final : public BodySource {
public:
    FileBody(platform::RegularFile& file, std::uint64_t length, const std::filesystem::path& path)
        : file_(file)
        , remaining_(length)
        , path_(path) {
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, fileReadChunk)));
    }

    ByteView next() override {
        if (remaining_ == 0) return {};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        const auto n = file_.read(buffer_.data(), want);
        if (!n) throw std::system_error(n.error(), std::generic_category(), "cannot read " + path_.string());
        // A file cut short while it is read ends the body early; the stream then counts as truncated.
        remaining_ = *n == 0 ? 0 : remaining_ - *n;
        return ByteView(buffer_.data(), *n);
    }

private:
    platform::RegularFile& file_;
    std::uint64_t remaining_;
    const std::filesystem::path& path_;
    Bytes buffer_;
};

// Finds the DEFLATE data of the body's gzip member, inflates them piece by piece and walks the tar as it
// comes out. storedSize is the member's ISIZE field.
void readBody(BodySource& source, std::uint64_t bodyLength, std::uint32_t storedSize,
              const TarWalker::Sink& sink) {
    if (bodyLength < GzipHeaderReader::minimumMemberSize) throw CVDError(CVDError::Kind::notGzip);
    GzipHeaderReader gzipHeader;
    ByteView piece;
    while (gzipHeader.state() == GzipHeaderReader::State::reading) {
        piece = source.next();
        if (piece.empty()) throw CVDError(CVDError::Kind::notGzip);
        piece = piece.subspan(gzipHeader.feed(piece));
    }
    const std::uint64_t start = gzipHeader.headerLength();
    if (gzipHeader.state() == GzipHeaderReader::State::notGzip || start >= bodyLength - 8)
        throw CVDError(CVDError::Kind::notGzip);

    const std::uint64_t inputLength = bodyLength - start;
    const std::uint64_t outputLimit =
        attemptOutputLimit(inputLength, storedSize, CVDArchive::maxInflatedSize);
    platform::RawInflater inflater(outputLimit);
    TarWalker walker(sink);
    const platform::RawInflater::Sink toWalker = [&](ByteView output) {
        walker.feed(output);
        return true;
    };
    for (;;) {
        if (!piece.empty()) {
            const std::uint64_t inputLeft = inputLength - std::min(inputLength, inflater.consumed());
            walker.setReserveBound(reserveBound(inputLeft, outputLimit - inflater.produced()));
            const auto status = inflater.feed(piece, toWalker);
            if (status == platform::InflateStatus::finished) break;
            if (status != platform::InflateStatus::truncated) throw CVDError(CVDError::Kind::inflateFailed);
        }
        piece = source.next();
        if (piece.empty()) throw CVDError(CVDError::Kind::inflateFailed);
    }
    if (inflater.produced() == 0) throw CVDError(CVDError::Kind::inflateFailed);
    walker.finish();
}

CVDHeader readContainer(ByteView data, const TarWalker::Sink& sink) {
    if (data.size() <= CVDArchive::headerSize) throw CVDError(CVDError::Kind::tooSmall);
    const CVDHeader header = CVDArchive::parseHeader(data.first(CVDArchive::headerSize));
    const ByteView body = data.subspan(CVDArchive::headerSize);
    const std::uint32_t storedSize = body.size() >= 4 ? readLE32(body.data() + body.size() - 4) : 0;
    MemoryBody source(body);
    readBody(source, body.size(), storedSize, sink);
    return header;
}

CVDHeader readContainer(const std::filesystem::path& path, const TarWalker::Sink& sink) {
    auto file = platform::RegularFile::open(path);
    if (!file) throw std::system_error(file.error(), std::generic_category(), "cannot open " + path.string());
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(file->size(), 0));
    if (size <= CVDArchive::headerSize) throw CVDError(CVDError::Kind::tooSmall);
    Bytes headerBytes;
    if (const int error = file->readUpTo(headerBytes, CVDArchive::headerSize); error != 0)
        throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
    if (headerBytes.size() < CVDArchive::headerSize) throw CVDError(CVDError::Kind::tooSmall);
    const CVDHeader header = CVDArchive::parseHeader(headerBytes);

    const std::uint64_t bodyLength = size - CVDArchive::headerSize;
    std::uint32_t storedSize = 0;
    if (bodyLength >= 4) {
        std::array<std::uint8_t, 4> trailer{};
        const auto n = file->readAt(trailer.data(), trailer.size(), static_cast<std::int64_t>(size - 4));
        if (!n) throw std::system_error(n.error(), std::generic_category(), "cannot read " + path.string());
        if (*n == 4) storedSize = readLE32(trailer.data());
    }
    FileBody source(*file, bodyLength, path);
    readBody(source, bodyLength, storedSize, sink);
    return header;
}

TarWalker::Sink viewing(const CVDArchive::EntryVisitor& visitor) {
    return [&visitor](CVDEntry&& entry) { visitor(CVDEntryView{entry.name, entry.data}); };
}

} // namespace

CVDError::CVDError(Kind kind)
    : Error(ErrorFamily::cvd, static_cast<int>(kind), cvdErrorNames[static_cast<std::size_t>(kind)],
            std::string(cvdErrorNames[static_cast<std::size_t>(kind)]))
    , kind_(kind) {}

namespace CVDArchive {

CVDHeader parseHeader(ByteView header) {
    for (const auto b : header)
        if (b >= 0x80) throw CVDError(CVDError::Kind::badHeader);
    std::string_view text = asText(header);
    auto padding = [](char c) { return c == ' ' || c == '\0'; };
    while (!text.empty() && padding(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && padding(text.back()))
        text.remove_suffix(1);
    if (!text.starts_with("ClamAV-VDB:")) throw CVDError(CVDError::Kind::badHeader);
    const auto fields = text::split(text, ':');
    if (fields.size() < 8) throw CVDError(CVDError::Kind::badHeader);
    CVDHeader result;
    result.buildTime = std::string(fields[1]);
    result.version = text::parseInt64OrZero(fields[2]);
    result.signatureCount = text::parseInt64OrZero(fields[3]);
    result.functionalityLevel = text::parseInt64OrZero(fields[4]);
    result.md5 = std::string(fields[5]);
    result.builder = std::string(fields[7]);
    return result;
}

CVDContents parse(const std::filesystem::path& fileAt) {
    CVDContents contents;
    contents.header =
        readContainer(fileAt, [&](CVDEntry&& entry) { contents.entries.push_back(std::move(entry)); });
    return contents;
}

CVDContents parse(ByteView data) {
    CVDContents contents;
    contents.header =
        readContainer(data, [&](CVDEntry&& entry) { contents.entries.push_back(std::move(entry)); });
    return contents;
}

CVDHeader forEachEntry(const std::filesystem::path& fileAt, const EntryVisitor& visitor) {
    return readContainer(fileAt, viewing(visitor));
}

CVDHeader forEachEntry(ByteView data, const EntryVisitor& visitor) {
    return readContainer(data, viewing(visitor));
}

Bytes gunzip(ByteView member) {
    if (member.size() < GzipHeaderReader::minimumMemberSize) throw CVDError(CVDError::Kind::notGzip);
    GzipHeaderReader gzipHeader;
    gzipHeader.feed(member);
    if (gzipHeader.state() != GzipHeaderReader::State::done || gzipHeader.headerLength() >= member.size() - 8)
        throw CVDError(CVDError::Kind::notGzip);
    const std::uint32_t storedSize = readLE32(member.data() + member.size() - 4);
    return inflateRaw(member.subspan(static_cast<std::size_t>(gzipHeader.headerLength())), storedSize);
}

Bytes inflateRaw(ByteView data, std::uint64_t hint, std::uint64_t outputLimit) {
    const std::uint64_t limit = attemptOutputLimit(data.size(), hint, outputLimit);
    const std::uint64_t firstBuffer = std::max({saturatingMultiply(data.size(), 4), hint, minimumCapacity});
    auto result = platform::inflateRaw(data, limit, std::min(firstBuffer, reserveBound(data.size(), limit)));
    if (result.status != platform::InflateStatus::finished || result.output.empty())
        throw CVDError(CVDError::Kind::inflateFailed);
    return std::move(result.output);
}

std::vector<CVDEntry> parseTar(ByteView tar) {
    std::vector<CVDEntry> entries;
    const TarWalker::Sink sink = [&](CVDEntry&& entry) { entries.push_back(std::move(entry)); };
    TarWalker walker(sink);
    walker.setReserveBound(tar.size());
    walker.feed(tar);
    walker.finish();
    return entries;
}

} // namespace CVDArchive
} // namespace avcore
