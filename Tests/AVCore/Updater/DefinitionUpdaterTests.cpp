/*
 * Runs the updater with a real HTTP client against a scripted local mirror and checks results,
 * errors, requests sent and files left in the folder. The path under test is a version check on
 * the first 512 bytes, then a download into a ".part" file, a check of the container, and a rename
 * over the installed one. Scripted replies are used up in order, ahead of a reply that is served
 * permanently, so their order must match the order of the requests. Tests share state only through
 * the folder, the mirror's request log and the recorded waits.
 */
#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Updater/DefinitionUpdater.hpp"
#include "Support/TempDir.hpp"
#include "TestContainers.hpp"
#include "TestMirror.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace avcore;
using avcore::platform::HttpError;
using avcore::platform::HttpResponseHead;
using avcore::testing::containerHeader;
using avcore::testing::makeContainer;
using avcore::testing::MirrorReply;
using avcore::testing::NotHttpServer;
using avcore::testing::TempDir;
using avcore::testing::TestMirror;
using Kind = DefinitionUpdateError::Kind;

constexpr std::size_t MiB = 1024 * 1024;

// Throws when the operation succeeds, because there is no error value to hand back. GoogleTest
// reports an exception leaving a test body as a failure. Exceptions of another type pass through,
// so a test also fails if the wrong kind of error arrives.
template <typename Operation>
DefinitionUpdateError updateErrorOf(Operation&& operation) {
    try {
        operation();
    } catch (const DefinitionUpdateError& error) {
        return error;
    }
    throw std::logic_error("no DefinitionUpdateError was thrown");
}

// Counterpart for errors of the HTTP client, which the updater passes on unchanged when no answer
// arrived or the user cancelled before a download began.
template <typename Operation>
HttpError httpErrorOf(Operation&& operation) {
    try {
        operation();
    } catch (const HttpError& error) {
        return error;
    }
    throw std::logic_error("no HttpError was thrown");
}

// std::nullopt sends no Retry-After header at all, which is a different case from a header whose
// value cannot be used.
MirrorReply tooManyRequests(std::optional<std::string> retryAfter) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (retryAfter) headers.emplace_back("Retry-After", *retryAfter);
    return MirrorReply::withStatus(429, headers);
}

// The remaining fields keep their defaults. Tests then change single ones, such as contentLength
// or stallAfter, to make the transfer misbehave.
MirrorReply ok(std::string body) {
    MirrorReply reply;
    reply.body = std::move(body);
    return reply;
}

// GoogleTest builds a new fixture for each test, so the mirror's log, the folder and the waits
// start empty.
class DefinitionUpdaterTest : public ::testing::Test {
protected:
    TestMirror mirror;
    TempDir temp;
    // Depends on temp, so it has to be declared after it. The folder is not created here: the
    // updater or installLocal does that on first use.
    std::filesystem::path folder = temp / "Definitions";
    std::vector<double> waits; // retry waits asked for; none of them sleeps
    std::shared_ptr<platform::HttpClient> client = std::make_shared<platform::CurlHttpClient>();

    // Gives a new updater on each call, so anything a later call knows about an earlier download
    // was read back from disk. The wait function only records the seconds, which lets retry tests
    // finish at once.
    DefinitionUpdater updater() {
        return DefinitionUpdater(folder, client, mirror.baseURL(),
                                 [this](double seconds, std::stop_token) { waits.push_back(seconds); });
    }

    // Replaces an existing file of that name, which the loops below rely on to restore the
    // starting state.
    void installLocal(const std::string& name, const std::string& content) {
        avcore::testing::writeFile(folder / name, content);
    }
};

// --- Names and errors --------------------------------------------------------------------------------

TEST(DefinitionDatabase, RawValuesFileNamesAndOrder) {
    // An assertion rather than an expectation, since the indexing below needs three entries.
    ASSERT_EQ(allDefinitionDatabases.size(), 3u);
    EXPECT_EQ(allDefinitionDatabases[0], DefinitionDatabase::daily);
    EXPECT_EQ(allDefinitionDatabases[1], DefinitionDatabase::main);
    EXPECT_EQ(allDefinitionDatabases[2], DefinitionDatabase::bytecode);
    for (const auto database : allDefinitionDatabases) {
        // Raw value and enumerator have to map back to each other, because the file name on disk
        // and on the mirror is built from the raw value.
        EXPECT_EQ(definitionDatabaseFromRaw(rawValue(database)), database);
        EXPECT_EQ(fileName(database), std::string(rawValue(database)) + ".cvd");
    }
    EXPECT_EQ(fileName(DefinitionDatabase::bytecode), "bytecode.cvd");
    // The match is exact: a capital, an extension or a leading blank is enough to be refused.
    for (const auto* text : {"Daily", "daily.cvd", "", " main", "safebrowsing"})
        EXPECT_FALSE(definitionDatabaseFromRaw(text)) << text;
}

TEST(DefinitionDownloadProgress, FractionNeedsATotalOfAtLeastOne) {
    DefinitionDownloadProgress progress{DefinitionDatabase::main, 3 * MiB, 2 * MiB};
    // 3 MiB of an announced 2 MiB gives 3 / 2 = 1.5, so whoever shows a progress bar has to expect
    // values above 1.
    EXPECT_EQ(progress.fraction(), 1.5); // not clamped
    progress.totalBytes = std::nullopt;
    EXPECT_FALSE(progress.fraction());
    // A total of zero would mean dividing by zero, so it is treated like an unknown total.
    progress.totalBytes = 0;
    EXPECT_FALSE(progress.fraction());
}

