// What the desktop does for the application: show the help page, bring a window forward, open a web
// address, end the program, ask the user for a file or folder, and show a file in the file manager.
// Tests hand in their own to see what was asked.
#pragma once

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QWidget;

namespace glimmerhold {

class FileManagerReveal;

// What an open panel lets the user choose: one file, one folder, or one of either.
enum class PanelChoice { file, folder, fileOrFolder };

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
    // Runs a modal open panel over parent for one item, its accept button reading prompt ("Scan",
    // "Inspect", …). The chosen absolute path, or nothing when the panel was cancelled.
    virtual std::optional<QString> chooseItem(QWidget* parent, PanelChoice choice, const QString& prompt) = 0;
    // Shows the file selected in the file manager; a file that is gone is asked for all the same.
    virtual void reveal(const QString& path) = 0;
};

// The desktop's own: the browser for pages, the application's event loop for quitting, Qt's own file
// dialog for panels (so the prompt is on its accept button), and the file manager over D-Bus.
class DesktopServices final : public PlatformServices {
public:
    // helpPage: the installed "index.html" of the help.
    explicit DesktopServices(QString helpPage);
    ~DesktopServices() override;
    void showHelp() override;
    void bringForward(QWidget& window) override;
    void openUrl(const QUrl& url) override;
    void quit() override;
    std::optional<QString> chooseItem(QWidget* parent, PanelChoice choice, const QString& prompt) override;
    void reveal(const QString& path) override;

private:
    QString helpPage_;
    std::unique_ptr<FileManagerReveal> reveal_;
};

} // namespace glimmerhold
