/*
 * Turns the bytes of a patch into a list of edit commands and carries them out on the plain files
 * of one folder. parse() splits off the text header, inflates the script and passes it to
 * commands(), which checks syntax but not the order of commands. apply() walks the list with at
 * most one OpenFile at a time, which collects edits against the lines read at OPEN. Its flush
 * hands the new content to StagedFolder, where a later OPEN of the same file finds it again.
 * commit() has to follow the last flush, and the command list must outlive the walk because
 * OpenFile keeps pointers into it.
 */
#include "AVCore/Updater/CDIFFPatcher.hpp"

#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/GzipHeaderReader.hpp"
#include "AVCore/Util/Text.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <system_error>

namespace avcore {

namespace {

// The raw names of the error kinds, in the order of the enumeration.
constexpr std::array<std::string_view, 5> cdiffErrorNames = {
    "unsupportedCommand", "verificationFailed", "malformed", "decompressFailed", "missingOpenContext"};

// Lower bound of the first output buffer, so that a header announcing zero or a negative size
// still gives a usable one.
constexpr std::uint64_t minimumHint = 4096;

[[noreturn]] void fail(CDIFFError::Kind kind) {
    throw CDIFFError(kind);
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The script of the patch body: the same member checks as a container's body, but the DEFLATE data need
// only begin before the end, and the header's size hint sizes the first buffer.
Bytes inflateScript(ByteView member, std::int64_t sizeHint) {
    if (member.size() < GzipHeaderReader::minimumMemberSize) fail(CDIFFError::Kind::decompressFailed);
    GzipHeaderReader header;
    header.feed(member);
    // Refuses an incomplete gzip header, and also a complete one with no byte of DEFLATE data
    // behind it.
    if (header.state() != GzipHeaderReader::State::done || header.headerLength() >= member.size())
        fail(CDIFFError::Kind::decompressFailed);
    // Clamped while still signed, since a negative hint would turn into a huge unsigned size. A
    // hint of -5 becomes 4096 and one of 100000000 becomes 16777216, the script limit. The hint
    // does not decide how much may be inflated; the limit passed separately does.
    const auto hint = std::clamp<std::int64_t>(sizeHint, minimumHint, CDIFFPatcher::maxScriptSize);
    try {
        return CVDArchive::inflateRaw(member.subspan(static_cast<std::size_t>(header.headerLength())),
                                      static_cast<std::uint64_t>(hint), CDIFFPatcher::maxScriptSize);
    } catch (const CVDError&) {
        fail(CDIFFError::Kind::decompressFailed);
    }
}

// Accepts any integer, even 0 or a negative one. The range can be checked only in
// OpenFile::edit(), where the number of lines is known.
std::int64_t lineNumber(std::string_view text) {
    const auto number = text::parseInt64(text);
    if (!number) fail(CDIFFError::Kind::malformed);
    return *number;
}

// Runs once when the script is read and again in apply(), because a caller may hand apply()
// commands that never went through commands().
std::string acceptableName(std::string_view name) {
    if (!CDIFFPatcher::isAcceptableFileName(name)) fail(CDIFFError::Kind::malformed);
    return std::string(name);
}

// Holds what one patch does to each file it touches until the patch has applied as a whole: a flushed
// file goes to a staged file beside its target and an UNLINK is only noted; commit() renames every staged
// file into place and then removes the unlinked files. Staged files not committed are removed with it.
class StagedFolder {
public:
    // The folder's token is eight characters of a random UUID, which keeps the staged names of two
    // patch runs in the same folder apart.
    explicit StagedFolder(std::filesystem::path folder)
        : folder_(std::move(folder))
        , token_(Uuid::random().text().substr(0, 8)) {}
    // A copy would list the same staged files, and the first destructor to run would remove them
    // under the other object.
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    // commit() and remove() clear the path of each staged file they have dealt with, so what is
    // found here is what an exception left behind.
    ~StagedFolder() {
        for (const auto& [name, outcome] : outcomes_)
            if (!outcome.staged.empty()) (void)platform::removePath(outcome.staged);
    }

    // Tells a missing file from an empty one: both have no bytes, but OpenFile has to create the
    // first even when no line is added to it.
    struct Content {
        Bytes bytes;
        bool existed = false;
    };

    // The file as the patch has left it so far: its staged content, nothing after an UNLINK, else the file
    // in the folder. Only a missing file counts as empty; any other failure throws.
    Content read(const std::string& name) {
        std::filesystem::path path = folder_ / name;
        // An earlier block of the same patch may have changed this file. Reading the folder's copy
        // then would lose those edits, as the line numbers of the later block count from the
        // edited content.
        if (const auto found = outcomes_.find(name); found != outcomes_.end()) {
            if (found->second.removed) return {};
            path = found->second.staged;
        }
        auto file = platform::RegularFile::open(path);
        if (!file) {
            if (file.error() == ENOENT) return {};
            throwErrno(file.error(), "cannot open " + path.string());
        }
        Content content{{}, true};
        // The extra byte is room for the LF that OpenFile may append, so adding it needs no second
        // allocation. A negative size counts as 0 before the cast to unsigned.
        content.bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(file->size(), 0)) + 1);
        if (const int error = file->readAll(content.bytes); error != 0)
            throwErrno(error, "cannot read " + path.string());
        return content;
    }

