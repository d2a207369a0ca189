// What a screen may ask of the application beyond the models it shows: the actions on a finding or a vault
// entry that also set the status line, take the finding's row out of the scan's list or open its sheet.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#endif

#include <functional>

namespace glimmerhold {

class VaultModel;

struct FindingActions {
    // Opens the finding's detail sheet.
    std::function<void(const avcore::Finding&)> select;
    std::function<void(const avcore::Finding&)> quarantine;
    std::function<void(const avcore::Finding&)> deleteFile;
    // The vault whose record tells which findings' files were already acted on; none when not known.
    VaultModel* vault = nullptr;
};

// Gives a quarantined file back to where it came from.
using RestoreAction = std::function<void(const avcore::QuarantineEntry&)>;

} // namespace glimmerhold
