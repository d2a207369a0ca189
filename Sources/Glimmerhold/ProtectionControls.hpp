// The window's and the tray's hold on protection controls that the application model does not carry yet:
// whether the definition update sheet is shown, whether real-time monitoring runs, and saving the settings.
// Updates and monitoring themselves are not built here: starting an update only opens the sheet, and
// real-time monitoring never reports itself running.
#pragma once

#include "Glimmerhold/Model/AppModel.hpp"

#include <QObject>

namespace glimmerhold {

class ProtectionControls final : public QObject {
    Q_OBJECT
public:
    explicit ProtectionControls(AppModel& model, QObject* parent = nullptr);

    bool showingUpdateSheet() const { return showingUpdateSheet_; }
    void setShowingUpdateSheet(bool value);
    bool realtimeActive() const { return realtimeActive_; }

    // Opens the update sheet.
    void startUpdate();
    void startRealtime();
    void stopRealtime();
    // Writes the model's settings to the settings file; a file that cannot be written keeps the old one.
    void saveSettings();

Q_SIGNALS:
    void showingUpdateSheetChanged();
    // Also after an attempt that left the value as it was, so a switch showing it springs back.
    void realtimeActiveChanged();

private:
    AppModel& model_;
    bool showingUpdateSheet_ = false;
    bool realtimeActive_ = false;
};

} // namespace glimmerhold