    // Stores the whole new content of a file. A second write of the same name reuses its staged
    // path and so replaces the earlier result, leaving one staged file per name.
    void write(const std::string& name, std::span<const ByteView> pieces) {
        auto& outcome = outcomes_[name];
        if (outcome.staged.empty())
            outcome.staged =
                folder_ / (".cdiff-" + token_ + "-" + std::to_string(stagedCount_++) + ".staged");
        // A file written after its UNLINK exists again, so commit() must rename it and not delete
        // the target.
        outcome.removed = false;
        platform::writePiecesAtomically(outcome.staged, pieces);
    }

    // Drops content staged earlier and notes the removal. The path is cleared so that a later
    // write() picks a new staged name and commit() has nothing to rename. The name need not exist
    // in the folder.
    void remove(const std::string& name) {
        auto& outcome = outcomes_[name];
        if (!outcome.staged.empty()) {
            (void)platform::removePath(outcome.staged);
            outcome.staged.clear();
        }
        outcome.removed = true;
    }

    void commit() {
        for (auto& [name, outcome] : outcomes_) {
            if (outcome.removed) continue;
            const auto target = folder_ / name;
            // The staged file lies in the same folder as its target, so the rename replaces the
            // target without copying any data.
            if (const int error = platform::renamePath(outcome.staged, target); error != 0)
                throw std::system_error(std::error_code(error, std::system_category()),
                                        "cannot move a patched file into place at " + target.string());
            // From here on the content belongs to the target; the destructor must not look for the
            // staged name any more.
            outcome.staged.clear();
        }
        for (const auto& [name, outcome] : outcomes_) {
            if (!outcome.removed) continue;
            // Only a file: a folder of that name stays, and a failure to remove is no error.
            const auto target = folder_ / name;
            // symlink_status looks at the link itself, so a link that points to a folder is
            // removed as a link and the folder behind it stays.
            std::error_code ignored;
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(target, ignored)))
                (void)platform::removePath(target);
        }
    }

private:
    // Once write() or remove() has returned, exactly one of the two holds: removed is set and
    // staged is empty, or staged names a file. commit() relies on this when it renames every entry
    // that is not removed.
    struct Outcome {
        bool removed = false;
        std::filesystem::path staged; // the patched content, when not removed
    };

    std::filesystem::path folder_;
    std::string token_;
    // Numbers the staged files of this run, so two targets never share a staged name even though
    // their own names are not part of it.
    std::size_t stagedCount_ = 0;
    std::map<std::string, Outcome> outcomes_;
};