TEST(DefinitionUpdateError, Descriptions) {
    const std::string lead =
        "ClamAV's signature mirror is asking us to slow down (HTTP 429). Their CDN only allows "
        "occasional downloads \xE2\x80\x94 the database changes a few times a day, so checking "
        "constantly is blocked. ";
    // The seconds are capped at 21600, divided by 60, rounded, and raised to at least 1. So 90
    // gives 1.5 and then 2, 29 gives 0 and then 1, and 21600 gives 360. Capping before the
    // conversion to a whole number keeps 1e300 and infinity within range. Zero, negative and NaN
    // hints count as no hint and produce the sentence without minutes.
    const std::pair<DefinitionUpdateError, std::string> cases[] = {
        {DefinitionUpdateError::badResponse(503), "The ClamAV server returned HTTP 503."},
        {DefinitionUpdateError::badResponse(-1), "The ClamAV server returned HTTP -1."},
        {DefinitionUpdateError::network("no HTTP response"),
         "Network error: no HTTP response. Check your internet connection."},
        {DefinitionUpdateError::writeFailed("/x/daily.cvd.part"),
         "Could not save the downloaded file: /x/daily.cvd.part."},
        {DefinitionUpdateError::notFound(), "The requested database was not found on the server (HTTP 404)."},
        {DefinitionUpdateError::rateLimited(120), lead + "Please wait about 2 minutes and try again."},
        {DefinitionUpdateError::rateLimited(90), lead + "Please wait about 2 minutes and try again."},
        {DefinitionUpdateError::rateLimited(29), lead + "Please wait about 1 minute and try again."},
        {DefinitionUpdateError::rateLimited(30), lead + "Please wait about 1 minute and try again."},
        {DefinitionUpdateError::rateLimited(0.5), lead + "Please wait about 1 minute and try again."},
        {DefinitionUpdateError::rateLimited(21600), lead + "Please wait about 360 minutes and try again."},
        {DefinitionUpdateError::rateLimited(std::nullopt), lead + "Please wait a while and try again."},
        {DefinitionUpdateError::rateLimited(0), lead + "Please wait a while and try again."},
        {DefinitionUpdateError::rateLimited(-60), lead + "Please wait a while and try again."},
        // A hint beyond the longest cool-down shows the wait that is kept, not the hint.
        {DefinitionUpdateError::rateLimited(21601), lead + "Please wait about 360 minutes and try again."},
        {DefinitionUpdateError::rateLimited(100000), lead + "Please wait about 360 minutes and try again."},
        {DefinitionUpdateError::rateLimited(1e300), lead + "Please wait about 360 minutes and try again."},
        {DefinitionUpdateError::rateLimited(std::numeric_limits<double>::infinity()),
         lead + "Please wait about 360 minutes and try again."},
        {DefinitionUpdateError::rateLimited(std::numeric_limits<double>::quiet_NaN()),
         lead + "Please wait a while and try again."},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.errorDescription(), description);
        // Code that catches std::exception sees the same sentence through what().
        EXPECT_EQ(std::string(error.what()), description);
    }
    // A 429 passed to badResponse stays a plain status error and does not turn into rateLimited.
    // The patch download depends on this distinction.
    EXPECT_EQ(DefinitionUpdateError::badResponse(429).status(), 429);
    EXPECT_EQ(DefinitionUpdateError::rateLimited(120).retryAfter(), 120.0);
    EXPECT_EQ(DefinitionUpdateError::rateLimited(1e9).retryAfter(), 1e9); // the throttle clamps it itself
    EXPECT_EQ(DefinitionUpdateError::network("x").text(), "x");
}

TEST(DefinitionUpdater, RetryAfterSeconds) {
    // A null head stands for an answer without HTTP headers and gives no hint.
    EXPECT_FALSE(DefinitionUpdater::retryAfterSeconds(nullptr));
    HttpResponseHead none;
    none.status = 429;
    EXPECT_FALSE(DefinitionUpdater::retryAfterSeconds(&none));
    // The whole value, apart from surrounding blanks and tabs, must be a number above zero. "12 s"
    // fails on the rest after the number, and the date form of the header is not converted but
    // treated as no hint.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"120", 120.0},
        {" \t120\t ", 120.0},
        {"1.5", 1.5},
        {"1e3", 1000.0},
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"nan", std::nullopt},
        {"12 s", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        HttpResponseHead head;
        head.status = 429;
        // The name is in lower case here but in mixed case in tooManyRequests, and both spellings
        // must lead to the value.
        head.headers = {{"retry-after", value}};
        EXPECT_EQ(DefinitionUpdater::retryAfterSeconds(&head), expected) << "\"" << value << "\"";
    }
}

TEST(DefinitionUpdater, SleepForEndsWhenStopIsRequested) {
    std::stop_source source;
    // The stop may be requested before or during the sleep, depending on which thread runs first.
    // Both orders have to end the 600 seconds early.
    std::jthread stopper([&] { source.request_stop(); });
    DefinitionUpdater::sleepFor(600, source.get_token()); // returning at all is the test
    EXPECT_TRUE(source.stop_requested());
}

// --- Local versions ------------------------------------------------------------------------------------

TEST_F(DefinitionUpdaterTest, LocalVersionReadsTheHeaderOfTheLocalContainer) {
    auto u = updater();
    // With no folder on disk yet, both calls answer with nothing instead of throwing.
    EXPECT_FALSE(u.localURL(DefinitionDatabase::daily));
    EXPECT_FALSE(u.localVersion(DefinitionDatabase::daily));

    installLocal("daily.cvd", makeContainer(27431));
    EXPECT_EQ(u.localURL(DefinitionDatabase::daily), folder / "daily.cvd");
    EXPECT_EQ(u.localVersion(DefinitionDatabase::daily), 27431);

    // localURL only asks whether something exists under the name, while localVersion has to read a
    // valid header. An empty file, 600 foreign bytes and a directory therefore have a URL but no
    // version.
    installLocal("main.cvd", "");
    EXPECT_TRUE(u.localURL(DefinitionDatabase::main));
    EXPECT_FALSE(u.localVersion(DefinitionDatabase::main));
    installLocal("main.cvd", std::string(600, 'x'));
    EXPECT_FALSE(u.localVersion(DefinitionDatabase::main));
    std::filesystem::create_directories(folder / "bytecode.cvd");
    EXPECT_TRUE(u.localURL(DefinitionDatabase::bytecode));
    EXPECT_FALSE(u.localVersion(DefinitionDatabase::bytecode));
}

