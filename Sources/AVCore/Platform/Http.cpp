/*
 * Runs one HTTP GET at a time through libcurl's multi interface and streams the answer into a
 * sink. The loop in get drives libcurl, whose callbacks collect header lines and hand the head,
 * then the body pieces, to the sink on the calling thread. Between steps the loop checks for a
 * stop request, for silence, and for the deadline and minimum rate. Failures leave as HttpError or
 * as the sink's own exception, while a sink that declines more data ends the transfer normally.
 * BoundedBodySink is a sink that collects a body up to a limit.
 */
#include "AVCore/Platform/Http.hpp"

#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <mutex>

namespace avcore::platform {

std::string_view HttpError::kindName(Kind kind) {
    switch (kind) {
    case Kind::cancelled:
        return "cancelled";
    case Kind::timedOut:
        return "timedOut";
    case Kind::cannotConnect:
        return "cannotConnect";
    case Kind::notHttp:
        return "notHttp";
    case Kind::badURL:
        return "badURL";
    case Kind::transfer:
        return "transfer";
    case Kind::pastDeadline:
        return "pastDeadline";
    case Kind::tooSlow:
        return "tooSlow";
    }
    return "unknown";
}

// Header names are compared without regard to ASCII case, and the first match wins when a name
// occurs more than once.
std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    const auto lowered = text::toLowerAscii(name);
    for (const auto& h : headers)
        if (text::toLowerAscii(h.name) == lowered) return h.value;
    return std::nullopt;
}

// Takes one raw line, with or without its line ending: "Content-Type: text/html" becomes a name
// and a value with outer blanks removed. A line with no colon, such as the blank one ending the
// head, or with nothing before the colon is ignored.
void HttpHeaderLines::add(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers_.clear(); // a new answer: an interim one or the next after a redirect
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        // Headers past the cap are dropped without failing the transfer, which bounds the memory a
        // long head can take.
        if (headers_.size() >= maxHeaders) return;
        auto name = text::trimBlanks(line.substr(0, colon));
        if (name.empty()) return;
        headers_.push_back({std::string(name), std::string(text::trimBlanks(line.substr(colon + 1)))});
    }
}

namespace {

// Bytes libcurl reads from the socket per receive call; also the largest piece handed to a sink.
constexpr long receiveBufferSize = 512 * 1024;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// Frees the whole list from its first node, so only the head may be owned.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
    // Borrowed from get, as is the sink; both outlive the transfer.
    CURL* easy = nullptr;
    HttpResponseSink* sink = nullptr;
    HttpHeaderLines headers; // of the answer being received
    // Starts at construction, so the time before the first byte counts as silence too.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    std::uint64_t bytesReceived = 0; // head and body
    bool headDelivered = false;
    bool sinkDeclined = false;
    // What the sink threw, held until get can rethrow it outside libcurl.
    std::exception_ptr failure;

    // Builds the head from two sources: status and length from libcurl, header lines from those
    // gathered since the last status line.
    HttpResponseHead currentHead() const {
        HttpResponseHead head;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        // libcurl reports -1 for an unknown length, in which case contentLength stays empty. A
        // stored length is therefore never negative.
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.contentLength = static_cast<std::int64_t>(length);
        head.headers = headers.headers();
        return head;
    }

    // Hands the head over once; false when the sink wants no body.
    bool deliverHead() {
        if (headDelivered) return true;
        // Set before the sink runs, so the head is not offered again even if receiveHead throws.
        headDelivered = true;
        if (!sink->receiveHead(currentHead())) {
            sinkDeclined = true;
            return false;
        }
        return true;
    }
};

// The data has no null terminator, so its length bounds the view. Returning any other number than
// the one received would make libcurl abort the transfer.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->lastActivity = std::chrono::steady_clock::now();
    transfer->bytesReceived += length;
    transfer->headers.add(std::string_view(data, length));
    return length;
}

