/*
 * Checks how a release manifest is compared, encoded, vetted and fetched, with a local TestMirror
 * in the part of the release host. Fixture tests put a reply under one path, let the checker
 * request it over HTTP and look at the optional that comes back. An empty result covers refusals
 * and failures alike, while an equal or older release would still give a value with isNewer unset.
 * The plain tests feed tables of cases straight to the static and free functions and need no
 * server.
 */
#include "AVCore/Updater/AppUpdateChecker.hpp"
#include "TestMirror.hpp"

#include <gtest/gtest.h>

namespace {

using avcore::AppUpdate;
using avcore::AppUpdateChecker;
using avcore::ReleaseManifest;
using avcore::testing::MirrorReply;
using avcore::testing::NotHttpServer;
using avcore::testing::TestMirror;

// Starts with a slash because it is appended straight to a base URL, and it must equal the path
// the mirror records.
const std::string manifestPath = "/Castovane/manifest.json";

class AppUpdateCheckerTest : public ::testing::Test {
protected:
    TestMirror host;
    // The checker takes 1.4.2 as the version in use, so 1.5.0 and 9.0 count as newer and a
    // manifest for 1.4.2 does not.
    AppUpdateChecker checker{"1.4.2", std::make_shared<avcore::platform::CurlHttpClient>()};

