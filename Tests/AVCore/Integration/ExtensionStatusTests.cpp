/*
 * Checks how the state of a systemd unit is asked for and judged. showArguments gives the
 * arguments of the query, listLine condenses its two properties into one status line, and
 * showsActivated looks for the activated state in such a line. The last test chains the latter
 * two, so the wording written by one must stay the wording sought by the other.
 */
#include "AVCore/Integration/ExtensionStatus.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace avcore {
namespace {

TEST(ExtensionStatus, AsksTheServiceManagerForBothStatesOfTheUnit) {
    EXPECT_EQ(ExtensionStatus::showArguments(),
              (std::vector<std::string>{"show", "com.castovane.app.esext.service",
                                        "--property=ActiveState,UnitFileState"}));
}

TEST(ExtensionStatus, MakesOneStatusLineFromTheTwoStates) {
    struct Case {
        std::string_view output;
        std::string_view line;
    };
    // Only the pair active and enabled becomes "activated enabled"; other pairs are copied as they
    // are, in a fixed order whichever property came first. An empty value still makes a line, but
    // a missing property gives an empty string, and a longer key such as ActiveStateX does not
    // count as ActiveState.
    const std::vector<Case> cases = {
        {"ActiveState=active\nUnitFileState=enabled\n", "com.castovane.app.esext [activated enabled]"},
        {"UnitFileState=enabled\nActiveState=active", "com.castovane.app.esext [activated enabled]"},
        {"ActiveState=active\nUnitFileState=disabled\n", "com.castovane.app.esext [active disabled]"},
        {"ActiveState=inactive\nUnitFileState=enabled\n", "com.castovane.app.esext [inactive enabled]"},
        {"ActiveState=activating\nUnitFileState=enabled\n", "com.castovane.app.esext [activating enabled]"},
        {"ActiveState=failed\nUnitFileState=enabled-runtime\n",
         "com.castovane.app.esext [failed enabled-runtime]"},
        {"ActiveState=inactive\nUnitFileState=\n", "com.castovane.app.esext [inactive ]"}, // no such unit
        {"ActiveState=active\n", ""},
        {"UnitFileState=enabled\n", ""},
        {"ActiveStateX=active\nUnitFileState=enabled\n", ""},
        {"Failed to connect to bus: No such file or directory\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionStatus::listLine(c.output), c.line) << c.output;
}

TEST(ExtensionStatus, ALineShowsTheExtensionActivatedOnlyWithBothTextsOnIt) {
    struct Case {
        std::string_view output;
        bool activated;
    };
    // The identifier and "[activated enabled]" must share a line, with other text allowed between
    // them. Matching over the whole output would let the state of one line vouch for a name on
    // another.
    const std::vector<Case> cases = {
        {"com.castovane.app.esext [activated enabled]", true},
        {"other\n*\t*\tTEAM\tcom.castovane.app.esext (1.0/1)\tGlimmerhold\t[activated enabled]\n", true},
        {"com.castovane.app.esext [activated waiting for user]\n", false},
        {"com.castovane.app.esext [inactive enabled]\n", false},
        {"com.castovane.app.esext\n[activated enabled]\n", false}, // on two lines
        {"com.other.app.esext [activated enabled]\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionStatus::showsActivated(c.output), c.activated) << c.output;

    EXPECT_TRUE(ExtensionStatus::showsActivated(
        ExtensionStatus::listLine("ActiveState=active\nUnitFileState=enabled\n")));
    // An active but disabled unit gives "[active disabled]", which must not pass as activated.
    EXPECT_FALSE(ExtensionStatus::showsActivated(
        ExtensionStatus::listLine("ActiveState=active\nUnitFileState=disabled\n")));
}

} // namespace
} // namespace avcore
