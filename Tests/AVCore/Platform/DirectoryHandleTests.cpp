/*
 * Checks file work done relative to an open folder, where names are resolved without following
 * symbolic links. Most tests build the same small tree of folders, files and links, open a handle
 * on part of it, act through the handle, and then look at the result by ordinary paths. Expected
 * failures are exact errno values, either returned directly, with 0 for success, or held in an
 * ErrnoOr. Checks of what lies behind a link matter as much as the error, since a refused call
 * must also have changed nothing there.
 */
#include "AVCore/Platform/DirectoryHandle.hpp"

#include "Support/TempDir.hpp"
#include "Support/Unprivileged.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace avcore::platform {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

// real/inner/file, a link to real/inner, a link to real, and a dangling link.
struct Tree {
    TempDir temp;
    // The temporary folder may itself be reached through a link, which open() would refuse, so its
    // path is resolved first. temp has to stay declared before root, because members are
    // initialised in that order.
    std::filesystem::path root = std::filesystem::canonical(temp.path());

    Tree() {
        writeFile(root / "real" / "inner" / "file", "content");
        std::filesystem::create_directory_symlink(root / "real" / "inner", root / "inner-link");
        std::filesystem::create_directory_symlink(root / "real", root / "real-link");
        std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    }
};

// Uses lstat, so a path ending in a link would give the link's own identity and not that of its
// target.
FileIdentity identityOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Folder listings come in no fixed order, so both sides are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DirectoryHandle, OpensAFolderOnlyWithoutALinkInAnyComponent) {
    const Tree tree;
    const auto& root = tree.root;
    struct Case {
        std::string path;
        int error; // 0: opens the folder real/inner (or "/")
    };
    // Doubled slashes, "." and a trailing slash are accepted, but ".." is refused even where it
    // leads back to the same folder. The dangling link gives ELOOP and not ENOENT, which shows
    // that it was never followed. The path with a zero byte would, as a C string, end at the
    // existing folder "real", so it has to be refused before it reaches a system call.
    const std::vector<Case> cases = {
        {(root / "real/inner").string(), 0},
        {root.string() + "//real/./inner/", 0},
        {"/", 0},
        {(root / "inner-link").string(), ELOOP},
        {(root / "real-link/inner").string(), ELOOP},
        {(root / "dangling").string(), ELOOP},
        {(root / "real/inner/file").string(), ENOTDIR},
        {(root / "real/inner/file/below").string(), ENOTDIR},
        {(root / "real/missing").string(), ENOENT},
        {"relative/folder", EINVAL},
        {"", EINVAL},
        {(root / "real/inner/../inner").string(), EINVAL},
        {(root / "real").string() + std::string(1, '\0') + "/x", EINVAL},
    };
    using Opener = ErrnoOr<DirectoryHandle> (*)(const std::filesystem::path&);
    // The two ways of opening must agree on every case, down to the error value.
    for (const auto& [name, open] : {std::pair<const char*, Opener>{"open", &DirectoryHandle::open},
                                     {"openByComponents", &DirectoryHandle::openByComponents}}) {
        for (const auto& [path, error] : cases) {
            SCOPED_TRACE(std::string(name) + " " + path);
            auto folder = open(path);
            if (error != 0) {
                ASSERT_FALSE(folder);
                EXPECT_EQ(folder.error(), error) << std::strerror(folder.error());
                continue;
            }
            ASSERT_TRUE(folder) << std::strerror(folder.error());
            // Device and inode are compared, so a success that opened some other folder would
            // still fail.
            EXPECT_EQ(folder->identity(), identityOf(path == "/" ? "/" : root / "real/inner"));
        }
    }
}