    // May be called repeatedly in one test: each check has to see the manifest just served, not
    // the one before it.
    std::optional<AppUpdate> checkServing(std::string manifest) {
        host.serve(manifestPath, std::move(manifest));
        return checker.check(host.baseURL() + manifestPath);
    }
};

TEST(AppUpdateChecker, VersionComparison) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // False in both orders means the two rank equal, as for 1.2 and 1.2.0, where the missing part
    // counts as 0. Parts compare as numbers, so 1.2.10 beats 1.2.9 although it sorts lower as
    // text. A letter after the digits adds no rank: 2.0b and 2.0 are equal.
    const Case cases[] = {
        {"1.2.10", "1.2.9", true},
        {"1.2.9", "1.2.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"2.0b", "2.0", false},
        {"2.0", "2.0b", false},
        {"1.3", "1.2.99", true},
        {"1.2.99", "1.3", false},
        {"", "", false},
        {"1..2", "1.2", false},
        {"1.2.", "1.2", false},
        {".1", "1", false},
        {"1.1", "1..0", true},
        {"10", "9", true},
        {"-1", "0", false},
        {"+2", "1", true},
        {"1.99999999999999999999", "1.0", false}, // overflow counts as 0
        {"1. 2", "1.1", false},                   // a blank makes the part 0
        {"0.0.1", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppUpdateChecker::isVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ReleaseManifest, JsonRoundTripLeavesAbsentFieldsOut) {
    const ReleaseManifest full{"1.5.0",        150,    "https://example.org/Castovane.dmg",
                               "Faster scans", "14.0", std::string(64, 'a')};
    // Goes through the encoded text, so the number and the optional fields must survive parsing as
    // well as conversion.
    EXPECT_EQ(avcore::releaseManifestFromJson(avcore::json::parse(avcore::json::encode(toJson(full)))), full);
    const ReleaseManifest bare{"1.5.0",      std::nullopt, "https://example.org/",
                               std::nullopt, std::nullopt, std::nullopt};
    // Absent fields are dropped rather than written as null, and url comes before version although
    // version is the first field.
    EXPECT_EQ(avcore::json::encode(toJson(bare)), R"({"url":"https://example.org/","version":"1.5.0"})");
}

TEST(ReleaseManifest, OnlyWebURLsAreAccepted) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a.dmg", true},
        {"HTTP://example.org", true},
        {"https://user@example.org:8443/x?y#z", true},
        {"http://[::1]/x", true},
        {"javascript:alert(1)", false},
        {"file:///Applications/Calculator.app", false},
        {"ftp://example.org/a", false},
        {"https:/example.org", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:443/", false},
        {"https://exa mple.org/", false},
        {"https://example.org/\n", false},
        {"smb://server/share", false},
        {"example.org/a.dmg", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases)
        EXPECT_EQ(avcore::isWebURL(url), accepted) << url;
}

TEST_F(AppUpdateCheckerTest, NewerAndEqualReleases) {
    // The unknown key "x" must be skipped, and the two-character sha256 is passed on as it stands.
    const auto newer = checkServing(
        R"({"version":"1.5.0","build":150,"url":"https://example.org/c.dmg","notes":"n","minOS":"14.0","sha256":"ab","x":[1]})");
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->isNewer);
    EXPECT_EQ(newer->manifest,
              (ReleaseManifest{"1.5.0", 150, "https://example.org/c.dmg", "n", "14.0", "ab"}));

    // An equal version still returns the manifest, so callers must read isNewer instead of taking
    // a value to mean an update.
    const auto same = checkServing(R"({"version":"1.4.2","url":"https://example.org/c.dmg"})");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->isNewer);
    EXPECT_FALSE(same->manifest.build);

    // Two checks cost exactly two requests, and the first asks for the whole file, not a range.
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, manifestPath);
    EXPECT_FALSE(requests[0].header("range"));
}

TEST_F(AppUpdateCheckerTest, UnreadableManifestsGiveNothing) {
    // Where a version is given as text it is 9.0, so a manifest wrongly let through would show up
    // as an update.
    const char* manifests[] = {
        R"({"version":"9.0"})",                                             // no url
        R"({"url":"https://example.org/"})",                                // no version
        R"({"version":9,"url":"https://example.org/"})",                    // version not a text
        R"({"version":"9.0","url":"https://example.org/","build":"12"})",   // build not an integer
        R"({"version":"9.0","url":"https://example.org/","notes":false})",  // notes not a text
        R"j({"version":"9.0","url":"javascript:alert(document.cookie)"})j", // not a web address
        R"({"version":"9.0","url":"file:///etc/passwd"})",                  // not a web address
        R"(["version","9.0"])",
        "not json",
        "",
    };
    for (const auto* manifest : manifests)
        EXPECT_FALSE(checkServing(manifest)) << manifest;

    // A key of the stores' exact-bytes convention is just another unknown key here.
    const auto update = checkServing(R"({"version":"9.0","url":"https://example.org/","url.bytes":"Zm9v"})");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->manifest.url, "https://example.org/");
}

TEST_F(AppUpdateCheckerTest, FailedRequestsGiveNothing) {
    // The body is a valid manifest, so only the status can cause the refusal. Even 206 is refused,
    // since no range was asked for.
    for (const int status : {304, 404, 500, 206}) {
        MirrorReply reply = MirrorReply::withStatus(status);
        reply.body = R"({"version":"9.0","url":"https://example.org/"})";
        host.script(manifestPath, reply);
        EXPECT_FALSE(checker.check(host.baseURL() + manifestPath)) << status;
    }

    // Far larger than any manifest, announced or not.
    const std::string padded = R"({"version":"9.0","url":"https://example.org/","notes":")" +
                               std::string(2 * 1024 * 1024, 'n') + "\"}";
    EXPECT_FALSE(checkServing(padded));
    // Without an announced length the client can notice the excess only while the body arrives.
    MirrorReply chunked;
    chunked.body = padded;
    chunked.contentLength = false;
    host.script(manifestPath, chunked);
    EXPECT_FALSE(checker.check(host.baseURL() + manifestPath));

    NotHttpServer notHttp;
    EXPECT_FALSE(checker.check(notHttp.baseURL() + manifestPath));
    EXPECT_FALSE(checker.check("http://127.0.0.1:1" + manifestPath));
    EXPECT_FALSE(checker.check("not a url"));
    // The stop is requested before the check begins, and a good manifest is served again in place
    // of the oversized one, so only the stop explains an empty result.
    std::stop_source cancelled;
    cancelled.request_stop();
    host.serve(manifestPath, R"({"version":"9.0","url":"https://example.org/"})");
    EXPECT_FALSE(checker.check(host.baseURL() + manifestPath, cancelled.get_token()));
}

TEST(AppUpdateChecker, ManifestAddressIsOnTheReleaseHost) {
    EXPECT_TRUE(AppUpdateChecker::manifestURL.starts_with("https://"));
    EXPECT_TRUE(AppUpdateChecker::manifestURL.ends_with("/Castovane/manifest.json"));
}

} // namespace
