// A scriptable HTTP server on 127.0.0.1 standing in for the database mirror and the release host. It
// serves fixed content, or scripted one-shot replies (statuses, headers, ranges honoured or ignored, bodies
// with or without a length, a stall or a cut connection mid-body), and records every request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace avcore::testing {

struct MirrorReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool honourRange = true;   // a 200 answer to "Range: bytes=a-b" becomes 206 with those bytes
    bool contentLength = true; // false: chunked, no length announced
    // The body stops after this many bytes and the connection is closed (the full length was announced).
    std::optional<std::size_t> cutAfter;
    // The body stops after this many bytes until releaseStalls() (or the mirror's end); then the
    // connection is closed.
    std::optional<std::size_t> stallAfter;
    // Pause between pieces of this size, to send a body slowly (zero: no pause).
    std::size_t pieceSize = 64 * 1024;
    std::chrono::milliseconds pauseBetweenPieces{0};
    // Waits this long before answering at all (ended early by releaseStalls()).
    std::chrono::milliseconds delayBeforeHead{0};

    static MirrorReply withStatus(int status, std::vector<std::pair<std::string, std::string>> headers = {});
};

struct RecordedRequest {
    std::string path;
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

class TestMirror {
public:
    TestMirror();
    TestMirror(const TestMirror&) = delete;
    TestMirror& operator=(const TestMirror&) = delete;
    ~TestMirror();

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // Served with 200 (206 for a range) whenever no scripted reply is waiting for the path.
    void serve(const std::string& path, std::string body);
    // One-shot replies for a path, used in order before the fixed content (404 when there is none).
    void script(const std::string& path, MirrorReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;

    // Waits (at most timeout) until a reply has stalled, as scripted.
    bool waitForStall(std::chrono::milliseconds timeout);
    void releaseStalls();

private:
    MirrorReply replyFor(const std::string& path);
    void markStalled();
    // Waits until released or the timeout passes; true when released.
    bool waitForRelease(std::chrono::milliseconds timeout);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> content_;
    std::map<std::string, std::deque<MirrorReply>> scripts_;
    std::vector<RecordedRequest> requests_;
    std::size_t stalls_ = 0;
    bool released_ = false;
    std::jthread listener_;
};

// A TCP listener on 127.0.0.1 that answers every connection with fixed bytes, then closes it: an answer
// no HTTP library would send (a body ended by the close, a length that lies).
class RawReplyServer {
public:
    explicit RawReplyServer(std::string answer);
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;
    ~RawReplyServer();
    std::string baseURL() const;

private:
    std::string answer_;
    int socket_ = -1;
    int port_ = 0;
    std::jthread acceptor_;
};

// Answers every connection with text that is not HTTP.
class NotHttpServer : public RawReplyServer {
public:
    NotHttpServer()
        : RawReplyServer("SSH-2.0-not-a-web-server\r\n\r\n") {}
};

} // namespace avcore::testing
