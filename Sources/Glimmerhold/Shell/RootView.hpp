// The main window's central widget: the navigation, with the splash laid over all of it while the model
// loads its definitions. The splash fades out when the engine is ready and goes at once when none opened.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Shell/SplashView.hpp"

#include <QPointer>
#include <QWidget>

namespace glimmerhold {

class ContentView;
class PlatformServices;
class SystemExtensionManager;

class RootView final : public QWidget {
    Q_OBJECT
public:
    RootView(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
             QWidget* parent = nullptr);

    ContentView* content() const { return content_; }
    // The splash while it is shown (fading out included); null once it is gone.
    SplashView* splash() const { return splash_; }
    bool splashFading() const { return fading_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void endSplash();

    AppModel& model_;
    ContentView* content_;
    QPointer<SplashView> splash_;
    bool fading_ = false;
};

} // namespace glimmerhold