// Returning the full length tells libcurl to go on; CURL_WRITEFUNC_ERROR makes it end with
// CURLE_WRITE_ERROR. The flags in Transfer then tell get whether the sink declined, threw, or
// neither.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer->lastActivity = std::chrono::steady_clock::now();
    transfer->bytesReceived += length;
    try {
        // The head waits for the first body piece because only then is it complete and known to be
        // the final answer, not an interim one or a redirect that libcurl follows.
        if (!transfer->deliverHead()) return CURL_WRITEFUNC_ERROR;
        if (length == 0) return 0;
        if (!transfer->sink->receiveBody(ByteView(reinterpret_cast<const std::uint8_t*>(data), length))) {
            transfer->sinkDeclined = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // Time the sink spent (a slow disk) is not silence on the network.
        transfer->lastActivity = std::chrono::steady_clock::now();
        return length;
    } catch (...) {
        // Carried across libcurl's C frames and rethrown to the caller of get().
        transfer->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Codes not listed here, such as a TLS failure or a connection lost midway, are reported as
// transfer.
HttpError::Kind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpError::Kind::cannotConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return HttpError::Kind::notHttp;
    case CURLE_URL_MALFORMAT:
        return HttpError::Kind::badURL;
    default:
        return HttpError::Kind::transfer;
    }
}

// The deadline and minimum rate of one request, checked as the transfer goes.
class PaceCheck {
public:
    using Clock = std::chrono::steady_clock;

    explicit PaceCheck(const HttpRequest& request)
        : deadline_(request.deadline)
        , rate_(request.minimumRate) {
        // A period of zero would be over at every check, judging the rate over no time at all.
        if (rate_) rate_->period = std::max(rate_->period, std::chrono::milliseconds(1));
    }

    // Throws pastDeadline or tooSlow when the transfer, having received bytesReceived so far, may not go on.
    void check(Clock::time_point now, std::uint64_t bytesReceived) {
        if (deadline_ && now - start_ >= *deadline_)
            throw HttpError(HttpError::Kind::pastDeadline,
                            "the transfer took longer than " + std::to_string(deadline_->count()) + " ms");
        // Nothing is judged until a full period has passed, so a slow start within the first
        // period is tolerated.
        if (!rate_ || now - periodStart_ < rate_->period) return;
        // Compared in bytes times milliseconds, so that a rate below one byte per period still counts.
        const auto periodMs = static_cast<std::uint64_t>(rate_->period.count());
        // At 1 byte a second over 500 ms, one byte gives 1000 against 500 and passes, while none
        // gives 0 against 500 and fails. Dividing first would round the required amount down to 0
        // and let silence pass.
        if ((bytesReceived - bytesAtPeriodStart_) * 1000 < rate_->bytesPerSecond * periodMs)
            throw HttpError(HttpError::Kind::tooSlow, "fewer than " + std::to_string(rate_->bytesPerSecond) +
                                                          " bytes a second arrived over " +
                                                          std::to_string(rate_->period.count()) + " ms");
        // The next period starts at the time of this check, not at the nominal end of the last, so
        // a late check does not shorten it.
        periodStart_ = now;
        bytesAtPeriodStart_ = bytesReceived;
    }

    // How long until the next check may end the transfer; none when nothing is checked.
    std::optional<Clock::duration> untilNextCheck(Clock::time_point now) const {
        // The result can be zero or negative when a limit has just passed; get clamps it before
        // waiting.
        std::optional<Clock::duration> next;
        if (deadline_) next = start_ + *deadline_ - now;
        if (rate_) {
            const auto periodEnd = periodStart_ + rate_->period - now;
            next = next ? std::min(*next, periodEnd) : periodEnd;
        }
        return next;
    }

private:
    std::optional<std::chrono::milliseconds> deadline_;
    std::optional<HttpMinimumRate> rate_;
    // Must stay declared before periodStart_, which is initialised from it. Both the deadline and
    // the first period run from construction.
    Clock::time_point start_ = Clock::now();
    Clock::time_point periodStart_ = start_;
    std::uint64_t bytesAtPeriodStart_ = 0;
};