// The file of the current OPEN ... CLOSE block: its lines as read at OPEN and the edits on them.
class OpenFile {
public:
    OpenFile(std::string name, StagedFolder::Content content)
        : name_(std::move(name)) {
        content_ = std::move(content.bytes);
        // A file that did not exist counts as changed, so an OPEN followed directly by CLOSE still
        // creates it, empty.
        changed_ = !content.existed;
        // Every line ends with LF from here on; a last line without one gains it when written.
        if (!content_.empty() && content_.back() != '\n') {
            content_.push_back('\n');
            changed_ = true;
        }
        // Records the offset of each line: "ab\ncd\n" gives 0 and 3. memchr cannot return null
        // here because the content, if there is any, ends with LF by now.
        for (std::size_t start = 0; start < content_.size();) {
            lineStarts_.push_back(start);
            const void* lf = std::memchr(content_.data() + start, '\n', content_.size() - start);
            start = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - content_.data()) + 1;
        }
    }

    // Keeps the address of the text and not a copy. The string lives in the command list given to
    // apply(), which stays unchanged until the block is flushed.
    void add(const std::string& line) { added_.push_back(&line); }

    // Checks a DEL or XCHG against the base lines: a replacement of nullptr deletes.
    void edit(std::int64_t line, std::string_view oldPrefix, const std::string* replacement) {
        // Line numbers start at 1 and count the lines read at OPEN. Earlier edits and added lines
        // of the same block do not shift them, and an added line cannot be edited before the block
        // is closed and opened again.
        if (line < 1 || static_cast<std::uint64_t>(line) > lineStarts_.size())
            throw CDIFFError::verificationFailed(line);
        const auto index = static_cast<std::size_t>(line - 1);
        // Only the beginning of the line has to match, so an empty prefix fits any line. The check
        // sees the base line, not the result of an earlier XCHG.
        if (!baseLine(index).starts_with(oldPrefix)) throw CDIFFError::verificationFailed(line);
        edits_.push_back({index, replacement});
    }

    // Writes the base lines with the edits applied, then the added lines, each ending with LF. The
    // unchanged runs of base lines are written straight from the bytes read at OPEN.
    void flush(StagedFolder& folder) {
        if (!changed_ && edits_.empty() && added_.empty()) return; // the same bytes as the file read
        // Edits may come in any line order, but the merge below walks the file once from top to
        // bottom. The sort must be stable: edits of one line have to keep their script order for
        // the last XCHG to win.
        std::stable_sort(edits_.begin(), edits_.end(),
                         [](const Edit& a, const Edit& b) { return a.index < b.index; });
        // An upper bound, as a replacement may be dropped for a deletion or a later XCHG. It only
        // saves reallocations.
        std::size_t newBytes = 0;
        for (const auto* line : added_)
            newBytes += line->size() + 1;
        for (const auto& edit : edits_)
            if (edit.replacement) newBytes += edit.replacement->size() + 1;
        Bytes newLines; // replacement and added lines; pieces refer to it by offset until it is complete
        newLines.reserve(newBytes);
        std::vector<Piece> pieces;
        const auto base = [&](std::size_t from, std::size_t to) { addPiece(pieces, {false, from, to}); };
        const auto fresh = [&](const std::string& line) {
            const auto from = newLines.size();
            newLines.insert(newLines.end(), line.begin(), line.end());
            newLines.push_back('\n');
            addPiece(pieces, {true, from, newLines.size()});
        };
        std::size_t next = 0; // the first base line not yet written
        for (std::size_t i = 0; i < edits_.size();) {
            const std::size_t index = edits_[i].index;
            bool deleted = false;
            const std::string* replacement = nullptr;
            // A deletion wins over any replacement of the same line, whichever came first in the
            // script.
            for (; i < edits_.size() && edits_[i].index == index; ++i) {
                if (!edits_[i].replacement)
                    deleted = true;
                else
                    replacement = edits_[i].replacement; // a later XCHG of the same line wins
            }
            base(start(next), start(index));
            if (!deleted) fresh(*replacement);
            next = index + 1;
        }
        // If the last base line was edited, start(next) is the end of the content, and addPiece()
        // drops the empty run.
        base(start(next), content_.size());
        for (const auto* line : added_)
            fresh(*line);

        std::vector<ByteView> views;
        views.reserve(pieces.size());
        for (const auto& piece : pieces)
            views.push_back(ByteView(piece.fromNewLines ? newLines : content_)
                                .subspan(piece.from, piece.to - piece.from));
        folder.write(name_, views);
    }