// --- Remote version ------------------------------------------------------------------------------------

TEST_F(DefinitionUpdaterTest, RemoteVersionAsksForTheFirst512Bytes) {
    // The container is far larger than the header, so the range header checked below is what keeps
    // the version check cheap.
    mirror.serve("/daily.cvd", makeContainer(27500, 100000));
    EXPECT_EQ(updater().remoteVersion(DefinitionDatabase::daily), 27500);
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/daily.cvd");
    // HTTP ranges include both ends, so 0-511 is exactly 512 bytes, the length of the container
    // header.
    EXPECT_EQ(requests[0].header("range"), "bytes=0-511");
    EXPECT_EQ(requests[0].header("user-agent"), "ClamAV/1.4.1");
}

TEST_F(DefinitionUpdaterTest, RemoteVersionReadsOnly512BytesWhenTheRangeIsIgnored) {
    // The mirror sends the whole container and then stalls: reading on would hang until the idle time-out.
    MirrorReply whole = ok(makeContainer(27501, 8 * MiB));
    whole.honourRange = false;
    whole.stallAfter = 64 * 1024;
    mirror.script("/main.cvd", whole);
    EXPECT_EQ(updater().remoteVersion(DefinitionDatabase::main), 27501);

    // Without a content length the reader cannot tell the size in advance and has to stop by
    // counting the bytes itself.
    MirrorReply chunked = ok(makeContainer(27502, 2 * MiB));
    chunked.honourRange = false;
    chunked.contentLength = false;
    mirror.script("/main.cvd", chunked);
    EXPECT_EQ(updater().remoteVersion(DefinitionDatabase::main), 27502);
}

TEST_F(DefinitionUpdaterTest, RemoteVersionIsAbsentForAShortOrForeignHeader) {
    // 511 bytes is one short of a header, so even a correct beginning is not parsed.
    MirrorReply shortBody = ok(containerHeader(27000).substr(0, 511));
    mirror.script("/daily.cvd", shortBody);
    EXPECT_FALSE(updater().remoteVersion(DefinitionDatabase::daily));
    // Long enough to hold a header but not one. The result is an absent version rather than an
    // error, which lets updateIfNeeded go on to a download.
    mirror.script("/daily.cvd", ok("<html>" + std::string(600, ' ') + "</html>"));
    EXPECT_FALSE(updater().remoteVersion(DefinitionDatabase::daily));
}

TEST_F(DefinitionUpdaterTest, RemoteVersionErrors) {
    // The version check passes the mirror's hint on at once and leaves any waiting to the caller,
    // whereas download() waits and tries once more.
    mirror.script("/daily.cvd", tooManyRequests("120"));
    auto limited = updateErrorOf([&] { updater().remoteVersion(DefinitionDatabase::daily); });
    EXPECT_EQ(limited.kind(), Kind::rateLimited);
    EXPECT_EQ(limited.retryAfter(), 120.0);
    EXPECT_EQ(mirror.requestCount("/daily.cvd"), 1u); // never retried

    // 304 and 416 belong here too: no answer of these kinds carries a header to read, so the
    // status itself is reported.
    for (const int status : {404, 500, 304, 416}) {
        mirror.script("/daily.cvd", MirrorReply::withStatus(status));
        auto error = updateErrorOf([&] { updater().remoteVersion(DefinitionDatabase::daily); });
        EXPECT_EQ(error.kind(), Kind::badResponse) << status;
        EXPECT_EQ(error.status(), status);
    }

    NotHttpServer notHttp;
    DefinitionUpdater odd(folder, client, notHttp.baseURL(), DefinitionUpdater::sleepFor);
    auto garbage = updateErrorOf([&] { odd.remoteVersion(DefinitionDatabase::daily); });
    EXPECT_EQ(garbage.kind(), Kind::badResponse);
    // An answer that is not HTTP has no status, and -1 takes its place. download() reports the
    // same situation as a network error.
    EXPECT_EQ(garbage.status(), -1);
}

// --- Full download -------------------------------------------------------------------------------------

TEST_F(DefinitionUpdaterTest, DownloadStreamsTheContainerAndReportsProgressPerMiB) {
    // Two and a half MiB leaves a remainder, so the final report differs from the last full-MiB
    // one: 1 MiB, 2 MiB, then the whole size.
    const auto container = makeContainer(27600, 2 * MiB + MiB / 2);
    mirror.serve("/daily.cvd", container);
    std::vector<DefinitionDownloadProgress> reports;
    const auto url = updater().download(DefinitionDatabase::daily,
                                        [&](const DefinitionDownloadProgress& p) { reports.push_back(p); });

    EXPECT_EQ(url, folder / "daily.cvd");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(avcore::testing::readFile(url) == container);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part"));
    const std::int64_t total = static_cast<std::int64_t>(container.size());
    const std::vector<DefinitionDownloadProgress> expected = {
        {DefinitionDatabase::daily, 1 * MiB, total},
        {DefinitionDatabase::daily, 2 * MiB, total},
        {DefinitionDatabase::daily, total, total},
    };
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(reports.back().fraction(), 1.0);
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), "ClamAV/1.4.1");
    // No partial file was there, so the request asks for the whole container.
    EXPECT_FALSE(requests[0].header("range"));
}

