// Writers of the ClamAV database container (".cvd": 512-byte header, gzip member, tar archive) and of the
// incremental patch (".cdiff": text header, gzip member of a script). Tests build small and deliberately
// damaged files with them; benchmarks and the build-time tool stream large containers to disk.
#pragma once

#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::tools {

struct TarMember {
    std::string name; // at most 100 bytes
    Bytes data;
    char type = '0'; // '0' regular, '5' directory, ...
    // The 12-byte size field as written; empty writes the data size as 11 octal digits and a NUL.
    std::string sizeField;
};

struct GzipOptions {
    std::string fileName;                    // FNAME, when not empty
    std::string comment;                     // FCOMMENT, when not empty
    Bytes extra;                             // FEXTRA, when not empty (at most 65,535 bytes)
    bool headerCrc = false;                  // FHCRC
    std::optional<std::uint32_t> storedSize; // ISIZE written in place of the true length
    int level = 6;                           // zlib compression level
};

struct CVDHeaderFields {
    std::string buildTime = "12 Dec 2026 14-00 +0000";
    std::int64_t version = 1;
    std::int64_t signatureCount = 0;
    std::int64_t functionalityLevel = 90;
    std::string md5 = "00000000000000000000000000000000";
    std::string signature = "unsigned";
    std::string builder = "castovane";
};

using ByteSink = std::function<void(ByteView)>;

// "ClamAV-VDB:build time:version:signatures:level:md5:signature:builder:" followed by a build timestamp.
std::string cvdHeaderText(const CVDHeaderFields& fields);

// The header text padded to 512 bytes with the padding character. Throws std::length_error when longer.
Bytes cvdHeaderBlock(std::string_view text, char padding = ' ');

// One 512-byte POSIX (ustar) header for the member; its data and padding are not included.
Bytes tarHeader(const TarMember& member);

// A whole tar archive; endOfArchive adds the two zero blocks.
Bytes writeTar(const std::vector<TarMember>& members, bool endOfArchive = true);

// One gzip member holding content.
Bytes writeGzip(ByteView content, const GzipOptions& options = {});

// A whole container: the padded header text, then a gzip member holding the tar of the members.
Bytes writeCVD(std::string_view headerText, const std::vector<TarMember>& members,
               const GzipOptions& options = {});

// A whole container whose header carries the MD5 of its body, as published containers do (the md5
// field given is replaced).
Bytes writeCVDWithDigest(CVDHeaderFields fields, const std::vector<TarMember>& members,
                         const GzipOptions& options = {});

// "ClamAV-Diff:version:size:" with the script's length as the size.
std::string cdiffHeaderText(std::int64_t version, std::size_t scriptSize);

// A whole patch: its header, then a gzip member holding the script.
Bytes writeCDIFF(std::int64_t version, std::string_view script, const GzipOptions& options = {});

// Compresses into one gzip member as the content is written; the bytes go to a sink as they are made.
class GzipStreamWriter {
public:
    GzipStreamWriter(ByteSink sink, const GzipOptions& options = {});
    GzipStreamWriter(const GzipStreamWriter&) = delete;
    GzipStreamWriter& operator=(const GzipStreamWriter&) = delete;
    ~GzipStreamWriter();

    void write(ByteView content);
    // Ends the DEFLATE stream and writes the trailer. Nothing may be written afterwards.
    void finish();

private:
    void deflateInto(ByteView content, bool last);

    struct State;
    std::unique_ptr<State> state_;
    ByteSink sink_;
    GzipOptions options_;
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
    bool finished_ = false;
};

// Streams a container to a file, member by member, so that one of any size can be written with about one
// member in memory. Throws std::runtime_error when the file cannot be written.
class CVDFileWriter {
public:
    CVDFileWriter(const std::filesystem::path& path, std::string_view headerText,
                  const GzipOptions& options = {});
    // The header from fields, its md5 field filled in by finish() with the MD5 of the body written.
    CVDFileWriter(const std::filesystem::path& path, const CVDHeaderFields& fields,
                  const GzipOptions& options = {});

    void add(const TarMember& member);
    void add(std::string_view name, ByteView data);
    // Adds a member whose data is the content of a file, read and compressed piece by piece.
    void addFile(std::string_view name, const std::filesystem::path& file);
    // Appends bytes to the tar stream as they are: the data of a member whose header (added with an empty
    // data and a size field) claims them, or deliberate damage.
    void writeRaw(ByteView bytes);
    // Appends the end-of-archive blocks and the gzip trailer and closes the file.
    void finish();

private:
    std::ofstream out_;
    std::filesystem::path path_;
    std::unique_ptr<GzipStreamWriter> gzip_;
    std::optional<CVDHeaderFields> digestedFields_;
    std::unique_ptr<platform::Hasher> bodyDigest_;
};

} // namespace avcore::tools