private:
    struct Edit {
        std::size_t index;
        const std::string* replacement;
    };
    // A half-open range of offsets, from included and to excluded, into either the new lines or
    // the content read at OPEN.
    struct Piece {
        bool fromNewLines;
        std::size_t from;
        std::size_t to;
    };

    static void addPiece(std::vector<Piece>& pieces, Piece piece) {
        if (piece.from == piece.to) return;
        if (!pieces.empty() && pieces.back().fromNewLines == piece.fromNewLines &&
            pieces.back().to == piece.from)
            pieces.back().to = piece.to;
        else
            pieces.push_back(piece);
    }

    // An index past the last line gives the end of the content, which lets callers use start(index
    // + 1) as the end of any line.
    std::size_t start(std::size_t index) const {
        return index < lineStarts_.size() ? lineStarts_[index] : content_.size();
    }

    // Leaves out the closing LF: for "ab\ncd\n", index 0 runs from 0 to 3 - 1 and gives "ab". A CR
    // before the LF stays part of the line.
    std::string_view baseLine(std::size_t index) const {
        const auto begin = start(index);
        return asText(ByteView(content_).subspan(begin, start(index + 1) - 1 - begin));
    }

    std::string name_;
    Bytes content_;
    bool changed_ = false;
    std::vector<std::size_t> lineStarts_;
    std::vector<Edit> edits_;
    std::vector<const std::string*> added_;
};

// Joins several lambdas into one object whose call operator is overloaded by command type, as
// std::visit needs. A command type without a lambda does not compile.
template <typename... Cases>
struct Visitor : Cases... {
    using Cases::operator()...;
};
template <typename... Cases>
Visitor(Cases...) -> Visitor<Cases...>;

} // namespace

// The kind is also the index into cdiffErrorNames, so a new kind needs its name at the same
// position.
CDIFFError::CDIFFError(Kind kind)
    : Error(ErrorFamily::cdiff, static_cast<int>(kind), cdiffErrorNames[static_cast<std::size_t>(kind)],
            std::string(cdiffErrorNames[static_cast<std::size_t>(kind)]))
    , kind_(kind) {}

CDIFFError CDIFFError::unsupportedCommand(std::string word) {
    CDIFFError error(Kind::unsupportedCommand);
    error.word_ = std::move(word);
    return error;
}

CDIFFError CDIFFError::verificationFailed(std::int64_t line) {
    CDIFFError error(Kind::verificationFailed);
    error.line_ = line;
    return error;
}

namespace CDIFFPatcher {

bool isAcceptableFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Patch parse(ByteView cdiff) {
    // At least two bytes keep the length passed to memchr below from wrapping around.
    if (cdiff.size() < 2) fail(CDIFFError::Kind::malformed);
    std::size_t magic = 0;
    for (;; ++magic) {
        // Looks for the gzip magic 1F 8B. The last byte is left out of the search so that the byte
        // after a hit can be read.
        const void* found = std::memchr(cdiff.data() + magic, 0x1F, cdiff.size() - 1 - magic);
        if (!found) fail(CDIFFError::Kind::malformed);
        magic = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - cdiff.data());
        if (cdiff[magic + 1] == 0x8B) break;
        // A 1F as the second-to-last byte leaves no room for another pair. Without this exit the
        // next round would search zero bytes or fewer, and the unsigned length could wrap.
        if (magic + 2 >= cdiff.size()) fail(CDIFFError::Kind::malformed);
    }
    const auto fields = text::split(asText(cdiff.first(magic)), ':');
    // Three fields are required; whatever stands between the third and the gzip magic is ignored.
    if (fields.size() < 3 || fields[0] != "ClamAV-Diff") fail(CDIFFError::Kind::malformed);
    const auto version = text::parseInt64(fields[1]);
    const auto sizeHint = text::parseInt64(fields[2]);
    if (!version || !sizeHint) fail(CDIFFError::Kind::malformed);
    const auto script = inflateScript(cdiff.subspan(magic), *sizeHint);
    // The commands own copies of their text, so the inflated script may go away when this returns.
    return Patch{*version, commands(asText(script))};
}