TEST(DirectoryHandle, AFolderThatCannotBeListedIsStillOpenedAndWorkedIn) {
    const Tree tree;
    const auto dropBox = tree.root / "real" / "drop";
    writeFile(dropBox / "file", "dropped");
    // Permission bits do not hold back a privileged user, so the tree is handed to an unprivileged
    // one and the steps below run as that user.
    avcore::testing::handToUnprivilegedUser(tree.root);
    // Search and write, no read: names inside can be used, the folder cannot be listed.
    std::filesystem::permissions(dropBox,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    using Opener = ErrnoOr<DirectoryHandle> (*)(const std::filesystem::path&);
    for (const Opener open : {&DirectoryHandle::open, &DirectoryHandle::openByComponents}) {
        // The first round removes the file, so it is written again for the second opener, and
        // handed over again because it is a new file.
        writeFile(dropBox / "file", "dropped");
        avcore::testing::handToUnprivilegedUser(tree.root);
        // 0: opened, read, removed; 1 to 3: the step that failed.
        const int outcome = avcore::testing::runUnprivileged([&] {
            auto folder = open(dropBox);
            if (!folder) return 1;
            auto file = folder->openFile("file");
            if (!file) return 2;
            // The identity comes from the opened file itself, so the removal applies to the very
            // file that was opened.
            return folder->unlinkIfSame("file", {file->device(), file->inode()}) == 0 ? 0 : 3;
        });
        EXPECT_EQ(outcome, 0);
        EXPECT_FALSE(std::filesystem::exists(dropBox / "file"));
    }
}

TEST(DirectoryHandle, OpenCreatingMakesMissingFoldersButNeverBelowALink) {
    const Tree tree;
    auto made = DirectoryHandle::openCreating(tree.root / "real/new/deeper", 0700);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->identity(), identityOf(tree.root / "real/new/deeper"));
    // Both the folder in between and the last one must have the mode asked for, 0700.
    for (const auto& folder : {tree.root / "real/new", tree.root / "real/new/deeper"})
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
    EXPECT_TRUE(DirectoryHandle::openCreating(tree.root / "real", 0700)); // an existing folder

    auto refused = DirectoryHandle::openCreating(tree.root / "real-link/made/here", 0700);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ELOOP);
    // A call that followed real-link would have made its folders inside "real", so that is where
    // their absence is checked.
    EXPECT_FALSE(std::filesystem::exists(tree.root / "real/made"));
    // A regular file in the middle of the path is neither replaced nor passed through.
    EXPECT_EQ(DirectoryHandle::openCreating(tree.root / "real/inner/file/sub", 0700).error(), ENOTDIR);
}

