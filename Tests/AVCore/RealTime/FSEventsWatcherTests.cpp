/*
 * Runs an FSEventsWatcher on real temporary folders and checks which paths come out of its channel
 * of changes and which folders it lists as unwatched. The fixture starts the watcher, a test
 * changes the disk, and receiveUntilAll collects paths until the expected ones have arrived. To
 * show that a path is not delivered, several tests write a further file afterwards and look
 * through what came up to it. Files whose own creation should not count are made before the watch
 * starts. The captured log shows whether the watcher reported errors on the way.
 */
#include "AVCore/RealTime/FSEventsWatcher.hpp"

#include "Support/TempDir.hpp"
#include "Support/WatchTestSupport.hpp"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::receiveUntilAll;
using testing::TempDir;
using testing::writeQuickly;

class FSEventsWatcherTest : public ::testing::Test {
protected:
    FSEventsWatcher& watch(std::vector<std::string> paths, FSEventsWatcher::Options options = {}) {
        // Replaces the watcher of an earlier call, so a reference returned before is no longer
        // valid. The 0.5 is the latency in seconds, which the bound on batches further down
        // divides by.
        watcher_ = std::make_unique<FSEventsWatcher>(std::move(paths), 0.5, std::move(options));
        watcher_->start();
        return *watcher_;
    }
    FSEventsWatcher& watchRoot(FSEventsWatcher::Options options = {}) {
        return watch({root_.path()}, options);
    }
    // Needs a call of watch or watchRoot first, as watcher_ is null until then.
    Channel<std::string>& changes() { return *watcher_->changes(); }
    std::string at(std::string_view name) const { return (root_ / name).string(); }

    // Members are destroyed in reverse order: the watcher goes first, while its folders and the
    // captured log still exist, and resetLog_ goes last.
    testing::LogSinkReset resetLog_;
    std::shared_ptr<testing::CapturedLog> log_ = testing::CapturedLog::install();
    TempDir root_;
    TempDir outside_;
    std::unique_ptr<FSEventsWatcher> watcher_;
};

TEST_F(FSEventsWatcherTest, FileDroppedIntoWatchedFolderIsDelivered) {
    watchRoot();
    ASSERT_TRUE(watcher_->isRunning());
    writeQuickly(at("dropped.txt"), "payload");
    receiveUntilAll(changes(), {at("dropped.txt")});
}

TEST_F(FSEventsWatcherTest, FilesOfANewSubfolderCreatedAndFilledAtOnceAreDelivered) {
    watchRoot();
    // An inotify watch covers one folder, not the tree below it. These files may be written before
    // their new folders have watches, and then they can be found only by listing the folders.
    fs::create_directories(at("new/deeper/deepest"));
    writeQuickly(at("new/a.bin"), "a");
    writeQuickly(at("new/deeper/b.bin"), "b");
    writeQuickly(at("new/deeper/deepest/c.bin"), "c");
    const auto received =
        receiveUntilAll(changes(), {at("new/a.bin"), at("new/deeper/b.bin"), at("new/deeper/deepest/c.bin")});
    EXPECT_FALSE(contains(received, at("new"))) << "folders are not delivered";
    EXPECT_FALSE(contains(received, at("new/deeper")));

    // The new folders are watched: a later file in the deepest one is seen too.
    writeQuickly(at("new/deeper/deepest/later.bin"), "d");
    receiveUntilAll(changes(), {at("new/deeper/deepest/later.bin")});
}

TEST_F(FSEventsWatcherTest, FileAndFolderMovedInFromOutsideAreDelivered) {
    watchRoot();
    testing::writeFile(outside_ / "single.txt", "1");
    testing::writeFile(outside_ / "tree/top.txt", "2");
    testing::writeFile(outside_ / "tree/inner/low.txt", "3");
    // A rename writes nothing, so the files inside tree have no events of their own; the move
    // shows up as one event for the folder. It also needs both temporary folders on the same file
    // system, as fs::rename throws otherwise.
    fs::rename(outside_ / "single.txt", at("single.txt"));
    fs::rename(outside_ / "tree", at("tree"));
    receiveUntilAll(changes(), {at("single.txt"), at("tree/top.txt"), at("tree/inner/low.txt")});

    writeQuickly(at("tree/inner/after-move.txt"), "4");
    receiveUntilAll(changes(), {at("tree/inner/after-move.txt")});
}