// Checks each line by itself: an ADD before any OPEN passes here and fails in apply() with
// missingOpenContext.
std::vector<Command> commands(std::string_view script) {
    std::vector<Command> result;
    std::size_t fileCommands = 0;
    auto countFile = [&] {
        if (++fileCommands > maxFileCommands) fail(CDIFFError::Kind::malformed);
    };
    std::size_t position = 0;
    while (position < script.size()) {
        auto end = script.find('\n', position);
        // A last line without LF is read like the others; position then lies past the end and
        // stops the loop.
        if (end == std::string_view::npos) end = script.size();
        auto line = script.substr(position, end - position);
        position = end + 1;
        // The CR goes first, so that a blank line ending in CR LF is skipped too.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;

        const auto word = line.substr(0, line.find(' '));
        // The minimum keeps substr from throwing on a bare word: "ADD" alone adds an empty line,
        // while "OPEN" alone gives an empty name and is malformed.
        const auto after = [&](std::size_t count) { return line.substr(std::min(count, line.size())); };
        if (word == "OPEN") {
            countFile();
            result.emplace_back(Open{acceptableName(after(5))});
        } else if (word == "ADD") {
            result.emplace_back(Add{std::string(after(4))});
        } else if (word == "DEL") {
            const auto parts = text::split(line, ' ', 3);
            if (parts.size() < 3) fail(CDIFFError::Kind::malformed);
            result.emplace_back(Del{lineNumber(parts[1]), std::string(parts[2])});
        } else if (word == "XCHG") {
            const auto parts = text::split(line, ' ', 4);
            if (parts.size() < 4) fail(CDIFFError::Kind::malformed);
            result.emplace_back(Xchg{lineNumber(parts[1]), std::string(parts[2]), std::string(parts[3])});
        } else if (word == "UNLINK") {
            countFile();
            result.emplace_back(Unlink{acceptableName(after(7))});
        } else if (word == "CLOSE") {
            result.emplace_back(Close{});
        } else {
            throw CDIFFError::unsupportedCommand(std::string(word));
        }
    }
    return result;
}

// Counts the file commands again because the list may not come from commands(), and does so before
// any file is touched.
void apply(const std::vector<Command>& commands, const std::filesystem::path& rawDirectory) {
    const auto fileCommands = std::count_if(commands.begin(), commands.end(), [](const Command& command) {
        return std::holds_alternative<Open>(command) || std::holds_alternative<Unlink>(command);
    });
    if (static_cast<std::size_t>(fileCommands) > maxFileCommands) fail(CDIFFError::Kind::malformed);

    // Declared before the walk so that any exception below destroys it and takes the staged files
    // along.
    StagedFolder folder(rawDirectory);
    std::optional<OpenFile> current;
    // Does nothing when no file is open, which makes a repeated CLOSE, or an UNLINK outside a
    // block, harmless.
    auto flush = [&] {
        if (!current) return;
        current->flush(folder);
        current.reset();
    };
    auto open = [&]() -> OpenFile& {
        if (!current) fail(CDIFFError::Kind::missingOpenContext);
        return *current;
    };
    for (const auto& command : commands) {
        std::visit(Visitor{
                       [&](const Open& c) {
                           // An OPEN also ends the block before it. The flush has to precede the
                           // read, or reopening the same file would miss its pending edits.
                           flush();
                           const auto name = acceptableName(c.name);
                           current.emplace(name, folder.read(name));
                       },
                       [&](const Add& c) { open().add(c.line); },
                       [&](const Del& c) { open().edit(c.line, c.oldPrefix, nullptr); },
                       [&](const Xchg& c) { open().edit(c.line, c.oldPrefix, &c.newLine); },
                       [&](const Unlink& c) {
                           // With the flush first, an UNLINK of the open file wins. Flushed later,
                           // the file would be staged again and the removal undone.
                           flush();
                           folder.remove(acceptableName(c.name));
                       },
                       [&](const Close&) { flush(); },
                   },
                   command);
    }
    // A script may end without CLOSE; its last block counts all the same.
    flush();
    folder.commit();
}

std::int64_t applyToEngine(ScanEngine& engine, ByteView cdiff, const std::filesystem::path& rawDirectory) {
    std::int64_t version = 0;
    engine.changeRawDefinitions([&] {
        const auto parsed = parse(cdiff);
        apply(parsed.commands, rawDirectory);
        // Set only after apply() has returned, so the version belongs to a patch that is in place.
        version = parsed.version;
    });
    return version;
}

} // namespace CDIFFPatcher
} // namespace avcore
