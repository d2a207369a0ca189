#include "Glimmerhold/Shell/MainWindow.hpp"

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/RootView.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

namespace glimmerhold {

MainWindow::MainWindow(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
                       QWidget* parent)
    : QMainWindow(parent)
    , model_(model)
    , platform_(platform)
    , root_(new RootView(model, extensions, platform, this))
    , help_(new QAction(tr("Castovane Help"), this))
    , quit_(new QAction(tr("Quit"), this)) {
    setWindowTitle(QStringLiteral("Castovane"));
    setMinimumSize(minimumWindowSize);
    resize(firstWindowSize);
    fitToScreen();
    setCentralWidget(root_);
    // Ctrl+? is typed with Shift on most layouts: one sequence for it, so it never reads as two shortcuts.
    help_->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)});
    help_->setShortcutContext(Qt::ApplicationShortcut);
    connect(help_, &QAction::triggered, this, [&platform] { platform.showHelp(); });
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit_, &QAction::triggered, this, [&platform] { platform.quit(); });
    menuBar()->addMenu(tr("&Help"))->addAction(help_);
    addAction(help_);
    addAction(quit_);
}

void MainWindow::openAtFinding(const QString& findingId) {
    platform_.bringForward(*this);
    root_->content()->setSelection(AppSection::realtime);
    const std::string id = findingId.toStdString();
    for (const auto& finding : model_.protection().unifiedRealtimeDetections())
        if (finding.id.text() == id) {
            model_.setSelectedFinding(finding);
            return;
        }
}

void MainWindow::fitToScreen() {
    // The offscreen platform draws pictures (the screenshots, the render tests), not a screen a person
    // sees: there the window keeps its sizes, so every picture has them.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    if (const QScreen* shown = screen()) fitTo(shown->availableSize());
}

void MainWindow::fitTo(const QSize& available) {
    setMinimumSize(minimumSizeWithin(available));
    if (width() > available.width() || height() > available.height()) resize(size().boundedTo(available));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The screen the window is on, and its available area, may change while it is shown.
    if (!screenWatch_ && windowHandle()) {
        screenWatch_ = connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* now) {
            if (now)
                connect(now, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen,
                        Qt::UniqueConnection);
            fitToScreen();
        });
        if (QScreen* now = screen())
            connect(now, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen,
                    Qt::UniqueConnection);
    }
    fitToScreen();
    // Runs once per model; showing the window again does nothing more.
    model_.bootstrap();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (hidesOnClose_) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace glimmerhold
