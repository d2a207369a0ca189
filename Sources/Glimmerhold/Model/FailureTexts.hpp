// The texts a user reads when an action on a detected file, or the loading of a signature file, fails:
// one sentence that names the path, made from the typed error (its family and case, the path, the
// system's reason), never the error's case name or a library's own wording.
#pragma once

#include "AVCore/Quarantine/ActionTarget.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "AVCore/Util/Error.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"

#include <QString>
#include <filesystem>
#include <system_error>

namespace glimmerhold::FailureTexts {

// "“/a/b.bin”", or for an archive member "“/a/c.zip” (the archive that holds “inner/x.txt”)".
QString subject(const avcore::ActionTarget& target);

// "Quarantine failed: " + a sentence.
QString quarantine(const avcore::ActionTarget& target, const avcore::Error& error);
// The vault folder could not be made or opened.
QString quarantine(const avcore::ActionTarget& target, const std::system_error& error);

// "Delete failed: " + a sentence.
QString deletion(const avcore::ActionTarget& target, const FileActionError& error);

// "Restore failed: " + a sentence.
QString restore(const avcore::QuarantineEntry& entry, const avcore::Error& error);
// The target's folder or the file could not be written.
QString restore(const avcore::QuarantineEntry& entry, const std::system_error& error);

// The sentences of actions refused before they were tried, without the action's prefix.
// A running program whose file was deleted: "“/p” — <the finding's detail>."
QString deletedProgram(const avcore::ActionTarget& target, const QString& detail);
// A ransomware canary the application keeps in place.
QString canary(const avcore::ActionTarget& target);

// The sentence after "Could not load signatures: ".
QString signatureFile(const std::filesystem::path& file, const avcore::Error& error);
QString signatureFile(const std::filesystem::path& file, const std::system_error& error);

} // namespace glimmerhold::FailureTexts
