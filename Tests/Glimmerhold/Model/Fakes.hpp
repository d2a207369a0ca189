// The model's tests: the stand-ins for its outside services (shared with the benchmarks), a model over
// temporary folders built from them, and waits on what the model does.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"
#include "StandIns/ModelStandIns.hpp"
#include "Support/TempDir.hpp"

#include <QtTest/QTest>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmerhold::testing {

using namespace std::chrono_literals;

// Runs the event loop until the condition holds, at most ten seconds.
template <typename Condition>
bool waitUntil(Condition condition) {
    return QTest::qWaitFor(condition, 10000);
}

// Runs act (which starts actions on detected files) and waits until count actions have returned.
template <typename Act>
bool awaitActions(VaultModel& vault, Act act, int count = 1) {
    int finished = 0;
    const auto connection =
        QObject::connect(&vault, &VaultModel::actionFinished, [&finished] { ++finished; });
    act();
    const bool done = waitUntil([&] { return finished >= count; });
    QObject::disconnect(connection);
    return done;
}
template <typename Act>
bool awaitActions(AppModel& model, Act act, int count = 1) {
    return awaitActions(model.vault(), std::move(act), count);
}

// Rereads the execution guard's log and waits until the read is in.
inline bool refreshLog(AppModel& model) {
    bool read = false;
    const auto connection =
        QObject::connect(&model.protection(), &ProtectionModel::esLogRefreshed, [&read] { read = true; });
    model.protection().refreshESLog();
    const bool done = waitUntil([&] { return read; });
    QObject::disconnect(connection);
    return done;
}

// A model over temporary folders with fakes for every service; the engine scripted before start().
class ModelHarness {
public:
    ModelHarness();
    ~ModelHarness();

    // Makes the model (with the engine, or with an opener that fails with openError) and runs start-up to
    // its end, warm-up included.
    AppModel& start(std::optional<std::string> openError = std::nullopt);
    AppModel& model() { return *model_; }

    // Records every status text the model shows, in order.
    std::vector<QString> statuses;

    avcore::test::TempDir dir;
    ModelRoots roots;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeOpener> opener;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<RecordingSoundOutput> soundOutput = std::make_shared<RecordingSoundOutput>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::shared_ptr<FakeInspection> inspection = std::make_shared<FakeInspection>();
    std::shared_ptr<FakeInvestigation> investigation = std::make_shared<FakeInvestigation>();
    std::shared_ptr<SecurityStatusService> security;
    std::shared_ptr<ReleaseCheckService> releaseCheck;
    // Absent unless a test sets them: start-up then neither updates nor monitors.
    std::shared_ptr<FakeDefinitionSource> definitions;
    std::shared_ptr<FakeMonitors> monitors;
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    // The file actions on detected files; the local ones unless a test sets them.
    std::shared_ptr<FileOperations> files;
    // The settings file written before start-up, when set.
    std::optional<avcore::AppSettings> savedSettings;

private:
    std::unique_ptr<AppModel> model_;
};

} // namespace glimmerhold::testing
