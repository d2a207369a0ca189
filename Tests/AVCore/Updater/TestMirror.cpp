/*
 * Runs small servers on the loopback address that give HTTP client tests exact control over what
 * is sent and when. The mirror's handler logs a request, takes the next reply for its path and
 * sends it whole or piece by piece, with optional cuts, stalls and pauses. Handlers run on the
 * library's threads while tests call from their own, so one mutex guards the log, scripts, content
 * and flags, and one condition variable wakes those waiting for a stall or a release. A second,
 * simpler server sends fixed raw bytes to whoever connects.
 */
#include "TestMirror.hpp"

#include "AVCore/Util/Text.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <httplib.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace avcore::testing {

namespace {

// "bytes=a-b" with both ends given; anything else is not honoured.
std::optional<std::pair<std::size_t, std::size_t>> parseRange(const std::string& value, std::size_t size) {
    if (!value.starts_with("bytes=")) return std::nullopt;
    const auto parts = text::split(std::string_view(value).substr(6), '-');
    if (parts.size() != 2) return std::nullopt;
    const auto first = text::parseUnsigned(parts[0]);
    const auto last = text::parseUnsigned(parts[1]);
    if (!first || !last || *first > *last || *first >= size) return std::nullopt;
    // The end is clamped to the last byte: for a size of 10, "bytes=6-99" gives 6 and 9, while a
    // start of 10 is rejected above.
    return std::make_pair(static_cast<std::size_t>(*first), std::min<std::size_t>(*last, size - 1));
}

} // namespace

MirrorReply MirrorReply::withStatus(int status, std::vector<std::pair<std::string, std::string>> headers) {
    MirrorReply reply;
    reply.status = status;
    reply.body = "status " + std::to_string(status);
    reply.headers = std::move(headers);
    return reply;
}

std::optional<std::string> RecordedRequest::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

TestMirror::TestMirror()
    : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.path = request.path;
        for (const auto& [name, value] : request.headers)
            record.headers.emplace(text::toLowerAscii(name), value);
        {
            std::lock_guard lock(mutex_);
            // Logged before the reply is chosen or delayed, so a test can see a request that is
            // still being held.
            requests_.push_back(record);
        }
        changed_.notify_all();
        // The mirror decides about ranges itself, so the library must not apply them a second time.
        const_cast<httplib::Request&>(request).ranges.clear();

        MirrorReply reply = replyFor(request.path);
        if (reply.delayBeforeHead.count() > 0) waitForRelease(reply.delayBeforeHead);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
        // The library calls the content providers after this handler has returned, so the body is
        // shared with them instead of living in this stack frame.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        if (reply.status == 200 && reply.honourRange) {
            if (const auto range = record.header("range")) {
                // For "bytes=0-4" of a 10-byte body this sends status 206 with "bytes 0-4/10" and
                // five bytes. A range that parseRange rejects leaves the whole body and status
                // 200.
                if (const auto span = parseRange(*range, body->size())) {
                    response.status = 206;
                    response.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                             std::to_string(span->second) + "/" +
                                                             std::to_string(body->size()));
                    *body = body->substr(span->first, span->second - span->first + 1);
                }
            }
        }

        const bool plain = reply.contentLength && !reply.cutAfter && !reply.stallAfter &&
                           reply.pauseBetweenPieces.count() == 0;
        if (plain) {
            response.set_content(*body, "application/octet-stream");
            return;
        }
        // A cut takes precedence over a stall; with neither, the body's size is the limit. A body
        // of 100000 with a stall after 5000 stops at 5000.
        const std::size_t stopAt =
            std::min(body->size(), reply.cutAfter.value_or(reply.stallAfter.value_or(SIZE_MAX)));
        // Called repeatedly with the offset reached so far, and sends at most one piece per call.
        auto provide = [this, body, stopAt, reply](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= stopAt) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                if (reply.stallAfter) {
                    // Announced before waiting, or waitForStall would not wake until the stall was
                    // over.
                    markStalled();
                    waitForRelease(std::chrono::minutes(5));
                }
                return false; // closes the connection mid-body
            }
            if (offset > 0 && reply.pauseBetweenPieces.count() > 0)
                std::this_thread::sleep_for(reply.pauseBetweenPieces);
            const std::size_t length = std::min(reply.pieceSize, stopAt - offset);
            return sink.write(body->data() + offset, length);
        };
        if (reply.contentLength) {
            // The full body size is announced even when less will be sent, so a client can
            // recognise the cut.
            response.set_content_provider(
                body->size(), "application/octet-stream",
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink);
                });
        } else {
            response.set_chunked_content_provider("application/octet-stream", provide);
        }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test mirror cannot bind a port");
    listener_ = std::jthread([this] { server_->listen_after_bind(); });
    // The server's stop() does nothing until its loop runs, so a mirror torn down at once would leave the
    // listener waiting for connections forever: wait here until it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            server_->stop();
            throw std::runtime_error("the test mirror did not start listening");
        }
        std::this_thread::yield();
    }
}

TestMirror::~TestMirror() {
    // Must come first: a handler still waiting for release would keep the listener thread, and so
    // the join, blocked for up to five minutes.
    releaseStalls();
    server_->stop();
    listener_.join();
}

std::string TestMirror::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestMirror::serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    content_[path] = std::move(body);
}

void TestMirror::script(const std::string& path, MirrorReply reply) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> TestMirror::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestMirror::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
}

MirrorReply TestMirror::replyFor(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Scripted replies come first and are consumed in the order added; once the queue is empty,
    // the path falls back to its served content, which stays, and then to 404.
    if (auto it = scripts_.find(path); it != scripts_.end() && !it->second.empty()) {
        MirrorReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }
    if (auto it = content_.find(path); it != content_.end()) {
        MirrorReply reply;
        reply.body = it->second;
        return reply;
    }
    return MirrorReply::withStatus(404);
}

void TestMirror::markStalled() {
    {
        std::lock_guard lock(mutex_);
        ++stalls_;
    }
    changed_.notify_all();
}

// Returns true at once if a stall has already happened, since the count is never reset; false
// means the time ran out.
bool TestMirror::waitForStall(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stalls_ > 0; });
}

// Waits on the condition instead of sleeping, so tearing down the mirror cuts short delays of
// several minutes.
bool TestMirror::waitForRelease(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return released_; });
}

void TestMirror::releaseStalls() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

RawReplyServer::RawReplyServer(std::string answer)
    : answer_(std::move(answer)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::jthread([this] {
        for (;;) {
            const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return; // shut down
            char request[4096];
            (void)::recv(connection, request, sizeof request, 0);
            std::string_view rest = answer_;
            while (!rest.empty()) {
                // send may take part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
                // turns a closed peer into an error instead of a SIGPIPE, which by default would
                // kill the test process.
                const auto sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
            ::shutdown(connection, SHUT_WR);
            // Drain until the client closes, so the close never resets the connection before the client
            // has read every byte.
            while (::recv(connection, request, sizeof request, 0) > 0) {
            }
            ::close(connection);
        }
    });
}

// Shutting the socket down wakes the blocked accept4. The descriptor is closed after the join, so
// the thread cannot use a number that has since been given to another file.
RawReplyServer::~RawReplyServer() {
    ::shutdown(socket_, SHUT_RDWR);
    acceptor_.join();
    ::close(socket_);
}

std::string RawReplyServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

} // namespace avcore::testing
