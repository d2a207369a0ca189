// The application's one main window, "Castovane": the root view, the Help menu, Quit (Ctrl+Q), and start-up
// of the model when the window is first shown. With a tray, closing the window hides it and protection goes
// on; without one, closing it ends the program. Its sizes yield to a screen smaller than they are.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"

#include <QMainWindow>

namespace glimmerhold {

class PlatformServices;
class SystemExtensionManager;
class RootView;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{980, 640};
    static constexpr QSize firstWindowSize{1100, 720};

    MainWindow(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
               QWidget* parent = nullptr);

    // The minimum and first sizes on a screen whose available area is available.
    static QSize minimumSizeWithin(const QSize& available) { return minimumWindowSize.boundedTo(available); }
    static QSize firstSizeWithin(const QSize& available) { return firstWindowSize.boundedTo(available); }

    // Makes the window fit a screen whose available area is available: the minimum size yields to it, and
    // a window larger than it is made smaller.
    void fitTo(const QSize& available);

    RootView* rootView() const { return root_; }
    QAction* helpAction() const { return help_; }
    QAction* quitAction() const { return quit_; }
    // Brings the window forward at a real-time finding (its id, upper case): the real-time screen with that
    // finding's detail, or the screen alone when the finding is no longer listed.
    void openAtFinding(const QString& findingId);

    // Whether closing only hides the window (a tray icon is there to bring it back).
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitToScreen();

    AppModel& model_;
    PlatformServices& platform_;
    RootView* root_;
    QAction* help_;
    QAction* quit_;
    QMetaObject::Connection screenWatch_;
    bool hidesOnClose_ = false;
};

} // namespace glimmerhold
