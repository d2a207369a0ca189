/*
 * Fills a folder with hash databases, allow and ignore lists, sample files and a table of the
 * result expected for each sample. One Random supplies the digests, sizes, names and contents in
 * turn, so adding or moving a draw changes the data after it. LineFile buffers the text files,
 * which are closed before their paths go into the summary. Packing into containers is a separate
 * step that reads the finished files back from the folder, so it has to run after generation.
 */
#include "tools/DefinitionSetGenerator.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "tools/ContainerWriter.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace castovane::tools {

namespace {

constexpr std::array<const char*, 11> platforms = {"Win", "Unix", "Osx", "Andr",  "Doc",  "Pdf",
                                                   "Js",  "Html", "Xls", "Email", "Multi"};
constexpr std::array<const char*, 13> categories = {
    "Trojan",     "Malware", "Exploit",  "Downloader", "Dropper",  "Adware",   "Spyware",
    "Ransomware", "Worm",    "Backdoor", "Coinminer",  "Phishing", "Keylogger"};
// Entries must begin with a lower-case letter, since threatName() capitalises the first one by
// arithmetic.
constexpr std::array<const char*, 16> syllables = {"ag",  "ent", "zo",  "rik", "mal", "tor", "vex", "qua",
                                                   "lin", "dro", "pex", "sha", "nim", "fu",  "gol", "ter"};

// Buffered writer of one database file.
class LineFile {
public:
    explicit LineFile(const std::filesystem::path& path)
        : path_(path)
        , file_(std::fopen(path.c_str(), "wb")) {
        // Opened in binary mode, so a line ends in a single newline byte on every platform; an
        // existing file is emptied.
        if (!file_) throw std::runtime_error("cannot write " + path.string());
        buffer_.reserve(1 << 22);
    }
    // The file handle has one owner; a copy would close it a second time.
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;
    ~LineFile() { close(); }

    void line(std::string_view text) {
        buffer_.append(text);
        buffer_.push_back('\n');
        // Tested after appending, so the buffer can pass 4 MiB by part of a line but a line is
        // never split between two flushes.
        if (buffer_.size() > (1 << 22)) flush();
    }
    void close() {
        // The handle doubles as the open flag, so the destructor does nothing after an explicit
        // close. No line may be added once the file is closed.
        if (!file_) return;
        flush();
        std::fclose(file_);
        file_ = nullptr;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("cannot write " + path_.string());
        buffer_.clear();
    }
    std::filesystem::path path_;
    std::FILE* file_;
    std::string buffer_;
};

// One 64-bit draw yields 16 digits, lowest four bits first: a draw ending in 2a starts with "a2".
// An MD5 takes two draws and a SHA-256 four.
std::string randomHex(Random& random, std::size_t digits) {
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string out(digits, '0');
    for (std::size_t i = 0; i < digits; i += 16) {
        std::uint64_t bits = random.next();
        for (std::size_t k = i; k < std::min(digits, i + 16); ++k, bits >>= 4)
            out[k] = alphabet[bits & 15];
    }
    return out;
}

// Eight bytes come from each draw, low byte first whatever the machine's byte order. A size of 10
// takes two draws and uses two bytes of the second.
std::string randomContent(Random& random, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t bits = random.next();
        for (std::size_t k = i; k < std::min(size, i + 8); ++k)
            out[k] = static_cast<char>(bits >> (8 * (k - i)));
    }
    return out;
}

void writeSample(const std::filesystem::path& path, std::string_view content) {
    // Binary mode keeps the bytes on disk equal to those that were hashed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::int64_t scaled(std::int64_t count, double scale) {
    // Rounds to the nearest whole number for counts from 0 up: 5 at scale 0.5 gives 3, while 10 at
    // scale 0.04 gives 0, so a small scale can empty a list.
    return static_cast<std::int64_t>(static_cast<double>(count) * scale + 0.5);
}

} // namespace

