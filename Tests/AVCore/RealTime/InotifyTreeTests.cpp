/*
 * Drives an InotifyTree by hand on real folders and checks its watches, the flags of its events,
 * and how it copes with lost events and a low watch limit. The tree takes in changes when a test
 * calls readEvents or rescan, so watchCount and isWatched show the state as of the last of these
 * calls. Tests therefore change the disk, read until an awaited path turns up and then check. The
 * kernel queues events in order, so a marker file written last shows that the changes before it
 * have been handled.
 */
#include "AVCore/Platform/Inotify.hpp"

#include "Support/TempDir.hpp"
#include "Support/WatchTestSupport.hpp"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace avcore::platform {
namespace {

namespace fs = std::filesystem;
using avcore::testing::TempDir;

class InotifyTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so the tests use tree_ without
        // checking it.
        auto opened = InotifyTree::open();
        ASSERT_TRUE(opened) << opened.error();
        tree_ = std::move(*opened);
    }

    // Reads events until one satisfies found, within the bound; returns everything read.
    template <typename Found>
    std::vector<FileEvent> readUntil(Found found) {
        std::vector<FileEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + avcore::testing::eventBound;
        while (std::chrono::steady_clock::now() < deadline) {
            // readEvents appends, so the search starts at the first new event. The whole batch is
            // kept, and the result may go on after the event that was found.
            const auto start = events.size();
            // The short wait brings the loop back to its deadline even if nothing happens.
            tree_->readEvents(std::chrono::milliseconds(200), events);
            for (auto i = start; i < events.size(); ++i)
                if (found(events[i])) return events;
        }
        ADD_FAILURE() << "the awaited event never came";
        return events;
    }
    std::vector<FileEvent> readUntilPath(const fs::path& path) {
        return readUntil([&](const FileEvent& event) { return event.path == path.string(); });
    }

    avcore::testing::LogSinkReset resetLog_;
    std::shared_ptr<avcore::testing::CapturedLog> log_ = avcore::testing::CapturedLog::install();
    TempDir root_;
    std::unique_ptr<InotifyTree> tree_;
};

TEST_F(InotifyTreeTest, WatchesEveryFolderAndFollowsNewDeletedAndMovedOnes) {
    fs::create_directories(root_ / "a/b/c");
    fs::create_directories(root_ / "d");
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    // The root, a, a/b, a/b/c and d. The counts below follow from it: 7 with new and new/inner, 4
    // without the three folders of a, 2 once new has left, and 4 when it is back.
    EXPECT_EQ(tree_->watchCount(), 5u);

    fs::create_directories(root_ / "new/inner");
    readUntilPath(root_ / "new");
    EXPECT_TRUE(tree_->isWatched((root_ / "new/inner").string()));
    EXPECT_EQ(tree_->watchCount(), 7u);

    fs::remove_all(root_ / "a");
    avcore::testing::writeFile(root_ / "marker1", "");
    readUntilPath(root_ / "marker1");
    EXPECT_FALSE(tree_->isWatched((root_ / "a/b").string()));
    EXPECT_EQ(tree_->watchCount(), 4u);

    TempDir away;
    // Kernel watches stay with a folder when it moves. Unless the tree removes them, later changes
    // in it would be reported under the old path.
    fs::rename(root_ / "new", away / "new");
    avcore::testing::writeFile(root_ / "marker2", "");
    readUntilPath(root_ / "marker2");
    EXPECT_EQ(tree_->watchCount(), 2u) << "a folder moved away is no longer watched";

    fs::rename(away / "new", root_ / "back");
    const auto events = readUntilPath(root_ / "back");
    EXPECT_TRUE(tree_->isWatched((root_ / "back/inner").string()));
    EXPECT_EQ(tree_->watchCount(), 4u);
    EXPECT_EQ(log_->errorCount(), 0u);
}

