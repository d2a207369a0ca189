/*
 * Checks how actionTargetOf() splits a path such as "archive!member" into the file on disk and the
 * member inside it. The test lays out real files and folders first, because the split depends on
 * what exists, then compares a table of paths with the expected pairs.
 */
#include "AVCore/Quarantine/ActionTarget.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

TEST(ActionTarget, AMemberIsReachedThroughTheOutermostFileOnDisk) {
    test::TempDir dir;
    const std::string root = dir.path().string();
    test::writeFile(dir / "plain.bin", "x");
    test::writeFile(dir / "eicar.zip", "PK");
    test::writeFile(dir / "named!so.bin", "x");
    test::writeFile(dir / "odd!folder" / "inner.zip", "PK");
    std::filesystem::create_directories(dir / "folder.zip");
    struct Case {
        const char* name;
        std::string path;
        ActionTarget target;
    };
    // A "!" splits the path where the text before it names a file on disk and the text after it is
    // not empty. For odd!folder/inner.zip!x.com, root/odd is no file, so the second mark splits.
    // With no such mark the whole path is kept and the member is empty.
    const std::vector<Case> cases = {
        {"a plain file", root + "/plain.bin", {root + "/plain.bin", ""}},
        {"a member", root + "/eicar.zip!inner/eicar.txt", {root + "/eicar.zip", "inner/eicar.txt"}},
        {"a member of a member", root + "/eicar.zip!a.zip!b.com", {root + "/eicar.zip", "a.zip!b.com"}},
        {"a file whose own name holds the mark", root + "/named!so.bin", {root + "/named!so.bin", ""}},
        {"a folder whose name holds the mark",
         root + "/odd!folder/inner.zip!x.com",
         {root + "/odd!folder/inner.zip", "x.com"}},
        {"a folder is no archive", root + "/folder.zip!x.com", {root + "/folder.zip!x.com", ""}},
        {"an archive that is gone", root + "/gone.zip!x.com", {root + "/gone.zip!x.com", ""}},
        {"an empty member name", root + "/eicar.zip!", {root + "/eicar.zip!", ""}},
        {"nothing at all", "", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actionTargetOf(c.path), c.target);
    }
}

} // namespace
} // namespace avcore
