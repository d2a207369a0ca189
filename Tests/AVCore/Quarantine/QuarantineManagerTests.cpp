/*
 * Exercises QuarantineManager on real files in a temporary folder: quarantine() moves a file into
 * the vault as a scrambled ".qf" copy with a ".json" record, list() reads the records, restore()
 * puts the bytes back and remove() discards an item. Most tests take a VaultFixture, make a file,
 * wrap its path in a finding and then compare the source, the vault's names and the entry. Failing
 * calls are checked for what they leave behind as much as for their error. Two tests race the
 * manager against a thread that keeps exchanging a folder with a link.
 */
#include "AVCore/Quarantine/QuarantineManager.hpp"

#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/JsonFile.hpp"
#include "AVCore/Util/Text.hpp"

#include "Support/FileSizeLimit.hpp"
#include "Support/TempDir.hpp"
#include "Support/Unprivileged.hpp"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <stdio.h>
#include <stop_token>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace avcore {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Kind = QuarantineError::Kind;

// Thirty bytes, spelled out here so that the stored form is pinned: with another key, files
// already in a vault would no longer come back as they were.
constexpr std::string_view key = "Brackenwolder-Sequestration-v9";

// Without a fileSize the manager has to take the size from the file itself. The sha256 is 64 times
// 'c' and not the file's real hash, so the tests that succeed also show that quarantine() records
// the hash without comparing it.
Finding findingAt(const std::filesystem::path& path, std::optional<std::int64_t> fileSize = std::nullopt) {
    return Finding::make({.id = Uuid::random(),
                          .path = path.string(),
                          .threatName = "Osx.Trojan.Agent-42",
                          .kind = FindingKind::hashSignature,
                          .severity = Severity::high,
                          .fileSize = fileSize,
                          .sha256 = std::string(64, 'c'),
                          .detectedAt = Date::now()});
}

// Bytes that cover every value and are not a multiple of the key length or of the chunk size.
std::string sampleContent(std::size_t size) {
    std::string content(size, '\0');
    // Byte 7 is (917 + 1) & 0xFF = 150. Without the i / 7 term the pattern would repeat every 256
    // bytes; with it the period is 896, so a piece written at a wrong offset is more likely to
    // show.
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return content;
}

// Expects `body` to throw a QuarantineError of the kind and payload given.
template <typename Body>
void expectError(Body body, Kind kind, const std::string& payload) {
    // Only QuarantineError is caught; an exception of another type leaves this function and fails
    // the test.
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const QuarantineError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.payload(), payload);
    }
}

// The members are initialised in this order and need it: canonical() requires the temporary folder
// to exist, and home and manager are built from root. The temporary folder is destroyed last,
// after the manager.
struct VaultFixture {
    TempDir temp;
    // The temporary folder's own path may pass through a link (a TMPDIR below one); the folders the tests
    // make below it never do unless a test makes one.
    std::filesystem::path root = std::filesystem::canonical(temp.path());
    std::filesystem::path home = root / "home";
    // Making the manager does not create the vault folder. Tests that need it beforehand, for
    // instance to count its files after a failure, create it themselves.
    QuarantineManager manager{root / "Castovane" / "Quarantine"};

    // Takes a name relative to home, which may include folders, and returns the absolute path that
    // quarantine() requires.
    std::filesystem::path file(std::string_view name, std::string_view content) const {
        const auto path = home / name;
        writeFile(path, content);
        return path;
    }
};

TEST(VaultTransform, IsItsOwnInverseAndChangesEveryByte) {
    EXPECT_TRUE(QuarantineManager::xorTransform(ByteView{}).empty());
    // Zero bytes come out as the key itself, repeated.
    const auto keyed = QuarantineManager::xorTransform(Bytes(75, 0));
    // 75 = 2 * 30 + 15: two whole keys and the first half of a third.
    EXPECT_EQ(asText(keyed), std::string(key) + std::string(key) + std::string(key.substr(0, 15)));

    const auto original = toBytes(sampleContent(3 * QuarantineManager::chunkBytes + 7));
    const auto scrambled = QuarantineManager::xorTransform(original);
    ASSERT_EQ(scrambled.size(), original.size());
    // XOR leaves a byte as it was only where the key byte is zero, and the key holds none.
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_NE(scrambled[i], original[i]) << "byte " << i;
    EXPECT_EQ(QuarantineManager::xorTransform(scrambled), original);

    // Piece by piece at any boundaries gives the same as in one go.
    Bytes pieces = original;
    std::size_t offset = 0;
    // The second argument of xorTransform() is the position in the whole content, which picks the
    // key byte to start with. The pieces start at 0, 1, 30, 1000033 and 1000064, which is at key
    // bytes 0, 1, 0, 13 and 14. The content has to be longer than 1000064 bytes, so three chunks
    // must exceed that.
    for (std::size_t length : {std::size_t{1}, std::size_t{29}, std::size_t{1000003}, std::size_t{31}}) {
        QuarantineManager::xorTransform(std::span<std::uint8_t>(pieces).subspan(offset, length), offset);
        offset += length;
    }
    QuarantineManager::xorTransform(std::span<std::uint8_t>(pieces).subspan(offset), offset);
    EXPECT_EQ(pieces, scrambled);
}

