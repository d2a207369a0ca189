// How a detected file is named in a short text such as a notification: its file name, or, for a member of
// an archive ("/home/u/eicar.zip!inner/eicar.txt"), the member and the archive that holds it.
#pragma once

#include <QString>
#include <string>

namespace glimmerhold::FindingNames {

// "setup.exe", or "inner/eicar.txt in eicar.zip". The archive is the file on disk that holds the member;
// when it is no longer there (an action took it meanwhile), the path is read as archive and member at its
// first "!".
QString shortName(const std::string& path);

} // namespace glimmerhold::FindingNames
