/*
 * Exercises the curl-based HTTP client end to end against servers that run inside the test process
 * on the loopback address. A typical test scripts the mirror's replies for a path, builds a
 * request with requestFor and runs it with a sink that records what was delivered. It then checks
 * the sink and, where sent headers or the number of requests matter, the mirror's log. Expected
 * failures go through failureKind, which turns the thrown HttpError into a comparable kind.
 * Replies must be registered before the request that needs them, since a path with neither script
 * nor content answers 404.
 */
#include "AVCore/Platform/Http.hpp"
#include "TestMirror.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using avcore::Bytes;
using avcore::ByteView;
using avcore::platform::BoundedBodySink;
using avcore::platform::CurlHttpClient;
using avcore::platform::HttpError;
using avcore::platform::HttpRequest;
using avcore::platform::HttpResponseHead;
using avcore::platform::HttpResponseSink;
using avcore::testing::MirrorReply;
using avcore::testing::NotHttpServer;
using avcore::testing::TestMirror;

// Keeps everything it is given.
class RecordingSink final : public HttpResponseSink {
public:
    bool wantBody = true;
    std::optional<HttpResponseHead> head;
    std::string body;
    // Counted so a test can tell one delivered head from several, which the stored head alone
    // would hide because a later one overwrites it.
    int heads = 0;

    bool receiveHead(const HttpResponseHead& h) override {
        ++heads;
        head = h;
        return wantBody;
    }
    bool receiveBody(ByteView piece) override {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }
};

// Bytes that repeat after 251 positions. As 251 shares no factor with power-of-two buffer sizes, a
// block that is lost, doubled or swapped changes the content: dropping the first 1024 bytes would
// put 20 where 0 is expected, since 1024 % 251 is 20.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

HttpRequest requestFor(const std::string& url, std::chrono::seconds idle = std::chrono::seconds(60)) {
    HttpRequest request;
    request.url = url;
    request.idleTimeout = idle;
    return request;
}

// Runs the request on a fresh client and returns the kind of the HttpError it throws. A request
// that succeeds ends in std::logic_error, so a missing failure cannot pass for an expected kind;
// other exception types pass through uncaught.
HttpError::Kind failureKind(const HttpRequest& request, HttpResponseSink& sink, std::stop_token stop = {}) {
    CurlHttpClient client;
    try {
        client.get(request, sink, stop);
    } catch (const HttpError& error) {
        return error.kind();
    }
    throw std::logic_error("the request did not fail");
}

// A port on which nothing listens.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname then reads back the
    // number it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

TEST(HttpHeaderLines, KeepsTheHeadersOfTheLastAnswer) {
    using avcore::platform::HttpHeader;
    using avcore::platform::HttpHeaderLines;
    // Two answers run one after the other, as with a redirect. The 302's Location must be gone
    // once the 429 follows, yet the closing blank line must not clear the list. Values are
    // trimmed, an empty value is kept, and lines with a blank name or no colon are dropped. "Via:
    // a:b:c" splits at the first colon and needs no line ending.
    HttpHeaderLines lines;
    for (const char* line :
         {"HTTP/1.1 302 Found\r\n", "Location: https://mirror/x\r\n", "\r\n",
          "HTTP/1.1 429 Too Many Requests\r\n", "Retry-After:  120 \r\n", "X-Empty:\r\n", ": no name\r\n",
          "   : blank name\n", "no colon at all\r\n", "Via: a:b:c", "\r\n"})
        lines.add(line);
    const std::vector<HttpHeader> expected = {{"Retry-After", "120"}, {"X-Empty", ""}, {"Via", "a:b:c"}};
    EXPECT_EQ(lines.headers(), expected);

    HttpHeaderLines flood; // a hostile answer with endless headers keeps a bounded number
    for (int i = 0; i < 10000; ++i)
        flood.add("X-" + std::to_string(i) + ": v\r\n");
    EXPECT_EQ(flood.headers().size(), HttpHeaderLines::maxHeaders);
}