TEST_F(DefinitionUpdaterTest, DownloadProgressEdges) {
    // Exactly one MiB: one report after the write and one at the end, both with the whole count.
    mirror.script("/main.cvd", ok(makeContainer(1, MiB, "main")));
    std::vector<DefinitionDownloadProgress> reports;
    updater().download(DefinitionDatabase::main, [&](const auto& p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].bytesReceived, static_cast<std::int64_t>(MiB));
    EXPECT_EQ(reports[1].bytesReceived, static_cast<std::int64_t>(MiB));

    // No announced length: no total and no fraction.
    MirrorReply chunked = ok(makeContainer(2, MiB + 10, "main"));
    chunked.contentLength = false;
    mirror.script("/main.cvd", chunked);
    reports.clear();
    updater().download(DefinitionDatabase::main, [&](const auto& p) { reports.push_back(p); });
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& p : reports) {
        EXPECT_FALSE(p.totalBytes);
        EXPECT_FALSE(p.fraction());
    }
    EXPECT_EQ(reports.back().bytesReceived, static_cast<std::int64_t>(MiB + 10));
    EXPECT_EQ(updater().localVersion(DefinitionDatabase::main), 2);

    // Without a callback.
    mirror.script("/main.cvd", ok(makeContainer(3, 5000, "main")));
    // An empty callback must not be called, so progress reporting has to check for it.
    const auto url = updater().download(DefinitionDatabase::main);
    EXPECT_EQ(std::filesystem::file_size(url), 5000u);
}

TEST_F(DefinitionUpdaterTest, DownloadRetriesAFirst429OnceAfterTheHintedWait) {
    struct Case {
        std::optional<std::string> retryAfter;
        double wait;
    };
    // The wait is the hint, but at most 10 seconds, and 4 seconds if there is no usable hint. So
    // 120 becomes 10, 2.5 stays as it is, and "0", "-3", a date or a missing header become 4.
    const Case cases[] = {
        {"120", 10},       {"5", 5}, {"2.5", 2.5}, {"0", 4}, {"-3", 4}, {"Wed, 21 Oct 2015 07:28:00 GMT", 4},
        {std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter.value_or("(none)"));
        waits.clear();
        // The mirror and its log live through the whole loop, so only the difference shows the two
        // requests of this case.
        const auto before = mirror.requestCount("/daily.cvd");
        mirror.script("/daily.cvd", tooManyRequests(c.retryAfter));
        mirror.script("/daily.cvd", ok(makeContainer(27700)));
        updater().download(DefinitionDatabase::daily);
        EXPECT_EQ(waits, std::vector<double>{c.wait});
        EXPECT_EQ(mirror.requestCount("/daily.cvd") - before, 2u);
        EXPECT_EQ(updater().localVersion(DefinitionDatabase::daily), 27700);
    }
}

TEST_F(DefinitionUpdaterTest, DownloadGivesUpOnASecond429) {
    // The wait before the second attempt is cut to 10 seconds, but the error keeps the full 120 so
    // that the caller can plan a longer pause.
    mirror.script("/daily.cvd", tooManyRequests("120"));
    mirror.script("/daily.cvd", tooManyRequests("120"));
    auto error = updateErrorOf([&] { updater().download(DefinitionDatabase::daily); });
    EXPECT_EQ(error.kind(), Kind::rateLimited);
    EXPECT_EQ(error.retryAfter(), 120.0);
    EXPECT_TRUE(error.errorDescription().ends_with("Please wait about 2 minutes and try again."));
    EXPECT_EQ(waits, std::vector<double>{10});
    EXPECT_EQ(mirror.requestCount("/daily.cvd"), 2u);

    // Neither a missing hint nor a date gives a number of seconds, so the error has no retryAfter
    // and its text names no minutes.
    mirror.script("/daily.cvd", tooManyRequests(std::nullopt));
    mirror.script("/daily.cvd", tooManyRequests("Wed, 21 Oct 2015 07:28:00 GMT"));
    error = updateErrorOf([&] { updater().download(DefinitionDatabase::daily); });
    EXPECT_EQ(error.kind(), Kind::rateLimited);
    EXPECT_FALSE(error.retryAfter());
    EXPECT_TRUE(error.errorDescription().ends_with("Please wait a while and try again."));
    // The count includes the two requests from the first half of the test.
    EXPECT_EQ(mirror.requestCount("/daily.cvd"), 4u);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd"));
}

TEST_F(DefinitionUpdaterTest, DownloadStatusErrors) {
    struct Case {
        std::vector<int> statuses;
        int reported;
    };
    // 206 is refused because the download did not ask for a range, so part of a file would be
    // taken for the whole. After a 429 the second answer decides: 429 then 503 reports 503. A 404
    // is badResponse here, unlike for patches, where it becomes notFound.
    const Case cases[] = {{{404}, 404}, {{500}, 500}, {{206}, 206}, {{429, 503}, 503}, {{429, 404}, 404}};
    for (const auto& c : cases) {
        for (const int status : c.statuses)
            mirror.script("/main.cvd", MirrorReply::withStatus(status));
        auto error = updateErrorOf([&] { updater().download(DefinitionDatabase::main); });
        EXPECT_EQ(error.kind(), Kind::badResponse) << c.reported;
        EXPECT_EQ(error.status(), c.reported);
    }
}