TEST(Quarantine, MovesTheFileIntoTheVaultScrambled) {
    VaultFixture f;
    // Three full chunks and a short one, so the copy has to go round its loop several times and
    // end on a partial read.
    const auto content = sampleContent(3 * QuarantineManager::chunkBytes + 17);
    const auto source = f.file("Downloads/setup.pkg", content);
    const auto finding = findingAt(source);

    const auto entry = f.manager.quarantine(finding);

    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_TRUE(std::filesystem::is_directory(source.parent_path())); // only the file goes
    EXPECT_EQ(entry.originalPath, source.string());
    EXPECT_EQ(entry.threatName, "Osx.Trojan.Agent-42");
    EXPECT_EQ(entry.sha256, finding.sha256);
    EXPECT_EQ(entry.originalSize, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(entry.storedName, entry.id.text() + ".qf");
    EXPECT_LE(Date::now() - entry.quarantinedAt, 60.0);
    EXPECT_EQ(namesIn(f.manager.vault()),
              (std::vector<std::string>{entry.id.text() + ".json", entry.storedName}));

    const auto stored = readFile(f.manager.vault() / entry.storedName);
    // The expected bytes are scrambled in one go, so a copy made in chunks matches only if it
    // carries the key position on from one chunk to the next.
    EXPECT_EQ(stored, asText(QuarantineManager::xorTransform(asBytes(content))));
    EXPECT_EQ(f.manager.list(), std::vector<QuarantineEntry>{entry});

    // The sidecar follows the JSON conventions: upper-case id, dates as numbers, compact.
    const auto sidecar = platform::readJsonFile(f.manager.vault() / (entry.id.text() + ".json"));
    EXPECT_EQ(sidecar["id"], entry.id.text());
    EXPECT_TRUE(sidecar["quarantinedAt"].is_number());
    // The seven fields include sha256, which this finding has; a record without a hash leaves that
    // key out.
    EXPECT_EQ(sidecar.size(), 7u);
}

TEST(Quarantine, OriginalSizeComesFromTheFindingWhenItHasOne) {
    VaultFixture f;
    const auto withSize = f.manager.quarantine(findingAt(f.file("a", "12345"), 999));
    // The file holds 5 bytes, so 999 can only have come from the finding.
    EXPECT_EQ(withSize.originalSize, 999);
    auto finding = findingAt(f.file("b", ""));
    finding.sha256.reset();
    const auto empty = f.manager.quarantine(finding);
    // No size in the finding here: the 0 is measured, and an empty file is stored as an empty copy
    // rather than refused.
    EXPECT_EQ(empty.originalSize, 0);
    EXPECT_FALSE(empty.sha256);
    EXPECT_FALSE(platform::readJsonFile(f.manager.vault() / (empty.id.text() + ".json")).contains("sha256"));
    EXPECT_EQ(readFile(f.manager.vault() / empty.storedName), "");
}

TEST(Quarantine, AMissingSourceCreatesNothing) {
    VaultFixture f;
    expectError([&] { f.manager.quarantine(findingAt(f.home / "gone.exe")); }, Kind::sourceMissing, "");
    // The source is examined before the vault is made, so a failed attempt does not leave an empty
    // vault folder.
    EXPECT_FALSE(std::filesystem::exists(f.manager.vault()));
}

TEST(Quarantine, OnlyRegularFilesAreTaken) {
    VaultFixture f;
    const auto target = f.file("target.exe", "the link's target");
    std::filesystem::create_symlink(target, f.home / "link.exe");
    std::filesystem::create_symlink(f.home / "nowhere", f.home / "dangling.exe");
    std::filesystem::create_directories(f.home / "Encrypted");
    ASSERT_EQ(::mkfifo((f.home / "pipe").c_str(), 0600), 0);

    // The name itself is judged, not what it leads to: link.exe is refused although its target is
    // a regular file, and dangling.exe is no regular file rather than a missing source. The pipe
    // also shows that the check does not hang, since a plain open of a pipe for reading waits for
    // a writer.
    for (const auto& path : {f.home / "link.exe", f.home / "dangling.exe", f.home / "Encrypted",
                             f.home / "pipe", std::filesystem::path("/dev/null")}) {
        expectError([&] { f.manager.quarantine(findingAt(path)); }, Kind::notARegularFile, path.string());
    }
    EXPECT_EQ(readFile(target), "the link's target");
    EXPECT_TRUE(std::filesystem::is_symlink(f.home / "link.exe"));
    EXPECT_TRUE(std::filesystem::is_directory(f.home / "Encrypted"));
    EXPECT_TRUE(namesIn(f.manager.vault()).empty());
}

TEST(Quarantine, AFileWithOtherHardLinksIsRefusedAndNothingMoves) {
    VaultFixture f;
    const auto source = f.file("Downloads/bad.exe", "malware");
    std::filesystem::create_hard_link(source, f.home / "second-name");
    // The file now has two names, and the message counts the names besides the one given: 2 - 1 =
    // 1, in the singular.
    const std::string oneLink =
        "The file " + source.string() +
        " has 1 other link (hard links): its content would stay reachable under those "
        "names, so it was not moved to quarantine.";
    expectError([&] { f.manager.quarantine(findingAt(source)); }, Kind::hasOtherLinks, oneLink);
    try {
        f.manager.quarantine(findingAt(source));
    } catch (const QuarantineError& error) {
        EXPECT_EQ(std::string(error.what()), oneLink); // shown to the user as it stands
    }

    std::filesystem::create_hard_link(source, f.home / "third-name");
    // Quarantined by another of its names: the message has to carry the name that was asked for,
    // and the count is now 3 - 1 = 2, in the plural.
    expectError([&] { f.manager.quarantine(findingAt(f.home / "third-name")); }, Kind::hasOtherLinks,
                "The file " + (f.home / "third-name").string() +
                    " has 2 other links (hard links): its content would stay reachable under those names, so "
                    "it was not moved to quarantine.");
    for (const auto& name : {source, f.home / "second-name", f.home / "third-name"})
        EXPECT_EQ(readFile(name), "malware");
    EXPECT_FALSE(std::filesystem::exists(f.manager.vault()));

    // Once the other names are gone, the file is taken.
    std::filesystem::remove(f.home / "second-name");
    std::filesystem::remove(f.home / "third-name");
    EXPECT_NO_THROW(f.manager.quarantine(findingAt(source)));
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(Quarantine, OpeningTheVaultRemovesItsOwnStaleTemporaryFilesOnly) {
    TempDir temp;
    const auto vault = temp / "Quarantine";
    std::filesystem::create_directories(vault);
    const std::string id = Uuid::random().text();
    // Age separates a leftover from a write in progress: two minutes is old enough to be cleared,
    // while the "Fresh1" file keeps the time of its creation.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    struct Case {
        std::string name;
        bool stale; // whether it is to go
        bool aged = true;
    };
    // A name is the vault's own when it is a dot, an upper-case id, ".qf" or ".json", then ".tmp-"
    // and exactly six characters. The near misses break one part each: five or seven characters,
    // another extension, a lower-case id, no id at all.
    const std::vector<Case> cases = {
        {"." + id + ".qf.tmp-Ab3dE9", true},
        {"." + id + ".json.tmp-zz0099", true},
        {"." + id + ".qf.tmp-Fresh1", false, false}, // a write that may still be going on
        {id + ".qf", false},                         // stored items and their records
        {id + ".json", false},
        {"." + id + ".qf.tmp-Ab3dE", false}, // not the vault's naming
        {"." + id + ".qf.tmp-Ab3dE9x", false},
        {"." + id + ".txt.tmp-Ab3dE9", false},
        {"." + text::toLowerAscii(id) + ".qf.tmp-Ab3dE9", false},
        {".settings.json.tmp-Ab3dE9", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) {
        writeFile(vault / c.name, "content");
        if (c.aged) std::filesystem::last_write_time(vault / c.name, old);
    }
    // A folder or link under the vault's naming is not its file.
    std::filesystem::create_directory(vault / ("." + id + ".qf.tmp-Folder"));
    // Aged like the others, so that being a folder is the only thing that spares it.
    std::filesystem::last_write_time(vault / ("." + id + ".qf.tmp-Folder"), old);

    // The constructor does the clearing; no other call is needed before the names are checked.
    const QuarantineManager manager(vault);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(vault / c.name), !c.stale) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(vault / ("." + id + ".qf.tmp-Folder")));

    // A vault that does not exist yet is not made by opening it.
    const QuarantineManager missing(temp / "missing");
    EXPECT_FALSE(std::filesystem::exists(temp / "missing"));
}

