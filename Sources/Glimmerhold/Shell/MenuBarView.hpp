// The tray's menu and icon: the status line, a quick scan, a definition update, the real-time switch, a
// way back to the window and Quit. The icon follows the protection status. The menu is built whether or
// not the desktop has a tray; the icon exists only where there is one.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace glimmerhold {

class PlatformServices;

class MenuBarView final : public QObject {
    Q_OBJECT
public:
    // The widest the status line is drawn, in pixels; a longer one is elided.
    static constexpr int statusWidth = 360;

    MenuBarView(AppModel& model, PlatformServices& platform, QWidget& window, QObject* parent = nullptr);
    ~MenuBarView() override;

    // The icon's symbol name for a status.
    static QString iconSymbol(const ProtectionStatus& status);
    QString shownSymbol() const { return symbol_; }

    QMenu* menu() const { return menu_.get(); }
    QAction* statusAction() const { return status_; }
    QAction* scanAction() const { return scan_; }
    QAction* updateAction() const { return update_; }
    QAction* realtimeAction() const { return realtime_; }
    QAction* openAction() const { return open_; }
    QAction* quitAction() const { return quit_; }
    // Null without a tray.
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // Shows the icon when the desktop has a tray; false (and a log line) when it has none.
    bool showInTray();

private:
    void refresh();
    void activate();

    AppModel& model_;
    PlatformServices& platform_;
    QPointer<QWidget> window_;
    std::unique_ptr<QMenu> menu_;
    QAction* status_;
    QAction* scan_;
    QAction* update_;
    QAction* realtime_;
    QAction* open_;
    QAction* quit_;
    QSystemTrayIcon* tray_ = nullptr;
    QString symbol_;
};

} // namespace glimmerhold
