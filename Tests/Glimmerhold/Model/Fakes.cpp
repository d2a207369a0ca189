/*
 * Runs an AppModel on a temporary folder tree, with the services the harness holds in place of the
 * model's own. The constructor lays out the roots; start() then saves any prepared settings,
 * passes the services on, bootstraps the model and returns once its database is no longer loading.
 * Roots, settings and services therefore have to be changed before start().
 */
#include "Fakes.hpp"

#include "AVCore/Model/SettingsStore.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {

ModelHarness::ModelHarness() {
    roots = {dir / "data", dir / "home", dir / "resources", dir / "system"};
    std::filesystem::create_directories(roots.home);
    std::filesystem::create_directories(roots.resources);
}

ModelHarness::~ModelHarness() = default;

AppModel& ModelHarness::start(std::optional<std::string> openError) {
    // Saved under the same user data root before the model is made, so that it finds them when it
    // starts.
    if (savedSettings)
        avcore::SettingsStore(avcore::AppPaths(roots.userData), roots.home).save(*savedSettings);
    opener = std::make_shared<FakeOpener>(engine, std::move(openError));
    ModelServices services;
    services.engineOpener = opener;
    services.clock = clock;
    services.sounds =
        std::make_shared<SoundEngine>(avcore::AppPaths(roots.userData).appSupport() / "SoundPacks",
                                      roots.resources / "sounds", soundOutput);
    services.notifier = notifier;
    services.telemetry = telemetry;
    services.inspection = inspection;
    services.investigation = investigation;
    services.securityStatus = security;
    services.releaseCheck = releaseCheck;
    services.definitions = definitions;
    services.monitors = monitors;
    services.timers = timers;
    services.files = files;
    model_ = std::make_unique<AppModel>(roots, services);
    // Connected before bootstrap(), so the messages of the start itself are collected too.
    QObject::connect(model_.get(), &AppModel::statusMessageChanged,
                     [this] { statuses.push_back(model_->statusMessage()); });
    bool bootstrapped = false;
    const auto connection =
        QObject::connect(model_.get(), &AppModel::bootstrapped, [&bootstrapped] { bootstrapped = true; });
    model_->bootstrap();
    EXPECT_TRUE(waitUntil([&] { return bootstrapped && !model_->databaseLoading(); }));
    // The handler refers to a local variable of this function, so it has to be gone before the
    // return.
    QObject::disconnect(connection);
    return *model_;
}

} // namespace glimmerhold::testing
