#include "AVCore/Engine/FileWalker.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace avcore;
using EntryType = FileWalker::EntryType;
namespace fs = std::filesystem;

namespace {

struct Walked {
    std::string path; // relative to the test folder when below it
    EntryType type;
    bool operator==(const Walked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walked& walked) {
    return out << walked.path << " (" << static_cast<int>(walked.type) << ")";
}

std::vector<Walked> walk(const FileWalker& walker, const fs::path& base) {
    std::vector<Walked> out;
    auto it = walker.makeIterator();
    while (auto entry = it.next()) {
        const std::string path = entry->path.string();
        const std::string prefix = base.string() + "/";
        out.push_back({path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path, entry->type});
    }
    return out;
}

std::vector<std::string> pathsOf(const std::vector<Walked>& walked) {
    std::vector<std::string> paths;
    for (const auto& w : walked)
        paths.push_back(w.path);
    return paths;
}

std::set<std::string> sorted(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// Runs f on a thread of its own without the capabilities that let root read any folder, so that folder
// permissions apply as they do for an ordinary user. Capabilities are per thread; the thread then ends.
template <typename F>
void withoutReadOverride(F f) {
    std::jthread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        f();
    });
}

} // namespace

TEST(FileWalker, RootsAreWalkedInOrderEachCompletelyBeforeTheNext) {
    test::TempDir dir;
    test::writeFile(dir / "single.txt", "s");
    test::writeFile(dir / "a" / "one", "1");
    test::writeFile(dir / "a" / "sub" / "two", "2");
    test::writeFile(dir / "a" / "sub" / "deeper" / "three", "3");
    test::writeFile(dir / "a" / "sub" / "four", "4");
    test::writeFile(dir / "a" / "z" / "five", "5");
    test::writeFile(dir / "b" / "six", "6");

    const FileWalker walker({dir / "single.txt", dir / "missing", dir / "a", dir / "b", dir / "a/sub/"});
    const auto walked = walk(walker, dir.path());
    const auto paths = pathsOf(walked);
    ASSERT_EQ(paths.size(), 10u) << ::testing::PrintToString(paths);
    EXPECT_EQ(walked[0], (Walked{"single.txt", EntryType::regularFile}));
    // Folder a, whatever order the folder lists its entries in, and never a folder itself.
    const std::vector<std::string> ofA(paths.begin() + 1, paths.begin() + 6);
    EXPECT_EQ(sorted(ofA),
              (std::set<std::string>{"a/one", "a/sub/two", "a/sub/deeper/three", "a/sub/four", "a/z/five"}));
    // Depth first: the three files below a/sub come one after the other.
    const auto firstOfSub =
        std::find_if(ofA.begin(), ofA.end(), [](const auto& p) { return p.starts_with("a/sub/"); });
    ASSERT_LE(firstOfSub + 3, ofA.end());
    EXPECT_TRUE(
        std::all_of(firstOfSub, firstOfSub + 3, [](const auto& p) { return p.starts_with("a/sub/"); }));
    EXPECT_EQ(paths[6], "b/six");
    // A root given again is walked again; a trailing slash does not double in the paths.
    EXPECT_EQ(sorted({paths.begin() + 7, paths.end()}),
              (std::set<std::string>{"a/sub/two", "a/sub/deeper/three", "a/sub/four"}));
    for (const auto& w : walked)
        EXPECT_EQ(w.type, EntryType::regularFile) << w;
}

