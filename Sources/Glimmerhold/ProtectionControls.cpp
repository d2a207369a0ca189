/*
 * Keeps two flags in memory and announces them by signal, while the settings stay in the model and
 * are read from it at the moment of saving.
 */
#include "Glimmerhold/ProtectionControls.hpp"

#include "AVCore/Model/SettingsStore.hpp"

#include <system_error>

namespace glimmerhold {

ProtectionControls::ProtectionControls(AppModel& model, QObject* parent)
    : QObject(parent)
    , model_(model) {}

void ProtectionControls::setShowingUpdateSheet(bool value) {
    // Setting the same value again emits nothing, so a listener that writes the value back cannot
    // loop.
    if (showingUpdateSheet_ == value) return;
    showingUpdateSheet_ = value;
    Q_EMIT showingUpdateSheetChanged();
}

void ProtectionControls::startUpdate() {
    setShowingUpdateSheet(true);
}

void ProtectionControls::startRealtime() {
    Q_EMIT realtimeActiveChanged();
}

void ProtectionControls::stopRealtime() {
    realtimeActive_ = false;
    Q_EMIT realtimeActiveChanged();
}

void ProtectionControls::saveSettings() {
    try {
        // Exceptions other than std::system_error pass on to the caller.
        avcore::SettingsStore(model_.paths(), model_.roots().home).save(model_.settings());
    } catch (const std::system_error&) {
        // The edit stays in memory; the previous file stays on disk.
    }
}

} // namespace glimmerhold
