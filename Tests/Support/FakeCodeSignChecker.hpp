// A code-signing checker that answers from a table the test fills (one answer for every other path), and
// records which paths it was asked about.
#pragma once

#include "AVCore/Integration/CodeSigning.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace avcore::testing {

class FakeCodeSignChecker final : public CodeSignChecker {
public:
    explicit FakeCodeSignChecker(SignatureStatus otherwise = SignatureStatus::error)
        : otherwise_(otherwise) {}

    void set(const std::string& path, SignatureStatus status) {
        const std::lock_guard lock(mutex_);
        answers_[path] = status;
    }

    SignatureStatus status(const std::string& path) const override {
        const std::lock_guard lock(mutex_);
        asked_.push_back(path);
        const auto it = answers_.find(path);
        return it == answers_.end() ? otherwise_ : it->second;
    }

    std::optional<std::string> teamIdentifier(const std::string&) const override { return std::nullopt; }

    std::vector<std::string> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    SignatureStatus otherwise_;
    mutable std::mutex mutex_;
    std::map<std::string, SignatureStatus> answers_;
    mutable std::vector<std::string> asked_;
};

} // namespace avcore::testing

namespace avcore {
namespace test = testing;
} // namespace avcore
