/*
 * Checks which paths a ChangeIgnoreList covers and until when. The tests hand it made-up time
 * points instead of waiting: they add a path with a window, then ask contains about a later
 * moment. Temporary names are built from atomicTemporaryPrefix plus six characters, which ties the
 * list to the naming of atomic writes.
 */
#include "AVCore/RealTime/ChangeIgnoreList.hpp"

#include "AVCore/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using namespace std::chrono_literals;
using Clock = ChangeIgnoreList::Clock;

const Clock::time_point t0 = Clock::time_point(1000s);

TEST(ChangeIgnoreList, CoversThePathAndTheTemporaryFilesOfItsAtomicWritesForTheWindow) {
    ChangeIgnoreList list;
    list.add("/home/u/Downloads/./invoice.pdf/", 3s, t0);
    const std::string temporary =
        platform::atomicTemporaryPrefix("/home/u/Downloads/invoice.pdf").string() + "Ab12Cd";

    struct Case {
        std::string path;
        bool ignored;
    };
    const Case cases[] = {
        {"/home/u/Downloads/invoice.pdf", true}, // entries are kept in their normal form
        {temporary, true},
        {"/home/u/Downloads/invoice.pdfAb12Cd", false}, // the path plus six characters is another file
        {"/home/u/Downloads/invoice.pdf.bak", false},
        {"/home/u/Downloads/other.pdf", false},
        {"/home/u/Desktop/invoice.pdf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.contains(c.path, t0 + 2999ms), c.ignored) << c.path;

    EXPECT_FALSE(list.contains("/home/u/Downloads/invoice.pdf", t0 + 3s)) << "the window has ended";
    EXPECT_FALSE(list.contains(temporary, t0 + 3s));
}

TEST(ChangeIgnoreList, ALongNameIsCoveredThroughItsShortenedTemporaryName) {
    ChangeIgnoreList list;
    const std::string target = "/data/" + std::string(250, 'n');
    list.add(target, 3s, t0);
    const std::string temporary = platform::atomicTemporaryPrefix(target).string() + "Zz9Yy8";
    // The target has 6 + 250 = 256 characters, so the prefix without its six added characters has
    // to stay below 264.
    EXPECT_LT(temporary.size() - 6, target.size() + 8) << "the temporary name is shortened";
    EXPECT_TRUE(list.contains(temporary, t0 + 1s));
}

TEST(ChangeIgnoreList, AnotherAdditionExtendsTheWindowAndExpiredEntriesGo) {
    ChangeIgnoreList list;
    list.add("/a", 1s, t0);
    // This window runs from 0.5 s to 5.5 s and outlasts the first, which ends at 1 s. The end
    // itself is outside, so the 0 ms window of /b covers no moment, not even its start.
    list.add("/a", 5s, t0 + 500ms);
    list.add("/b", 0ms, t0);
    EXPECT_TRUE(list.contains("/a", t0 + 5s));
    EXPECT_FALSE(list.contains("/a", t0 + 5500ms));
    EXPECT_FALSE(list.contains("/b", t0));
}

} // namespace
} // namespace avcore
