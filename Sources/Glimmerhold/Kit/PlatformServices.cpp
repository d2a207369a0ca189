#include "Glimmerhold/Kit/PlatformServices.hpp"

#include "Glimmerhold/Kit/FileManagerReveal.hpp"
#include "Glimmerhold/Kit/OpenPanel.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileInfo>
#include <QWidget>

namespace glimmerhold {

DesktopServices::DesktopServices(QString helpPage)
    : helpPage_(std::move(helpPage))
    , reveal_(std::make_unique<FileManagerReveal>(QDBusConnection::sessionBus(), launchDetached)) {}

DesktopServices::~DesktopServices() = default;

void DesktopServices::showHelp() {
    if (!QFileInfo(helpPage_).isFile()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpPage_));
}

void DesktopServices::bringForward(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

void DesktopServices::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void DesktopServices::quit() {
    // Not QApplication::quit(): newer Qt first closes every window there and gives up when one refuses, as
    // the main window does when a tray keeps the program going (Quit would then only hide the window).
    QCoreApplication::exit(0);
}

std::optional<QString> DesktopServices::chooseItem(QWidget* parent, PanelChoice choice,
                                                   const QString& prompt) {
    OpenPanel panel(parent, choice, prompt);
    panel.exec();
    return panel.chosen();
}

void DesktopServices::reveal(const QString& path) {
    reveal_->reveal(path);
}

} // namespace glimmerhold
