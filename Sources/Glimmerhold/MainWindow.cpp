/*
 * Sets up the window around its root view, starts the model when the window is shown, and decides
 * at each close whether to hide the window or let it close.
 */
#include "Glimmerhold/MainWindow.hpp"

#include "Glimmerhold/PlatformServices.hpp"
#include "Glimmerhold/RootView.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

namespace glimmerhold {

MainWindow::MainWindow(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
                       QWidget* parent)
    : QMainWindow(parent)
    , model_(model)
    , root_(new RootView(model, extensions, platform, this))
    , help_(new QAction(tr("Castovane Help"), this)) {
    setWindowTitle(QStringLiteral("Castovane"));
    setMinimumSize(minimumWindowSize);
    resize(firstWindowSize);
    setCentralWidget(root_);
    help_->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)});
    help_->setShortcutContext(Qt::ApplicationShortcut);
    // platform is captured by reference, so it must outlive this window.
    connect(help_, &QAction::triggered, this, [&platform] { platform.showHelp(); });
    menuBar()->addMenu(tr("&Help"))->addAction(help_);
    // Adding the action to the window as well keeps its shortcuts working while the menu bar is
    // hidden.
    addAction(help_);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs once per model; showing the window again does nothing more.
    model_.bootstrap();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (hidesOnClose_) {
        hide();
        // An ignored event stops the close itself, so the hidden window can be shown again.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace glimmerhold
