/*
 * Pins the exact log lines that Telemetry produces by putting an in-memory recorder in place of
 * the log sink. The fixture installs a new recorder before a test body runs and takes it out
 * afterwards. A test then calls Telemetry's static functions and compares what was recorded with
 * the expected level, subsystem, category and text, in order. Changing the wording, number format
 * or order of a log line therefore means changing an expectation here.
 */
#include "AVCore/Model/Telemetry.hpp"

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace avcore {
namespace {

// The defaulted comparison covers the four fields in turn, which lets a whole vector of lines be
// compared in one expectation.
struct Logged {
    platform::LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;
    bool operator==(const Logged&) const = default;
};

class CapturingSink final : public platform::LogSink {
public:
    void write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        std::lock_guard lock(mutex_);
        // The views do not own their text, so it is copied into strings that stay valid after the
        // call returns.
        lines_.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
    }
    std::vector<Logged> lines() const {
        // Returns a copy made under the lock, so the caller can inspect it while other lines are
        // still being written.
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Logged> lines_;
};

class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setLogSink(sink); }
    void TearDown() override { platform::setLogSink(nullptr); }
    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

Logged scanLine(platform::LogLevel level, std::string message) {
    return {level, "com.castovane.app", "scan", std::move(message)};
}

TEST_F(TelemetryTest, AFinishedScanLogsItsSummaryAndEachThreat) {
    // The first finding sets no threatClass and neither sets a score. The "Trojan", 95 and 35
    // expected below must come out of Finding::make, while "Riskware" is given explicitly.
    const std::vector<Finding> findings = {
        Finding::make({.id = Uuid::random(),
                       .path = "/home/u/Downloads/setup.pkg",
                       .threatName = "Osx.Trojan.Agent-1",
                       .kind = FindingKind::hashSignature,
                       .severity = Severity::high,
                       .detectedAt = Date::now()}),
        Finding::make({.id = Uuid::random(),
                       .path = "/home/u/a b/x",
                       .threatName = "Heuristic.Persistence",
                       .kind = FindingKind::heuristic,
                       .severity = Severity::low,
                       .detectedAt = Date::now(),
                       .threatClass = ThreatClass::riskware}),
    };
    Telemetry::scanStarted("quick");
    Telemetry::scanFinished("quick", 120, 2);
    for (const auto& f : findings)
        Telemetry::threatDetected(f.threatName, label(f.threatClass), f.score, f.path);

    using platform::LogLevel;
    EXPECT_EQ(sink->lines(),
              (std::vector<Logged>{
                  scanLine(LogLevel::info, "scan started: quick"),
                  scanLine(LogLevel::info, "scan finished: quick \u2014 120 files, 2 threats"),
                  scanLine(LogLevel::error, "THREAT Osx.Trojan.Agent-1 [Trojan 95] at "
                                            "/home/u/Downloads/setup.pkg"),
                  scanLine(LogLevel::error, "THREAT Heuristic.Persistence [Riskware 35] at /home/u/a b/x"),
              }));
}

TEST_F(TelemetryTest, NumbersAreWrittenInFull) {
    Telemetry::scanFinished("full", 0, -1);
    // 9876543210 is above 4294967295, the largest unsigned 32-bit value, so a count narrowed on
    // the way would show up in the text.
    Telemetry::scanFinished("custom", 9876543210, 1);
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "scan finished: full \u2014 0 files, -1 threats");
    EXPECT_EQ(lines[1].message, "scan finished: custom \u2014 9876543210 files, 1 threats");
}

} // namespace
} // namespace avcore