TEST_F(FSEventsWatcherTest, RenameInsideDeliversBothNames) {
    testing::writeFile(root_ / "before.txt", "x");
    watchRoot();
    fs::rename(at("before.txt"), at("after.txt"));
    // The old name is delivered although no file has it any more, so a receiver has to cope with
    // paths that do not exist.
    receiveUntilAll(changes(), {at("before.txt"), at("after.txt")});
}

TEST_F(FSEventsWatcherTest, BurstOfThousandsOfWritesDeliversEveryPath) {
    constexpr int fileCount = 3000;
    for (int folder = 0; folder < 10; ++folder)
        fs::create_directories(at("f" + std::to_string(folder)));
    watchRoot();
    std::set<std::string> expected;
    for (int i = 0; i < fileCount; ++i) {
        // Spreads the files evenly, 300 to a folder: number 1234 becomes f4/file-1234. The folders
        // are there before the watch starts, so this is about volume and not about finding new
        // folders.
        const auto path = at("f" + std::to_string(i % 10) + "/file-" + std::to_string(i));
        writeQuickly(path, "content of " + path);
        expected.insert(path);
    }
    receiveUntilAll(changes(), expected);
    // An overflow of the kernel's queue is logged as an error, so a burst that got through only by
    // a rescan would fail here.
    EXPECT_EQ(log_->errorCount(), 0u);
}

TEST_F(FSEventsWatcherTest, RewrittenFilesAreDeliveredOncePerBatch) {
    constexpr int rewrites = 400;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(at("rewritten-" + std::to_string(i)));
    const auto begin = std::chrono::steady_clock::now();
    watchRoot();
    for (int round = 0; round < rewrites; ++round)
        for (const auto& file : files)
            writeQuickly(file, "round " + std::to_string(round));
    writeQuickly(at("sentinel"), "end");
    // The result is kept because rewritten files may be delivered before the sentinel, and those
    // deliveries count too.
    auto received = receiveUntilAll(changes(), {at("sentinel")});
    watcher_->stop(); // every batch is out; the stream ends after what is buffered
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    // This loop ends because the channel was finished by the stop; on a running watcher receive
    // would go on waiting for more.
    while (auto path = changes().receive())
        received.push_back(*path);
    std::map<std::string, int> deliveries;
    for (const auto& path : received)
        ++deliveries[path];
    // Batches are at least the latency apart, after the first one at once.
    const int batchBound = 2 + static_cast<int>(elapsed / watcher_->latency());
    // With 1.3 s elapsed and a latency of 0.5 s, batchBound is 2 + 2 = 4, far below the 400
    // rewrites, so one delivery for each write would fail. A file that was not delivered at all
    // gets a count of 0 from the map and fails the lower bound.
    for (const auto& file : files) {
        EXPECT_GE(deliveries[file], 1) << file;
        EXPECT_LE(deliveries[file], batchBound)
            << file << " (" << rewrites << " rewrites in " << elapsed << " s)";
    }
}

TEST_F(FSEventsWatcherTest, FileWrittenAndClosedQuicklyIsDeliveredOnceAfterItsClose) {
    watchRoot();
    const std::string content(64 * 1024, 'c');
    writeQuickly(at("whole.bin"), content);
    receiveUntilAll(changes(), {at("whole.bin")});
    EXPECT_EQ(fs::file_size(at("whole.bin")), content.size());
    writeQuickly(at("sentinel"), "end");
    auto received = receiveUntilAll(changes(), {at("sentinel")});
    watcher_->stop();
    while (auto path = changes().receive())
        received.push_back(*path);
    // The first delivery was used up by the earlier receiveUntilAll, so received holds what came
    // after it. Had the creation been delivered by itself, the close would have followed as a
    // second delivery and been counted here.
    EXPECT_EQ(std::count(received.begin(), received.end(), at("whole.bin")), 0)
        << "its creation and writes went out with its close, not on their own first";
}

TEST_F(FSEventsWatcherTest, DeletingAWatchedSubfolderDropsItsWatchesWithoutErrors) {
    testing::writeFile(root_ / "doomed/inner/deeper/file.txt", "x");
    watchRoot();
    fs::remove_all(at("doomed"));
    writeQuickly(at("survivor.txt"), "still watching");
    const auto received = receiveUntilAll(changes(), {at("survivor.txt")});
    EXPECT_FALSE(contains(received, at("doomed/inner/deeper/file.txt")))
        << "removals are not delivered by default";
    // The kernel drops the watches of deleted folders by itself, and that must not be logged as a
    // failure.
    EXPECT_EQ(log_->errorCount(), 0u);

    // A folder of the same name made again is watched afresh.
    testing::writeFile(root_ / "doomed/inner/again.txt", "y");
    receiveUntilAll(changes(), {at("doomed/inner/again.txt")});
}