// curl_easy_setopt takes its value through variadic arguments and converts nothing, so callers
// must pass the exact type the option expects, such as 1L rather than 1 for a long.
void setOption(CURL* easy, CURLoption option, auto value) {
    if (const auto code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
        throw HttpError(HttpError::Kind::transfer, curl_easy_strerror(code));
}

} // namespace

CurlHttpClient::CurlHttpClient() {
    // Global set-up runs once per process however many clients are made, even if several threads
    // make their first at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlHttpClient::get(const HttpRequest& request, HttpResponseSink& sink, std::stop_token stop) {
    if (stop.stop_requested()) throw HttpError(HttpError::Kind::cancelled, "the transfer was cancelled");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HttpError(HttpError::Kind::transfer, "cannot start a transfer");

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    // libcurl writes its detailed message here, so it must outlive the transfer. Starting empty
    // lets the end of get tell whether there is one.
    char errorText[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const auto& h : request.headers) {
        const std::string line = h.name + ": " + h.value;
        // Returns null on failure and leaves the existing list alone, which the unique_ptr then
        // frees.
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) throw HttpError(HttpError::Kind::transfer, "cannot build the request headers");
        if (!headers) headers.reset(extended); // later appends extend the same list in place
    }

    const bool secure = text::toLowerAscii(request.url.substr(0, 6)) == "https:";
    // At least one second: with zero the loop would give up at once, and libcurl reads a connect
    // time-out of 0 as its own default.
    const auto idle = std::max(request.idleTimeout, std::chrono::seconds(1));
    CURL* e = easy.get();
    setOption(e, CURLOPT_URL, request.url.c_str());
    setOption(e, CURLOPT_HTTPGET, 1L);
    setOption(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request begun over https may not be redirected to plain http; one begun over http may go
    // to either.
    setOption(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    setOption(e, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(e, CURLOPT_MAXREDIRS, 10L);
    // Stops libcurl from using signals for time-outs, which would affect the whole process when
    // several threads are running.
    setOption(e, CURLOPT_NOSIGNAL, 1L);
    setOption(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(idle.count()));
    setOption(e, CURLOPT_BUFFERSIZE, receiveBufferSize);
    setOption(e, CURLOPT_ERRORBUFFER, errorText);
    setOption(e, CURLOPT_HTTPHEADER, headers.get());
    setOption(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    setOption(e, CURLOPT_HEADERDATA, &transfer);
    setOption(e, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(e, CURLOPT_WRITEDATA, &transfer);

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        throw HttpError(HttpError::Kind::transfer, "cannot start a transfer");
    // Declared after the handles and the header list, so it is destroyed before them. On every
    // exit, exceptions included, the easy handle leaves the multi handle before either is cleaned
    // up.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};

    // Noted as flags instead of thrown inside the loop, so that an exception from the sink can
    // take precedence afterwards.
    bool cancelled = false;
    bool idleTooLong = false;
    PaceCheck pace(request);
    {
        // Wakes the poll below at once when stop is requested; removed before the handles go.
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        // Starts at 1 so that the loop is entered; curl_multi_perform then sets the true count.
        int running = 1;
        while (running > 0) {
            // The callbacks run inside this call on the same thread, so Transfer needs no lock.
            if (const auto code = curl_multi_perform(multi.get(), &running); code != CURLM_OK)
                throw HttpError(HttpError::Kind::transfer, curl_multi_strerror(code));
            if (running == 0) break; // done, even if stop came at the last moment
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // The idle time-out: silence, never the length of the whole transfer, ends it.
            const auto silent = std::chrono::steady_clock::now() - transfer.lastActivity;
            if (silent >= idle) {
                idleTooLong = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            pace.check(now, transfer.bytesReceived);
            // Sleeps until the earliest limit. With 30 s of idle time, 10 s of it gone, and a rate
            // check due in 400 ms, the wait is 400 ms.
            auto untilWake = idle - silent;
            if (const auto untilCheck = pace.untilNextCheck(now))
                untilWake = std::min(untilWake, *untilCheck);
            // Rounded up, since rounding down would wake the loop just short of the limit. The
            // clamp turns 0.2 ms or an overdue check into 1 ms and 20 s into 1000 ms; arriving
            // data or a stop request ends the wait sooner.
            const auto untilWakeMs = std::chrono::ceil<std::chrono::milliseconds>(untilWake).count();
            const int pollMilliseconds = static_cast<int>(std::clamp<long long>(untilWakeMs, 1, 1000));
            if (const auto code = curl_multi_poll(multi.get(), nullptr, 0, pollMilliseconds, nullptr);
                code != CURLM_OK)
                throw HttpError(HttpError::Kind::transfer, curl_multi_strerror(code));
        }
    }
    // The order decides which outcome is reported when several hold: the sink's exception first,
    // then cancellation, then silence.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (cancelled) throw HttpError(HttpError::Kind::cancelled, "the transfer was cancelled");
    if (idleTooLong)
        throw HttpError(HttpError::Kind::timedOut,
                        "no data received for " + std::to_string(idle.count()) + " seconds");

    // Only one easy handle was added, so the queue holds at most one finished transfer; its code
    // is the result.
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) result = message->data.result;

    // Both conditions are needed: a sink that wanted no more is a normal end, while a write error
    // for any other reason goes on to be thrown.
    if (result == CURLE_WRITE_ERROR && transfer.sinkDeclined) return;
    if (result != CURLE_OK) {
        const std::string message = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        throw HttpError(kindOf(result), message);
    }
    // An answer without a body never reached the body callback.
    transfer.deliverHead();
}

// wantsBody is called with each status received, so it must hold a function; an empty
// std::function would throw there.
BoundedBodySink::BoundedBodySink(std::size_t limit, AtLimit atLimit, std::function<bool(int)> wantsBody)
    : limit_(limit)
    , atLimit_(atLimit)
    , wantsBody_(std::move(wantsBody)) {}

bool BoundedBodySink::receiveHead(const HttpResponseHead& head) {
    head_ = head;
    // Tested first, so an unwanted status keeps its head but is not marked as exceeding the limit.
    if (!wantsBody_(head.status)) return false;
    // The cast keeps the value because a head from a transfer carries no negative length. In
    // endQuietly mode a longer body is still read, up to the limit.
    if (head.contentLength && static_cast<std::uint64_t>(*head.contentLength) > limit_ &&
        atLimit_ == AtLimit::noteExcess) {
        exceeded_ = true; // announced too long: not a byte of it is read
        return false;
    }
    // Capped by the limit, so an announced length alone cannot force a large allocation: with a
    // limit of 1000 and 5,000,000 announced, 1000 bytes are reserved.
    if (head.contentLength && *head.contentLength > 0)
        body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*head.contentLength, limit_)));
    // With a limit of 0, endQuietly is already full and wants nothing, but noteExcess must still
    // see whether a byte arrives.
    return limit_ > 0 || atLimit_ == AtLimit::noteExcess;
}

bool BoundedBodySink::receiveBody(ByteView piece) {
    // Cannot wrap, because no more than the room left is ever added to body_.
    const std::size_t room = limit_ - body_.size();
    // With a limit of 10, 8 bytes held and a piece of 5, 2 are taken; the 3 left over show that
    // the body is too long.
    const std::size_t taken = std::min(room, piece.size());
    body_.insert(body_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken < piece.size()) {
        exceeded_ = true;
        return false;
    }
    // At exactly the limit, endQuietly stops the transfer, while noteExcess reads on, since only a
    // further byte can tell a body that fits from one that does not.
    return !(atLimit_ == AtLimit::endQuietly && body_.size() == limit_);
}

} // namespace avcore::platform