TEST(Quarantine, OnlyAbsoluteFilePathsAreTaken) {
    VaultFixture f;
    const auto source = f.file("a.exe", "x");
    const auto workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(f.home); // a relative path would name the file from here
    // The entry with a zero byte would name a.exe to C file functions, which stop reading there,
    // and the last one reaches a.exe through "..". All are refused as written, without being
    // normalised first, and the error's payload is the path unchanged.
    const std::vector<std::string> paths = {"a.exe",
                                            "",
                                            "./a.exe",
                                            source.string() + "/",
                                            "/",
                                            source.string() + std::string(1, '\0') + "/ignored",
                                            (f.home / ".." / "home" / "a.exe").string()};
    for (const auto& path : paths)
        expectError([&] { f.manager.quarantine(findingAt(path)); }, Kind::invalidPath, path);
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder goes and other tests run.
    std::filesystem::current_path(workingFolder);
    EXPECT_EQ(readFile(source), "x");
    EXPECT_FALSE(std::filesystem::exists(f.manager.vault()));
}

TEST(Quarantine, AnArchiveMemberPathIsNotAFile) {
    VaultFixture f;
    const auto archive = f.file("bundle.zip", "PK archive bytes");
    const auto memberPath = archive.string() + "!payload/evil.exe";
    // quarantine() does not split at the "!": the string is taken as one file name, no such file
    // exists, and the archive is left alone.
    expectError([&] { f.manager.quarantine(findingAt(memberPath)); }, Kind::sourceMissing, "");
    EXPECT_EQ(readFile(archive), "PK archive bytes");

    // A file whose name truly holds the "!" is an ordinary file.
    const auto oddName = f.file("bundle.zip!evil.exe", "odd");
    const auto entry = f.manager.quarantine(findingAt(oddName));
    EXPECT_EQ(entry.originalPath, oddName.string());
    EXPECT_FALSE(std::filesystem::exists(oddName));
    EXPECT_EQ(readFile(archive), "PK archive bytes");
}

