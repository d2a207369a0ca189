// What the desktop does for the application: show the help page, bring a window forward, open a web
// address, and end the program. Tests hand in their own to see what was asked.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace glimmerhold {

class PlatformServices {
public:
    virtual ~PlatformServices() = default;
    // Opens the installed help page; nothing when none is installed.
    virtual void showHelp() = 0;
    // Shows, raises and activates the window (the window manager may keep the focus elsewhere).
    virtual void bringForward(QWidget& window) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    // Ends the event loop; what was running is stopped as the program winds down.
    virtual void quit() = 0;
};

// The desktop's own: the browser for pages, the application's event loop for quitting.
class DesktopServices final : public PlatformServices {
public:
    // helpPage: the installed "index.html" of the help.
    explicit DesktopServices(QString helpPage);
    void showHelp() override;
    void bringForward(QWidget& window) override;
    void openUrl(const QUrl& url) override;
    void quit() override;

private:
    QString helpPage_;
};

} // namespace glimmerhold
