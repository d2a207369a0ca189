// A command runner that starts nothing: it answers each tool path from a script the test writes, and
// records every call it was asked to make.
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace avcore::testing {

class ScriptedCommandRunner final : public CommandRunner {
public:
    struct Call {
        std::string path;
        std::vector<std::string> args;
        double timeout;
    };

    // The answer for a tool; tools without one give no result (as a missing tool does).
    void answer(const std::string& path, Shell::Result result) {
        const std::lock_guard lock(mutex_);
        answers_[path] = std::move(result);
    }
    void answer(const std::string& path, std::int32_t exitCode, std::string standardOutput,
                std::string standardError = {}) {
        Shell::Result result;
        result.exitCode = exitCode;
        result.standardOutput = std::move(standardOutput);
        result.standardError = std::move(standardError);
        answer(path, std::move(result));
    }

    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions& options) override {
        const std::lock_guard lock(mutex_);
        calls_.push_back({path, args, options.timeout});
        const auto it = answers_.find(path);
        if (it == answers_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Shell::Result> answers_;
    std::vector<Call> calls_;
};

} // namespace avcore::testing

namespace avcore {
namespace test = testing;
} // namespace avcore
