// HTTP and HTTPS requests: the one door to the network. A request has an idle time-out (the connect
// time-out, and the longest a transfer may go without receiving a byte) and may have a deadline for the
// whole transfer and a minimum rate, so that a server trickling bytes cannot hold it for as long as it
// likes. Answers are streamed to a sink; a stop token ends a transfer at once. HttpClient is the interface
// callers hold, so tests can hand in their own.
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::platform {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

// The slowest a transfer may go: fewer than bytesPerSecond on average over any whole period (counted in
// consecutive periods from the start of the request, head and body bytes alike) ends it.
struct HttpMinimumRate {
    std::uint64_t bytesPerSecond = 0;
    std::chrono::milliseconds period{60000};
    bool operator==(const HttpMinimumRate&) const = default;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::chrono::seconds idleTimeout{60};
    // The longest the whole request may take, redirects and body included; none: no deadline.
    std::optional<std::chrono::milliseconds> deadline;
    // none: any rate is accepted while bytes keep arriving within the idle time-out.
    std::optional<HttpMinimumRate> minimumRate;
};

// Status line and headers of the final answer (after redirects).
struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;
    // The body length the answer announces; absent when it announces none.
    std::optional<std::int64_t> contentLength;

    // The first value of a header, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// The header lines of an answer as they arrive, status lines included: a status line (of an interim
// answer, or of the next answer after a redirect) starts the list over. A line without a name before its
// colon is ignored; name and value lose their surrounding blanks. At most maxHeaders are kept.
class HttpHeaderLines {
public:
    static constexpr std::size_t maxHeaders = 256;

    // One raw line, with or without its line end.
    void add(std::string_view line);
    const std::vector<HttpHeader>& headers() const { return headers_; }

private:
    std::vector<HttpHeader> headers_;
};

class HttpError : public Error {
public:
    enum class Kind {
        cancelled,     // the stop token was triggered
        timedOut,      // no connection, or no data, within the idle time-out
        cannotConnect, // the host name did not resolve or the connection was refused
        notHttp,       // the server's answer is not an HTTP response, or the URL is not http(s)
        badURL,        // the URL cannot be parsed
        transfer,      // anything else: TLS, a cut connection, a malformed answer
        pastDeadline,  // the request's deadline passed before the transfer ended
        tooSlow,       // fewer bytes arrived in a period than the request's minimum rate asks for
    };
    // The case's name as written above.
    static std::string_view kindName(Kind kind);

    HttpError(Kind kind, const std::string& message)
        : Error(ErrorFamily::http, static_cast<int>(kind), kindName(kind), message)
        , kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Receives one answer. Either call may throw: the exception ends the transfer and reaches the caller of
// HttpClient::get unchanged.
class HttpResponseSink {
public:
    virtual ~HttpResponseSink() = default;
    // The head of the final answer, once, before any of its body. false: the body is not wanted and the
    // transfer ends here.
    virtual bool receiveHead(const HttpResponseHead& head) = 0;
    // The next piece of the body. false: nothing more is wanted and the transfer ends here.
    virtual bool receiveBody(ByteView piece) = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends a GET and streams the answer to sink. Returns once the body is complete or the sink wants no
    // more; throws HttpError when the transfer fails or stop is requested (before or after the head).
    virtual void get(const HttpRequest& request, HttpResponseSink& sink, std::stop_token stop = {}) = 0;
};

// The libcurl client: http and https only (redirects from https stay on https), HTTP/0.9 refused, the
// system's certificate authorities. Stateless; one object may serve any number of threads at once.
class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    void get(const HttpRequest& request, HttpResponseSink& sink, std::stop_token stop = {}) override;
};

// Keeps the body of an answer in memory, never more than a limit.
class BoundedBodySink final : public HttpResponseSink {
public:
    enum class AtLimit {
        endQuietly, // the transfer ends as soon as limit bytes are held; more is never asked for
        noteExcess, // the transfer ends when a byte beyond the limit arrives, and exceeded() says so
    };

    // Only answers whose status wantsBody accepts have their body read.
    BoundedBodySink(std::size_t limit, AtLimit atLimit, std::function<bool(int status)> wantsBody);

    bool receiveHead(const HttpResponseHead& head) override;
    bool receiveBody(ByteView piece) override;

    const std::optional<HttpResponseHead>& head() const { return head_; }
    const Bytes& body() const { return body_; }
    Bytes takeBody() { return std::move(body_); }
    bool exceeded() const { return exceeded_; }

private:
    std::size_t limit_;
    AtLimit atLimit_;
    std::function<bool(int)> wantsBody_;
    std::optional<HttpResponseHead> head_;
    Bytes body_;
    bool exceeded_ = false;
};

} // namespace avcore::platform
