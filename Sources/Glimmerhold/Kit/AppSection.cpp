/*
 * Maps a section to its title and symbol name through two switches, and finds a section from a
 * title by trying the title of each entry in allSections, so no second table has to be kept in
 * step. A new section needs a case in both switches and an entry in allSections, or the search
 * will not find it.
 */
#include "Glimmerhold/Kit/AppSection.hpp"

namespace glimmerhold {

QString title(AppSection section) {
    switch (section) {
    case AppSection::dashboard:
        return QStringLiteral("Dashboard");
    case AppSection::scan:
        return QStringLiteral("Scan");
    case AppSection::system:
        return QStringLiteral("System");
    case AppSection::inspector:
        return QStringLiteral("Inspector");
    case AppSection::quarantine:
        return QStringLiteral("Quarantine");
    case AppSection::realtime:
        return QStringLiteral("Real-Time");
    case AppSection::reports:
        return QStringLiteral("Reports");
    case AppSection::settings:
        return QStringLiteral("Settings");
    }
    // Reached only for a value that is none of the enumerators; the result is a null string.
    return {};
}

QString symbol(AppSection section) {
    switch (section) {
    case AppSection::dashboard:
        return QStringLiteral("shield.lefthalf.filled");
    case AppSection::scan:
        return QStringLiteral("magnifyingglass.circle.fill");
    case AppSection::system:
        return QStringLiteral("cpu.fill");
    case AppSection::inspector:
        return QStringLiteral("scope");
    case AppSection::quarantine:
        return QStringLiteral("lock.shield.fill");
    case AppSection::realtime:
        return QStringLiteral("bolt.shield.fill");
    case AppSection::reports:
        return QStringLiteral("chart.bar.doc.horizontal.fill");
    case AppSection::settings:
        return QStringLiteral("gearshape.fill");
    }
    return {};
}

std::optional<AppSection> sectionFromTitle(const QString& text) {
    // The comparison is case-sensitive: "Real-Time" gives realtime, "real-time" gives none.
    for (AppSection section : allSections)
        if (title(section) == text) return section;
    return std::nullopt;
}

} // namespace glimmerhold