TEST_F(DefinitionUpdaterTest, FailedDownloadLeavesThePreviousContainerUntouched) {
    const auto previous = makeContainer(27000, 5000);
    installLocal("daily.cvd", previous);

    MirrorReply cut = ok(makeContainer(27800, 3 * MiB));
    // The connection ends after 1 MiB + 100 bytes of an announced 3 MiB, so the loss is certain
    // and its size is known.
    cut.cutAfter = MiB + 100;
    mirror.script("/daily.cvd", cut);
    auto error = updateErrorOf([&] { updater().download(DefinitionDatabase::daily); });
    EXPECT_EQ(error.kind(), Kind::network);
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
    // Announced whole and cut short: kept, with every byte that arrived, for a later download to resume.
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd.part") == cut.body.substr(0, *cut.cutAfter));

    MirrorReply cutChunked = cut; // no length announced: the missing last chunk still shows the cut
    cutChunked.contentLength = false;
    mirror.script("/daily.cvd", cutChunked);
    EXPECT_EQ(updateErrorOf([&] { updater().download(DefinitionDatabase::daily); }).kind(), Kind::network);
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part")); // nothing says how much is missing

    // A disk that fills up: the partial file goes, so a full disk does not stay full.
    {
        // The fault applies to writes on the partial file and lasts until the end of this block.
        // The downloads below need it gone.
        const platform::InjectedFault diskFull(platform::FileOperation::write, "daily.cvd.part", ENOSPC);
        mirror.script("/daily.cvd", ok(makeContainer(27800, 3 * MiB)));
        // A failed write in the middle of the transfer is reported as network. writeFailed is used
        // when the partial file cannot be created or the final name cannot be replaced.
        EXPECT_EQ(updateErrorOf([&] { updater().download(DefinitionDatabase::daily); }).kind(),
                  Kind::network);
    }
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part"));

    for (const int status : {404, 500}) {
        mirror.script("/daily.cvd", MirrorReply::withStatus(status));
        EXPECT_THROW(updater().download(DefinitionDatabase::daily), DefinitionUpdateError);
        EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
    }

    // A complete, newer container still goes in after the failures, so none of them left anything
    // behind that blocks an update.
    const auto next = makeContainer(27801, 2 * MiB);
    mirror.serve("/daily.cvd", next);
    updater().download(DefinitionDatabase::daily);
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == next);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part"));
}

TEST_F(DefinitionUpdaterTest, OnlyAWholeCurrentContainerReplacesTheInstalledOne) {
    const auto previous = makeContainer(27000, 5000);
    const auto good = makeContainer(27100, 20000);
    std::string corrupted = good;
    // For 20000 bytes this is index 19892. One flipped bit leaves length and structure alone, so
    // only the checksum can tell.
    corrupted[corrupted.size() - 8 - 100] ^= 0x01; // in the tar's last zero block: still parses
    // Without a Content-Length the end of the connection is a regular end of the body in HTTP. The
    // transport cannot notice the missing bytes, so the check of the container has to.
    const auto closeDelimited = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    };
    // The length is given as text and need not match the body. With 12000 announced for 20000
    // bytes, the client sees a body that ends early.
    const auto announced = [](const std::string& length, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n" + body;
    };
    struct Case {
        const char* label;
        // Each case sets exactly one of the two answers, and the loop below dereferences whichever
        // one is set. An empty string counts as set and stands for an answer without a body.
        std::optional<std::string> mirrorBody; // served by the mirror, with its true length
        std::optional<std::string> rawAnswer;  // or this whole answer, then the connection closes
        const char* reason;
    };
    const Case cases[] = {
        {"cut short without a length", {}, closeDelimited(good.substr(0, 12000)), "not a complete container"},
        {"longer than announced", {}, announced("12000", good), "not a complete container"},
        {"a length no container has", {}, announced("99999999999", good), "more than any container"},
        {"a web page",
         "<!DOCTYPE html><html><body>Service unavailable</body></html>",
         {},
         "not a complete container"},
        {"an empty answer", "", {}, "not a complete container"},
        {"a container header over other bytes",
         containerHeader(27100) + std::string(3000, 'z'),
         {},
         "not a complete container"},
        {"a body that does not match its checksum", corrupted, {}, "does not match its checksum"},
        {"another database's container", makeContainer(27100, 20000, "main"), {}, "does not hold daily.info"},
        {"an older container", makeContainer(26999, 20000), {}, "older than the installed 27000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        installLocal("daily.cvd", previous);
        // Declared outside the branch because the raw server has to stay alive until the download
        // below has finished.
        std::optional<avcore::testing::RawReplyServer> raw;
        if (c.rawAnswer)
            raw.emplace(*c.rawAnswer);
        else
            mirror.script("/daily.cvd", ok(*c.mirrorBody));
        DefinitionUpdater u(folder, client, raw ? raw->baseURL() : mirror.baseURL(),
                            [](double, std::stop_token) {});
        const auto error = updateErrorOf([&] { u.download(DefinitionDatabase::daily); });
        EXPECT_EQ(error.kind(), Kind::network);
        EXPECT_NE(error.text().find(c.reason), std::string::npos) << error.text();
        EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
        // The version is read back from disk as well, since the next update decides by it.
        EXPECT_EQ(u.localVersion(DefinitionDatabase::daily), 27000);
        // Here the content is refused, not merely interrupted, so there is nothing worth resuming
        // and the partial file has to go.
        EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part"));
    }

    // The same version again, and a newer one, do replace it.
    for (const auto& next : {makeContainer(27000, 6000), good}) {
        // Only a strictly older version is refused. The 6000-byte container with the installed
        // version 27000 is accepted and replaces the 5000-byte one.
        mirror.script("/daily.cvd", ok(next));
        updater().download(DefinitionDatabase::daily);
        EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == next);
        EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd.part"));
    }
}

