/*
 * Replaces or creates files so that the target name shows either its former state or the complete
 * new content. The bytes go to a temporary file in the target's folder, are flushed and closed,
 * and only then take the target's name. TemporaryFile owns the descriptor and the temporary name,
 * and its destructor removes that name unless committed() was called, so an exception on the way
 * leaves the target alone. Failures surface as std::system_error carrying the errno value.
 */
#include "AVCore/Util/AtomicFile.hpp"

#include "AVCore/Platform/RegularFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace avcore {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        // Staying in the target's folder keeps the later rename or link within one file system. A
        // bare "a.json" has no parent, so its pattern becomes "./.a.json.tmp-XXXXXX".
        const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
        std::string temporaryName = ".";
        temporaryName += target.filename().string();
        temporaryName += ".tmp-XXXXXX";
        path_ = folder / temporaryName;
        std::string name = path_.string();
        // mkostemp overwrites the six X in the buffer, so the name is copied back into path_
        // afterwards.
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throwErrno(errno, "cannot create a temporary file beside " + target.string());
        path_ = name;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    void write(std::span<const ByteView> pieces) {
        for (const auto data : pieces) {
            std::size_t done = 0;
            // A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts
            // at offset 4. An interrupted call wrote nothing and is repeated.
            while (done < data.size()) {
                const auto n = ::write(fd_, data.data() + done, data.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throwErrno(errno, "cannot write " + path_.string());
                }
                done += static_cast<std::size_t>(n);
            }
        }
        // mkostemp creates 0600; give the file the usual permissions of a newly created file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
        // Flushing before the rename keeps a crash from leaving the target name on content that
        // never reached the disk.
        if (::fsync(fd_) != 0) throwErrno(errno, "cannot flush " + path_.string());
        // Linux releases the descriptor even when close fails, so fd_ is reset on both paths; a
        // second close could hit a descriptor opened meanwhile by another thread.
        if (::close(fd_) != 0) {
            fd_ = -1;
            throwErrno(errno, "cannot close " + path_.string());
        }
        fd_ = -1;
    }

    const std::filesystem::path& path() const { return path_; }
    void committed() { committed_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

void writeFileAtomically(const std::filesystem::path& path, ByteView data) {
    writePiecesAtomically(path, std::span<const ByteView>(&data, 1));
}

void writePiecesAtomically(const std::filesystem::path& path, std::span<const ByteView> pieces) {
    TemporaryFile temporary(path);
    temporary.write(pieces);
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        throwErrno(errno, "cannot move a new file into place at " + path.string());
    temporary.committed();
}

void writeFileAtomicallyNoReplace(const std::filesystem::path& path, ByteView data) {
    TemporaryFile temporary(path);
    temporary.write(std::span<const ByteView>(&data, 1));
    if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        // These two errors mean that the flag is not supported. A name already taken gives EEXIST,
        // which is thrown.
        if (error != EINVAL && error != ENOSYS)
            throwErrno(error, "cannot move a new file into place at " + path.string());
        // The file system cannot rename without replacing: a hard link fails on an existing name too.
        if (::link(temporary.path().c_str(), path.c_str()) != 0)
            throwErrno(errno, "cannot move a new file into place at " + path.string());
        return; // the temporary name is unlinked by the destructor
    }
    temporary.committed();
}

Bytes readWholeFile(const std::filesystem::path& path) {
    auto file = platform::RegularFile::open(path);
    if (!file) throwErrno(file.error(), "cannot open " + path.string());
    Bytes out;
    // Reserving leaves out empty; the size only spares reallocations while readAll fills it.
    out.reserve(static_cast<std::size_t>(file->size()));
    if (const int error = file->readAll(out); error != 0) throwErrno(error, "cannot read " + path.string());
    return out;
}

} // namespace avcore
