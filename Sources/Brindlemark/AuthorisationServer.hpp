// Answers every launch that the kernel holds for the authoriser, exactly once and by a deadline.
//
// One thread reads the launches and hands them to a small pool of workers, which examine and answer
// them. The reading thread also watches the deadlines: a launch still unanswered at its deadline is
// allowed (without caching) and the stall is logged, so a check that hangs on a file never holds up
// program launches; its late verdict is then dropped. Allowed launches that the check lets be cached get
// an ignore mark, which the kernel drops when the file is next modified.
#pragma once

#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/ExecCheck.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace avcore::brindlemark {

class AuthorisationServer {
public:
    struct Options {
        std::chrono::milliseconds deadline{1000};
        std::size_t workers = 4;
    };

    // Starts serving at once. client and check must outlive the server.
    AuthorisationServer(platform::FanotifyClient& client, ExecCheck& check, platform::Logger log,
                        Options options);
    AuthorisationServer(const AuthorisationServer&) = delete;
    AuthorisationServer& operator=(const AuthorisationServer&) = delete;
    // Stops reading, allows every launch still unanswered, and waits for the workers; a worker inside a
    // check finishes that check first.
    ~AuthorisationServer();

private:
    struct Launch;
    class LogQueue;
    using Clock = std::chrono::steady_clock;

    void readLoop(std::stop_token stop);
    void workLoop(std::stop_token stop);
    std::shared_ptr<Launch> nextLaunch(std::stop_token stop);
    void handle(Launch& launch);
    void answerOverdue(Clock::time_point now, bool shuttingDown);

    platform::FanotifyClient& client_;
    ExecCheck& check_;
    const Options options_;
    std::unique_ptr<LogQueue> log_;

    std::mutex queueMutex_;
    std::condition_variable_any queueReady_;
    std::deque<std::shared_ptr<Launch>> queue_;

    std::deque<std::shared_ptr<Launch>> deadlines_; // reading thread only, in arrival order

    std::vector<std::jthread> workers_;
    std::jthread reader_;
};

} // namespace avcore::brindlemark