TEST_F(FSEventsWatcherTest, RemovalsAreDeliveredOnlyForTheFilesAskedFor) {
    testing::writeFile(root_ / "keep.canary", "c");
    testing::writeFile(root_ / "plain.txt", "p");
    testing::writeFile(root_ / "sub/deep.canary", "d");
    FSEventsWatcher::Options options;
    // Chooses by the path alone, since the file is gone by the time its removal is handled.
    options.deliverAnyChangeOf = [](std::string_view path) { return path.ends_with(".canary"); };
    watchRoot(options);
    fs::remove(at("keep.canary"));
    fs::remove(at("plain.txt"));
    // Deletes deep.canary and then its folder, so the removal of a file has to be told from the
    // removal of the folder around it.
    fs::remove_all(at("sub"));
    writeQuickly(at("sentinel"), "end");
    const auto received =
        receiveUntilAll(changes(), {at("keep.canary"), at("sub/deep.canary"), at("sentinel")});
    EXPECT_FALSE(contains(received, at("plain.txt")));
    EXPECT_FALSE(contains(received, at("sub"))) << "a removed folder is not a file";
}

TEST_F(FSEventsWatcherTest, ChangesLostToAnOverflowOfTheKernelQueueAreDeliveredAfterALookAgain) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    // The number of files made below grows with the limit, so a very large queue would take too
    // long to fill. A limit that cannot be read skips the test as well.
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;

    // The watcher is held inside a delivery (asking about a removal), so nobody reads the kernel's queue.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        // Set by the watcher's thread once it is inside the callback, while released is set by the
        // test; both are guarded by mutex.
        bool entered = false;
        bool released = false;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    };
    // Shared because the callback holds it too, and the watcher that keeps the callback is a
    // fixture member that outlives the test body.
    const auto gate = std::make_shared<Gate>();
    // A shared_ptr runs its deleter even for a null pointer, so the gate opens whenever the body
    // is left, also through a failed ASSERT. Otherwise the watcher's thread would stay blocked in
    // the callback while the fixture is torn down.
    const auto releaseAtEnd = std::shared_ptr<void>(nullptr, [gate](void*) { gate->release(); });
    testing::writeFile(root_ / "blocker", "b");
    FSEventsWatcher::Options options;
    options.deliverAnyChangeOf = [gate](std::string_view path) {
        if (!path.ends_with("/blocker")) return false;
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        // Waiting gives up the mutex, which lets the test see entered and later call release.
        gate->changed.wait(lock, [&] { return gate->released; });
        return false;
    };
    watchRoot(options);
    fs::remove(at("blocker"));
    {
        std::unique_lock lock(gate->mutex);
        // The files must not be made before the watcher is held; it would read their events as
        // they come and the queue might not fill.
        ASSERT_TRUE(gate->changed.wait_for(lock, testing::eventBound, [&] { return gate->entered; }));
    }

    // Each new empty file queues a created and a closed-after-write event: more than the queue holds.
    std::set<std::string> expected;
    // With a limit of 16384 this makes 8292 files and so 16584 events, 200 more than fit.
    for (long i = 0; i < limit / 2 + 100; ++i) {
        const auto path = at("f" + std::to_string(i));
        writeQuickly(path, "");
        expected.insert(path);
    }
    // A folder made while events are being dropped: nothing announces it.
    fs::create_directories(at("unseen/inner"));
    writeQuickly(at("unseen/inner/deep"), "d");
    expected.insert(at("unseen/inner/deep"));
    gate->release();

    // The events of some of these files were dropped, so their paths can come only from a new look
    // at the folders. Leaving one out there makes this wait fail.
    receiveUntilAll(changes(), expected);
    ASSERT_GE(log_->errorCount(), 1u) << "the overflow is logged";
    writeQuickly(at("unseen/inner/later"), "l");
    receiveUntilAll(changes(), {at("unseen/inner/later")}); // the unseen folder is watched now
}

TEST_F(FSEventsWatcherTest, IgnoredPathsAreNotDeliveredUntilTheWindowEnds) {
    watchRoot();
    // Has to come before the write, as the window starts with the call.
    watcher_->ignoreNextChanges(at("restored.bin"));
    // The path is not in normal form and its window has no length, so the file is delivered like
    // one that was not named here.
    watcher_->ignoreNextChanges(root_.path().string() + "/./expired.bin", std::chrono::milliseconds(0));
    writeQuickly(at("restored.bin"), "restored from quarantine");
    writeQuickly(at("expired.bin"), "not held");
    writeQuickly(at("sentinel"), "end");
    const auto received = receiveUntilAll(changes(), {at("expired.bin"), at("sentinel")});
    EXPECT_FALSE(contains(received, at("restored.bin")));
}

