// The application: one model, one main window and, where the desktop has a tray, its icon and menu.
// Without a display it cannot start; "--render-screens DIR" instead starts it offscreen, draws every screen
// into PNG files in DIR, prints their paths and the status line, and ends.
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Platform/Http.hpp"
#include "Glimmerhold/Develop/ScreenRenderer.hpp"
#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/Branding.hpp"
#include "Glimmerhold/Model/DesktopNotifier.hpp"
#include "Glimmerhold/Model/LoginStart.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/Shell/InstallLayout.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/MenuBarView.hpp"
#include "Glimmerhold/Shell/QtSoundOutput.hpp"
#include "Glimmerhold/Shell/ShutdownDeadline.hpp"
#include "Glimmerhold/Shell/SingleInstance.hpp"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The data folder (definitions, sounds, help, icons) where CMake installed it, relative to the program's
// folder, in the build tree as installed.
std::filesystem::path resourcesFolder() {
    return fromQt(InstallLayout::dataFolder(QCoreApplication::applicationDirPath()));
}

// The privileged helper where CMake installed it, the path its polkit action names: pkexec runs a program
// only by that exact path.
ExtensionPrograms extensionPrograms() {
    ExtensionPrograms programs;
    programs.adminProgram = InstallLayout::adminProgram(QCoreApplication::applicationDirPath());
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

// What the command line asks for: start the application, or draw its screens into a folder, or end at
// once with a status (after help, the version, or a word it does not know).
struct CommandLine {
    std::optional<QString> renderFolder;
    bool hidden = false;
    std::optional<int> exitStatus;
};

CommandLine readCommandLine(int argc, char** argv) {
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Castovane: scans files, watches them as they change and "
                                                    "quarantines what it finds."));
    // Qt's own options are written with one dash ("-platform xcb") and stay Qt's.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    const QCommandLineOption render(
        QStringLiteral("render-screens"),
        QStringLiteral("Starts without a window, draws every screen into PNG files in <folder>, prints "
                       "their paths and the status line, and ends."),
        QStringLiteral("folder"));
    const QCommandLineOption hidden(
        QStringLiteral("hidden"),
        QStringLiteral(
            "Starts in the tray without showing the window (as at login); without a tray the window "
            "is shown all the same."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(render);
    parser.addOption(hidden);
    for (const char* qtOption : {"platform", "display", "style", "qwindowgeometry", "qwindowtitle"}) {
        QCommandLineOption option(QString::fromLatin1(qtOption), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine line;
    if (!parser.parse(words)) {
        std::fprintf(stderr, "glimmerhold: %s (glimmerhold --help lists the options)\n",
                     qPrintable(parser.errorText()));
        line.exitStatus = 2;
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "glimmerhold: unexpected argument \"%s\" (glimmerhold --help lists the options)\n",
                     qPrintable(parser.positionalArguments().first()));
        line.exitStatus = 2;
        return line;
    }
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText()));
        line.exitStatus = 0;
        return line;
    }
    if (parser.isSet(version)) {
        std::printf("glimmerhold %s\n", Branding::version().c_str());
        line.exitStatus = 0;
        return line;
    }
    line.hidden = parser.isSet(hidden);
    if (parser.isSet(render)) {
        line.renderFolder = parser.value(render);
        if (line.renderFolder->isEmpty()) {
            std::fprintf(stderr, "glimmerhold: --render-screens needs a folder\n");
            line.exitStatus = 2;
        }
    }
    return line;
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
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitStatus) {
        std::fflush(stdout);
        return *commandLine.exitStatus;
    }
    // Made first, so it outlives everything below: once the event loop is over, the program ends within
    // its deadline even when some work does not stop in time.
    std::optional<ShutdownDeadline> windingDown;
    const std::optional<QString>& rendering = commandLine.renderFolder;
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

    const auto folders = avcore::AppPaths::currentUserFolders();
    if (!folders) {
        std::fprintf(stderr, "glimmerhold: no home folder for this user\n");
        return 1;
    }
    ModelRoots roots{folders->data, fromQt(QDir::homePath()), resourcesFolder()};
    roots.config = folders->config;
    roots.cache = folders->cache;
    for (const auto& failure : roots.appPaths().moveEarlierFiles())
        std::fprintf(stderr, "glimmerhold: could not move %s to its new folder: %s\n", failure.file.c_str(),
                     std::strerror(failure.error));
    const QString icons = QString::fromStdString((roots.resources / "icons").string());
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("com.castovane.app"), QIcon(icons + "/com.castovane.app.png")));
    auto sounds = std::make_shared<QtSoundOutput>();
    ModelServices services;
    services.engineOpener = std::make_shared<ScanEngineOpener>();
    services.sounds = std::make_shared<SoundEngine>(roots.appPaths().appSupport() / "SoundPacks",
                                                    roots.resources / "sounds", sounds);
    DesktopNotifier::Sender sender;
    if (const auto icon = roots.resources / "icons" / "com.castovane.app.png";
        std::filesystem::is_regular_file(icon))
        sender.icon = QString::fromStdString(icon.string());
    auto notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), sender);
    services.notifier = notifier;
    auto inspection = std::make_shared<SystemInspectionService>(roots.home);
    services.inspection = inspection;
    services.investigation = std::make_shared<SystemInvestigationService>(roots.home);
    services.securityStatus = std::make_shared<SystemSecurityStatusService>();
    auto http = std::make_shared<avcore::platform::CurlHttpClient>();
    services.releaseCheck = std::make_shared<HttpReleaseCheck>(Branding::version(), http);
    services.definitions = std::make_shared<MirrorDefinitionSource>(roots.appPaths().definitions(), http);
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
        const int status = renderScreens(window, model, *rendering);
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
    // A notification the user chooses opens the window at its finding (a summary at the real-time list).
    QObject::connect(notifier.get(), &DesktopNotifier::opened, &window, [&window](const QString& key) {
        window.openAtFinding(key == QLatin1String(DesktopNotifier::summaryKey) ? QString() : key);
    });

    // Always-on protection starts at login, hidden in the tray, through an autostart entry present while
    // that mode is chosen.
    const LoginStart loginStart(folders->config, "com.castovane.app",
                                {QCoreApplication::applicationFilePath(), QStringLiteral("--hidden")});
    const auto followMode = [&model, &loginStart] {
        if (const int error = loginStart.apply(model.settingsModel().settings().operatingMode))
            std::fprintf(stderr, "glimmerhold: could not update %s: %s\n", loginStart.entryFile().c_str(),
                         std::strerror(error));
    };
    QObject::connect(&model.settingsModel(), &SettingsModel::settingsChanged, &model, followMode);

    if (commandLine.hidden && hasTray)
        model.bootstrap(); // what showing the window would start
    else
        window.show();
    followMode(); // the settings are read by now
    const int status = QApplication::exec();
    windingDown.emplace(std::chrono::milliseconds(1500), [status] {
        std::fprintf(stderr, "glimmerhold: work still running at exit was cut short\n");
        std::fflush(stderr);
        std::_Exit(status);
    });
    return status;
}