TEST_F(DefinitionUpdaterTest, AMirrorTooSlowForTheLimitsEndsTheUpdateAndTheContainerStays) {
    const auto previous = makeContainer(27000, 5000);
    const auto next = makeContainer(28000, 64 * 1024);
    MirrorReply trickle = ok(next); // about 320 bytes a second, never silent for a whole second
    // 16 bytes every 50 milliseconds is 320 bytes a second. The 64 KiB would take about 205
    // seconds, so both limits strike long before the end.
    trickle.pieceSize = 16;
    trickle.pauseBetweenPieces = std::chrono::milliseconds(50);
    MirrorReply trickleWithoutLength = trickle;
    trickleWithoutLength.contentLength = false;
    DefinitionUpdater::Limits rateOnly;
    // Below 1024 bytes a second, measured over 300 milliseconds, the transfer ends. A time-out for
    // silence would not help, because bytes keep arriving.
    rateOnly.minimumRate = {1024, std::chrono::milliseconds(300)};
    DefinitionUpdater::Limits deadlineOnly;
    deadlineOnly.deadline = std::chrono::milliseconds(500);
    // A minimum of 0 cannot be undercut, so only the 500-millisecond deadline can end this
    // transfer.
    deadlineOnly.minimumRate = {0, std::chrono::seconds(60)};

    struct Case {
        const char* label;
        MirrorReply reply;
        DefinitionUpdater::Limits limits;
        std::string text;
        // Follows from the announced length: with one, the partial file can be resumed later, and
        // without one it is removed.
        bool partialKept;
    };
    const Case cases[] = {
        {"too slow", trickle, rateOnly, "it sent less than 1 KiB a second for 300 milliseconds", true},
        {"too slow, no length", trickleWithoutLength, rateOnly,
         "it sent less than 1 KiB a second for 300 milliseconds", false},
        {"past the deadline", trickle, deadlineOnly, "it took longer than 500 milliseconds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        installLocal("daily.cvd", previous);
        // A partial file left by the case before could be resumed and would change what this case
        // downloads.
        std::filesystem::remove(folder / "daily.cvd.part");
        mirror.script("/daily.cvd", c.reply);
        DefinitionUpdater u(
            folder, client, mirror.baseURL(), [](double, std::stop_token) {}, c.limits);
        const auto error = updateErrorOf([&] { u.download(DefinitionDatabase::daily); });
        EXPECT_EQ(error.kind(), Kind::tooSlow);
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(error.errorDescription(),
                  "The update was stopped because the mirror is too slow: " + c.text +
                      ". The definitions in use are kept; try again later.");
        EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
        EXPECT_EQ(std::filesystem::exists(folder / "daily.cvd.part"), c.partialKept);
        if (c.partialKept) {
            const auto partial = avcore::testing::readFile(folder / "daily.cvd.part");
            EXPECT_LT(partial.size(), next.size());
            // The kept bytes must be an unaltered beginning of the container, or resuming would
            // put together a damaged file.
            EXPECT_TRUE(next.starts_with(partial));
        }
    }

    // The version check and the patches are held to the same limits.
    DefinitionUpdater u(
        folder, client, mirror.baseURL(), [](double, std::stop_token) {}, rateOnly);
    // Even the 512 bytes of the header need about 1.6 seconds at this pace, so the 300-millisecond
    // measurement ends the version check too.
    mirror.script("/daily.cvd", trickle);
    EXPECT_EQ(updateErrorOf([&] { u.remoteVersion(DefinitionDatabase::daily); }).kind(), Kind::tooSlow);
    mirror.script("/daily-28001.cdiff", trickle);
    EXPECT_EQ(updateErrorOf([&] { u.downloadCDIFF(DefinitionDatabase::daily, 28001); }).kind(),
              Kind::tooSlow);
}

TEST_F(DefinitionUpdaterTest, NewContainerReplacesTheOldFileInsteadOfRewritingIt) {
    // The old file is never written to: whoever still holds it (here a second link) keeps the old content.
    const auto previous = makeContainer(27000, 5000);
    installLocal("daily.cvd", previous);
    // Both names refer to the same file until the update. Writing in place would change the
    // witness too, while a rename only moves the name daily.cvd to a new file.
    std::filesystem::create_hard_link(folder / "daily.cvd", temp / "witness");

    mirror.serve("/daily.cvd", makeContainer(27900, 7000));
    updater().download(DefinitionDatabase::daily);
    EXPECT_EQ(updater().localVersion(DefinitionDatabase::daily), 27900);
    EXPECT_TRUE(avcore::testing::readFile(temp / "witness") == previous);
    // A count of 1 proves that daily.cvd no longer shares the file with the witness.
    EXPECT_EQ(std::filesystem::hard_link_count(temp / "witness"), 1u);
}

TEST_F(DefinitionUpdaterTest, CancellingAStalledDownloadEndsItAtOnce) {
    const auto previous = makeContainer(27000, 5000);
    installLocal("daily.cvd", previous);
    MirrorReply stalled = ok(makeContainer(28000, 4 * MiB));
    // Two whole MiB arrive before the silence, which accounts for the two progress reports
    // expected below.
    stalled.stallAfter = 2 * MiB;
    mirror.script("/daily.cvd", stalled);

    std::stop_source source;
    std::optional<DefinitionUpdateError> failure;
    std::vector<std::int64_t> progress;
    std::jthread download([&] {
        failure = updateErrorOf([&] {
            updater().download(
                DefinitionDatabase::daily, [&](const auto& p) { progress.push_back(p.bytesReceived); },
                source.get_token());
        });
    });
    // Stopping only after the stall makes sure that the transfer is under way. A stop before any
    // data would give the client's cancelled error instead.
    ASSERT_TRUE(mirror.waitForStall(std::chrono::seconds(60)));
    source.request_stop();
    // The thread writes failure and progress, so it has to be joined before they are read.
    download.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::network); // the download had begun
    EXPECT_EQ(progress, (std::vector<std::int64_t>{static_cast<std::int64_t>(MiB),
                                                   static_cast<std::int64_t>(2 * MiB)}));
    EXPECT_TRUE(avcore::testing::readFile(folder / "daily.cvd") == previous);
}