TEST(Quarantine, AFailedWriteOfTheCopyOrTheRecordKeepsTheOriginal) {
    // The first limit fails the scrambled copy; the second lets an empty copy through and fails the record.
    for (const auto& [size, limit] : {std::pair<std::size_t, rlim_t>{100000, 4096}, {0, 16}}) {
        VaultFixture f;
        std::filesystem::create_directories(f.manager.vault());
        const auto content = sampleContent(size);
        const auto source = f.file("keep.me", content);
        {
            // Set after keep.me is written, since its 100000 bytes would themselves go over the
            // limit, and lifted at the end of the block before anything is checked.
            const testing::FileSizeLimit fileSizeLimit(limit);
            try {
                f.manager.quarantine(findingAt(source));
                ADD_FAILURE() << "no error";
            } catch (const QuarantineError& error) {
                EXPECT_EQ(error.kind(), Kind::ioFailure);
            }
        }
        EXPECT_EQ(readFile(source), content);
        EXPECT_TRUE(namesIn(f.manager.vault()).empty()) << "nothing may be left in the vault";
    }
}

TEST(Quarantine, AnOriginalThatCannotBeReadOrAVaultThatIsFullKeepsTheOriginal) {
    // Failures no test could make for root otherwise: a read error of the disk, a full vault.
    struct Case {
        platform::FileOperation operation;
        const char* name; // the part of a file name the fault fails
        int error;
    };
    // One fault for each stage: reading the original, writing the scrambled copy, and syncing the
    // record. By the last one the copy is already stored, so it has to be taken out again.
    for (const auto& c : {Case{platform::FileOperation::read, "keep.me", EIO},
                          Case{platform::FileOperation::write, ".qf", ENOSPC},
                          Case{platform::FileOperation::sync, ".json", EIO}}) {
        SCOPED_TRACE(c.name);
        VaultFixture f;
        std::filesystem::create_directories(f.manager.vault());
        const auto content = sampleContent(100000);
        const auto source = f.file("keep.me", content);
        {
            const platform::InjectedFault fault(c.operation, c.name, c.error);
            try {
                f.manager.quarantine(findingAt(source));
                ADD_FAILURE() << "no error";
            } catch (const QuarantineError& error) {
                EXPECT_EQ(error.kind(), Kind::ioFailure);
            }
            // Without a hit, the error would have come from somewhere else and the case would
            // prove nothing.
            EXPECT_GE(fault.hits(), 1);
        }
        EXPECT_EQ(readFile(source), content);
        EXPECT_TRUE(namesIn(f.manager.vault()).empty()) << "nothing may be left in the vault";
    }
}

// Makes a file impossible to remove, even for root, while the object lives; empty when the file system
// refuses the flag.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::filesystem::path& path)
        : path_(path) {
        applied_ = set(true);
    }
    // The flag has to go before the temporary folder is cleaned up, or the file could not be
    // deleted. It is cleared only if this object set it.
    ~ImmutableFile() {
        if (applied_) set(false);
    }
    bool applied() const { return applied_; }

private:
    bool set(bool on) {
        // Read-only access is enough for the flag calls, and an immutable file could not be opened
        // for writing when the flag is to be cleared.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            // The current flags are read first and only this bit is changed, because the set call
            // replaces the whole flag word.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    std::filesystem::path path_;
    bool applied_ = false;
};

