// Whole-process benchmark of a full container download: a loopback mirror (cpp-httplib, reading a 200 MB
// container written beforehand piece by piece from its file, so it holds no copy of it) serves daily.cvd,
// and DefinitionUpdater::download streams it into a temporary definitions folder and checks it. Reports
// throughput and resident memory above idle.
//
//   download-bench [megabytes=200] [runs=3]

#include "AVCore/Updater/DefinitionUpdater.hpp"
#include "tools/CommandLine.hpp"
#include "tools/ContainerWriter.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Resident set size in bytes, from /proc/self/statm.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    // The first field of statm is the whole address space, read only to get past it; the second is
    // the resident part. Both count pages, hence the multiplication by the page size. If nothing
    // can be read the result is 0.
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

// A valid daily container of about total bytes: daily.info and stored (uncompressed) filler.
void writeContainer(const std::filesystem::path& path, std::size_t total) {
    avcore::tools::CVDHeaderFields fields;
    // main compares the downloaded container's version with this number, so it has to change
    // together with daily.info below and the check after each run.
    fields.version = 27777;
    avcore::tools::GzipOptions options;
    // Level 0 keeps the file close to the requested size; compressed, this repeating filler would
    // shrink to a fraction of it.
    options.level = 0;
    avcore::tools::CVDFileWriter writer(path, fields, options);
    writer.add("daily.info", avcore::asBytes(std::string_view("ClamAV-VDB:27777\n")));
    avcore::Bytes block(1024 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    // 8192 bytes are set aside for what surrounds the filler, so 200,000,000 leaves 199,991,808.
    // The comparison also keeps the unsigned subtraction from wrapping when total is smaller.
    const std::size_t fillerSize = total > 8192 ? total - 8192 : 1;
    // The member is added with its size but no data; the filler follows raw, so it never has to be
    // in memory whole. Tar holds the size as octal text: 199,991,808 becomes 01372721000.
    writer.add(avcore::tools::TarMember{"daily.pad", {}, '0', [&] {
                                            char field[32];
                                            std::snprintf(field, sizeof field, "%011llo",
                                                          static_cast<unsigned long long>(fillerSize));
                                            return std::string(field);
                                        }()});
    for (std::size_t written = 0; written < fillerSize; written += block.size())
        writer.writeRaw(avcore::ByteView(block).first(std::min(block.size(), fillerSize - written)));
    // Tar data fills whole 512-byte records. A filler of 991,808 bytes leaves 64 in its last
    // record and gets 448 zeros; the outer remainder turns a padding of 512 into none when the
    // size already fits.
    writer.writeRaw(avcore::Bytes((512 - fillerSize % 512) % 512, 0));
    writer.finish();
}

} // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 200;
    int runs = 3;
    castovane::tools::CommandLine commandLine("download-bench", "download-bench [MEGABYTES=200] [RUNS=3]");
    commandLine.argument("MEGABYTES", megabytes, std::size_t{1}, std::size_t{1} << 20)
        .argument("RUNS", runs, 1, 1000);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/castovane-download-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern, so the paths below can be built only
    // after it.
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path folder = std::filesystem::path(pattern) / "Definitions";
    const std::filesystem::path served = std::filesystem::path(pattern) / "served.cvd";
    writeContainer(served, megabytes * 1000 * 1000);
    const std::size_t total = std::filesystem::file_size(served);

    httplib::Server server;
    server.Get("/daily.cvd", [&](const httplib::Request&, httplib::Response& response) {
        // The provider runs after this handler has returned, so it shares ownership of the stream
        // and the buffer. The mirror lives in the measured process, and its 1 MiB buffer counts
        // towards the resident memory too.
        auto in = std::make_shared<std::ifstream>(served, std::ios::binary);
        auto piece = std::make_shared<std::vector<char>>(1024 * 1024);
        response.set_content_provider(
            total, "application/octet-stream",
            [in, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(piece->data(), static_cast<std::streamsize>(std::min(length, piece->size())));
                const auto got = static_cast<std::size_t>(in->gcount());
                // Returning false, on an empty read or a failed write, ends the transfer.
                return got > 0 && sink.write(piece->data(), got);
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot bind a port\n");
        return 1;
    }
    std::jthread listener([&] { server.listen_after_bind(); });

    avcore::DefinitionUpdater updater(folder, std::make_shared<avcore::platform::CurlHttpClient>(),
                                      "http://127.0.0.1:" + std::to_string(port));
    std::printf("download of a %zu MB container from a loopback mirror, %d runs\n", megabytes, runs);
    std::printf("%-5s %12s %12s %14s %16s %10s\n", "run", "total s", "MB/s", "stream MB/s", "RSS above idle",
                "reports");

    std::vector<double> rates;
    std::int64_t worstAbove = 0;
    for (int run = 1; run <= runs; ++run) {
        std::filesystem::remove_all(folder);
        // Taken anew for each run, so memory kept from earlier runs counts as idle.
        const std::int64_t idle = residentBytes();
        std::atomic<std::int64_t> peak{idle};
        std::atomic<bool> sampling{true};
        // Sampling every 2 ms catches growth between progress reports, which also raise the peak.
        std::jthread sampler([&] {
            while (sampling) {
                const auto now = residentBytes();
                if (now > peak) peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

        int reports = 0;
        Clock::time_point lastChunk;
        const auto start = Clock::now();
        updater.download(avcore::DefinitionDatabase::daily, [&](const avcore::DefinitionDownloadProgress& p) {
            ++reports;
            // Only reports on a whole MiB move this time, matching streamRate, which leaves out
            // the bytes after the last whole MiB.
            if (p.bytesReceived % (1024 * 1024) == 0) lastChunk = Clock::now();
            const auto now = residentBytes();
            if (now > peak) peak = now;
        });
        // Read before the sampler is joined, whose last sleep would otherwise add to the time.
        const auto end = Clock::now();
        sampling = false;
        sampler.join();

        if (std::filesystem::file_size(folder / "daily.cvd") != total ||
            updater.localVersion(avcore::DefinitionDatabase::daily) != 27777) {
            std::fprintf(stderr, "the downloaded container is wrong\n");
            return 1;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        const double streamSeconds = std::chrono::duration<double>(lastChunk - start).count();
        const double rate = static_cast<double>(total) / 1e6 / seconds;
        const double streamRate = static_cast<double>(total - total % (1024 * 1024)) / 1e6 / streamSeconds;
        const std::int64_t above = peak - idle;
        worstAbove = std::max(worstAbove, above);
        rates.push_back(rate);
        std::printf("%-5d %12.3f %12.1f %14.1f %13.2f MiB %10d\n", run, seconds, rate, streamRate,
                    static_cast<double>(above) / (1024.0 * 1024.0), reports);
    }
    std::sort(rates.begin(), rates.end());
    // With an even number of runs this is the upper middle value: the third smallest of four. The
    // command line demands at least one run, so rates is not empty.
    std::printf(
        "median %.1f MB/s (end to end, with fsync and rename); most resident memory above idle %.2f MiB\n",
        rates[rates.size() / 2], static_cast<double>(worstAbove) / (1024.0 * 1024.0));

    // listen_after_bind returns only once the server is stopped, so the join has to come second.
    server.stop();
    listener.join();
    std::filesystem::remove_all(pattern);
    return 0;
}