TEST(FileWalker, RootsAnotherRootsWalkCoversAreFoldedIntoIt) {
    test::TempDir dir;
    test::writeFile(dir / "a" / "one", "1");
    test::writeFile(dir / "a" / "sub" / "two", "2");
    test::writeFile(dir / "a" / "sub" / "deeper" / "three", "3");
    test::writeFile(dir / "a" / ".hidden" / "four", "4");
    test::writeFile(dir / "ab" / "five", "5");
    test::writeFile(dir / "b" / "six", "6");
    fs::create_directory_symlink(dir / "b", dir / "a" / "link");

    const struct {
        std::vector<std::string> roots;
        std::vector<std::string> kept;
    } cases[] = {
        {{"a", "a/sub"}, {"a"}},
        {{"a/sub", "a"}, {"a"}},
        {{"a", "a/sub/", "a/./sub//deeper", "a/sub/deeper/three", "a/"}, {"a"}},
        {{"a/sub", "a/sub/"}, {"a/sub"}},
        {{"a", "ab"}, {"a", "ab"}},                 // a shared prefix of letters is not nesting
        {{"a", "a/.hidden"}, {"a", "a/.hidden"}},   // the walk of a never enters a hidden folder
        {{"a", "a/link"}, {"a", "a/link"}},         // nor follows a link below a root
        {{"a/link", "a/link/six"}, {"a/link"}},     // but a root that is a link is followed
        {{"a", "a/../a/sub"}, {"a", "a/../a/sub"}}, // ".." is left as named
        {{"a/sub", "b", "missing", "a/sub"}, {"a/sub", "b", "missing"}},
    };
    for (const auto& testCase : cases) {
        std::vector<fs::path> roots;
        for (const auto& root : testCase.roots)
            roots.push_back(dir / root);
        std::vector<fs::path> expected;
        for (const auto& root : testCase.kept)
            expected.push_back(dir / root);
        const auto kept = FileWalker::withoutNestedRoots(roots);
        EXPECT_EQ(kept, expected) << ::testing::PrintToString(testCase.roots);

        // The folded walk lists every file of the whole walk, and no path twice.
        const auto normalised = [&](const std::vector<fs::path>& from, bool& repeated) {
            std::set<std::string> paths;
            std::set<std::string> asListed;
            repeated = false;
            for (const auto& path : pathsOf(walk(FileWalker(from), dir.path()))) {
                repeated |= !asListed.insert(path).second;
                paths.insert(fs::path(path).lexically_normal().string());
            }
            return paths;
        };
        bool repeatedInWhole = false;
        bool repeatedInFolded = false;
        const auto whole = normalised(roots, repeatedInWhole);
        EXPECT_EQ(normalised(kept, repeatedInFolded), whole) << ::testing::PrintToString(testCase.roots);
        EXPECT_FALSE(repeatedInFolded) << ::testing::PrintToString(testCase.roots);
    }
}

TEST(FileWalker, IsLazyAndStaysAtTheEnd) {
    test::TempDir dir;
    test::writeFile(dir / "first" / "f", "");
    auto it = FileWalker({dir / "first", dir / "second"}).makeIterator();
    auto entry = it.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, dir / "first" / "f");
    // The second root is looked at only once the walk reaches it.
    test::writeFile(dir / "second" / "g", "");
    entry = it.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, dir / "second" / "g");
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.next());
}

TEST(FileWalker, HiddenEntriesBelowARootAreNeverVisited) {
    test::TempDir dir;
    test::writeFile(dir / "only-hidden" / ".hidden", "");
    fs::create_directories(dir / "only-hidden" / "empty");
    test::writeFile(dir / "only-hidden" / ".git" / "visible-name", "");
    EXPECT_TRUE(walk(FileWalker({dir / "only-hidden"}), dir.path()).empty());

    // A hidden root is what the caller asked for: its visible entries are walked.
    test::writeFile(dir / ".root" / "seen", "");
    test::writeFile(dir / ".root" / ".unseen", "");
    test::writeFile(dir / ".root-file", "");
    EXPECT_EQ(pathsOf(walk(FileWalker({dir / ".root", dir / ".root-file"}), dir.path())),
              (std::vector<std::string>{".root/seen", ".root-file"}));
}

TEST(FileWalker, LinksInsideFoldersAreReturnedAsLinksAndNeverFollowed) {
    test::TempDir dir;
    test::writeFile(dir / "elsewhere" / "target-file", "");
    test::writeFile(dir / "root" / "plain", "");
    fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "to-folder");
    fs::create_symlink(dir / "elsewhere" / "target-file", dir / "root" / "to-file");
    fs::create_symlink(dir / "nowhere", dir / "root" / "dangling");
    fs::create_directory_symlink(dir / "root", dir / "root" / "loop");
    ASSERT_EQ(mkfifo((dir / "root" / "fifo").c_str(), 0600), 0);

    auto walked = walk(FileWalker({dir / "root"}), dir.path());
    std::sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(walked, (std::vector<Walked>{{"root/dangling", EntryType::symbolicLink},
                                           {"root/fifo", EntryType::other},
                                           {"root/loop", EntryType::symbolicLink},
                                           {"root/plain", EntryType::regularFile},
                                           {"root/to-file", EntryType::symbolicLink},
                                           {"root/to-folder", EntryType::symbolicLink}}));

    // Roots are followed: a link to a folder is walked under the link's path, a link to a file is returned
    // with the type of the file, a dangling link does not exist.
    EXPECT_EQ(walk(FileWalker({dir / "root" / "to-folder", dir / "root" / "to-file",
                               dir / "root" / "dangling", dir / "root" / "fifo"}),
                   dir.path()),
              (std::vector<Walked>{{"root/to-folder/target-file", EntryType::regularFile},
                                   {"root/to-file", EntryType::regularFile},
                                   {"root/fifo", EntryType::other}}));
}

