// The launching user as the queue of waiting launches keys on it: the real user from /proc.
#include "Brindlemark/ProcessUser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace avcore::brindlemark {
namespace {

// The first number after the label is the one expected: "1000 0 0 0" gives 1000, not the 0 behind
// it. 4294967295 is the largest value 32 bits hold, so 4294967296 must give nothing rather than
// wrap round to 0, which is root. The label counts only at the start of a line; otherwise a
// process named "Uid:" could supply its own number.
TEST(ProcessUser, ReadsTheRealUserOfAStatusText) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> user;
    };
    for (const auto& [text, user] : {
             Case{"Name:\tsh\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", 1000},
             Case{"Name:\tx\nUid:\t4294967295\t1\t1\t1\n", 4294967295u},
             Case{"Name:\tx\nUid:\t0\n", 0},
             Case{"Name:\tx\nUid:\t4294967296\t1\t1\t1\n", std::nullopt},
             Case{"Name:\tx\nUid:\t12345678901\t1\n", std::nullopt},
             Case{"Name:\tx\nUid:\t-1\t1\n", std::nullopt},
             Case{"Name:\tx\nUid:\t10a\t1\n", std::nullopt},
             Case{"Name:\tx\nUid:\t", std::nullopt},
             Case{"Name:\tUid:\t5\n", std::nullopt},
             Case{"", std::nullopt},
         })
        EXPECT_EQ(realUserInStatus(text), user) << text;
}

TEST(ProcessUser, ReadsThisProcessAndNothingForAProcessThatIsGone) {
    EXPECT_EQ(realUserOf(static_cast<int>(::getpid())), ::getuid());
    // Neither number is the id of a process, and the answer has to be empty: a 0 would read as
    // root.
    EXPECT_EQ(realUserOf(0), std::nullopt);
    EXPECT_EQ(realUserOf(-5), std::nullopt);
}

} // namespace
} // namespace avcore::brindlemark
