/*
 * Sends log messages through one process-wide sink. The mutex guards only the pointer: a logger's
 * write runs on its own shared reference after the lock is released, so replacing the sink cannot
 * destroy it mid-write, and a sink may be called from several threads at once.
 */
#include "AVCore/Platform/SystemLog.hpp"

#include <atomic>
#include <mutex>
#include <syslog.h>

namespace avcore::platform {

namespace {

std::mutex sinkMutex;
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<SyslogSink>();
    return sink;
}

int priorityOf(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_INFO;
}

} // namespace

void SyslogSink::write(LogLevel level, std::string_view subsystem, std::string_view category,
                       std::string_view message) {
    // The views may lack a closing NUL, so each goes with its length; a % in them stays plain
    // text.
    syslog(priorityOf(level) | LOG_USER, "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()),
           subsystem.data(), static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
}

std::shared_ptr<LogSink> logSink() {
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    // Null brings syslog back, so logSink() never returns null.
    currentSink() = sink ? std::move(sink) : std::make_shared<SyslogSink>();
}

void Logger::log(LogLevel level, std::string_view message) const {
    logSink()->write(level, subsystem_, category_, message);
}

} // namespace avcore::platform
