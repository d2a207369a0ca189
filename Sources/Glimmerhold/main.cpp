// The application: one model, one main window and, where the desktop has a tray, its icon and menu.
#include "AVCore/Platform/Http.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/MenuBarView.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/Branding.hpp"
#include "Glimmerhold/Model/DesktopNotifier.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/PlatformServices.hpp"
#include "Glimmerhold/QtSoundOutput.hpp"
#include "Glimmerhold/SingleInstance.hpp"
#include "Glimmerhold/Theme.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace {

using namespace glimmerhold;

std::filesystem::path fromQt(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path userDataFolder() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return fromQt(xdg);
    return fromQt(QDir::homePath()) / ".local" / "share";
}

// The installed data folder: beside the program as installed (bin/../share/castovane), else the build
// tree's, else the configured install location.
std::filesystem::path resourcesFolder() {
    const QString besideProgram =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/castovane"));
    if (QFileInfo(besideProgram).isDir()) return fromQt(QDir::cleanPath(besideProgram));
    if (QFileInfo(QStringLiteral(CASTOVANE_BUILD_DATA_DIR)).isDir()) return CASTOVANE_BUILD_DATA_DIR;
    return CASTOVANE_INSTALL_DATA_DIR;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Castovane"));
    QApplication::setDesktopFileName(QStringLiteral("com.castovane.app"));

    SingleInstance instance;
    if (instance.claim() == SingleInstance::Outcome::forwardedToOther) return 0;

    Theme::applyDarkAppearance(application);

    ModelRoots roots{userDataFolder(), fromQt(QDir::homePath()), resourcesFolder()};
    auto sounds = std::make_shared<QtSoundOutput>();
    ModelServices services;
    services.engineOpener = std::make_shared<ScanEngineOpener>();
    services.sounds = std::make_shared<SoundEngine>(
        avcore::AppPaths(roots.userData).appSupport() / "SoundPacks", roots.resources / "sounds", sounds);
    services.notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus());
    auto inspection = std::make_shared<SystemInspectionService>(roots.home);
    services.inspection = inspection;
    services.investigation = std::make_shared<SystemInvestigationService>();
    services.securityStatus = std::make_shared<SystemSecurityStatusService>();
    auto http = std::make_shared<avcore::platform::CurlHttpClient>();
    services.releaseCheck = std::make_shared<HttpReleaseCheck>(Branding::version(), http);
    services.definitions =
        std::make_shared<MirrorDefinitionSource>(avcore::AppPaths(roots.userData).definitions(), http);
    services.monitors = std::make_shared<LibraryMonitorFactory>();

    AppModel model(roots, services);
    SystemExtensionManager extensions(model);
    DesktopServices platform(QString::fromStdString((roots.resources / "help" / "index.html").string()));
    MainWindow window(model, extensions, platform);
    MenuBarView tray(model, platform, window);
    const bool hasTray = tray.showInTray();
    window.setHidesOnClose(hasTray);
    // With a tray the program goes on while its window is closed; Quit ends it.
    QApplication::setQuitOnLastWindowClosed(!hasTray);
    instance.setOnActivate([&platform, &window] { platform.bringForward(window); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &model, [&model, &inspection] {
        model.cancelScan();
        inspection->stop();
    });

    window.show();
    return QApplication::exec();
}