TEST_F(DefinitionUpdaterTest, CancellingDuringTheRetryWaitSendsNoSecondRequest) {
    mirror.script("/daily.cvd", tooManyRequests("120"));
    // A second request would succeed and install daily.cvd, so the request count and the missing
    // file both show that none was sent.
    mirror.serve("/daily.cvd", makeContainer(28100));
    std::stop_source source;
    DefinitionUpdater u(folder, client, mirror.baseURL(), [&](double seconds, std::stop_token stop) {
        source.request_stop(); // the user cancels while the updater waits
        // The hint of 120 is cut to 10 seconds, and times 60 that makes 600. If the stop were
        // ignored, the test would hang for ten minutes instead of passing by luck.
        DefinitionUpdater::sleepFor(seconds * 60, stop);
    });
    const auto error = httpErrorOf([&] { u.download(DefinitionDatabase::daily, {}, source.get_token()); });
    // No download had begun, so the client's cancelled error comes through instead of a
    // DefinitionUpdateError of kind network.
    EXPECT_EQ(error.kind(), HttpError::Kind::cancelled);
    EXPECT_EQ(mirror.requestCount("/daily.cvd"), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "daily.cvd"));
}

TEST_F(DefinitionUpdaterTest, DownloadTransportAndFileErrors) {
    // No answer at all: the client's own error, unchanged.
    DefinitionUpdater refused(folder, client, "http://127.0.0.1:1", DefinitionUpdater::sleepFor);
    EXPECT_EQ(httpErrorOf([&] { refused.download(DefinitionDatabase::daily); }).kind(),
              HttpError::Kind::cannotConnect);
    EXPECT_EQ(httpErrorOf([&] { refused.remoteVersion(DefinitionDatabase::daily); }).kind(),
              HttpError::Kind::cannotConnect);

    NotHttpServer notHttp;
    DefinitionUpdater odd(folder, client, notHttp.baseURL(), DefinitionUpdater::sleepFor);
    auto garbage = updateErrorOf([&] { odd.download(DefinitionDatabase::daily); });
    EXPECT_EQ(garbage.kind(), Kind::network);
    EXPECT_EQ(garbage.text(), "no HTTP response");

    mirror.serve("/daily.cvd", makeContainer(28200));
    // The partial file cannot be created.
    std::filesystem::create_directories(folder / "daily.cvd.part" / "occupied");
    auto partial = updateErrorOf([&] { updater().download(DefinitionDatabase::daily); });
    EXPECT_EQ(partial.kind(), Kind::writeFailed);
    EXPECT_EQ(partial.text(), (folder / "daily.cvd.part").string());
    std::filesystem::remove_all(folder / "daily.cvd.part");

    // The final name cannot be replaced.
    std::filesystem::create_directories(folder / "daily.cvd" / "occupied");
    auto rename = updateErrorOf([&] { updater().download(DefinitionDatabase::daily); });
    EXPECT_EQ(rename.kind(), Kind::writeFailed);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "daily.cvd" / "occupied"));
    std::filesystem::remove_all(folder);

    // The folder cannot be created: the file-system error as it is.
    avcore::testing::writeFile(temp / "blocker", "x");
    DefinitionUpdater blocked(temp / "blocker" / "Definitions", client, mirror.baseURL(),
                              DefinitionUpdater::sleepFor);
    EXPECT_THROW(blocked.download(DefinitionDatabase::daily), std::filesystem::filesystem_error);
}

// --- Patches ---------------------------------------------------------------------------------------------

TEST_F(DefinitionUpdaterTest, DownloadCDIFFFetchesThePatchOfAVersion) {
    // The patch address is made of the raw database name, a hyphen and the version.
    mirror.serve("/daily-27431.cdiff", "patch bytes");
    // The bytes are returned as they came. These are no valid patch, so parsing and its errors are
    // left to the caller.
    EXPECT_EQ(updater().downloadCDIFF(DefinitionDatabase::daily, 27431), toBytes("patch bytes"));
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), "ClamAV/1.4.1");
    EXPECT_FALSE(requests[0].header("range"));

    mirror.serve("/main-7.cdiff", "");
    // An empty body is a valid result at this level and gives an empty buffer, not an error.
    EXPECT_TRUE(updater().downloadCDIFF(DefinitionDatabase::main, 7).empty());
}

TEST_F(DefinitionUpdaterTest, DownloadCDIFFErrors) {
    // Nothing is set up under this path and the mirror answers 404, which for a patch has its own
    // kind so that callers can tell a missing patch from a failing server.
    EXPECT_EQ(updateErrorOf([&] { updater().downloadCDIFF(DefinitionDatabase::daily, 1); }).kind(),
              Kind::notFound);

    // Unlike download(), a patch request neither waits nor repeats after a 429, and it drops the
    // hint: the error is a plain badResponse.
    mirror.script("/daily-2.cdiff", tooManyRequests("120"));
    auto limited = updateErrorOf([&] { updater().downloadCDIFF(DefinitionDatabase::daily, 2); });
    EXPECT_EQ(limited.kind(), Kind::badResponse);
    EXPECT_EQ(limited.errorDescription(), "The ClamAV server returned HTTP 429.");
    EXPECT_EQ(mirror.requestCount("/daily-2.cdiff"), 1u);
    EXPECT_TRUE(waits.empty());

    mirror.script("/daily-3.cdiff", MirrorReply::withStatus(500));
    EXPECT_EQ(updateErrorOf([&] { updater().downloadCDIFF(DefinitionDatabase::daily, 3); }).status(), 500);

    NotHttpServer notHttp;
    DefinitionUpdater odd(folder, client, notHttp.baseURL(), DefinitionUpdater::sleepFor);
    auto garbage = updateErrorOf([&] { odd.downloadCDIFF(DefinitionDatabase::daily, 4); });
    EXPECT_EQ(garbage.kind(), Kind::network);
    EXPECT_EQ(garbage.text(), "no HTTP response");
}

