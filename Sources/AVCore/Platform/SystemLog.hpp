// The system log: messages with a subsystem ("com.castovane.app") and a category ("scan"), written to
// syslog by default. Tests replace the sink to see what would have been logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace avcore::platform {

enum class LogLevel { debug, info, notice, error, fault };

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view subsystem, std::string_view category,
                       std::string_view message) = 0;
};

// syslog(3), with the subsystem and category kept at the front of the message.
class SyslogSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override;
};

// The sink every Logger writes to; syslog until replaced. Replacing is for tests and start-up only.
std::shared_ptr<LogSink> logSink();
void setLogSink(std::shared_ptr<LogSink> sink);

// A log handle for one subsystem and category.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem))
        , category_(std::move(category)) {}
    void log(LogLevel level, std::string_view message) const;
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace avcore::platform