TEST(FileWalker, UnreadableFoldersArePassedOver) {
    test::TempDir dir;
    test::writeFile(dir / "root" / "readable", "");
    test::writeFile(dir / "root" / "locked" / "secret", "");
    test::writeFile(dir / "root" / "later" / "after", "");
    test::writeFile(dir / "locked-root" / "secret", "");
    fs::permissions(dir / "root" / "locked", fs::perms::none);
    fs::permissions(dir / "locked-root", fs::perms::none);

    std::vector<Walked> walked;
    withoutReadOverride([&] {
        walked = walk(FileWalker({dir / "root", dir / "locked-root", dir / "root" / "later"}), dir.path());
    });
    const auto paths = pathsOf(walked);
    ASSERT_EQ(paths.size(), 3u) << ::testing::PrintToString(paths);
    EXPECT_EQ(sorted({paths.begin(), paths.begin() + 2}),
              (std::set<std::string>{"root/readable", "root/later/after"}));
    EXPECT_EQ(paths[2], "root/later/after");
}

TEST(FileWalker, AnyDepthIsWalkedWithABoundedNumberOfOpenFolders) {
    test::TempDir dir;
    // A chain of 300 nested folders with a file at every level, and side branches at some levels, so the
    // walk comes back up into folders it had to close on the way down.
    std::set<std::string> expected;
    fs::path folder = dir / "deep";
    std::string relative = "deep";
    fs::create_directory(folder);
    for (int level = 1; level <= 300; ++level) {
        test::writeFile(folder / "f", "");
        expected.insert(relative + "/f");
        if (level % 37 == 0) {
            test::writeFile(folder / "side" / "g", "");
            test::writeFile(folder / "side" / "under" / "h", "");
            expected.insert(relative + "/side/g");
            expected.insert(relative + "/side/under/h");
        }
        folder /= "d";
        relative += "/d";
        fs::create_directory(folder);
    }
    struct Case {
        std::size_t maxOpen;
    };
    for (const Case c : {Case{2}, Case{5}, Case{FileWalker::defaultMaxOpenFolders}}) {
        SCOPED_TRACE("at most " + std::to_string(c.maxOpen) + " open");
        auto it = FileWalker({dir / "deep"}, c.maxOpen).makeIterator();
        std::vector<std::string> walked;
        std::size_t mostOpen = 0;
        while (auto entry = it.next()) {
            EXPECT_EQ(entry->notEntered, FileWalker::NotEntered::no);
            walked.push_back(entry->path.lexically_relative(dir.path()).string());
            mostOpen = std::max(mostOpen, it.openFolders());
        }
        EXPECT_EQ(walked.size(), expected.size()); // each exactly once
        EXPECT_EQ(sorted(walked), expected);
        EXPECT_LE(mostOpen, c.maxOpen);
        EXPECT_EQ(it.openFolders(), 0u);
    }
}

TEST(FileWalker, AFolderSwappedWhileItWasClosedIsNotEnteredAgain) {
    test::TempDir dir;
    fs::path folder = dir / "root";
    for (int level = 0; level < 6; ++level)
        folder /= "d";
    test::writeFile(folder / "bottom", "");
    test::writeFile(dir / "root" / "d" / "z-later" / "kept", "");
    test::writeFile(dir / "elsewhere" / "z-later" / "outside", "");

    auto it = FileWalker({dir / "root"}, 2).makeIterator();
    std::vector<std::string> walked;
    while (auto entry = it.next()) {
        walked.push_back(entry->path.filename().string());
        if (walked.back() == "bottom") {
            // root/d was closed on the way down; it is replaced by another folder before the walk returns.
            fs::rename(dir / "root" / "d", dir / "moved");
            fs::rename(dir / "elsewhere", dir / "root" / "d");
        }
    }
    EXPECT_TRUE(std::find(walked.begin(), walked.end(), "outside") == walked.end())
        << ::testing::PrintToString(walked);
}

// A folder path longer than the system allows to name, made one component at a time.
class LongPath {
public:
    LongPath(const fs::path& base, int levels) {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
        fds_.push_back(fd);
        for (int level = 0; level < levels; ++level) {
            EXPECT_EQ(::mkdirat(fd, name_.c_str(), 0700), 0);
            fd = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
            EXPECT_GE(fd, 0);
            fds_.push_back(fd);
        }
        const int file = ::openat(fd, "file", O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(file, 0);
        ::close(file);
    }
    ~LongPath() {
        // Removed from the bottom up, relative to each parent: the whole path cannot be named.
        ::unlinkat(fds_.back(), "file", 0);
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            ::unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_.front());
    }
    const std::string& name() const { return name_; }

private:
    std::string name_ = std::string(200, 'n');
    std::vector<int> fds_;
};