TEST_F(FSEventsWatcherTest, SymbolicLinksAndOtherNonFilesAreNotDelivered) {
    watchRoot();
    // Where /etc/hostname exists, a check that followed links would take this one for a regular
    // file.
    fs::create_symlink("/etc/hostname", at("link"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    writeQuickly(at("sentinel"), "end");
    const auto received = receiveUntilAll(changes(), {at("sentinel")});
    EXPECT_FALSE(contains(received, at("link")));
    EXPECT_FALSE(contains(received, at("fifo")));
}

TEST_F(FSEventsWatcherTest, StopEndsTheThreadAndFinishesChanges) {
    watchRoot();
    watcher_->stop();
    EXPECT_FALSE(watcher_->isRunning());
    // Nothing was changed, so an empty result comes from the finished channel and not from a path
    // left in it.
    EXPECT_FALSE(changes().receiveFor(testing::eventBound));
    EXPECT_TRUE(changes().isFinished());
    watcher_->stop(); // a second stop does nothing
}

TEST_F(FSEventsWatcherTest, MissingFoldersAreSkippedAndAnEmptyListWatchesNothing) {
    watch({at("missing"), root_.path()});
    writeQuickly(at("seen.txt"), "x");
    receiveUntilAll(changes(), {at("seen.txt")});

    // No path at all means no thread, unlike a list whose folders are merely missing, which keeps
    // running and waits for them.
    FSEventsWatcher idle({}, 0.5);
    idle.start();
    EXPECT_FALSE(idle.isRunning());
    idle.stop();
    EXPECT_FALSE(idle.changes()->isFinished()) << "stop without a running watch leaves changes open";
}

TEST_F(FSEventsWatcherTest, SymlinkedRootIsFollowed) {
    fs::create_directory_symlink(root_.path(), outside_ / "link");
    watch({(outside_ / "link").string()});
    writeQuickly(at("through-link.txt"), "x");
    // The file is written through the real path but delivered under the link, because paths are
    // built from the root as it was given.
    receiveUntilAll(changes(), {(outside_ / "link/through-link.txt").string()});
}

// How a watched folder goes away and comes back; outside is a folder beside the watched tree.
struct GoneAndBack {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> takeAway;
    // Runs once the watcher has reported the folder as missing, or straight after takeAway if
    // gapShows is false.
    std::function<void(const fs::path& folder, const fs::path& outside)> bringBack;
    std::vector<std::string> delivered; // names below the folder delivered once it is back
    bool gapShows = true;               // false: back before the watcher can notice the gap
};

TEST_F(FSEventsWatcherTest, AWatchedFolderThatGoesAwayIsWatchedAgainWhenItComesBack) {
    using Reason = FSEventsWatcher::UnwatchedFolder::Reason;
    const auto none = [](const fs::path&, const fs::path&) {};
    const std::vector<GoneAndBack> cases = {
        {"deleted, then made again and written to",
         [](const auto& folder, const auto&) { fs::remove_all(folder); },
         [](const auto& folder, const auto&) {
             fs::create_directory(folder);
             writeQuickly(folder / "new.txt", "n");
         },
         {"new.txt"}},
        {"moved away, then a filled folder moved into its place",
         [](const auto& folder, const auto& outside) { fs::rename(folder, outside / "old"); },
         [](const auto& folder, const auto& outside) {
             // Filled outside the watched path, so the files arrive with one rename and without
             // write events; they have to be found by listing the folder.
             testing::writeFile(outside / "filled/top.txt", "t");
             testing::writeFile(outside / "filled/sub/deep.txt", "d");
             fs::rename(outside / "filled", folder);
         },
         {"top.txt", "sub/deep.txt"}},
        {"moved away and moved back",
         [](const auto& folder, const auto& outside) { fs::rename(folder, outside / "old"); },
         [](const auto& folder, const auto& outside) { fs::rename(outside / "old", folder); },
         {"kept.txt"}},
        {"its parent renamed, then renamed back",
         [](const auto& folder, const auto&) {
             // inotify tells a watched folder about its own move but not about that of its parent,
             // so this gap does not show in the folder's own events.
             fs::rename(folder.parent_path(), folder.parent_path().parent_path() / "renamed");
         },
         [](const auto& folder, const auto&) {
             fs::rename(folder.parent_path().parent_path() / "renamed", folder.parent_path());
         },
         {"kept.txt"}},
        {"its parent deleted, then the whole path made again",
         [](const auto& folder, const auto&) { fs::remove_all(folder.parent_path()); },
         [](const auto& folder, const auto&) {
             fs::create_directories(folder);
             writeQuickly(folder / "new.txt", "n");
         },
         {"new.txt"}},
        {"moved away and at once replaced by a new folder",
         [](const auto& folder, const auto& outside) {
             fs::rename(folder, outside / "old");
             // The path exists again almost at once but is another folder. A watch follows the old
             // folder to its new place, so checking that the path exists would not be enough.
             fs::create_directory(folder);
         },
         none,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        TempDir outside;
        const fs::path folder = base / "parent/watched";
        testing::writeFile(folder / "kept.txt", "k");
        testing::UnwatchedFoldersRecord unwatched;
        FSEventsWatcher::Options options;
        options.onUnwatchedFoldersChange = unwatched.handler();
        watch({folder.string()}, options);
        EXPECT_TRUE(watcher_->unwatchedFolders().empty());

        c.takeAway(folder, outside.path());
        // Waiting here keeps bringBack from closing the gap before it is noticed. In the case
        // without a visible gap the missing state may not be reported, so it is not awaited.
        if (c.gapShows) {
            ASSERT_TRUE(unwatched.waitFor({{folder.string(), Reason::missing}}));
            EXPECT_EQ(watcher_->unwatchedFolders(),
                      (std::vector<FSEventsWatcher::UnwatchedFolder>{{folder.string(), Reason::missing}}));
            EXPECT_TRUE(watcher_->isRunning());
        }
        c.bringBack(folder, outside.path());
        std::set<std::string> expected;
        for (const auto& name : c.delivered)
            expected.insert((folder / name).string());
        receiveUntilAll(changes(), expected);
        // An empty list means that no folder is left unwatched.
        EXPECT_TRUE(unwatched.waitFor({}));

        // Watched as before, sub-folders too.
        fs::create_directories(folder / "later");
        writeQuickly(folder / "later/file.txt", "l");
        receiveUntilAll(changes(), {(folder / "later/file.txt").string()});
        using platform::LogLevel;
        // The log is shared by the cases; the folder's path in the message ties the entry to this
        // one.
        EXPECT_TRUE(
            testing::loggedWith(*log_, LogLevel::error, folder.string() + " was removed or moved away"));
        EXPECT_TRUE(testing::loggedWith(*log_, LogLevel::notice, folder.string() + " is watched again"));
        // The watcher is a fixture member and would outlive this round, while the folders and the
        // record whose handler it was given end here.
        watcher_.reset();
    }
}

TEST_F(FSEventsWatcherTest, FoldersThatCannotBeWatchedAreListedWithTheReasonUntilTheyCanBe) {
    using Reason = FSEventsWatcher::UnwatchedFolder::Reason;
    using Folders = std::vector<FSEventsWatcher::UnwatchedFolder>;
    // Only the two paths are watched, not the folder that holds them.
    testing::writeFile(root_ / "file", "x");
    testing::UnwatchedFoldersRecord unwatched;
    FSEventsWatcher::Options options;
    options.onUnwatchedFoldersChange = unwatched.handler();
    watch({at("file"), at("missing")}, options);
    // Neither path can be watched yet, but the watcher runs on to notice when that changes.
    EXPECT_TRUE(watcher_->isRunning());
    EXPECT_EQ(watcher_->unwatchedFolders(),
              (Folders{{at("file"), Reason::notAFolder}, {at("missing"), Reason::missing}}));
    EXPECT_TRUE(testing::loggedWith(*log_, platform::LogLevel::error, at("file") + " cannot be watched"));

    fs::create_directory(at("missing"));
    EXPECT_TRUE(unwatched.waitFor({{at("file"), Reason::notAFolder}}));
    writeQuickly(at("missing/now.txt"), "n");
    receiveUntilAll(changes(), {at("missing/now.txt")});

    // Between these two steps the path is missing for a moment, so a report with that reason may
    // come first; the wait is for the list to become empty.
    fs::remove(at("file"));
    fs::create_directory(at("file"));
    EXPECT_TRUE(unwatched.waitFor({}));
    writeQuickly(at("file/inside.txt"), "i");
    receiveUntilAll(changes(), {at("file/inside.txt")});

    watcher_->stop();
    EXPECT_TRUE(watcher_->unwatchedFolders().empty()) << "nothing runs, so nothing is missing";
}

} // namespace
} // namespace avcore
