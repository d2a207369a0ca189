// Pictures of the main window without a display: waits for start-up to take the splash away, then draws
// every section in sidebar order and both sheets into PNG files, for a person to look at.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"

#include <QString>
#include <QStringList>
#include <chrono>
#include <stdexcept>

namespace glimmerhold {

class MainWindow;

// A picture that could not be taken or written.
class ScreenRenderError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScreenRenderer {
public:
    ScreenRenderer(MainWindow& window, AppModel& model);

    // Runs the event loop until the model has loaded its definitions and the splash is gone; false when
    // that did not happen within bound.
    bool waitForSplashToEnd(std::chrono::milliseconds bound);

    // Writes "section-<title>.png" for each section ("section-real-time.png", …), then
    // "sheet-update.png" and "sheet-finding.png", into folder (made when missing). The finding sheet
    // shows the last scan's first finding, else an example one. Gives the files' absolute paths in that
    // order; throws ScreenRenderError saying what failed. Leaves the dashboard shown and no sheet open.
    QStringList renderAll(const QString& folder);

private:
    QString save(const QImage& image, const QString& folder, const QString& name);

    MainWindow& window_;
    AppModel& model_;
};

} // namespace glimmerhold
