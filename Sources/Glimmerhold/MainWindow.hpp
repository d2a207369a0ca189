// The application's one main window, "Castovane": the root view, the Help menu, and start-up of the model
// when the window is first shown. With a tray, closing the window hides it and protection goes on;
// without one, closing it ends the program.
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

    RootView* rootView() const { return root_; }
    QAction* helpAction() const { return help_; }
    // Whether closing only hides the window (a tray icon is there to bring it back).
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    AppModel& model_;
    RootView* root_;
    QAction* help_;
    bool hidesOnClose_ = false;
};

} // namespace glimmerhold
