/*
 * Checks where a downloaded file is said to come from. QuarantineXattr::parse splits the
 * quarantine attribute into agent and address, and origin reads the attributes of a real file,
 * turning to the browser's address attribute when the first is absent. The fixture supplies a
 * temporary file and skips its tests where user attributes cannot be written.
 */
#include "AVCore/Integration/QuarantineOrigin.hpp"
#include "AVCore/Platform/ExtendedAttributes.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

TEST(QuarantineOrigin, ReadsTheAgentAndAddressFields) {
    struct Case {
        std::string attribute;
        std::optional<QuarantineOrigin> origin;
    };
    // Fields are split at semicolons: the third is the agent, the fifth the address, and later
    // ones are ignored. Fewer than three give no origin. A fifth field that is present but empty
    // gives an empty address, not a missing one. Bytes that are not UTF-8 each become U+FFFD, so
    // two bad bytes yield two replacement characters.
    const Case cases[] = {
        {"0083;65a1b2c3;Safari;", QuarantineOrigin{"Safari", std::nullopt}}, // four fields: no address
        {"0083;65a1b2c3;Safari", QuarantineOrigin{"Safari", std::nullopt}},
        {"0083;65a1b2c3;Safari;;https://example.com/x.dmg",
         QuarantineOrigin{"Safari", "https://example.com/x.dmg"}},
        {"0083;65a1b2c3;Chrome;ID;https://e.com/a;extra", QuarantineOrigin{"Chrome", "https://e.com/a"}},
        {";;;;", QuarantineOrigin{"", ""}},
        {"0083;65a1b2c3", std::nullopt},
        {"", std::nullopt},
        {"a;b;\xff\xfe", QuarantineOrigin{"\xEF\xBF\xBD\xEF\xBF\xBD", std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuarantineXattr::parse(c.attribute), c.origin) << c.attribute;
}

class QuarantineOriginOnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(file_, "downloaded");
        // A trial write shows whether the file system takes user attributes; a skip in SetUp also
        // keeps the test body from running.
        if (platform::writeExtendedAttribute(file_.string(), "user.castovane.probe", "1") != 0)
            GTEST_SKIP() << "this file system refuses user attributes";
    }
    void set(const char* name, const std::string& value) {
        ASSERT_EQ(platform::writeExtendedAttribute(file_.string(), name, value), 0) << name;
    }

    // Must be declared before file_, whose initialiser uses it, as members are initialised in
    // order of declaration.
    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "download.bin";
};

// The address attribute names no agent, so an origin taken from it has "unknown" there. It is
// consulted when the quarantine attribute is absent, not when that one is unreadable.
TEST_F(QuarantineOriginOnFiles, PrefersTheQuarantineAttributeThenTheBrowsersOriginAddress) {
    EXPECT_FALSE(QuarantineXattr::origin(file_.string()));
    set(QuarantineXattr::originURLAttributeName, "https://example.org/tool.tar.gz");
    EXPECT_EQ(QuarantineXattr::origin(file_.string()),
              (QuarantineOrigin{"unknown", "https://example.org/tool.tar.gz"}));
    set(QuarantineXattr::attributeName, "0081;00000000;Firefox;;https://example.net/x");
    EXPECT_EQ(QuarantineXattr::origin(file_.string()),
              (QuarantineOrigin{"Firefox", "https://example.net/x"}));
    // A quarantine attribute too short to read gives no origin, even with an address beside it.
    set(QuarantineXattr::attributeName, "0081;00000000");
    EXPECT_FALSE(QuarantineXattr::origin(file_.string()));
    EXPECT_FALSE(QuarantineXattr::origin((dir_ / "missing").string()));
}

TEST_F(QuarantineOriginOnFiles, IgnoresAnAttributeLargerThanTheBound) {
    set(QuarantineXattr::attributeName, "0081;0;Agent;;https://example.com/a");
    const auto read = [&](std::size_t bound) {
        return platform::readExtendedAttribute(file_.string(), QuarantineXattr::attributeName, bound);
    };
    // The value is 35 bytes long, so the bound is inclusive: 35 reads it whole, and 34 gives
    // nothing instead of a shortened value.
    EXPECT_EQ(read(35), "0081;0;Agent;;https://example.com/a");
    EXPECT_FALSE(read(34));
    // The full bound, where the file system takes an attribute that large.
    const std::string big = "0081;0;Agent;;" + std::string(QuarantineXattr::maxAttributeSize, 'u');
    if (platform::writeExtendedAttribute(file_.string(), QuarantineXattr::attributeName, big) != 0)
        GTEST_SKIP() << "this file system refuses attributes of " << big.size() << " bytes";
    // The agent stands well within the bound, so reading a cut-off value would have produced an
    // origin.
    EXPECT_FALSE(QuarantineXattr::origin(file_.string()));
}

} // namespace
} // namespace avcore