TEST(FileWalker, AFolderWhoseEntriesCannotBeNamedIsReturnedNotEntered) {
    test::TempDir dir;
    test::writeFile(dir / "top" / "first", "");
    {
        const LongPath deep(dir / "top", 25); // 25 × 201 characters: past the path length at level 20
        auto it = FileWalker({dir / "top"}).makeIterator();
        std::vector<FileWalker::Entry> walked;
        while (auto entry = it.next())
            walked.push_back(*entry);
        ASSERT_EQ(walked.size(), 2u);
        const auto tooLong = std::find_if(walked.begin(), walked.end(), [](const auto& e) {
            return e.notEntered == FileWalker::NotEntered::pathTooLong;
        });
        ASSERT_NE(tooLong, walked.end());
        EXPECT_EQ(tooLong->type, EntryType::directory);
        EXPECT_LE(tooLong->path.parent_path().string().size() + 3, static_cast<std::size_t>(PATH_MAX));
        EXPECT_GT(tooLong->path.string().size() + 3, static_cast<std::size_t>(PATH_MAX));
    }
}

TEST(FileWalker, PseudoFileSystemsAreNotWalked) {
    // A root folder that shows kernel state is returned, not entered; a file there is returned as a root
    // file (what reads it bounds the read).
    const std::vector<fs::path> roots{"/proc/self", "/sys/kernel", "/proc/self/status"};
    auto it = FileWalker(roots).makeIterator();
    std::vector<FileWalker::Entry> walked;
    while (auto entry = it.next())
        walked.push_back(*entry);
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_EQ(walked[0].path, "/proc/self");
    EXPECT_EQ(walked[0].notEntered, FileWalker::NotEntered::pseudoFileSystem);
    EXPECT_EQ(walked[1].path, "/sys/kernel");
    EXPECT_EQ(walked[1].notEntered, FileWalker::NotEntered::pseudoFileSystem);
    EXPECT_EQ(walked[2].path, "/proc/self/status");
    EXPECT_EQ(walked[2].notEntered, FileWalker::NotEntered::no);
    EXPECT_EQ(walked[2].type, EntryType::regularFile);
}

TEST(FileWalker, AStopRequestEndsTheWalk) {
    test::TempDir dir;
    for (int i = 0; i < 10; ++i)
        test::writeFile(dir / "root" / ("f" + std::to_string(i)), "");
    std::stop_source stop;
    auto it = FileWalker({dir / "root", dir / "root"}).makeIterator(stop.get_token());
    ASSERT_TRUE(it.next());
    stop.request_stop();
    EXPECT_FALSE(it.next());
    EXPECT_EQ(it.openFolders(), 0u);
}

TEST(FileWalker, TheLastEntryIsLookedUpInItsOwnFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "tree" / "deeper");
    test::writeFile(dir / "tree" / "deeper" / "seven", "7777777");
    test::writeFile(dir / "tree" / "three", "333");
    test::writeFile(dir / "root-file", "12345");
    fs::create_symlink("three", dir / "tree" / "link");

    auto it = FileWalker({dir / "tree", dir / "root-file"}).makeIterator();
    std::map<std::string, std::optional<std::int64_t>> sizes; // none: no lookup; -1: not a regular file
    while (auto entry = it.next()) {
        const auto info = it.statLastEntry();
        sizes[entry->path.filename().string()] =
            !info ? std::nullopt
                  : std::optional<std::int64_t>(info->isRegularFile() ? info->version.size : -1);
    }
    const std::map<std::string, std::optional<std::int64_t>> expected{
        {"seven", 7}, {"three", 3}, {"link", -1}, {"root-file", std::nullopt}};
    EXPECT_EQ(sizes, expected);
    EXPECT_FALSE(it.statLastEntry()); // after the end
}

TEST(FileWalker, APseudoFileSystemMountedBelowARootIsPassedOver) {
    test::TempDir dir;
    test::writeFile(dir / "root" / "plain", "");
    fs::create_directories(dir / "root" / "kernel");
    // The mount lives in a mount namespace of a child process of its own, which walks and reports by its
    // exit status: 0 when only the plain file was walked, 1 when anything else was, 77 when no mount can
    // be made here.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", (dir / "root" / "kernel").c_str(), "proc", 0, nullptr) != 0)
            ::_exit(77);
        auto it = FileWalker({dir / "root"}).makeIterator();
        std::vector<std::string> walked;
        while (auto entry = it.next())
            walked.push_back(entry->path.string());
        ::_exit(walked == std::vector<std::string>{(dir / "root" / "plain").string()} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace can be made without privileges";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