TEST_F(InotifyTreeTest, FilesAlreadyInANewFolderAreReportedAsCreated) {
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    TempDir staging;
    avcore::testing::writeFile(staging / "pack/one.txt", "1");
    avcore::testing::writeFile(staging / "pack/sub/two.txt", "2");
    fs::rename(staging / "pack", root_ / "pack");
    const auto events = readUntilPath(root_ / "pack/sub/two.txt");
    bool sawOne = false;
    for (const auto& event : events) {
        if (event.path == (root_ / "pack").string()) {
            // The folder came by a move, and its files below carry the same itemRenamed, without
            // itemIsDir, although the kernel sends no events for them.
            EXPECT_EQ(event.flags, FileEventFlags::itemRenamed | FileEventFlags::itemIsDir);
        }
        if (event.path == (root_ / "pack/one.txt").string()) {
            sawOne = true;
            EXPECT_EQ(event.flags, FileEventFlags::itemRenamed);
        }
    }
    EXPECT_TRUE(sawOne);
}

TEST_F(InotifyTreeTest, EventFlagsFollowTheFileOperations) {
    avcore::testing::writeFile(root_ / "old", "x");
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    avcore::testing::writeQuickly(root_ / "made", "content");
    fs::rename(root_ / "old", root_ / "renamed");
    fs::remove(root_ / "made");
    fs::create_directory(root_ / "dir");
    fs::remove(root_ / "dir");
    // The flag matters: dir has an event for its creation too, and stopping at that one could miss
    // its removal.
    const auto events = readUntil([&](const FileEvent& event) {
        return event.path == (root_ / "dir").string() && (event.flags & FileEventFlags::itemRemoved);
    });
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& event : events)
        seen.emplace_back(fs::path(event.path).filename().string(), event.flags);
    namespace F = FileEventFlags;
    // The order and the number of events are checked as well. Writing one file gives three:
    // writeUnderWay marks the creation and the write, and the close comes as itemModified without
    // it, which tells a reader that the content is complete. A rename gives one event for each
    // name.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"made", F::itemCreated | F::writeUnderWay},
        {"made", F::itemModified | F::writeUnderWay},
        {"made", F::itemModified},
        {"old", F::itemRenamed},
        {"renamed", F::itemRenamed},
        {"made", F::itemRemoved},
        {"dir", F::itemCreated | F::itemIsDir},
        {"dir", F::itemRemoved | F::itemIsDir}};
    EXPECT_EQ(seen, expected);
}

TEST_F(InotifyTreeTest, QueueOverflowIsLoggedAndWatchingGoesOn) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    // Each new empty file queues a created and a closed-after-write event; nobody reads meanwhile.
    for (long i = 0; i < limit / 2 + 100; ++i)
        avcore::testing::writeQuickly(root_ / ("f" + std::to_string(i)), "");
    // The kernel ends a full queue with an overflow mark, which the tree passes on as
    // mustScanSubDirs. The events that did fit come out before it.
    readUntil([](const FileEvent& event) { return (event.flags & FileEventFlags::mustScanSubDirs) != 0; });
    const auto entries = log_->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().subsystem, "com.castovane.app");
    EXPECT_EQ(entries.front().level, LogLevel::error);
    EXPECT_NE(entries.front().message.find("overflowed"), std::string::npos);

    avcore::testing::writeQuickly(root_ / "after-overflow", "x");
    readUntilPath(root_ / "after-overflow");
}

TEST_F(InotifyTreeTest, RescanReportsChangedFilesAndWatchesFoldersThatAppearedUnseen) {
    using SystemClock = std::chrono::system_clock;
    namespace F = FileEventFlags;
    avcore::testing::writeFile(root_ / "sub/old.txt", "old");
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    avcore::testing::writeFile(root_ / "sub/new.txt", "new");
    fs::create_directory_symlink(root_ / "sub", root_ / "link-to-sub");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // The pipe was made last, so reading up to it leaves no earlier event behind. What is made
    // next stays unread until rescan.
    readUntilPath(root_ / "pipe");
    // A folder whose creation the tree has not read yet, as when its events were lost.
    avcore::testing::writeFile(root_ / "fresh/inner/deep.txt", "deep");
    ASSERT_FALSE(tree_->isWatched((root_ / "fresh").string()));

    // A set ignores order and repeats, so the size of the list is checked separately at the end.
    const auto pathsAndFlags = [](const std::vector<FileEvent>& events) {
        std::set<std::pair<std::string, std::uint32_t>> seen;
        for (const auto& event : events)
            seen.emplace(event.path, event.flags);
        return seen;
    };
    // Nothing changed after an hour from now: only the files of the unseen folders come, as created.
    std::vector<FileEvent> events;
    // No file can have changed after that moment, so deep.txt is reported because its folders had
    // no watch and not because of its time.
    tree_->rescan(SystemClock::now() + std::chrono::hours(1), events);
    EXPECT_EQ(pathsAndFlags(events), (std::set<std::pair<std::string, std::uint32_t>>{
                                         {(root_ / "fresh/inner/deep.txt").string(), F::itemCreated}}));
    EXPECT_TRUE(tree_->isWatched((root_ / "fresh/inner").string()));

    // Everything changed after the epoch: every regular file comes, once; no FIFO, no path through a link.
    events.clear();
    // The folders of deep.txt are watched since the first rescan, so it now comes as itemModified.
    // Following link-to-sub would add the files of sub a second time under another path.
    tree_->rescan(SystemClock::time_point(), events);
    EXPECT_EQ(pathsAndFlags(events), (std::set<std::pair<std::string, std::uint32_t>>{
                                         {(root_ / "sub/old.txt").string(), F::itemModified},
                                         {(root_ / "sub/new.txt").string(), F::itemModified},
                                         {(root_ / "fresh/inner/deep.txt").string(), F::itemModified}}));
    EXPECT_EQ(events.size(), 3u);
}

