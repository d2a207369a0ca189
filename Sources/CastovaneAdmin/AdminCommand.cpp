/*
 * Carries out one administrative verb: installing a definitions store, switching the block flag,
 * or enabling and disabling the daemon's unit. runAdminCommand checks the argument count and hands
 * over to one function per verb, which reports problems to the error stream and returns the exit
 * code. Provisioning checks the source through open handles, copies it beside the old store,
 * renames it into place and then opens up the permissions. The setup passed in supplies the root
 * folder, the calling user and the way to run systemctl.
 */
#include "CastovaneAdmin/AdminCommand.hpp"

#include "AVCore/Integration/BlockFlag.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Integration/ExtensionStatus.hpp"
#include "AVCore/Platform/DirectoryHandle.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Util/Text.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

namespace avcore::admin {

namespace {

constexpr std::string_view usageText =
    "usage: castovane-admin provision <file> | block-on | block-off | enable | disable\n";
// The length is given because the header's sixteenth byte is a NUL, where a plain string would
// end.
constexpr std::string_view sqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view storeName = "signatures.sqlite";
constexpr std::size_t copyBlock = 1u << 20;
constexpr int maxTreeDepth = 32;
constexpr double systemctlTimeout = 120;

std::string describe(int error) {
    return std::generic_category().message(error);
}

AdminExit fail(std::ostream& errors, std::string_view message) {
    errors << "castovane-admin: " << message << '\n';
    return AdminExit::failed;
}

// Adds read permission for everyone, and search/execute permission where a folder or an already
// executable file has it for someone (chmod a+rX), to the folder at path and everything below it. Links
// are never followed: a link in the tree is left alone, and so is what it points to.
bool makeReadableByAll(const std::filesystem::path& folder, int depth, std::ostream& errors) {
    auto handle = platform::DirectoryHandle::open(folder);
    if (!handle) {
        errors << "castovane-admin: cannot open " << folder.string() << ": " << describe(handle.error())
               << '\n';
        return false;
    }
    std::error_code error;
    const auto mode =
        static_cast<unsigned>(std::filesystem::symlink_status(folder, error).permissions()) & 07777;
    // Bits are added and none removed: a folder with 0700 becomes 0755. A failure is noted in done
    // and the walk goes on, so as much as possible becomes readable.
    bool done = !error && handle->setMode(mode | 0555) == 0;
    for (const auto& name : handle->names()) {
        const auto entry = folder / name;
        // The status is that of the entry itself, so a link is neither a directory nor a regular
        // file here and falls through both branches.
        const auto status = std::filesystem::symlink_status(entry, error);
        if (error) {
            done = false;
            continue;
        }
        if (status.type() == std::filesystem::file_type::directory) {
            // The starting folder has depth 0, so folders down to depth 32 are handled and one at
            // depth 33 is reported and skipped.
            if (depth >= maxTreeDepth) {
                errors << "castovane-admin: folders nested too deeply at " << entry.string() << '\n';
                done = false;
                continue;
            }
            // The recursive call stands first so that an earlier failure does not short-circuit it
            // away.
            done = makeReadableByAll(entry, depth + 1, errors) && done;
        } else if (status.type() == std::filesystem::file_type::regular) {
            const auto bits = static_cast<unsigned>(status.permissions()) & 07777;
            // For example, 0600 becomes 0644, while 0700 becomes 0755 because its owner could
            // already execute it.
            const unsigned wanted = bits | 0444 | ((bits & 0111) != 0 ? 0111 : 0);
            if (handle->setFileMode(name, wanted) != 0) done = false;
        }
    }
    if (!done) errors << "castovane-admin: cannot make everything in " << folder.string() << " readable\n";
    return done;
}

// Copies exactly size bytes of source into a new file of the folder; the name of the new file, or none.
std::optional<std::string> copyInto(platform::RegularFile& source, std::uint64_t size,
                                    const platform::DirectoryHandle& folder, std::ostream& errors) {
    // The temporary file is made in the definitions folder itself, so that the later rename stays
    // within one filesystem.
    auto created = folder.createUniqueFile("." + std::string(storeName) + ".", 0644);
    if (!created) {
        errors << "castovane-admin: cannot create a file in the definitions folder: "
               << describe(created.error()) << '\n';
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(copyBlock);
    std::uint64_t copied = 0;
    int error = 0;
    // The size was fixed when the source was checked: bytes appended since then are left out, and
    // a source that became shorter ends in EIO.
    while (copied < size && error == 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(copyBlock, size - copied));
        // Reads at an explicit offset, so the copy starts at byte 0 whatever was read before.
        const auto got = source.readAt(buffer.data(), wanted, static_cast<std::int64_t>(copied));
        if (!got) {
            error = got.error();
        } else if (*got == 0) {
            error = EIO; // the file shrank while being copied
        } else {
            error = created->file.write(ByteView(buffer.data(), *got));
            copied += *got;
        }
    }
    // The data is synced before the caller renames the file, so the store's name is not given to
    // contents still waiting to be written.
    if (error == 0) error = created->file.syncAndClose();
    if (error != 0) {
        // A partial copy is removed; on success the caller owns the new name and must rename or
        // unlink it.
        folder.unlink(created->name);
        errors << "castovane-admin: cannot copy the definitions: " << describe(error) << '\n';
        return std::nullopt;
    }
    return created->name;
}

// The source is checked in full before the definitions folder is created or changed, so a refused
// file leaves the installed store as it was.
AdminExit provision(const std::string& sourcePath, const AdminSetup& setup, std::ostream& errors) {
    const std::filesystem::path source(sourcePath);
    if (!source.is_absolute() || !source.has_filename())
        return fail(errors, "the definitions must be given as an absolute path to a file");

    // No link anywhere in the path, the file itself included, and only a regular file.
    auto parent = platform::DirectoryHandle::open(source.parent_path());
    if (!parent)
        return fail(errors, "cannot open the folder of " + sourcePath + ": " + describe(parent.error()));
    // The file is opened through the parent's handle, and the checks and the copy use this one
    // descriptor. Replacing the path meanwhile does not change which file is installed.
    auto file = parent->openFile(source.filename().string());
    if (!file) {
        const int error = file.error();
        if (error == ELOOP) return fail(errors, sourcePath + " is a symbolic link");
        if (error == ENODEV || error == EISDIR) return fail(errors, sourcePath + " is not a regular file");
        return fail(errors, "cannot open " + sourcePath + ": " + describe(error));
    }
    const auto status = platform::statusOf(file->descriptor(), false);
    if (!status) return fail(errors, "cannot examine " + sourcePath);
    // Ownership is compared with the caller, not with the user this process runs as, so being able
    // to open a file is not enough to install it.
    if (status->owner != setup.caller)
        return fail(errors, sourcePath + " does not belong to the calling user");
    // A negative size counts as 0 and then fails the header check.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(status->version.size, 0));
    if (size > maxStoreBytes) return fail(errors, sourcePath + " is too large for a definitions store");
    std::array<char, 16> header{};
    // A failed read counts as 0 bytes, so it gives the same message as a wrong header.
    if (size < header.size() || file->readAt(header.data(), header.size(), 0).valueOr(0) != header.size() ||
        std::string_view(header.data(), header.size()) != sqliteHeader)
        return fail(errors, sourcePath + " is not an SQLite database");

    const ExtPaths paths(setup.root);
    auto definitions = platform::DirectoryHandle::openCreating(paths.definitions(), 0755);
    if (!definitions)
        return fail(errors,
                    "cannot open " + paths.definitions().string() + ": " + describe(definitions.error()));
    const auto copy = copyInto(*file, size, *definitions, errors);
    if (!copy) return AdminExit::failed;

    // Logs left beside an earlier store would be applied to the new one by the next reader.
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        const int error = definitions->unlink(std::string(storeName) + std::string(suffix));
        // A missing log is the normal case. Any other failure stops before the rename, and the new
        // copy is removed.
        if (error != 0 && error != ENOENT) {
            definitions->unlink(*copy);
            return fail(errors, "cannot remove the old store's " + std::string(suffix.substr(1)) +
                                    " file: " + describe(error));
        }
    }
    // The rename replaces an existing store in one step, so a reader opening the name finds the
    // old store or the new one, not a half-written file.
    if (const int error = definitions->rename(*copy, storeName); error != 0) {
        definitions->unlink(*copy);
        return fail(errors, "cannot put the definitions in place: " + describe(error));
    }
    definitions->sync();
    // The walk starts at the root folder, since readers must also get through the folders above
    // the store. If it fails, the command reports failure although the new store is already in
    // place.
    return makeReadableByAll(paths.root(), 0, errors) ? AdminExit::success : AdminExit::failed;
}

AdminExit blockOn(const AdminSetup& setup, std::ostream& errors) {
    const ExtPaths paths(setup.root);
    auto root = platform::DirectoryHandle::openCreating(paths.root(), 0755);
    if (!root) return fail(errors, "cannot open " + paths.root().string() + ": " + describe(root.error()));
    const std::string name = paths.blockFlag().filename().string();
    // With the flag already valid nothing is touched, so repeating the command is harmless.
    if (isBlockModeOn(paths)) return AdminExit::success;
    // Anything else at the flag's name (a symbolic link, say) leaves the daemon in report-only mode: it is
    // removed (a link itself, never what it points to) and a regular file made in its place.
    if (const int error = root->unlink(name); error != 0 && error != ENOENT)
        return fail(errors, paths.blockFlag().string() +
                                " is not a regular file and cannot be removed: " + describe(error));
    auto flag = root->createFile(name, 0644);
    // EEXIST means that something took the name after the unlink; the check at the end decides
    // whether it will do.
    if (!flag && flag.error() != EEXIST)
        return fail(errors, "cannot create " + paths.blockFlag().string() + ": " + describe(flag.error()));
    if (flag) {
        if (const int error = flag->syncAndClose(); error != 0)
            return fail(errors, "cannot create " + paths.blockFlag().string() + ": " + describe(error));
    }
    // Success only where the daemon will see block mode too.
    if (!isBlockModeOn(paths)) return fail(errors, paths.blockFlag().string() + " is not a regular file");
    return AdminExit::success;
}

// Succeeds when the flag, or the whole root folder, is already absent. The folder is opened
// without creating it, so switching off leaves nothing behind.
AdminExit blockOff(const AdminSetup& setup, std::ostream& errors) {
    const ExtPaths paths(setup.root);
    auto root = platform::DirectoryHandle::open(paths.root());
    if (!root && root.error() == ENOENT) return AdminExit::success;
    if (!root) return fail(errors, "cannot open " + paths.root().string() + ": " + describe(root.error()));
    const int error = root->unlink(paths.blockFlag().filename().string());
    if (error != 0 && error != ENOENT)
        return fail(errors, "cannot remove " + paths.blockFlag().string() + ": " + describe(error));
    return AdminExit::success;
}

// With --now, systemctl also starts or stops the unit at once, besides changing what happens at
// boot.
AdminExit systemctl(std::string_view verb, const AdminSetup& setup, std::ostream& errors) {
    if (setup.runner == nullptr) return fail(errors, "cannot run systemctl");
    const auto result =
        Shell::run(*setup.runner, setup.systemctl,
                   {std::string(verb), "--now", std::string(ExtensionStatus::unitName)}, systemctlTimeout);
    if (!result) return fail(errors, "cannot run " + setup.systemctl);
    if (!result->ok()) {
        // The tool's own error text goes out first, then the summary line with its status or the
        // timeout.
        errors << result->standardError;
        return fail(errors, "systemctl " + std::string(verb) + " failed" +
                                (result->timedOut ? std::string(" (timed out)")
                                                  : " with status " + std::to_string(result->exitCode)));
    }
    return AdminExit::success;
}

} // namespace

// Only provision takes an operand. A wrong count or an unknown verb prints the usage and changes
// nothing.
AdminExit runAdminCommand(const std::vector<std::string>& arguments, const AdminSetup& setup,
                          std::ostream& errors) {
    const auto usage = [&] {
        errors << usageText;
        return AdminExit::usage;
    };
    if (arguments.empty()) return usage();
    const std::string& verb = arguments[0];
    if (verb == "provision") return arguments.size() == 2 ? provision(arguments[1], setup, errors) : usage();
    if (arguments.size() != 1) return usage();
    if (verb == "block-on") return blockOn(setup, errors);
    if (verb == "block-off") return blockOff(setup, errors);
    if (verb == "enable") return systemctl("enable", setup, errors);
    if (verb == "disable") return systemctl("disable", setup, errors);
    return usage();
}

std::optional<std::uint32_t> parseCaller(std::string_view text) {
    const auto value = text::parseUnsigned(text);
    // The range is checked before narrowing: 4294967295 is accepted, while 4294967296 gives none
    // instead of wrapping round to user 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

} // namespace avcore::admin
