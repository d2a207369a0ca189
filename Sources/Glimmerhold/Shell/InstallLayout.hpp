// Where the program finds what was installed with it: the data folder (definitions, sounds, help, icons)
// and the privileged helper, both relative to the program's own folder as CMake's install folders put them.
#pragma once

#include <QString>

namespace glimmerhold::InstallLayout {

// The data folder ("<datadir>/castovane") for a program in programFolder.
QString dataFolder(const QString& programFolder);
// The privileged helper ("<libexecdir>/castovane/castovane-admin"): the path its polkit action names.
QString adminProgram(const QString& programFolder);

} // namespace glimmerhold::InstallLayout
