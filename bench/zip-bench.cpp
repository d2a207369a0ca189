// Whole-process benchmark of the ZIP reader: writes an archive of about 200 MB of small deflated members
// (text, structured binary and incompressible data), then, in one run, compares listing and inflating it
// with ZipArchive::visitEntries against zlib's own raw inflate of the same member data.
//
// zip-bench [--archive-mb N] [--seed N]

#include "tools/ZipWriter.hpp"

#include "AVCore/Archive/ZipArchive.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <zlib.h>

using namespace avcore;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Member contents: words (compresses about 3:1), records with small numbers (about 5:1), random bytes.
Bytes memberContent(std::mt19937_64& random, std::size_t size) {
    static const char* const words[] = {"the ",     "file ",   "system ",   "scan ",   "engine ",
                                        "value ",   "return ", "function ", "static ", "const ",
                                        "struct ",  "data ",   "index ",    "page ",   "copy ",
                                        "license ", "\n",      "{ ",        "} ",      "; "};
    Bytes out;
    out.reserve(size);
    // All three kinds draw from the caller's generator, so each member's content depends on the
    // seed and on every member made before it.
    switch (random() % 3) {
    case 0:
        while (out.size() < size) {
            const char* word = words[random() % std::size(words)];
            out.insert(out.end(), word, word + std::strlen(word));
        }
        break;
    case 1:
        while (out.size() < size) {
            // The first field is the offset of the record itself, so it grows by 16 each time,
            // while the others stay small or constant. That leaves long repeats for deflate to
            // find.
            const std::uint32_t record[4] = {static_cast<std::uint32_t>(out.size()),
                                             static_cast<std::uint32_t>(random() % 100), 0x11223344,
                                             static_cast<std::uint32_t>(random() % 7)};
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
            out.insert(out.end(), bytes, bytes + sizeof record);
        }
        break;
    default:
        while (out.size() < size)
            out.push_back(static_cast<std::uint8_t>(random()));
        break;
    }
    // Words and 16-byte records are added whole and can run past the end. For a size of 1030 the
    // record loop stops at 1040 bytes, and this cuts the last 10.
    out.resize(size);
    return out;
}

// Where one member's raw deflate data lies in the archive bytes, so that zlib can be run on it
// without reading any ZIP header.
struct Member {
    std::size_t dataOffset;
    std::size_t compressedSize;
    std::size_t size;
};

} // namespace

int main(int argc, char** argv) {
    std::size_t archiveMB = 200;
    std::uint64_t seed = 1;
    castovane::tools::CommandLine commandLine("zip-bench", "zip-bench [--archive-mb N] [--seed N]");
    commandLine.option("--archive-mb", archiveMB, std::size_t{1}, std::size_t{1} << 20)
        .option("--seed", seed);
    if (const auto status = commandLine.parse(argc, argv)) return *status;

    // The generator's sequence is fixed by the standard and is reduced with % instead of a library
    // distribution, so the same seed and size give the same member contents.
    std::mt19937_64 random(seed);
    tools::ZipWriter writer;
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    std::size_t written = 0;
    const auto start = Clock::now();
    while (written < archiveMB * 1'000'000) {
        // Sizes run from 1024 to 65535 bytes. The 64 KiB output buffer in zlibPass relies on this
        // upper bound.
        const std::size_t size = 1024 + random() % (63 * 1024);
        const Bytes content = memberContent(random, size);
        names.push_back("dir" + std::to_string(names.size() % 97) + "/member" + std::to_string(names.size()) +
                        ".bin");
        sizes.push_back(size);
        const auto compressed = tools::deflateRaw(content, 1);
        // Besides its data, a member costs a 30-byte local header and a 46-byte central directory
        // record, each followed by the name.
        written += compressed.size() + 2 * names.back().size() + 76;
        writer.addRaw(names.back(), 8, compressed, static_cast<std::uint32_t>(size));
    }
    const auto archive = writer.build();
    std::vector<Member> members;
    std::size_t totalOutput = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t local = archive.layout.localHeaders[i];
        // Data follows the fixed 30-byte local header and the name, which holds only while the
        // writer adds no extra field. With a header at 0 and the 16-character name
        // "dir0/member0.bin", data starts at 46.
        const std::size_t dataOffset = local + 30 + names[i].size();
        // Data ends where the next local header begins, or at the central directory for the last
        // member, so members must be stored back to back in the order of names.
        const std::size_t end =
            i + 1 < names.size() ? archive.layout.localHeaders[i + 1] : archive.layout.centralDirectory;
        members.push_back(Member{dataOffset, end - dataOffset, sizes[i]});
        totalOutput += sizes[i];
    }
    std::printf("archive: %.1f MB, %zu members, %.1f MB inflated (written in %.1f s)\n",
                archive.bytes.size() / 1e6, members.size(), totalOutput / 1e6, secondsSince(start));

    // zlib alone: one stream reset per member, into a buffer of the member's size.
    const auto zlibPass = [&] {
        z_stream stream{};
        // Negative window bits select raw deflate with a 32 KiB window and no zlib header or
        // checksum, which is how ZIP stores members.
        inflateInit2(&stream, -15);
        Bytes out(64 * 1024);
        std::size_t produced = 0;
        for (const auto& member : members) {
            // Resetting keeps the allocated inflate state, so its set-up is paid once per pass and
            // not per member.
            inflateReset(&stream);
            stream.next_in = const_cast<Bytef*>(archive.bytes.data() + member.dataOffset);
            stream.avail_in = static_cast<uInt>(member.compressedSize);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            // Z_FINISH in a single call gives Z_STREAM_END only if the whole member fits in the
            // buffer.
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END) std::printf("zlib failed\n");
            produced += out.size() - stream.avail_out;
        }
        inflateEnd(&stream);
        return produced;
    };
    // The reader: find the directory, check every header, inflate every member under the scan limits.
    const ZipArchive::Limits limits{100'000, 134'217'728, 1LL << 40};
    const auto readerPass = [&] {
        std::size_t produced = 0;
        std::size_t count = 0;
        // The callback only adds up sizes, so nearly all the time measured is the reader's own.
        ZipArchive::visitEntries(archive.bytes, limits, [&](std::string_view, ByteView data) {
            produced += data.size();
            ++count;
            return true;
        });
        if (count != members.size()) std::printf("reader returned %zu members\n", count);
        return produced;
    };

    double zlibBest = 1e9;
    double readerBest = 1e9;
    // The passes alternate and each keeps its fastest round, which dampens cold caches and passing
    // load on the machine.
    for (int round = 0; round < 4; ++round) {
        auto begin = Clock::now();
        if (zlibPass() != totalOutput) std::printf("zlib output differs\n");
        zlibBest = std::min(zlibBest, secondsSince(begin));
        begin = Clock::now();
        if (readerPass() != totalOutput) std::printf("reader output differs\n");
        readerBest = std::min(readerBest, secondsSince(begin));
    }
    std::printf("zlib raw inflate:         %8.1f MB/s of output (%.3f s)\n", totalOutput / zlibBest / 1e6,
                zlibBest);
    std::printf("ZipArchive list+inflate:  %8.1f MB/s of output (%.3f s)\n", totalOutput / readerBest / 1e6,
                readerBest);
    std::printf("ratio:                    %8.2f (goal: at least 0.50)\n", zlibBest / readerBest);
    // The exit status rests on the speed ratio alone: 0.5 s for zlib against 0.8 s for the reader
    // gives 0.625 and status 0, while 1.25 s gives 0.40 and status 1.
    return zlibBest / readerBest >= 0.5 ? 0 : 1;
}
