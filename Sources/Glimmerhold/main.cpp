// The application: one model, one main window and, where the desktop has a tray, its icon and menu.
// Without a display it cannot start; "--render-screens DIR" instead starts it offscreen, draws every screen
// into PNG files in DIR, prints their paths and the status line, and ends.
#include "AVCore/Platform/Http.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/MenuBarView.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/Branding.hpp"
#include "Glimmerhold/Model/DesktopNotifier.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/Motion.hpp"
#include "Glimmerhold/PlatformServices.hpp"
#include "Glimmerhold/QtSoundOutput.hpp"
#include "Glimmerhold/ScreenRenderer.hpp"
#include "Glimmerhold/SingleInstance.hpp"
#include "Glimmerhold/Symbols.hpp"
#include "Glimmerhold/Theme.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The data folder (definitions, sounds, help, icons): share/castovane beside the program's bin folder,
// in the build tree as installed.
std::filesystem::path resourcesFolder() {
    return fromQt(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/castovane")));
}

// The privileged helper as installed beside the program (libexec/castovane), the path its polkit action
// names: pkexec runs a program only by that exact path.
ExtensionPrograms extensionPrograms() {
    ExtensionPrograms programs;
    programs.adminProgram = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                            QStringLiteral("/../libexec/castovane/castovane-admin"));
    return programs;
}

// Whether Qt has somewhere to show windows: an X or Wayland display, or a platform the user chose.
bool hasDisplay(int argc, char** argv) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable)) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

// The folder of "--render-screens DIR" (or "--render-screens=DIR"): none without the option, empty when
// the option has no folder.
std::optional<std::string> renderFolder(int argc, char** argv) {
    static constexpr std::string_view option = "--render-screens";
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == option) return i + 1 < argc ? argv[i + 1] : "";
        if (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=')
            return std::string(word.substr(option.size() + 1));
    }
    return std::nullopt;
}

// Starts up, draws every screen into folder, prints the files' paths and the status line: 0 when all
// were written.
int renderScreens(MainWindow& window, AppModel& model, const QString& folder) {
    ScreenRenderer renderer(window, model);
    window.show();
    if (!renderer.waitForSplashToEnd(std::chrono::minutes(10))) {
        std::fprintf(stderr, "glimmerhold: start-up did not finish: %s\n", qPrintable(model.loadingDetail()));
        return 1;
    }
    try {
        for (const QString& file : renderer.renderAll(folder))
            std::printf("%s\n", file.toLocal8Bit().constData());
    } catch (const ScreenRenderError& error) {
        std::fprintf(stderr, "glimmerhold: %s\n", error.what());
        return 1;
    }
    std::printf("Status: %s\n", model.statusMessage().toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<std::string> rendering = renderFolder(argc, argv);
    if (rendering && rendering->empty()) {
        std::fprintf(stderr, "glimmerhold: --render-screens needs a folder\n");
        return 2;
    }
    if (rendering) {
        // Pictures must not depend on the moment they are taken: animations jump to their end.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Motion::setEnabled(false);
    } else if (!hasDisplay(argc, argv)) {
        std::fprintf(stderr, "glimmerhold needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                             "(glimmerhold --render-screens DIR draws its screens to PNG files instead)\n");
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Castovane"));
    QApplication::setDesktopFileName(QStringLiteral("com.castovane.app"));

    // A render runs beside a running application rather than handing over to it.
    SingleInstance instance;
    if (!rendering && instance.claim() == SingleInstance::Outcome::forwardedToOther) return 0;

    Theme::applyDarkAppearance(application);
    // Two drawings under one symbol name are a mistake in the program: it refuses to start with one.
    try {
        Symbols::registry();
    } catch (const Symbols::RegistryError& error) {
        std::fprintf(stderr, "glimmerhold: %s\n", error.what());
        return 1;
    }

    ModelRoots roots{userDataFolder(), fromQt(QDir::homePath()), resourcesFolder()};
    const QString icons = QString::fromStdString((roots.resources / "icons").string());
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("com.castovane.app"), QIcon(icons + "/com.castovane.app.png")));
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
    SystemExtensionManager extensions(model, extensionPrograms());
    DesktopServices platform(QString::fromStdString((roots.resources / "help" / "index.html").string()));
    MainWindow window(model, extensions, platform);
    const auto stopWork = [&model, &inspection] {
        model.cancelScan();
        inspection->stop();
    };
    if (rendering) {
        const int status = renderScreens(window, model, QString::fromStdString(*rendering));
        stopWork();
        return status;
    }

    MenuBarView tray(model, platform, window);
    const bool hasTray = tray.showInTray();
    window.setHidesOnClose(hasTray);
    // With a tray the program goes on while its window is closed; Quit ends it.
    QApplication::setQuitOnLastWindowClosed(!hasTray);
    instance.setOnActivate([&platform, &window] { platform.bringForward(window); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &model, stopWork);

    window.show();
    return QApplication::exec();
}