TEST(Quarantine, AnOriginalThatCannotBeRemovedStaysAndTheVaultIsCleared) {
    // Two ways to make the removal fail: a file flagged immutable (where the file system has the flag),
    // and a folder without write permission, tried as an ordinary user since root may write anywhere.
    for (const bool immutableFlag : {true, false}) {
        SCOPED_TRACE(immutableFlag ? "immutable file" : "read-only folder");
        VaultFixture f;
        const auto source = f.file("stuck.exe", "bytes");
        // 0: the expected error; 1: no error; 2: another error.
        const auto quarantineStuckFile = [&] {
            try {
                f.manager.quarantine(findingAt(source));
                return 1;
            } catch (const QuarantineError& error) {
                return error.kind() == Kind::ioFailure &&
                               error.payload().find(source.string()) != std::string::npos
                           ? 0
                           : 2;
            }
        };
        if (immutableFlag) {
            const ImmutableFile immutable(source);
            // Setting the flag takes a privilege as well as support in the file system; without
            // either, this way is skipped and the loop goes on to the read-only folder.
            if (!immutable.applied()) continue;
            EXPECT_EQ(quarantineStuckFile(), 0);
        } else {
            std::filesystem::create_directories(f.manager.vault());
            test::handToUnprivilegedUser(f.temp.path());
            // Removing a name needs write permission on its folder, not on the file, so stuck.exe
            // can still be read and copied and only the last step fails.
            std::filesystem::permissions(f.home, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
            EXPECT_EQ(testing::runUnprivileged(quarantineStuckFile), 0);
        }
        EXPECT_EQ(readFile(source), "bytes");
        // The copy was made before the removal failed. Left in the vault, it would be a second
        // copy of a file that is still in place.
        EXPECT_TRUE(namesIn(f.manager.vault()).empty());
    }
}

// Swaps two names (a folder and a link to another folder) back and forth as fast as it can, from its
// first swap, which the constructor waits for, to its end, so that an operation on a path through the name
// meets the link now and then.
class NameSwapper {
public:
    NameSwapper(const std::filesystem::path& a, const std::filesystem::path& b)
        : thread_([this, a, b](std::stop_token stop) {
            while (!stop.stop_requested()) {
                ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
                // fetch_add() returns the value before the addition, so 0 marks the first pass,
                // the one the constructor waits for. Passes are counted, whatever renameat2()
                // returned.
                if (swaps_.fetch_add(1) == 0) swaps_.notify_all();
            }
        }) {
        swaps_.wait(0);
    }

private:
    // Declared before the thread so that the counter exists when the thread starts and outlives
    // it. On destruction jthread goes first: it asks the loop to stop and joins it, after which no
    // more swaps happen.
    std::atomic<int> swaps_{0};
    std::jthread thread_;
};

// A folder "inbox" beside a link "inbox-swap" to the folder "elsewhere", and a file of the same name in
// both folders. The swapper exchanges "inbox" and "inbox-swap", so that "inbox" is now the folder, now the
// link; everything in "elsewhere" is outside the paths the tests act on.
struct SwappedFolderFixture : VaultFixture {
    // The base class is built first, so home is ready for these paths.
    std::filesystem::path inbox = home / "inbox";
    std::filesystem::path swap = home / "inbox-swap";
    std::filesystem::path elsewhere = home / "elsewhere";

    SwappedFolderFixture() {
        // The same file name exists outside, so an operation that strays through the link finds a
        // file to damage instead of failing harmlessly.
        writeFile(elsewhere / "payload.exe", "outside");
        std::filesystem::create_directories(inbox);
        std::filesystem::create_directory_symlink(elsewhere, swap);
    }

    // Puts the folder back under the name "inbox".
    void settle() const {
        // A swapper that stops after an odd number of exchanges leaves the link under "inbox".
        // Call this only when no swapper is running, or the names may change again at once.
        if (std::filesystem::is_symlink(inbox)) {
            ASSERT_EQ(::renameat2(AT_FDCWD, inbox.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
        }
    }
};

// Which side of a swap a call meets is chance, so many rounds are run. The checks hold for either
// outcome of a round.
constexpr int raceRounds = 200;

TEST(Quarantine, NeverRemovesAFileOutsideThePathWhileAFolderIsSwapped) {
    SwappedFolderFixture f;
    const auto inside = f.inbox / "payload.exe";
    int stored = 0;
    for (int round = 0; round < raceRounds; ++round) {
        // Must come before the exists() check below: while "inbox" is the link, that check would
        // find the outside payload.exe, and a write would go there.
        f.settle();
        if (!std::filesystem::exists(inside)) writeFile(inside, "inside");
        std::optional<QuarantineEntry> entry;
        std::optional<QuarantineError> error;
        {
            // The swapper lives only in this block; its thread has ended before settle() and the
            // checks look at the folders.
            const NameSwapper swapper(f.inbox, f.swap);
            try {
                entry = f.manager.quarantine(findingAt(inside));
            } catch (const QuarantineError& failure) {
                error = failure;
            }
        }
        f.settle();
        ASSERT_EQ(readFile(f.elsewhere / "payload.exe"), "outside") << "round " << round;
        // Two outcomes are allowed: the inside file is stored and gone, or an error was thrown and
        // it is untouched. A copy of "outside" in the vault would mean that reading and removing
        // had met different folders.
        if (entry) {
            // The file removed is the one stored.
            ASSERT_FALSE(std::filesystem::exists(inside)) << "round " << round;
            ASSERT_EQ(asText(QuarantineManager::xorTransform(
                          asBytes(readFile(f.manager.vault() / entry->storedName)))),
                      "inside")
                << "round " << round;
            // Empties the vault so that the check at the end of the round covers both outcomes.
            f.manager.remove(*entry);
            ++stored;
        } else {
            ASSERT_EQ(readFile(inside), "inside") << "round " << round << ": " << error->what();
        }
        ASSERT_TRUE(namesIn(f.manager.vault()).empty()) << "round " << round;
    }
    // The number of successes depends on timing, so it is recorded for information and not
    // checked.
    RecordProperty("stored", stored);
}

TEST(Quarantine, APathThroughALinkedFolderIsRefusedAndNothingIsRemoved) {
    VaultFixture f;
    const auto real = f.file("real/deeper/payload.exe", "keep");
    std::filesystem::create_directory_symlink(f.home / "real" / "deeper", f.home / "last-link");
    std::filesystem::create_directory_symlink(f.home / "real", f.home / "middle-link");
    // A link is refused both as the folder that holds the file and further up the path, where an
    // open that refuses links in its last component alone would still follow it.
    for (const auto& path :
         {f.home / "last-link" / "payload.exe", f.home / "middle-link/deeper/payload.exe"}) {
        SCOPED_TRACE(path);
        try {
            f.manager.quarantine(findingAt(path));
            ADD_FAILURE() << "no error";
        } catch (const QuarantineError& error) {
            EXPECT_EQ(error.kind(), Kind::ioFailure) << error.what();
        }
        EXPECT_EQ(readFile(real), "keep");
        EXPECT_TRUE(namesIn(f.manager.vault()).empty());
    }
}

TEST(Vault, AVaultFolderReplacedByALinkIsNeitherWrittenNorReadNorEmptied) {
    VaultFixture f;
    const auto first = f.manager.quarantine(findingAt(f.file("first.exe", "first")));
    const auto decoy = f.root / "decoy";
    std::filesystem::create_directories(decoy);
    // The manager keeps the vault's path from its construction. Moving the folder away and linking
    // another in its place makes that path lead elsewhere.
    std::filesystem::rename(f.manager.vault(), decoy / "real-vault");
    // The link leads to a folder that holds a copy of the vault's files.
    std::filesystem::copy(decoy / "real-vault", decoy / "copy");
    std::filesystem::create_directory_symlink(decoy / "copy", f.manager.vault());
    const auto copyNames = namesIn(decoy / "copy");

    const auto source = f.file("second.exe", "second");
    // The vault cannot be opened, so this fails before the source is touched.
    EXPECT_THROW(f.manager.quarantine(findingAt(source)), std::system_error);
    EXPECT_EQ(readFile(source), "second");
    EXPECT_TRUE(f.manager.list().empty());
    // remove() returns normally although it removed nothing. The copy holds files under the same
    // names, so following the link would have deleted them, which the last check would notice.
    f.manager.remove(first);
    EXPECT_THROW(f.manager.restore(first), QuarantineError);
    EXPECT_FALSE(std::filesystem::exists(f.home / "first.exe"));
    EXPECT_EQ(namesIn(decoy / "copy"), copyNames);
}

TEST(Vault, AVaultLocationGivenThroughALinkIsFollowedOnceWhenTheManagerIsMade) {
    VaultFixture f;
    // A data folder that is a link, as where a home folder lies elsewhere.
    std::filesystem::create_directories(f.root / "data");
    std::filesystem::create_directory_symlink(f.root / "data", f.root / "data-link");
    // Here the link is part of the location given to the constructor and is resolved then; a link
    // that takes the vault's place later is refused, as the test above shows.
    const QuarantineManager manager(f.root / "data-link" / "Quarantine");
    const auto entry = manager.quarantine(findingAt(f.file("a.exe", "a")));
    // Looked up by the real folder, which shows that the item went there.
    EXPECT_TRUE(std::filesystem::exists(f.root / "data" / "Quarantine" / entry.storedName));
    EXPECT_EQ(manager.list(), std::vector<QuarantineEntry>{entry});
    manager.restore(entry);
    EXPECT_EQ(readFile(f.home / "a.exe"), "a");
    EXPECT_TRUE(namesIn(f.root / "data" / "Quarantine").empty());
}

TEST(Vault, TheFolderAndItsFilesArePrivateToTheirUser) {
    const auto modeOf = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
    };
    using std::filesystem::perms;
    const auto privateFolder = perms::owner_all;
    const auto privateFile = perms::owner_read | perms::owner_write;
    // With a mask of 0 no permission bits are taken away, so private modes can come only from the
    // modes the manager asks for. The mask is process-wide and is put back at the end.
    const auto openMask = ::umask(0); // the widest modes a careless umask would give
    VaultFixture f;
    const auto entry = f.manager.quarantine(findingAt(f.file("a.exe", "a")));
    const auto sidecar = f.manager.vault() / (entry.id.text() + ".json");
    EXPECT_EQ(modeOf(f.manager.vault()), privateFolder);
    EXPECT_EQ(modeOf(f.manager.vault() / entry.storedName), privateFile);
    EXPECT_EQ(modeOf(sidecar), privateFile);

    // A vault made before is made private when it is opened.
    std::filesystem::permissions(f.manager.vault(), perms::all);
    std::filesystem::permissions(f.manager.vault() / entry.storedName, perms::all);
    std::filesystem::permissions(sidecar, perms::all);
    // The manager was made before the modes were widened, so it is list() that makes the folder
    // and both files private again.
    EXPECT_EQ(f.manager.list(), std::vector<QuarantineEntry>{entry});
    EXPECT_EQ(modeOf(f.manager.vault()), privateFolder);
    EXPECT_EQ(modeOf(f.manager.vault() / entry.storedName), privateFile);
    EXPECT_EQ(modeOf(sidecar), privateFile);
    ::umask(openMask);
}

TEST(Restore, PutsTheExactBytesBackAndEmptiesTheVault) {
    VaultFixture f;
    const auto content = sampleContent(2 * QuarantineManager::chunkBytes + 5);
    const auto source = f.file("Documents/report.docm", content);
    const auto entry = f.manager.quarantine(findingAt(source));
    // restore() has to make the missing parent folder again before it can put the file in it.
    std::filesystem::remove_all(f.home / "Documents"); // the folder went away meanwhile

    f.manager.restore(entry);

    EXPECT_EQ(readFile(source), content);
    EXPECT_TRUE(namesIn(f.manager.vault()).empty());
    EXPECT_TRUE(f.manager.list().empty());
    // Only the file itself is there: no temporary file from the write stays beside it.
    EXPECT_EQ(namesIn(source.parent_path()), std::vector<std::string>{"report.docm"});
}

TEST(Restore, NeverReplacesWhatIsAtTheTarget) {
    VaultFixture f;
    const auto source = f.file("x.bin", "quarantined bytes");
    const auto entry = f.manager.quarantine(findingAt(source));
    const auto vaultBefore = namesIn(f.manager.vault());

    // A new file, a folder, and a dangling link all occupy the name.
    writeFile(source, "the user's new file");
    expectError([&] { f.manager.restore(entry); }, Kind::restoreTargetExists, source.string());
    EXPECT_EQ(readFile(source), "the user's new file");
    std::filesystem::remove(source);
    std::filesystem::create_directory(source);
    expectError([&] { f.manager.restore(entry); }, Kind::restoreTargetExists, source.string());
    std::filesystem::remove(source);
    // An ordinary existence check follows links and would report this name as free, so restore()
    // has to look at the name itself. The check for "nowhere" below shows that nothing was written
    // through the link either.
    std::filesystem::create_symlink(f.home / "nowhere", source);
    expectError([&] { f.manager.restore(entry); }, Kind::restoreTargetExists, source.string());
    EXPECT_FALSE(std::filesystem::exists(f.home / "nowhere"));

    // The three refusals leave data and record in place, so the item can still be restored once
    // the name is free.
    EXPECT_EQ(namesIn(f.manager.vault()), vaultBefore);
    EXPECT_EQ(namesIn(f.home), std::vector<std::string>{"x.bin"}); // no temporary file left beside it
}

TEST(Restore, NeverWritesOutsideThePathWhileAFolderIsSwapped) {
    SwappedFolderFixture f;
    const auto target = f.inbox / "report.docm";
    const auto outsideBefore = namesIn(f.elsewhere);
    std::optional<QuarantineEntry> entry;
    int restored = 0;
    for (int round = 0; round < raceRounds; ++round) {
        f.settle();
        // The entry outlives a failed round, so the same item is tried again; a new file is made
        // and quarantined only after a success. This happens before the swapper starts, on the
        // settled folder.
        if (!entry) entry = f.manager.quarantine(findingAt(f.file("inbox/report.docm", "the report")));
        bool done = false;
        {
            const NameSwapper swapper(f.inbox, f.swap);
            try {
                f.manager.restore(*entry);
                done = true;
            } catch (const QuarantineError&) {
            } catch (const std::system_error&) {
            }
        }
        f.settle();
        ASSERT_EQ(namesIn(f.elsewhere), outsideBefore) << "round " << round;
        if (done) {
            ASSERT_EQ(readFile(target), "the report") << "round " << round;
            ASSERT_TRUE(namesIn(f.manager.vault()).empty()) << "round " << round;
            entry.reset();
            ++restored;
        } else {
            // After a failure the item is in exactly one place: nothing at the target, and the
            // record still listed, ready for the next round.
            ASSERT_FALSE(std::filesystem::exists(target)) << "round " << round;
            ASSERT_EQ(f.manager.list(), std::vector<QuarantineEntry>{*entry}) << "round " << round;
        }
    }
    RecordProperty("restored", restored);
}

TEST(Restore, NeverWritesThroughALinkedFolder) {
    VaultFixture f;
    const auto source = f.file("docs/note.txt", "note");
    const auto entry = f.manager.quarantine(findingAt(source));
    // The folder is empty once its only file is in quarantine, so a plain remove() works and frees
    // the name for the link.
    std::filesystem::remove(f.home / "docs");
    std::filesystem::create_directories(f.root / "elsewhere");
    std::filesystem::create_directory_symlink(f.root / "elsewhere", f.home / "docs");

    // Unlike a folder that is missing, which restore() makes, a link in the folder's place stops
    // it, and the item stays in the vault.
    EXPECT_THROW(f.manager.restore(entry), std::system_error);
    EXPECT_TRUE(namesIn(f.root / "elsewhere").empty());
    EXPECT_EQ(f.manager.list(), std::vector<QuarantineEntry>{entry});
}

TEST(Restore, APathThatIsNotUtf8ComesBackToItsExactBytes) {
    VaultFixture f;
    // The bytes e9, ff and fe do not form valid UTF-8 here, while JSON text has to be Unicode, so
    // the record cannot hold this path as a plain string without losing bytes.
    const std::string name = "caf\xe9 \xff\xfe.exe";
    const auto source = f.file(name, "latin-1 named");
    const auto entry = f.manager.quarantine(findingAt(source));

    const auto listed = f.manager.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].originalPath, source.string());
    // Restored from the listed entry rather than from the one quarantine() returned, so the path
    // has been through the record on disk.
    f.manager.restore(listed[0]);
    EXPECT_EQ(namesIn(f.home), std::vector<std::string>{name});
    EXPECT_EQ(readFile(source), "latin-1 named");
}

