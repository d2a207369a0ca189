/*
 * Turns the text of a mountinfo table into entries and waits for that table to change. read()
 * loads the text through RegularFile and hands it to parse(), which cuts it into lines and fields,
 * decodes the mount point and packs the device number. MountTableMonitor holds its own descriptor
 * on the table plus an eventfd and sleeps in poll on both, so a mount or a stop request can end
 * the wait. The monitor says that something changed, not what; the caller reads the table again
 * for that.
 */
#include "AVCore/Platform/MountTable.hpp"

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace avcore::platform {

namespace {

// More than any real table holds; a larger one is read no further.
constexpr std::size_t maxTableBytes = 64 << 20;

// Undoes the kernel's octal escapes ("\040" for a blank, "\011", "\012", "\134").
std::string unescapeOctal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits behind it inside the field is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Three digits can reach 511, which
            // fits no byte, so a value above 0xFF is left as plain text.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                // Skips the three digits; the loop's own step passes the backslash.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// "major:minor" as the device number st_dev gives; none when it is not one.
std::optional<std::uint64_t> deviceNumber(std::string_view field) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = text::parseUnsigned(field.substr(0, colon));
    const auto minor = text::parseUnsigned(field.substr(colon + 1));
    // makedev takes unsigned ints, so a larger number would be cut down to some other device's
    // number.
    if (!major || !minor || *major > 0xffffffffULL || *minor > 0xffffffffULL) return std::nullopt;
    return static_cast<std::uint64_t>(
        ::makedev(static_cast<unsigned int>(*major), static_cast<unsigned int>(*minor)));
}

} // namespace

namespace MountTable {

std::vector<MountEntry> parse(std::string_view mountinfo) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        auto end = mountinfo.find('\n', start);
        // The last line may lack a newline; start then lands past the end of the text and the loop
        // stops.
        if (end == std::string_view::npos) end = mountinfo.size();
        const auto line = mountinfo.substr(start, end - start);
        start = end + 1;

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = text::split(line, ' ');
        // Ten is the least a line can have: six fixed fields, the "-" and three after it.
        if (fields.size() < 10) continue;
        // The number of optional fields varies, so the type is found by the "-" behind them. The
        // search starts at index 6 so that a "-" in an earlier field is not taken for it.
        const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        if (separator == fields.end() || fields.end() - separator < 3) continue;
        const auto id = text::parseUnsigned(fields[0]);
        if (!id || fields[4].empty() || separator[1].empty()) continue;
        // A line with an unusable device field still gives an entry, with no device number.
        entries.push_back(
            MountEntry{*id, unescapeOctal(fields[4]), std::string(separator[1]), deviceNumber(fields[2])});
    }
    return entries;
}

std::vector<MountEntry> read(const std::filesystem::path& mountinfo) {
    auto file = RegularFile::open(mountinfo);
    if (!file) return {};
    Bytes content;
    if (file->readUpTo(content, maxTableBytes) != 0) return {};
    return parse(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

bool isPseudoFilesystem(std::string_view type) {
    static constexpr std::array<std::string_view, 22> pseudo = {
        "proc",     "sysfs",      "devpts",   "cgroup",    "cgroup2", "securityfs", "debugfs", "tracefs",
        "pstore",   "bpf",        "configfs", "fusectl",   "mqueue",  "hugetlbfs",  "autofs",  "binfmt_misc",
        "efivarfs", "rpc_pipefs", "nsfs",     "selinuxfs", "smackfs", "nfsd"};
    return std::find(pseudo.begin(), pseudo.end(), type) != pseudo.end();
}

} // namespace MountTable

MountTableMonitor::MountTableMonitor(const std::filesystem::path& mountinfo) {
    fd_ = ::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + mountinfo.string());
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // close may overwrite errno, so it is kept first. The destructor does not run when a
        // constructor throws, so fd_ has to be closed here.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
}

MountTableMonitor::~MountTableMonitor() {
    ::close(fd_);
    ::close(wakeFd_);
}

bool MountTableMonitor::waitForChange(std::stop_token stop) {
    const int wake = wakeFd_;
    // Runs on the thread that requests the stop, or right here when the stop came earlier. The
    // write makes wakeFd_ readable; without it the poll below, which has no timeout, would sleep
    // on until the next mount.
    std::stop_callback onStop(stop, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
        // The kernel flags the table with POLLPRI | POLLERR once per change, counted from the last poll.
        std::array<pollfd, 2> waiting{pollfd{fd_, POLLPRI, 0}, pollfd{wakeFd_, POLLIN, 0}};
        const int ready = ::poll(waiting.data(), waiting.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Looked at first, so a stop wins when both descriptors are flagged. The eventfd is not
        // read back and stays readable.
        if (waiting[1].revents != 0) return false;
        if (waiting[0].revents & (POLLPRI | POLLERR)) return true;
    }
    return false;
}

} // namespace avcore::platform
