/*
 * Passes each request straight on to Qt; the only state kept is the help page's path.
 */
#include "Glimmerhold/PlatformServices.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QWidget>

namespace glimmerhold {

DesktopServices::DesktopServices(QString helpPage)
    : helpPage_(std::move(helpPage)) {}

void DesktopServices::showHelp() {
    if (!QFileInfo(helpPage_).isFile()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpPage_));
}

void DesktopServices::bringForward(QWidget& window) {
    // show() alone leaves a minimized window minimized, so that state has to be cleared before
    // raising and activating can have their effect.
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

void DesktopServices::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void DesktopServices::quit() {
    QApplication::quit();
}

} // namespace glimmerhold
