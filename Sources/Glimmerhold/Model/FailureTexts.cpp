/*
 * Builds the sentences from fixed pieces around a quoted path and, where there is one, the
 * system's reason. The functions take the base error type and use dynamic_cast or the error's
 * family to find out more, so an error they do not recognise still gets a general sentence. Vault
 * errors are told apart by kind first and, for a failed quarantine, then by the step that failed.
 * The overloads for std::system_error cover failures of the file system itself and prefer the path
 * that the error carries. Nothing here keeps state beyond the constant prefixes.
 */
#include "Glimmerhold/Model/FailureTexts.hpp"

#include "AVCore/Signatures/SignatureStore.hpp"

namespace glimmerhold::FailureTexts {

namespace {

// fromStdString reads the bytes as UTF-8.
QString quoted(const std::string& text) {
    return QStringLiteral("“") + QString::fromStdString(text) + QStringLiteral("”");
}

QString quoted(const std::filesystem::path& path) {
    return quoted(path.string());
}

// Only the first character changes; a text that opens with a quotation mark comes back as it was,
// because that mark has no upper case.
QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// ": permission denied", the system's reason in the sentence's case; empty without one.
QString reason(std::error_code cause) {
    if (!cause) return {};
    // "Permission denied" becomes "permission denied", while "I/O error" stays, since its second
    // character is not a lower-case letter.
    auto text = QString::fromStdString(cause.message());
    // The C library's texts start with a capital ("No such file or directory"); an acronym stays as it is.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
    return QStringLiteral(": ") + text;
}

const QString quarantinePrefix = QStringLiteral("Quarantine failed: ");
const QString deletePrefix = QStringLiteral("Delete failed: ");
const QString restorePrefix = QStringLiteral("Restore failed: ");

} // namespace

// The file comes first because it is what the action works on; for an archive member that is the
// whole archive, so the member is only named in brackets.
QString subject(const avcore::ActionTarget& target) {
    if (!target.isArchiveMember()) return quoted(target.file);
    return quoted(target.file) + QStringLiteral(" (the archive that holds ") + quoted(target.member) +
           QStringLiteral(")");
}

// Two switches decide: the kind gives the sentence when it says enough by itself, and otherwise
// the step tells how far the move had come. Both leave the switch with break when they have
// nothing particular to say, which ends at the general sentence in the last line.
QString quarantine(const avcore::ActionTarget& target, const avcore::Error& error) {
    const QString who = subject(target);
    const auto* vault = dynamic_cast<const avcore::QuarantineError*>(&error);
    if (!vault)
        return quarantinePrefix + capitalised(who) + QStringLiteral(" could not be moved to quarantine.");
    using Kind = avcore::QuarantineError::Kind;
    using Step = avcore::QuarantineError::Step;
    // The kinds are listed by name without a default, so a compiler that warns about unhandled
    // enum values points here when one is added.
    switch (vault->kind()) {
    case Kind::sourceMissing:
        return quarantinePrefix + QStringLiteral("No file exists at ") + who + QStringLiteral(".");
    case Kind::notARegularFile:
        return quarantinePrefix + who + QStringLiteral(" is not a regular file.");
    case Kind::invalidPath:
        return quarantinePrefix + who + QStringLiteral(" is not the path of a file.");
    case Kind::hasOtherLinks:
        // The library words this one for users; it names the file and how many other names it has.
        return quarantinePrefix + QString::fromStdString(vault->payload());
    // An I/O failure says too little without its step, so it goes on to the second switch.
    case Kind::restoreTargetExists:
    case Kind::ioFailure:
        break;
    }
    switch (vault->step()) {
    case Step::readSource:
        return quarantinePrefix + who + QStringLiteral(" could not be read") + reason(vault->cause()) +
               QStringLiteral(".");
    // A failure while storing comes before the source is removed, so the sentence can tell the
    // user that the file is still there.
    case Step::storeCopy:
        return quarantinePrefix + who + QStringLiteral(" could not be stored in quarantine") +
               reason(vault->cause()) + QStringLiteral("; it was left in place.");
    case Step::removeSource:
        return quarantinePrefix + who + QStringLiteral(" could not be removed") + reason(vault->cause()) +
               QStringLiteral("; it was left in place.");
    // These steps have no wording of their own for a quarantine and take the general sentence.
    case Step::none:
    case Step::readStoredCopy:
        break;
    }
    return quarantinePrefix + who + QStringLiteral(" could not be moved to quarantine.");
}

// The error has to be passed as the object that was caught: a copy made as plain std::system_error
// would lose the path, and the cast would give null.
QString quarantine(const avcore::ActionTarget& target, const std::system_error& error) {
    const auto* filesystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    // The space belongs to the folder's piece, so both forms read well: 'The quarantine folder
    // “/q” could not be opened' with a path, 'The quarantine folder could not be opened' without.
    const QString folder = filesystem && !filesystem->path1().empty()
                               ? quoted(filesystem->path1()) + QStringLiteral(" ")
                               : QString();
    return quarantinePrefix + QStringLiteral("The quarantine folder ") + folder +
           QStringLiteral("could not be opened") + reason(error.code()) + QStringLiteral("; ") +
           subject(target) + QStringLiteral(" was left in place.");
}

// Unlike quarantine(), this needs no cast, since FileActionError is the concrete type and its kind
// alone picks the sentence. The system's reason is added only for the two kinds where a system
// call's outcome explains the failure.
QString deletion(const avcore::ActionTarget& target, const FileActionError& error) {
    const QString who = subject(target);
    using Kind = FileActionError::Kind;
    switch (error.kind()) {
    case Kind::invalidPath:
        return deletePrefix + who + QStringLiteral(" is not the path of a file.");
    case Kind::missing:
        return deletePrefix + QStringLiteral("No file exists at ") + who + QStringLiteral(".");
    case Kind::notARegularFile:
        return deletePrefix + who + QStringLiteral(" is not a regular file.");
    case Kind::unexaminable:
        return deletePrefix + who + QStringLiteral(" could not be examined") + reason(error.cause()) +
               QStringLiteral(".");
    // Handled after the switch, so the function returns a text on every path.
    case Kind::removeFailed:
        break;
    }
    return deletePrefix + who + QStringLiteral(" could not be removed") + reason(error.cause()) +
           QStringLiteral(".");
}

// Names the place the file came from, not the stored copy, because that is the path the user
// knows.
QString restore(const avcore::QuarantineEntry& entry, const avcore::Error& error) {
    const QString target = quoted(entry.originalPath);
    const auto* vault = dynamic_cast<const avcore::QuarantineError*>(&error);
    if (!vault) return restorePrefix + target + QStringLiteral(" could not be put back.");
    using Kind = avcore::QuarantineError::Kind;
    switch (vault->kind()) {
    case Kind::restoreTargetExists:
        return restorePrefix + QStringLiteral("A file already exists at ") + target +
               QStringLiteral("; it was not replaced.");
    case Kind::invalidPath:
        return restorePrefix + target + QStringLiteral(" is not the path of a file.");
    case Kind::ioFailure:
        // Comparing with std::errc matches by meaning and not by raw number, so a "no such file"
        // code of the system's own category is recognised too. It must come before the general
        // sentence, which would otherwise call a missing copy unreadable.
        if (vault->cause() == std::errc::no_such_file_or_directory)
            return restorePrefix + QStringLiteral("The quarantined copy of ") + target +
                   QStringLiteral(" is missing.");
        return restorePrefix + QStringLiteral("The quarantined copy of ") + target +
               QStringLiteral(" could not be read") + reason(vault->cause()) + QStringLiteral(".");
    // These kinds have no wording of their own for a restore and take the general sentence.
    case Kind::sourceMissing:
    case Kind::notARegularFile:
    case Kind::hasOtherLinks:
        break;
    }
    return restorePrefix + target + QStringLiteral(" could not be put back.");
}

QString restore(const avcore::QuarantineEntry& entry, const std::system_error& error) {
    const auto* filesystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    const std::filesystem::path target(entry.originalPath);
    // The path in the error tells which part failed. For an original path of /a/b/c.txt, an error
    // that names /a/b is reported as a folder that could not be made; one that names /a/b/c.txt
    // itself, or no path, as a file that could not be written. The comparison goes by the path's
    // text and does not touch the disk.
    if (filesystem && !filesystem->path1().empty() && filesystem->path1() != target)
        return restorePrefix + QStringLiteral("The folder ") + quoted(filesystem->path1()) +
               QStringLiteral(" could not be made") + reason(error.code()) + QStringLiteral("; ") +
               quoted(target) + QStringLiteral(" stays in quarantine.");
    return restorePrefix + quoted(target) + QStringLiteral(" could not be written") + reason(error.code()) +
           QStringLiteral("; it stays in quarantine.");
}

// The full stop is added here, so detail should come without one.
QString deletedProgram(const avcore::ActionTarget& target, const QString& detail) {
    return quoted(target.file) + QStringLiteral(" — ") + detail + QStringLiteral(".");
}

// Names only the file, without the archive wording that subject() adds.
QString canary(const avcore::ActionTarget& target) {
    return quoted(target.file) +
           QStringLiteral(" is a ransomware canary that Castovane keeps in this folder; it stays in place.");
}

// Three outcomes, from the narrowest test to the widest: the store is busy and a retry may help,
// the store or its database failed in another way, or the signature file itself could not be read.
QString signatureFile(const std::filesystem::path& file, const avcore::Error& error) {
    // caseValue is a bare int that means something only within its family, so the family is tested
    // first.
    if (error.family() == avcore::ErrorFamily::signatureStore &&
        error.caseValue() == static_cast<int>(avcore::SignatureStoreError::Kind::busy))
        return QStringLiteral("The signature store is busy; the signatures of ") + quoted(file) +
               QStringLiteral(" were not loaded. Try again in a moment.");
    // Must follow the busy test, which is a special case of the same family.
    if (error.family() == avcore::ErrorFamily::signatureStore ||
        error.family() == avcore::ErrorFamily::sqlite)
        return QStringLiteral("The signatures of ") + quoted(file) +
               QStringLiteral(" could not be added to the signature store.");
    return QStringLiteral("The signatures of ") + quoted(file) + QStringLiteral(" could not be read.");
}

QString signatureFile(const std::filesystem::path& file, const std::system_error& error) {
    const auto* filesystem = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    // Both choices are existing path objects, so this binds to one of them without a copy; file is
    // the fallback when the error carries no path.
    const auto& named = filesystem && !filesystem->path1().empty() ? filesystem->path1() : file;
    return capitalised(quoted(named) + QStringLiteral(" could not be read") + reason(error.code()) +
                       QStringLiteral("."));
}

} // namespace glimmerhold::FailureTexts
