// Incremental patches (".cdiff") of the unpacked "daily" database: a "ClamAV-Diff:version:size:" text
// header, then a gzip member holding a script of line edits (OPEN, ADD, DEL, XCHG, UNLINK, CLOSE) that is
// applied to the plain database files of one folder. Files are handled as bytes; a line ends at LF.
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace avcore {

class ScanEngine;

class CDIFFError : public Error {
public:
    enum class Kind {
        unsupportedCommand,
        verificationFailed,
        malformed,
        decompressFailed,
        missingOpenContext
    };

    // For the kinds without a payload: malformed, decompressFailed, missingOpenContext.
    explicit CDIFFError(Kind kind);
    static CDIFFError unsupportedCommand(std::string word);
    static CDIFFError verificationFailed(std::int64_t line);

    Kind kind() const { return kind_; }
    // The unknown command word of unsupportedCommand.
    const std::string& word() const { return word_; }
    // The line number of verificationFailed.
    std::int64_t line() const { return line_; }

    bool operator==(const CDIFFError& other) const {
        return kind_ == other.kind_ && word_ == other.word_ && line_ == other.line_;
    }

private:
    Kind kind_;
    std::string word_;
    std::int64_t line_ = 0;
};

namespace CDIFFPatcher {

struct Open {
    std::string name;
    bool operator==(const Open&) const = default;
};
struct Add {
    std::string line;
    bool operator==(const Add&) const = default;
};
struct Xchg {
    std::int64_t line = 0;
    std::string oldPrefix;
    std::string newLine;
    bool operator==(const Xchg&) const = default;
};
struct Del {
    std::int64_t line = 0;
    std::string oldPrefix;
    bool operator==(const Del&) const = default;
};
struct Unlink {
    std::string name;
    bool operator==(const Unlink&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};

using Command = std::variant<Open, Add, Xchg, Del, Unlink, Close>;

struct Patch {
    std::int64_t version = 0;
    std::vector<Command> commands;
};

// Limits on what a downloaded patch may ask for. A daily increment's script is a few hundred kilobytes
// and touches a few dozen files.
inline constexpr std::uint64_t maxScriptSize = std::uint64_t{16} << 20;
inline constexpr std::size_t maxFileCommands = 256; // OPEN and UNLINK commands of one patch

// A file name of a patch: not empty, not "." or "..", without "/" or NUL, so that it always names a
// file directly inside the folder.
bool isAcceptableFileName(std::string_view name);

// Reads a whole patch file. Throws CDIFFError malformed (header, file names, too many files),
// decompressFailed (body) or unsupportedCommand.
Patch parse(ByteView cdiff);

// Reads a script (bytes; lines end at LF, one CR before it is dropped). Throws unsupportedCommand or
// malformed.
std::vector<Command> commands(std::string_view script);

// Applies the commands to the files of rawDirectory. Every write is staged and the patch takes effect
// only when all of its commands succeeded: files flushed by earlier blocks are put in place, and UNLINKs
// performed, at the very end. A failing patch leaves the folder as it was. Throws missingOpenContext,
// verificationFailed, malformed (a file name that is not acceptable), or std::system_error when a file
// cannot be read or written.
void apply(const std::vector<Command>& commands, const std::filesystem::path& rawDirectory);

// Parses a whole patch and applies it to rawDirectory while the engine changes no definitions; gives the
// version the patch names. The store and the tables are not touched (the engine's recompileRaw follows).
// Throws what parse and apply throw.
std::int64_t applyToEngine(ScanEngine& engine, ByteView cdiff, const std::filesystem::path& rawDirectory);

} // namespace CDIFFPatcher
} // namespace avcore