TEST(Restore, ALongFileNameComesBack) {
    VaultFixture f;
    // 255 bytes is the longest file name that common Linux file systems take. A temporary name
    // made by adding a suffix to it would be too long, both on the way in and on the way back.
    const auto source = f.file(std::string(255, 'n'), "long");
    const auto entry = f.manager.quarantine(findingAt(source));
    f.manager.restore(entry);
    EXPECT_EQ(readFile(source), "long");
}

TEST(Restore, ARecordWithoutDataFailsAndCanBeRemoved) {
    VaultFixture f;
    const auto source = f.file("y.bin", "y");
    const auto entry = f.manager.quarantine(findingAt(source));
    std::filesystem::remove(f.manager.vault() / entry.storedName);

    // list() goes by the record alone and does not check that the data is there; the loss shows
    // when restore() looks for it.
    EXPECT_EQ(f.manager.list(), std::vector<QuarantineEntry>{entry});
    expectError([&] { f.manager.restore(entry); }, Kind::ioFailure, "vault file missing");
    EXPECT_FALSE(std::filesystem::exists(source));
    f.manager.remove(entry);
    EXPECT_TRUE(namesIn(f.manager.vault()).empty());
    f.manager.remove(entry); // already gone: returns normally
}

TEST(Restore, RefusesARelativeTarget) {
    VaultFixture f;
    auto entry = f.manager.quarantine(findingAt(f.file("z.bin", "z")));
    entry.originalPath = "z.bin";
    expectError([&] { f.manager.restore(entry); }, Kind::invalidPath, "z.bin");
    // Data and record both remain after the refusal.
    EXPECT_EQ(namesIn(f.manager.vault()).size(), 2u);
}