TEST(HttpClient, SendsHeadersAndDeliversHeadAndWholeBody) {
    TestMirror mirror;
    const auto content = pattern(3 * 1024 * 1024 + 17);
    MirrorReply reply;
    reply.body = content;
    reply.headers = {{"Retry-After", "7"}};
    mirror.script("/file", reply);
    auto request = requestFor(mirror.baseURL() + "/file");
    request.headers = {{"User-Agent", "ClamAV/1.4.1"}, {"X-Probe", "a b"}};
    RecordingSink sink;
    CurlHttpClient().get(request, sink);

    ASSERT_TRUE(sink.head);
    EXPECT_EQ(sink.heads, 1);
    EXPECT_EQ(sink.head->status, 200);
    EXPECT_EQ(sink.head->contentLength, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(sink.head->header("retry-after"), "7");
    EXPECT_EQ(sink.head->header("RETRY-AFTER"), "7");
    EXPECT_FALSE(sink.head->header("X-Absent"));
    EXPECT_TRUE(sink.body == content);
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The mirror stores header names in lower case, so lookups in its log must use lower case too;
    // the sink's head above matches in either case.
    EXPECT_EQ(requests[0].header("user-agent"), "ClamAV/1.4.1");
    EXPECT_EQ(requests[0].header("x-probe"), "a b");
}

TEST(HttpClient, ChunkedBodyHasNoLengthAndEmptyBodyStillDeliversHead) {
    TestMirror mirror;
    MirrorReply chunked;
    chunked.body = pattern(300000);
    chunked.contentLength = false;
    mirror.script("/chunked", chunked);
    RecordingSink sink;
    CurlHttpClient().get(requestFor(mirror.baseURL() + "/chunked"), sink);
    ASSERT_TRUE(sink.head);
    EXPECT_FALSE(sink.head->contentLength);
    EXPECT_EQ(sink.body.size(), 300000u);

    MirrorReply empty;
    // A 204 answer carries no body, so delivery of the head cannot depend on a first body byte
    // arriving.
    empty.status = 204;
    mirror.script("/empty", empty);
    RecordingSink emptySink;
    CurlHttpClient().get(requestFor(mirror.baseURL() + "/empty"), emptySink);
    ASSERT_TRUE(emptySink.head);
    EXPECT_EQ(emptySink.heads, 1);
    EXPECT_EQ(emptySink.head->status, 204);
    EXPECT_TRUE(emptySink.body.empty());
}

TEST(HttpClient, FollowsRedirectsAndDeliversOnlyTheFinalAnswer) {
    TestMirror mirror;
    mirror.serve("/moved/file", "final body");
    MirrorReply redirect = MirrorReply::withStatus(302, {{"X-First", "1"}});
    redirect.headers.emplace_back("Location", mirror.baseURL() + "/moved/file");
    mirror.script("/file", redirect);
    auto request = requestFor(mirror.baseURL() + "/file");
    // The Range must survive the redirect: the mirror cuts "final body" to bytes 0 to 4, which
    // gives "final" and status 206.
    request.headers = {{"Range", "bytes=0-4"}};
    RecordingSink sink;
    CurlHttpClient().get(request, sink);
    ASSERT_TRUE(sink.head);
    EXPECT_EQ(sink.heads, 1);
    EXPECT_EQ(sink.head->status, 206);
    EXPECT_FALSE(sink.head->header("X-First"));
    EXPECT_EQ(sink.body, "final");
    const auto requests = mirror.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=0-4");
}

TEST(HttpClient, SinkThatDeclinesTheBodyEndsTheTransferQuietly) {
    TestMirror mirror;
    MirrorReply reply = MirrorReply::withStatus(429, {{"Retry-After", "120"}});
    reply.body = pattern(1000);
    reply.stallAfter = 10; // a client that kept reading would wait here
    mirror.script("/limited", reply);
    RecordingSink sink;
    sink.wantBody = false;
    CurlHttpClient().get(requestFor(mirror.baseURL() + "/limited"), sink);
    ASSERT_TRUE(sink.head);
    EXPECT_EQ(sink.head->status, 429);
    EXPECT_TRUE(sink.body.empty());
}

TEST(HttpClient, ExceptionFromTheSinkReachesTheCallerUnchanged) {
    TestMirror mirror;
    mirror.serve("/file", pattern(100000));
    // Accepts the head so that the exception is raised in the body, from inside the client's own
    // call to the sink.
    struct Throwing final : HttpResponseSink {
        bool receiveHead(const HttpResponseHead&) override { return true; }
        bool receiveBody(ByteView) override { throw std::domain_error("disk full"); }
    } sink;
    EXPECT_THROW(CurlHttpClient().get(requestFor(mirror.baseURL() + "/file"), sink), std::domain_error);
}

TEST(HttpClient, TransportFailuresHaveTheirKinds) {
    TestMirror mirror;
    MirrorReply cut;
    cut.body = pattern(200000);
    // The head still announces 200000 bytes, so a connection closed after 1000 can be told from a
    // complete answer. The bytes that did arrive stay in the sink.
    cut.cutAfter = 1000;
    mirror.script("/cut", cut);
    RecordingSink cutSink;
    EXPECT_EQ(failureKind(requestFor(mirror.baseURL() + "/cut"), cutSink), HttpError::Kind::transfer);
    EXPECT_EQ(cutSink.body.size(), 1000u);

    RecordingSink refused;
    EXPECT_EQ(failureKind(requestFor("http://127.0.0.1:" + std::to_string(closedPort()) + "/x"), refused),
              HttpError::Kind::cannotConnect);
    EXPECT_FALSE(refused.head);

    NotHttpServer notHttp;
    RecordingSink garbage;
    EXPECT_EQ(failureKind(requestFor(notHttp.baseURL() + "/x"), garbage), HttpError::Kind::notHttp);

    RecordingSink fileScheme;
    EXPECT_EQ(failureKind(requestFor("file:///etc/passwd"), fileScheme), HttpError::Kind::notHttp);
    EXPECT_TRUE(fileScheme.body.empty());
}

TEST(HttpClient, IdleTimeOutEndsAStalledTransfer) {
    TestMirror mirror;
    MirrorReply stalled;
    stalled.body = pattern(100000);
    // The mirror sends 5000 bytes and then holds the connection open, so the one-second idle limit
    // is what ends the transfer.
    stalled.stallAfter = 5000;
    mirror.script("/stall", stalled);
    RecordingSink sink;
    EXPECT_EQ(failureKind(requestFor(mirror.baseURL() + "/stall", std::chrono::seconds(1)), sink),
              HttpError::Kind::timedOut);
    EXPECT_EQ(sink.body.size(), 5000u);

    MirrorReply silent;
    // Here the silence comes before the head: the idle limit has to cover waiting for an answer as
    // well as gaps in the body.
    silent.delayBeforeHead = std::chrono::minutes(5);
    mirror.script("/silent", silent);
    RecordingSink silentSink;
    EXPECT_EQ(failureKind(requestFor(mirror.baseURL() + "/silent", std::chrono::seconds(1)), silentSink),
              HttpError::Kind::timedOut);
    EXPECT_FALSE(silentSink.head);
}

TEST(HttpClient, SlowButSteadyBodyOutlastsTheIdleTimeOut) {
    // About 3 seconds of transfer with a 2-second idle time-out: only silence may end a transfer.
    TestMirror mirror;
    MirrorReply slow;
    // 32 KiB in pieces of 1024 makes 32 writes with 31 pauses of 100 ms, 3.1 seconds in all. No
    // pause comes near 2 seconds, yet the total exceeds them, so a limit on the whole time would
    // fail here.
    slow.body = pattern(32 * 1024);
    slow.pieceSize = 1024;
    slow.pauseBetweenPieces = std::chrono::milliseconds(100);
    mirror.script("/slow", slow);
    RecordingSink sink;
    CurlHttpClient().get(requestFor(mirror.baseURL() + "/slow", std::chrono::seconds(2)), sink);
    EXPECT_EQ(sink.body, pattern(32 * 1024));
}

TEST(HttpClient, ADeadlineOrAMinimumRateEndsATricklingTransfer) {
    // About 20 bytes a second: never silent for long enough to reach the idle time-out.
    TestMirror mirror;
    MirrorReply trickle;
    // One byte per 50 ms would need about 100 seconds for 2000 bytes, so a shorter body shows that
    // the transfer was ended early.
    trickle.body = pattern(2000);
    trickle.pieceSize = 1;
    trickle.pauseBetweenPieces = std::chrono::milliseconds(50);
    mirror.script("/rate", trickle);
    mirror.script("/deadline", trickle);

    auto slow = requestFor(mirror.baseURL() + "/rate");
    slow.minimumRate = avcore::platform::HttpMinimumRate{1024, std::chrono::milliseconds(300)};
    RecordingSink slowSink;
    EXPECT_EQ(failureKind(slow, slowSink), HttpError::Kind::tooSlow);
    EXPECT_LT(slowSink.body.size(), 2000u);

    auto late = requestFor(mirror.baseURL() + "/deadline");
    // No minimum rate is set here, so the deadline has to end the transfer, after roughly 8 bytes.
    // The exact count depends on timing, hence the loose check.
    late.deadline = std::chrono::milliseconds(400);
    RecordingSink lateSink;
    EXPECT_EQ(failureKind(late, lateSink), HttpError::Kind::pastDeadline);
    EXPECT_LT(lateSink.body.size(), 2000u);

    // A server that never answers is too slow as well, long before the idle time-out.
    MirrorReply silent;
    silent.delayBeforeHead = std::chrono::minutes(5);
    mirror.script("/silent", silent);
    auto silentRequest = requestFor(mirror.baseURL() + "/silent");
    // Even a rate of 1 is missed when nothing arrives at all, so the check has to run before the
    // head is in.
    silentRequest.minimumRate = avcore::platform::HttpMinimumRate{1, std::chrono::milliseconds(300)};
    RecordingSink silentSink;
    EXPECT_EQ(failureKind(silentRequest, silentSink), HttpError::Kind::tooSlow);
    EXPECT_FALSE(silentSink.head);

    mirror.serve("/fast", pattern(4 * 1024 * 1024));
    auto fast = requestFor(mirror.baseURL() + "/fast");
    fast.deadline = std::chrono::seconds(120);
    fast.minimumRate = avcore::platform::HttpMinimumRate{1024, std::chrono::milliseconds(300)};
    RecordingSink fastSink;
    CurlHttpClient().get(fast, fastSink);
    EXPECT_EQ(fastSink.body, pattern(4 * 1024 * 1024));
}

TEST(HttpClient, StopTokenCancelsBeforeAndDuringATransfer) {
    TestMirror mirror;
    MirrorReply stalled;
    stalled.body = pattern(100000);
    stalled.stallAfter = 5000;
    mirror.script("/stall", stalled);

    std::stop_source source;
    // Written by the transfer thread and read after join, which orders the two accesses without a
    // lock.
    std::optional<HttpError::Kind> kind;
    std::jthread transfer([&] {
        RecordingSink sink;
        kind = failureKind(requestFor(mirror.baseURL() + "/stall"), sink, source.get_token());
    });
    // Waiting for the stall makes sure the transfer is in the middle of its body when stop is
    // requested; asking earlier could cancel it before it had sent anything.
    ASSERT_TRUE(mirror.waitForStall(std::chrono::seconds(30)));
    source.request_stop();
    transfer.join(); // a 60-second idle time-out would fail the test's own time limit; cancelling is at once
    EXPECT_EQ(kind, HttpError::Kind::cancelled);

    RecordingSink sink;
    EXPECT_EQ(failureKind(requestFor(mirror.baseURL() + "/stall"), sink, source.get_token()),
              HttpError::Kind::cancelled);
    EXPECT_EQ(mirror.requestCount("/stall"), 1u); // nothing was sent once stop had been requested
}

TEST(BoundedBodySink, KeepsAtMostTheLimit) {
    TestMirror mirror;
    const auto content = pattern(2 * 1024 * 1024);
    // Served content answers any number of requests, while a scripted reply takes precedence once.
    // The exact-limit case below therefore gets this body again after the chunked reply is spent.
    mirror.serve("/big", content);
    CurlHttpClient client;
    const auto accept = [](int status) { return status == 200; };

    BoundedBodySink quiet(512, BoundedBodySink::AtLimit::endQuietly, accept);
    client.get(requestFor(mirror.baseURL() + "/big"), quiet);
    EXPECT_EQ(quiet.body().size(), 512u);
    EXPECT_EQ(std::string(avcore::asText(quiet.body())), content.substr(0, 512));

    // An announced length above the limit is refused before any byte; a chunked body once it passes it.
    BoundedBodySink announced(1024, BoundedBodySink::AtLimit::noteExcess, accept);
    client.get(requestFor(mirror.baseURL() + "/big"), announced);
    EXPECT_TRUE(announced.exceeded());
    EXPECT_TRUE(announced.body().empty());

    MirrorReply chunked;
    chunked.body = content;
    chunked.contentLength = false;
    mirror.script("/big", chunked);
    BoundedBodySink streamed(1024, BoundedBodySink::AtLimit::noteExcess, accept);
    client.get(requestFor(mirror.baseURL() + "/big"), streamed);
    EXPECT_TRUE(streamed.exceeded());
    EXPECT_EQ(streamed.body().size(), 1024u);

    // A body of exactly the limit is not an excess and must pass whole.
    BoundedBodySink exact(content.size(), BoundedBodySink::AtLimit::noteExcess, accept);
    client.get(requestFor(mirror.baseURL() + "/big"), exact);
    EXPECT_FALSE(exact.exceeded());
    EXPECT_EQ(exact.body().size(), content.size());

    // The reply carries the short body "status 500", well under the limit, so an empty sink shows
    // that the accept function turned the answer down by its status.
    mirror.script("/big", MirrorReply::withStatus(500));
    BoundedBodySink refused(1024, BoundedBodySink::AtLimit::noteExcess, accept);
    client.get(requestFor(mirror.baseURL() + "/big"), refused);
    ASSERT_TRUE(refused.head());
    EXPECT_EQ(refused.head()->status, 500);
    EXPECT_TRUE(refused.body().empty());
}

} // namespace
