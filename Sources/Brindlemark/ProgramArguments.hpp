// The daemon's command line: it serves when started without arguments, prints its help or version for
// --help and --version, and refuses anything else with one line, before it starts guarding anything.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::brindlemark {

// What the program does with its arguments: serve, or end at once with this exit status.
struct ProgramStart {
    bool serve = false;
    int exitStatus = 0;
};

// Reads the arguments (without the program name); writes the help or version to output and the one line
// of a refusal to errors. A refusal ends with status 2.
ProgramStart readProgramArguments(const std::vector<std::string>& arguments, std::string_view version,
                                  std::ostream& output, std::ostream& errors);

} // namespace avcore::brindlemark