TEST(Vault, StoredNamesNeverReachOutsideTheVault) {
    VaultFixture f;
    const auto outside = f.file("outside.qf", "must survive");
    const auto entry = f.manager.quarantine(findingAt(f.file("victim", "v")));
    const auto relativeOutside = std::filesystem::relative(outside, f.manager.vault()).string();
    // A name inside the vault that leads out of it; the other names below lead out by themselves
    // or name no file at all.
    std::filesystem::create_symlink(outside, f.manager.vault() / "link.qf");

    const std::vector<std::string> storedNames = {relativeOutside, outside.string(), "..", ".", "",
                                                  "link.qf"};
    for (const auto& storedName : storedNames) {
        SCOPED_TRACE(storedName);
        auto bad = entry;
        // A new id keeps the bad entry apart from the real one, so that remove(bad) does not take
        // the real entry's record.
        bad.id = Uuid::random();
        bad.storedName = storedName;
        bad.originalPath = (f.home / "restored").string();
        expectError([&] { f.manager.restore(bad); }, Kind::ioFailure, "vault file missing");
        EXPECT_FALSE(std::filesystem::exists(f.home / "restored"));
        // "link.qf" is an ordinary name, so nothing in the record itself gives it away; it is
        // refused when the data file is opened.
        if (storedName != "link.qf") {
            // Such a record is unreadable: written as a sidecar, it is not listed.
            writeFile(f.manager.vault() / "forged.json", json::encode(toJson(bad)));
            EXPECT_EQ(f.manager.list(), std::vector<QuarantineEntry>{entry});
        }
        // remove() is given the same bad names as restore(): a path followed out of the vault here
        // would delete outside.qf.
        f.manager.remove(bad);
        EXPECT_EQ(readFile(outside), "must survive");
    }
    // remove() of the link entry took the link, not its target; the real entry's data is untouched.
    EXPECT_FALSE(std::filesystem::is_symlink(f.manager.vault() / "link.qf"));
    EXPECT_TRUE(std::filesystem::exists(f.manager.vault() / entry.storedName));
}

