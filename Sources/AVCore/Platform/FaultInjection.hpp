// Failures that tests make the file layer report where a real one is hard to make: a disk that fails a
// read, a disk that is full, a permission that is refused even to root. While an InjectedFault lives, the
// operation it names fails with its errno on every file whose name holds its text, wherever the file lies
// and however it was reached (by path or relative to an open folder); the temporary file of an atomic write
// holds its target's name, so a fault named after the target reaches it too. Nothing outside tests makes
// one; with none alive the layer pays one relaxed atomic load as a file is opened or created, nothing per
// read or write.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace avcore::platform {

enum class FileOperation {
    open,   // opening a file to read it (RegularFile, DirectoryHandle::openFile)
    read,   // every read of a file opened while the fault lives
    create, // creating a file to write (OutputFile, DirectoryHandle::createFile, atomic writes)
    write,  // every write to a file created or opened while the fault lives
    sync,   // flushing such a file to disk
};

class InjectedFault {
public:
    // Operations on files whose name (the last component of the path) contains namePart fail with error.
    InjectedFault(FileOperation operation, std::string namePart, int error);
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
    ~InjectedFault();

    // How many times this fault was applied (a read, write or sync fault counts once for each file it is
    // attached to as the file is opened or created).
    int hits() const { return hits_.load(); }

private:
    friend int injectedError(FileOperation operation, std::string_view fileName);
    FileOperation operation_;
    std::string namePart_;
    int error_;
    std::atomic<int> hits_{0};
};

// For the file layer: the errno to fail this operation with on a file of that name (the last component of
// its path), or 0. The newest fault that matches wins.
int injectedError(FileOperation operation, std::string_view fileName);

// The last component of a path as the faults match it.
std::string_view fileNameOf(std::string_view path);

} // namespace avcore::platform