// Produces names such as "Win.Trojan.Zorik-1000000-0". Platform, category, family and the last
// digit can repeat; only the number tells two names apart, so callers must not reuse one.
std::string threatName(Random& random, std::uint64_t uniqueNumber) {
    std::string family;
    const auto parts = 2 + random.below(2);
    for (std::uint64_t i = 0; i < parts; ++i)
        family += syllables[random.below(syllables.size())];
    family[0] = static_cast<char>(family[0] - 'a' + 'A');
    return std::string(platforms[random.below(platforms.size())]) + "." +
           categories[random.below(categories.size())] + "." + family + "-" + std::to_string(uniqueNumber) +
           "-" + std::to_string(random.below(3));
}

DefinitionSetSummary generateDefinitionSet(const std::filesystem::path& folder,
                                           const DefinitionSetOptions& options) {
    // Creates the folder itself as well, which has to exist before the database files are opened.
    std::filesystem::create_directories(folder / "samples");
    Random random(options.seed);
    DefinitionSetSummary summary;
    // Advanced for every name drawn, so an ignored name cannot also belong to another signature.
    std::uint64_t nextNumber = 1'000'000;

    LineFile mainMd5(folder / "main.hdb");
    LineFile dailyMd5(folder / "daily.hdb");
    LineFile mainSha(folder / "main.hsb");
    LineFile dailySha(folder / "daily.hsb");
    LineFile allowMd5(folder / "daily.fp");
    LineFile allowSha(folder / "daily.sfp");
    LineFile ignored(folder / "daily.ign2");

    auto hashLine = [&](LineFile& file, const std::string& digest, std::int64_t size,
                        const std::string& name) {
        // A negative size stands for any size and is written as "*".
        file.line(digest + ":" + (size < 0 ? std::string("*") : std::to_string(size)) + ":" + name);
        // Counts the samples' signatures along with the bulk ones; allow and ignore entries bypass
        // this helper and are not counted.
        ++summary.hashLines;
    };

    // Bulk signatures: random digests, sizes from a few hundred bytes to a few megabytes, 2% any-size.
    auto bulk = [&](std::int64_t count, std::size_t digits, LineFile& mainFile, LineFile& dailyFile) {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t size =
                random.below(50) == 0 ? -1 : static_cast<std::int64_t>(200 + random.below(4'000'000));
            // About seven in ten go to the main file and the rest to the daily one. The digit
            // count must suit the file: 32 for MD5, 64 for SHA-256.
            hashLine(random.below(10) < 7 ? mainFile : dailyFile, randomHex(random, digits), size,
                     threatName(random, nextNumber++));
        }
    };
    bulk(scaled(options.md5Signatures, options.scale), 32, mainMd5, dailyMd5);
    bulk(scaled(options.sha256Signatures, options.scale), 64, mainSha, dailySha);
    // The digests are drawn afresh rather than taken from the hash lines, so the list grows
    // without being aimed at any signature.
    for (std::int64_t i = 0; i < scaled(options.allowlistedHashes, options.scale); ++i)
        allowMd5.line(randomHex(random, 32) + ":" + std::to_string(1000 + random.below(100000)) +
                      ":Allowed-" + std::to_string(i));
    // These names take new numbers, so they match no signature written above.
    for (std::int64_t i = 0; i < scaled(options.ignoredNames, options.scale); ++i)
        ignored.line(threatName(random, nextNumber++));

    // Samples matched by hash, allow-listed, ignored, and clean.
    const auto samples = folder / "samples";
    for (int i = 0; i < 8; ++i) {
        const auto content = randomContent(random, 512 + random.below(64 * 1024));
        const auto digests = avcore::Hashing::hashAll(avcore::asBytes(content));
        const auto name = threatName(random, nextNumber++);
        const auto size = static_cast<std::int64_t>(content.size());
        const std::string file = "hash-" + std::to_string(i) + ".bin";
        writeSample(samples / file, content);
        // Even samples are listed by MD5 and odd ones by SHA-256. Number 4 gets "*" instead of its
        // size, so one expected match depends on the any-size form.
        if (i % 2 == 0)
            hashLine(dailyMd5, digests.md5Hex(), i == 4 ? -1 : size, name);
        else
            hashLine(dailySha, digests.sha256Hex(), size, name);
        summary.expected.push_back({file, name, "hash"});
    }
    {
        const auto content = randomContent(random, 4096);
        const auto digests = avcore::Hashing::hashAll(avcore::asBytes(content));
        const auto name = threatName(random, nextNumber++);
        writeSample(samples / "allowlisted.bin", content);
        // The sample is listed as a threat by MD5 and allowed by SHA-256, so the expected empty
        // result needs the allow entry to win across digest kinds.
        hashLine(dailyMd5, digests.md5Hex(), static_cast<std::int64_t>(content.size()), name);
        allowSha.line(digests.sha256Hex() + ":" + std::to_string(content.size()) + ":Known.Good-1");
        summary.expected.push_back({"allowlisted.bin", "", "allowlisted"});
    }
    {
        const auto content = randomContent(random, 4096);
        const auto digests = avcore::Hashing::hashAll(avcore::asBytes(content));
        const auto name = threatName(random, nextNumber++);
        writeSample(samples / "ignored.bin", content);
        hashLine(dailyMd5, digests.md5Hex(), static_cast<std::int64_t>(content.size()), name);
        // Must be the very name used in the hash line, as it is what links the ignore entry to the
        // signature.
        ignored.line(name);
        summary.expected.push_back({"ignored.bin", "", "ignored"});
    }
    for (int i = 0; i < 4; ++i) {
        const std::string file = "clean-" + std::to_string(i) + ".bin";
        // No hash line is written for these, hence the empty signature in the expected results.
        writeSample(samples / file, randomContent(random, 1024 + random.below(32 * 1024)));
        summary.expected.push_back({file, "", "clean"});
    }

    // Closing here writes out the buffers, so a failed write is thrown to the caller and the files
    // listed in the summary can be read at once.
    for (LineFile* file : {&mainMd5, &dailyMd5, &mainSha, &dailySha, &allowMd5, &allowSha, &ignored}) {
        file->close();
        summary.databaseFiles.push_back(file->path());
    }

    LineFile expected(folder / "expected.tsv");
    // Columns are sample, signature and reason; the signature is empty where no detection is
    // expected.
    for (const auto& e : summary.expected)
        expected.line(e.sample + "\t" + e.signature + "\t" + e.how);
    return summary;
}

