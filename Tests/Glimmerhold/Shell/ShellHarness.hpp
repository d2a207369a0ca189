// The window's tests: a model over temporary folders with the model's fakes, the extension manager beside it,
// and a desktop that records what it was asked to do.
#pragma once

#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/PlatformServices.hpp"
#include "Model/Fakes.hpp"
#include "StandIns/RecordingPlatform.hpp"

#include <QWidget>
#include <gtest/gtest.h>

namespace glimmerhold::testing {

// A model that has not started yet (start-up is the window's to begin) or that ran start-up to its end.
class ShellHarness {
public:
    ShellHarness() { base.engine = std::make_shared<FakeEngine>(FakeCounts{1200, 340, 25, 8, 27500}); }
    ~ShellHarness() {
        extensions_.reset();
        model_.reset();
    }

    // The model made but not started; opener fails with openError when given.
    AppModel& unstarted(std::optional<std::string> openError = std::nullopt) {
        base.opener = std::make_shared<FakeOpener>(base.engine, std::move(openError));
        ModelServices services;
        services.engineOpener = base.opener;
        services.clock = base.clock;
        services.notifier = base.notifier;
        services.telemetry = base.telemetry;
        services.inspection = base.inspection;
        services.investigation = investigation ? investigation : base.investigation;
        model_ = std::make_unique<AppModel>(base.roots, services);
        extensions_ = std::make_unique<SystemExtensionManager>(*model_);
        return *model_;
    }
    AppModel& started(std::optional<std::string> openError = std::nullopt) {
        auto& model = unstarted(std::move(openError));
        model.bootstrap();
        EXPECT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
        return model;
    }
    AppModel& model() { return *model_; }
    SystemExtensionManager& extensions() { return *extensions_; }

    // Starts a quick scan over the home folder and gives its channel.
    FakeScan startScan(std::size_t index = 0) {
        model_->startScan(avcore::ScanKind::quick, {base.roots.home});
        return base.engine->waitForScan(index);
    }
    // Ends the scan and waits until its report is in and its detection action is through.
    void finishScan(const FakeScan& scan, const avcore::ScanReport& report) {
        EXPECT_TRUE(awaitActions(*model_, [&] {
            scan.channel->send(avcore::ScanEvent::finished(report));
            scan.channel->close();
        }));
        EXPECT_TRUE(waitUntil([&] {
            return model_->scanPhase() == AppModel::ScanPhase::finished && model_->lastReport() &&
                   *model_->lastReport() == report;
        }));
    }

    ModelHarness base;
    RecordingPlatform platform;
    // The investigation the model is given, when a test brings its own.
    std::shared_ptr<InvestigationService> investigation;

private:
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<SystemExtensionManager> extensions_;
};

} // namespace glimmerhold::testing
