// The window's tests: a model over temporary folders with the model's fakes, the extension manager beside it,
// and a desktop that records what it was asked to do; or just the feature models a screen shows, with the
// actions the window would hand it carried out on them.
#pragma once

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Model/DefinitionsModel.hpp"
#include "Glimmerhold/Model/InspectionModel.hpp"
#include "Glimmerhold/Model/ScanSessionModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/Model/SystemStatusModel.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Shell/ModelActions.hpp"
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

// Just the models of the concerns a screen shows, built over the model's fakes with the queues they share:
// a screen test that needs no more than these starts no application model.
class FeatureHarness {
public:
    FeatureHarness() {
        settings_ = std::make_unique<SettingsModel>(avcore::AppPaths(base.roots.userData), base.roots.home,
                                                    SettingsModel::Services{base.clock, base.timers, nullptr},
                                                    *engineQueue_);
    }
    ~FeatureHarness() {
        // The queues stop before the models their results go to.
        engineQueue_.reset();
        background_.reset();
    }

    SettingsModel& settings() { return *settings_; }
    // The inspection model over base's inspection and the given investigation (base's when none).
    InspectionModel& inspection(std::shared_ptr<InvestigationService> investigation = nullptr) {
        if (!inspection_)
            inspection_ = std::make_unique<InspectionModel>(
                base.inspection, investigation ? investigation : base.investigation, *settings_,
                *background_);
        return *inspection_;
    }
    // The scan session over base's engine, without sounds; its history is the user data's reports folder
    // (where paths().reports() points), read when the session is first asked for.
    ScanSessionModel& scanSession() {
        if (!scanSession_) {
            scanSession_ = std::make_unique<ScanSessionModel>(
                ScanSessionModel::Services{files_, nullptr, base.telemetry}, base.roots.home,
                paths().reports());
            scanSession_->setEngine(base.engine);
            bool loaded = false;
            scanSession_->loadHistory([&loaded] { loaded = true; });
            EXPECT_TRUE(waitUntil([&] { return loaded; }));
        }
        return *scanSession_;
    }
    // The vault in the user data's quarantine folder, its entries read.
    VaultModel& vault() {
        if (!vault_) {
            vault_ = std::make_unique<VaultModel>(paths().quarantine(), files_);
            vault_->reload();
        }
        return *vault_;
    }
    // The definitions over base's engine (and base's source, when a test sets one), the engine's counts read.
    DefinitionsModel& definitions() {
        if (!definitions_) {
            definitions_ = std::make_unique<DefinitionsModel>(
                paths(), base.roots.resources,
                DefinitionsModel::Services{base.definitions, base.clock, base.timers}, *settings_,
                *engineQueue_, *background_);
            definitions_->setEngine(base.engine);
            bool counted = false;
            definitions_->refreshCounts([&counted] { counted = true; });
            EXPECT_TRUE(waitUntil([&] { return counted; }));
        }
        return *definitions_;
    }
    // File access to the home folder, and base's hardening and release check, both asked at once.
    SystemStatusModel& systemStatus() {
        if (!systemStatus_) {
            systemStatus_ = std::make_unique<SystemStatusModel>(
                SystemStatusModel::Services{base.security, base.releaseCheck}, base.roots.home, *background_);
            systemStatus_->startChecks();
        }
        return *systemStatus_;
    }
    // The models the dashboard shows.
    DashboardView::Models dashboardModels() {
        return {scanSession(), definitions(), vault(), settings(), systemStatus()};
    }

    // The actions on a finding as the window carries them out, over these models: the row's finding is
    // kept as selected; quarantine and delete run through the vault, their failure (or notice) becomes
    // the status and the rows of the files they took leave the scan's list.
    FindingActions findingActions() {
        const auto act = [this](FileAction action, const avcore::Finding& finding) {
            vault().perform(
                {.action = action, .findings = {finding}, .reloadEntries = action != FileAction::deleteFile},
                [this](const ActionResult& result) {
                    if (!result.failure.isEmpty() || !result.notice.isEmpty())
                        status = result.failure.isEmpty() ? result.notice : result.failure;
                    scanSession().removeFindings(result.leaving);
                });
        };
        return {
            .select = [this](const avcore::Finding& finding) { selected = finding; },
            .quarantine = [act](const avcore::Finding& finding) { act(FileAction::quarantine, finding); },
            .deleteFile = [act](const avcore::Finding& finding) { act(FileAction::deleteFile, finding); },
            .vault = &vault(),
        };
    }

    // Starts a quick scan over the home folder with the settings in force and gives its channel.
    FakeScan startScan(std::size_t index = 0) {
        scanSession().startScan(avcore::ScanKind::quick, {base.roots.home}, settings().settings());
        return base.engine->waitForScan(index);
    }
    // Ends the scan and waits until its report is in.
    void finishScan(const FakeScan& scan, const avcore::ScanReport& report) {
        scan.channel->send(avcore::ScanEvent::finished(report));
        scan.channel->close();
        EXPECT_TRUE(waitUntil([&] {
            return scanSession().phase() == ScanPhase::finished && scanSession().lastReport() &&
                   *scanSession().lastReport() == report;
        }));
    }
    // Carries out the detection action on the last scan's findings as the end of a scan does (the rows
    // stay), and waits until the scan session says what it did.
    void actAutomatically(avcore::DetectionAction action, std::vector<avcore::Finding> findings) {
        if (action == avcore::DetectionAction::reportOnly) return;
        EXPECT_TRUE(awaitActions(vault(), [&] {
            vault().perform({.action = action == avcore::DetectionAction::quarantine ? FileAction::quarantine
                                                                                     : FileAction::deleteFile,
                             .findings = std::move(findings),
                             .automatic = true},
                            [this, action](const ActionResult& result) {
                                scanSession().setLastAction(ScanActionOutcome{action, result.actedOn.size()});
                            });
        }));
    }

    avcore::AppPaths paths() const { return avcore::AppPaths(base.roots.userData); }

    ModelHarness base;
    RecordingPlatform platform;
    // What the finding actions left: the selected finding and the last status text.
    std::optional<avcore::Finding> selected;
    QString status;

private:
    std::unique_ptr<SettingsModel> settings_;
    std::unique_ptr<InspectionModel> inspection_;
    std::shared_ptr<FileOperations> files_ = std::make_shared<LocalFileOperations>();
    std::unique_ptr<ScanSessionModel> scanSession_;
    std::unique_ptr<VaultModel> vault_;
    std::unique_ptr<DefinitionsModel> definitions_;
    std::unique_ptr<SystemStatusModel> systemStatus_;
    std::unique_ptr<WorkQueue> engineQueue_ = std::make_unique<WorkQueue>(1);
    std::unique_ptr<WorkQueue> background_ = std::make_unique<WorkQueue>(2);
};

} // namespace glimmerhold::testing