TEST(List, ReadableRecordsNewestFirst) {
    VaultFixture f;
    std::filesystem::create_directories(f.manager.vault());
    // Writes a record with no data file and no hash, which is enough for list(). The name depends
    // on the id, so it is filled in after the entry is made.
    auto record = [&](double when) {
        QuarantineEntry entry{Uuid::random(), "/home/u/f", "Eicar", Date::fromReferenceSeconds(when), 3,
                              std::nullopt,   ""};
        entry.storedName = entry.id.text() + ".qf";
        writeFile(f.manager.vault() / (entry.id.text() + ".json"), json::encode(toJson(entry)));
        return entry;
    };
    // Halves and quarters are exact in binary, so the dates survive the trip through JSON
    // unchanged and the entries compare equal. The older one is written first, so the expected
    // order is not the order of writing.
    const auto older = record(100.5);
    const auto newer = record(200.25);
    writeFile(f.manager.vault() / "notes.txt", "not a record");
    writeFile(f.manager.vault() / "broken.json", "{\"id\":");
    // The content is a valid record, so only the upper-case extension keeps it out of the list.
    writeFile(f.manager.vault() / "UPPER.JSON", json::encode(toJson(older)));
    writeFile(f.manager.vault() / (Uuid::random().text() + ".qf"), "orphan data without a record");
    auto missingKey = toJson(older);
    // Valid JSON with one required field gone: such a record is skipped like the broken one, and
    // neither stops the readable ones from being listed.
    missingKey.erase("originalSize");
    writeFile(f.manager.vault() / "missing.json", json::encode(missingKey));

    EXPECT_EQ(f.manager.list(), (std::vector<QuarantineEntry>{newer, older}));
}

TEST(List, AMissingVaultIsEmpty) {
    VaultFixture f;
    EXPECT_TRUE(f.manager.list().empty());
    // Listing only reads: it does not make the vault folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(f.manager.vault()));
}

} // namespace
} // namespace avcore