void writeDefinitionContainers(const std::filesystem::path& folder, std::int64_t mainVersion,
                               std::int64_t dailyVersion) {
    auto pack = [&](const std::string& base, std::int64_t version) {
        avcore::tools::CVDHeaderFields fields;
        fields.version = version;
        fields.builder = "castovane-bench";
        // Passing the fields rather than a text selects the constructor that records the body's
        // MD5 in the header.
        avcore::tools::CVDFileWriter writer(folder / (base + ".cvd"), fields);
        const auto info = base + ".info";
        // The temporary text lives until add() returns, which is enough because its bytes are
        // compressed within the call.
        writer.add(info,
                   avcore::asBytes("ClamAV-VDB:" + fields.buildTime + ":" + std::to_string(version) + "\n"));
        for (const char* extension : {".hdb", ".hsb", ".ndb", ".ldb", ".fp", ".sfp", ".ign2"}) {
            const auto name = base + extension;
            // Absent files are skipped. Of the generated files, main receives only .hdb and .hsb,
            // while daily also takes .fp, .sfp and .ign2; .ndb and .ldb are packed only if
            // something else put them in the folder.
            if (std::filesystem::exists(folder / name)) writer.addFile(name, folder / name);
        }
        // Required for a complete container: the writer's destructor adds neither the end of the
        // archive nor the gzip trailer, and the header would keep its placeholder digest.
        writer.finish();
    };
    pack("main", mainVersion);
    pack("daily", dailyVersion);
}

} // namespace castovane::tools