TEST_F(DefinitionUpdaterTest, DownloadCDIFFRefusesABodyAboveTheCap) {
    const std::string atCap(DefinitionUpdater::maxPatchBytes, 'p');
    // The cap itself is still allowed, and one byte more is refused.
    mirror.serve("/daily-10.cdiff", atCap);
    EXPECT_EQ(updater().downloadCDIFF(DefinitionDatabase::daily, 10).size(),
              DefinitionUpdater::maxPatchBytes);

    const std::string above = atCap + "p";
    mirror.serve("/daily-11.cdiff", above); // announced length above the cap: refused before reading
    EXPECT_EQ(updateErrorOf([&] { updater().downloadCDIFF(DefinitionDatabase::daily, 11); }).kind(),
              Kind::network);

    MirrorReply chunked = ok(above); // no length announced: refused once the cap is passed
    chunked.contentLength = false;
    mirror.script("/daily-12.cdiff", chunked);
    EXPECT_EQ(updateErrorOf([&] { updater().downloadCDIFF(DefinitionDatabase::daily, 12); }).kind(),
              Kind::network);
}

// --- Update if needed --------------------------------------------------------------------------------------

TEST_F(DefinitionUpdaterTest, UpdateIfNeededKeepsACurrentContainer) {
    installLocal("main.cvd", makeContainer(27000, 4096, "main"));
    mirror.serve("/main.cvd", makeContainer(27000, 100000, "main"));
    // The result carries the local version, which only shows once the two differ: further down
    // 27005 is installed, the mirror offers 27000, and the outcome is UpToDate with 27005. A
    // mirror that lags behind must not cause a downgrade.
    EXPECT_EQ(updater().updateIfNeeded(DefinitionDatabase::main),
              DefinitionUpdater::UpdateOutcome(DefinitionUpdater::UpToDate{27000}));
    // The size is asserted first because the next line indexes into the list.
    ASSERT_EQ(mirror.requests().size(), 1u);
    EXPECT_TRUE(mirror.requests()[0].header("range")); // only the version request

    installLocal("main.cvd", makeContainer(27005, 4096, "main"));
    EXPECT_EQ(updater().updateIfNeeded(DefinitionDatabase::main),
              DefinitionUpdater::UpdateOutcome(DefinitionUpdater::UpToDate{27005}));
}

TEST_F(DefinitionUpdaterTest, UpdateIfNeededDownloadsWhenBehindOrUnsure) {
    // Builds a new updater on each call, so the decision rests on the container installed just
    // before.
    const auto outcome = [&] { return updater().updateIfNeeded(DefinitionDatabase::main); };
    const auto downloaded = [&](std::int64_t version) {
        return DefinitionUpdater::UpdateOutcome(DefinitionUpdater::Downloaded{folder / "main.cvd", version});
    };

    // No local container: always a download.
    mirror.serve("/main.cvd", makeContainer(27010, 4096, "main"));
    EXPECT_EQ(outcome(), downloaded(27010));

    // Behind.
    installLocal("main.cvd", makeContainer(27000, 4096, "main"));
    EXPECT_EQ(outcome(), downloaded(27010));

    // The version request is rate limited, short or foreign: the remote version is unknown, so download.
    installLocal("main.cvd", makeContainer(27000, 4096, "main"));
    // The hint of an hour has no effect: the version check does not wait, and its error is dropped
    // in favour of a download.
    mirror.script("/main.cvd", tooManyRequests("3600"));
    EXPECT_EQ(outcome(), downloaded(27010));
    installLocal("main.cvd", makeContainer(27000, 4096, "main"));
    mirror.script("/main.cvd", ok(containerHeader(27000).substr(0, 511)));
    EXPECT_EQ(outcome(), downloaded(27010));
    EXPECT_TRUE(waits.empty());
}

TEST_F(DefinitionUpdaterTest, UpdateIfNeededKeepsTheContainerWhenTheDownloadIsForeign) {
    const auto previous = makeContainer(27000, 4096, "main");
    installLocal("main.cvd", previous);
    // The header alone announces 27020, newer than 27000, so the updater goes on to the download,
    // where the second reply is waiting.
    mirror.script("/main.cvd", ok(containerHeader(27020))); // the version request
    mirror.script("/main.cvd", ok(std::string(2000, 'z')));
    EXPECT_EQ(updateErrorOf([&] { updater().updateIfNeeded(DefinitionDatabase::main); }).kind(),
              Kind::network);
    EXPECT_TRUE(avcore::testing::readFile(folder / "main.cvd") == previous);
    EXPECT_EQ(updater().localVersion(DefinitionDatabase::main), 27000); // the next check still sees 27000
}

TEST_F(DefinitionUpdaterTest, UpdateIfNeededPassesOnDownloadErrors) {
    // The version is requested even without a local container, so three replies are needed. If the
    // first request were already the download, the result would be badResponse with 500.
    mirror.script("/daily.cvd", MirrorReply::withStatus(500)); // version request: swallowed
    mirror.script("/daily.cvd", tooManyRequests("60"));        // download, first attempt
    mirror.script("/daily.cvd", tooManyRequests("60"));        // download, second attempt
    auto error = updateErrorOf([&] { updater().updateIfNeeded(DefinitionDatabase::daily); });
    EXPECT_EQ(error.kind(), Kind::rateLimited);
    // The hint comes through updateIfNeeded uncut, although the wait between the two download
    // attempts is limited to 10 seconds.
    EXPECT_EQ(error.retryAfter(), 60.0);
    EXPECT_EQ(mirror.requestCount("/daily.cvd"), 3u);
}

} // namespace
