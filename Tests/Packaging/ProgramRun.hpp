// Runs the program as a user without a display would: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// removed, its home and data folders in a temporary folder; and checks the pictures it draws.
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace castovane::packaging {

// The program's output and exit; fails the test when it could not be started or ran past its time-out.
avcore::Shell::Result runWithoutDisplay(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& home);

// The pictures "--render-screens folder" writes, in the order it prints them.
std::vector<std::string> expectedPictureNames();

// Checks a finished "--render-screens folder" run: status 0, one line per picture naming its file in
// folder, each a picture of many colours (the sections at the window's first size), then the status line,
// which must begin with statusStart.
void expectRenderedScreens(const avcore::Shell::Result& run, const std::filesystem::path& folder,
                           const std::string& statusStart);

} // namespace castovane::packaging