TEST(DirectoryHandle, FilesAreOpenedAndCreatedByNameNeverThroughALink) {
    const Tree tree;
    auto real = DirectoryHandle::open(tree.root / "real");
    ASSERT_TRUE(real);
    std::filesystem::create_symlink(tree.root / "real/inner/file", tree.root / "real/file-link");

    auto file = real->openFile("inner");
    EXPECT_EQ(file.error(), ENODEV); // a folder is not a regular file
    EXPECT_EQ(real->openFile("file-link").error(), ELOOP);
    EXPECT_EQ(real->openFile("absent").error(), ENOENT);
    // A name must be a single plain component. The length 3 is needed for the last one, as a
    // literal without it would end at the zero byte and give just "a". contains() has no way to
    // report an error and answers false.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "inner/file", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(real->openFile(name).error(), EINVAL);
        EXPECT_EQ(real->createFile(name, 0600).error(), EINVAL);
        EXPECT_EQ(real->unlink(name), EINVAL);
        EXPECT_FALSE(real->contains(name));
    }

    // A new file never takes the name of a link, dangling or not.
    std::filesystem::create_symlink(tree.root / "created-through-link", tree.root / "real/dangling");
    EXPECT_EQ(real->createFile("dangling", 0600).error(), EEXIST);
    EXPECT_EQ(real->createFile("file-link", 0600).error(), EEXIST);
    EXPECT_FALSE(std::filesystem::exists(tree.root / "created-through-link"));
    // file-link points at this file, so unchanged content shows that createFile did not open or
    // empty it through the link.
    EXPECT_EQ(readFile(tree.root / "real/inner/file"), "content");

    auto created = real->createUniqueFile(".new.tmp-", 0600);
    ASSERT_TRUE(created);
    // The name is the prefix plus six characters, here 9 + 6 = 15.
    EXPECT_EQ(created->name.size(), std::string(".new.tmp-").size() + 6);
    EXPECT_EQ(created->file.write(asBytes("written")), 0);
    EXPECT_EQ(created->file.syncAndClose(), 0);
    EXPECT_EQ(readFile(tree.root / "real" / created->name), "written");
    EXPECT_EQ(std::filesystem::status(tree.root / "real" / created->name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The listing gives links under their own names and leaves out "." and "..".
    EXPECT_EQ(sorted(real->names()), sorted({"inner", "file-link", "dangling", created->name}));
}

TEST(DirectoryHandle, RenamesAndRemovesInsideTheFolderOnly) {
    const Tree tree;
    auto inner = DirectoryHandle::open(tree.root / "real/inner");
    ASSERT_TRUE(inner);
    writeFile(tree.root / "real/inner/other", "other");
    std::filesystem::create_symlink(tree.root / "nowhere", tree.root / "real/inner/dangling");

    // Never onto an existing name, a dangling link included.
    EXPECT_EQ(inner->renameNoReplace("other", "file"), EEXIST);
    EXPECT_EQ(inner->renameNoReplace("other", "dangling"), EEXIST);
    EXPECT_EQ(readFile(tree.root / "real/inner/file"), "content");
    EXPECT_EQ(inner->renameNoReplace("other", "moved"), 0);
    EXPECT_EQ(readFile(tree.root / "real/inner/moved"), "other");
    // Plain rename, unlike renameNoReplace, takes over a name in use, so "file" now holds "other".
    EXPECT_EQ(inner->rename("moved", "file"), 0);
    EXPECT_EQ(readFile(tree.root / "real/inner/file"), "other");

    // The name is removed only while it holds the file expected.
    const auto expected = identityOf(tree.root / "real/inner/file");
    // Kept under another name, so the file system cannot hand its inode number to the replacement.
    std::filesystem::rename(tree.root / "real/inner/file", tree.root / "real/inner/kept");
    writeFile(tree.root / "real/inner/file", "replacement");
    // ESTALE means that the name exists but holds a different file. Once the name is gone, the
    // same call gives ENOENT.
    EXPECT_EQ(inner->unlinkIfSame("file", expected), ESTALE);
    EXPECT_EQ(readFile(tree.root / "real/inner/file"), "replacement");
    EXPECT_EQ(inner->unlinkIfSame("file", identityOf(tree.root / "real/inner/file")), 0);
    EXPECT_FALSE(inner->contains("file"));
    EXPECT_EQ(inner->unlinkIfSame("file", expected), ENOENT);

    // A link is removed itself; a folder is never removed.
    EXPECT_TRUE(inner->contains("dangling"));
    EXPECT_EQ(inner->unlink("dangling"), 0);
    std::filesystem::create_directory(tree.root / "real/inner/sub");
    // The error for unlinking a folder differs between systems, EISDIR on Linux and EPERM in
    // POSIX, so any failure is accepted.
    EXPECT_NE(inner->unlink("sub"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(tree.root / "real/inner/sub"));
}

TEST(DirectoryHandle, SetsModesOfTheFolderAndOfRegularFilesOnly) {
    const Tree tree;
    using std::filesystem::perms;
    auto real = DirectoryHandle::open(tree.root / "real");
    ASSERT_TRUE(real);
    // The mode is widened first, so that the change to 0700 is visible.
    std::filesystem::permissions(tree.root / "real", perms::all);
    EXPECT_EQ(real->setMode(0700), 0);
    EXPECT_EQ(std::filesystem::status(tree.root / "real").permissions(), perms::owner_all);

    auto inner = DirectoryHandle::open(tree.root / "real/inner");
    ASSERT_TRUE(inner);
    std::filesystem::permissions(tree.root / "real/inner/file", perms::all);
    std::filesystem::create_symlink(tree.root / "real/inner/file", tree.root / "real/inner/link");
    EXPECT_EQ(inner->setFileMode("file", 0600), 0);
    EXPECT_EQ(std::filesystem::status(tree.root / "real/inner/file").permissions(),
              perms::owner_read | perms::owner_write);
    // Widened again before the link is tried: a change made through the link would show as 0600 on
    // its target.
    std::filesystem::permissions(tree.root / "real/inner/file", perms::all);
    EXPECT_EQ(inner->setFileMode("link", 0600), ELOOP);
    EXPECT_EQ(std::filesystem::status(tree.root / "real/inner/file").permissions(), perms::all);
}

} // namespace
} // namespace avcore::platform