// Runs in a child process: a user namespace of its own lets it lower the watch limit to 3.
int watchTreeUnderALimitOfThree(const fs::path& root) {
    // Inside its own user namespace the process may lower the limit without changing it for the
    // rest of the system. The kernel refuses this to a process with several threads.
    if (::unshare(CLONE_NEWUSER) != 0) {
        std::fprintf(stderr, "user namespaces unavailable\n");
        // Means that the limit cannot be set here; the test accepts it like a success. The codes 1
        // to 5 below tell which step failed.
        return 77;
    }
    {
        std::ofstream limit("/proc/sys/user/max_inotify_watches");
        // The flush sends the number at once, so that a refusal by the kernel shows in the stream
        // before it is checked.
        limit << 3 << std::flush;
        if (!limit) return 77;
    }
    auto log = avcore::testing::CapturedLog::install();
    auto opened = InotifyTree::open();
    if (!opened) return 1;
    auto& tree = **opened;
    if (!tree.watchTree(root)) return 2;
    // The test makes seven folders counting the root, so four get no watch, yet a single log entry
    // is expected for them.
    if (tree.watchCount() != 3) return 3;
    const auto entries = log->entries();
    if (entries.size() != 1 || entries[0].level != LogLevel::error ||
        entries[0].message.find("limit") == std::string::npos)
        return 4;
    avcore::testing::writeQuickly(root / "still-watched", "x");
    std::vector<FileEvent> events;
    tree.readEvents(std::chrono::seconds(30), events);
    // The file lies directly in the root, so the root has to be among the three watched folders.
    if (events.empty() || events.front().path != (root / "still-watched").string()) return 5;
    return 0;
}

TEST(InotifyTreeLimit, WatchLimitIsLoggedAndWatchingGoesOn) {
    TempDir root;
    for (const char* folder : {"a/b/c", "d/e", "f"})
        fs::create_directories(root / folder);
    // EXPECT_EXIT runs the statement in a child process, which keeps the namespace and the lowered
    // limit away from the other tests.
    EXPECT_EXIT(
        std::exit(watchTreeUnderALimitOfThree(root.path())),
        [](int status) {
            return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77);
        },
        "");
}

TEST_F(InotifyTreeTest, WakeEndsAWaitWithoutEvents) {
    ASSERT_TRUE(tree_->watchTree(root_.path()));
    // The wake may come before the wait has begun, so it has to be remembered until then; a lost
    // one would leave the read below waiting without end.
    std::jthread waker([this] { tree_->wake(); });
    std::vector<FileEvent> events;
    tree_->readEvents(std::chrono::milliseconds(-1), events); // would wait for ever without the wake
    EXPECT_TRUE(events.empty());
}

TEST_F(InotifyTreeTest, MissingRootOrFileRootIsNotWatched) {
    EXPECT_FALSE(tree_->watchTree(root_ / "missing"));
    avcore::testing::writeFile(root_ / "file", "x");
    EXPECT_FALSE(tree_->watchTree(root_ / "file"));
    // A refused root leaves no watch behind.
    EXPECT_EQ(tree_->watchCount(), 0u);
}

} // namespace
} // namespace avcore::platform
