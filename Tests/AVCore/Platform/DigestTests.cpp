#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/PageBuffer.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace avcore;
using namespace avcore::platform;

namespace {

struct Triple {
    Md5 md5{};
    Sha1 sha1{};
    Sha256 sha256{};
    bool operator==(const Triple&) const = default;
};

Triple fresh(ByteView data, bool md5, bool sha1, bool sha256) {
    TripleHasher hasher(md5, sha1, sha256);
    hasher.update(data);
    Triple out;
    hasher.finish(out.md5, out.sha1, out.sha256);
    return out;
}

} // namespace

TEST(TripleHasher, ARestartedHasherDigestsLikeANewOneWhateverItDigestedBefore) {
    const std::string first(100000, 'a');
    const std::string second = "the second input";
    struct Selection {
        bool md5, sha1, sha256;
    };
    TripleHasher reused(true, true, true);
    for (const Selection s :
         {Selection{true, true, true}, Selection{true, false, true}, Selection{false, true, false},
          Selection{false, false, false}, Selection{true, true, true}}) {
        // Fed part of another input, then restarted: nothing of it may remain.
        reused.update(asBytes(first));
        reused.restart(s.md5, s.sha1, s.sha256);
        reused.update(asBytes(second));
        Triple out;
        reused.finish(out.md5, out.sha1, out.sha256);
        EXPECT_EQ(out, fresh(asBytes(second), s.md5, s.sha1, s.sha256)) << s.md5 << s.sha1 << s.sha256;
        if (s.md5) {
            EXPECT_NE(out.md5, Md5{});
        }
        if (!s.sha1) {
            EXPECT_EQ(out.sha1, Sha1{}); // left untouched
        }
    }
}

TEST(PageBuffer, GrowsOnDemandAndGivesItsMemoryBack) {
    PageBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0u);
    buffer.reserve(10);
    ASSERT_GE(buffer.capacity(), 10u);
    buffer.data()[0] = 1;
    buffer.data()[buffer.capacity() - 1] = 2;
    const auto small = buffer.capacity();
    buffer.reserve(small); // enough already: kept as it is
    EXPECT_EQ(buffer.capacity(), small);
    EXPECT_EQ(buffer.data()[0], 1);
    buffer.reserve(small + 1);
    ASSERT_GT(buffer.capacity(), small);
    buffer.data()[buffer.capacity() - 1] = 3;
    PageBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(moved.data()[moved.capacity() - 1], 3);
    moved.release();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_EQ(moved.data(), nullptr);
}
