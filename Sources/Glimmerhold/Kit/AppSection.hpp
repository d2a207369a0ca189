// The eight sections of the main window, in sidebar order; each one's title is also its raw text.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace glimmerhold {

enum class AppSection { dashboard, scan, system, inspector, quarantine, realtime, reports, settings };

inline constexpr std::array<AppSection, 8> allSections = {
    AppSection::dashboard,  AppSection::scan,     AppSection::system,  AppSection::inspector,
    AppSection::quarantine, AppSection::realtime, AppSection::reports, AppSection::settings};

// "Dashboard", "Scan", "System", "Inspector", "Quarantine", "Real-Time", "Reports", "Settings".
QString title(AppSection section);
// The sidebar row's symbol name.
QString symbol(AppSection section);
// The section titled exactly text; none for any other text.
std::optional<AppSection> sectionFromTitle(const QString& text);

} // namespace glimmerhold
