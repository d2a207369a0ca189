/*
 * Writes files through a temporary file beside the target and reads whole files under a size
 * limit. A writer creates the temporary file, takes any number of appends, then flushes, closes
 * and renames it in one commit. Its destructor removes the temporary file unless the rename
 * succeeded, so an error thrown at any step after construction cleans up by itself. The three
 * write functions are short uses of that writer.
 */
#include "AVCore/Platform/AtomicFile.hpp"

#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A temporary name never exceeds the file system's name limit, however long the target's name is.
constexpr std::size_t maximumNameBytesInTemporaryName = 200;

// The process's file-creation mask, read without changing it (changing it, even briefly, would race with
// other threads creating files).
mode_t currentUmask() {
    // Read once per process, so a later change of the mask goes unnoticed. The value stays 022
    // when the file cannot be opened or has no such line.
    static const mode_t mask = [] {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        unsigned value = 022;
        if (status) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "Umask: %o", &value) == 1) break;
            std::fclose(status);
        }
        return static_cast<mode_t>(value);
    }();
    return mask;
}

} // namespace

std::filesystem::path atomicTemporaryPrefix(const std::filesystem::path& target) {
    // A bare name such as "a.json" has no parent, so the current folder is used. Staying in the
    // target's folder matters because rename cannot cross file systems.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // At most 1 + 200 + 5 + 6 = 212 bytes result, below the usual limit of 255. Targets that share
    // their first 200 bytes share a prefix.
    const auto name = target.filename().string().substr(0, maximumNameBytesInTemporaryName);
    return folder / ("." + name + ".tmp-");
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target)
    : target_(target) {
    std::string pattern = atomicTemporaryPrefix(target).string();
    // mkostemp requires a pattern ending in six X and overwrites them in place, so afterwards the
    // string holds the real name.
    pattern.append(atomicTemporarySuffixLength, 'X');
    if (const int injected = injectedError(FileOperation::create, fileNameOf(pattern)))
        throwErrno(injected, "cannot create a temporary file beside " + target.string());
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot create a temporary file beside " + target.string());
    temporary_ = pattern;
    // mkostemp creates 0600; give the file the usual permissions of a newly created file.
    ::fchmod(fd, 0666 & ~currentUmask());
    file_.emplace(OutputFile::adopt(fd, fileNameOf(temporary_.native())));
}

AtomicFileWriter::~AtomicFileWriter() {
    file_.reset();
    // After a successful rename the temporary name is no longer this writer's, so it must not be
    // unlinked.
    if (!committed_) ::unlink(temporary_.c_str());
}

void AtomicFileWriter::append(ByteView data) {
    if (!file_) throwErrno(EBADF, "cannot write " + temporary_.string());
    if (const int error = file_->write(data); error != 0)
        throwErrno(error, "cannot write " + temporary_.string());
}

void AtomicFileWriter::finish() {
    if (!file_) throwErrno(EBADF, "cannot flush " + temporary_.string());
    const int error = file_->syncAndClose();
    // Dropped before the error is checked, so after a failed flush a further append or commit
    // gives EBADF instead of using a closed file.
    file_.reset();
    if (error != 0) throwErrno(error, "cannot flush " + temporary_.string());
}

void AtomicFileWriter::commit() {
    // The flush has to precede the rename; otherwise a crash could leave the target's name on
    // content that never reached the disk.
    finish();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throwErrno(errno, "cannot move a new file into place at " + target_.string());
    committed_ = true;
}

void AtomicFileWriter::commitNoReplace() {
    finish();
    // The kernel tests and renames in one step; a separate existence check would let another
    // process create the name in between.
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error != EINVAL && error != ENOSYS)
            throwErrno(error, "cannot move a new file into place at " + target_.string());
        // The file system cannot rename without replacing: a hard link fails on an existing name too.
        if (::link(temporary_.c_str(), target_.c_str()) != 0)
            throwErrno(errno, "cannot move a new file into place at " + target_.string());
        return; // the temporary name is unlinked by the destructor
    }
    committed_ = true;
}

void writeFileAtomically(const std::filesystem::path& path, ByteView data) {
    AtomicFileWriter writer(path);
    writer.append(data);
    writer.commit();
}

void writePiecesAtomically(const std::filesystem::path& path, std::span<const ByteView> pieces) {
    // No pieces at all still produces an empty file.
    AtomicFileWriter writer(path);
    for (const auto piece : pieces)
        writer.append(piece);
    writer.commit();
}

void writeFileAtomicallyNoReplace(const std::filesystem::path& path, ByteView data) {
    AtomicFileWriter writer(path);
    writer.append(data);
    writer.commitNoReplace();
}

Bytes readWholeFile(const std::filesystem::path& path) {
    // The largest size_t stands for no limit.
    return readWholeFile(path, static_cast<std::size_t>(-1));
}

Bytes readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = RegularFile::open(path);
    if (!file) throwErrno(file.error(), "cannot open " + path.string());
    if (static_cast<std::uint64_t>(file->size()) > maxBytes) throwErrno(EFBIG, "too large: " + path.string());
    Bytes out;
    out.reserve(static_cast<std::size_t>(file->size()));
    // One byte beyond the limit is requested so that a file which grew after opening is noticed:
    // with a limit of 10, reading 11 bytes fails below. The largest value is left alone, since
    // adding 1 would wrap to 0.
    const std::size_t limit = maxBytes == static_cast<std::size_t>(-1) ? maxBytes : maxBytes + 1;
    if (const int error = file->readUpTo(out, limit); error != 0)
        throwErrno(error, "cannot read " + path.string());
    if (out.size() > maxBytes) throwErrno(EFBIG, "too large: " + path.string());
    return out;
}

} // namespace avcore::platform
