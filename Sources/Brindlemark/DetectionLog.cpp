/*
 * Collapses repeated detections into counted lines and appends them to a log file of bounded size.
 * A detection enters through the free function at the end, which picks the writer for its shared
 * folder; that writer looks the program up among its open windows and either appends a line or
 * raises a count. The background thread, later detections, eviction and the destructor turn held
 * counts into lines. One mutex covers the windows and the file writes, so the private helpers
 * expect it to be held already.
 */
#include "Brindlemark/DetectionLog.hpp"

#include "AVCore/Integration/DetectionLogReader.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

namespace avcore::brindlemark {

DetectionLogWriter::DetectionLogWriter(ExtPaths paths, DetectionLogLimits limits, bool writeInBackground)
    : paths_(std::move(paths))
    , limits_(limits) {
    if (writeInBackground)
        writer_ = std::jthread([this](std::stop_token stop) { this->writeInBackground(stop); });
}

DetectionLogWriter::~DetectionLogWriter() {
    if (writer_.joinable()) {
        // Joined before the mutex is taken: the thread must reacquire it to return from its wait,
        // so joining with it held would deadlock.
        writer_.request_stop();
        writer_.join();
    }
    std::lock_guard lock(mutex_);
    for (auto& [program, window] : windows_)
        (void)closeWindow(program, window, Date::now());
}

void DetectionLogWriter::record(std::string_view path, std::string_view threat, std::string_view action,
                                Date now) {
    std::lock_guard lock(mutex_);
    Program program{std::string(path), std::string(threat), std::string(action)};
    auto window = windows_.find(program);
    // A closed window with repeats is written and restarts at now, so this detection becomes the
    // new window's first repeat; one without repeats is erased and the detection gets its own
    // line. With 60 seconds, detections at 0, 10 and 70 give a line at 0 and, unless the thread
    // closed the window sooner, a count of 1 written at 70 with 1 held again.
    if (window != windows_.end() && hasClosed(window->second, now) &&
        !closeWindow(window->first, window->second, now)) {
        windows_.erase(window);
        window = windows_.end();
    }
    if (window != windows_.end()) {
        ++window->second.repeats;
        window->second.lastRepeat = now;
        return;
    }
    if (windows_.size() >= limits_.maxCountedPrograms) writeOldestWindowOut();
    append(DetectionLog::formatLine(now, threat, action, path), true);
    windows_.emplace(std::move(program), Window{now, 0, now});
    windowsOpened_.notify_all();
}

void DetectionLogWriter::writeClosedWindows(Date now) {
    std::lock_guard lock(mutex_);
    writeClosedWindowsLocked(now);
}

void DetectionLogWriter::writeClosedWindowsLocked(Date now) {
    for (auto window = windows_.begin(); window != windows_.end();) {
        if (hasClosed(window->second, now) && !closeWindow(window->first, window->second, now))
            window = windows_.erase(window);
        else
            ++window;
    }
}

bool DetectionLogWriter::hasClosed(const Window& window, Date now) const {
    // A start after now means the clock was set back; without the second test that window would
    // stay open until the clock caught up.
    return now - window.start >= limits_.repeatWindowSeconds || now < window.start;
}

bool DetectionLogWriter::closeWindow(const Program& program, Window& window, Date now) {
    if (window.repeats == 0) return false;
    const auto& [path, threat, action] = program;
    // The line carries the time of the last repeat, not of the closing, and a count never
    // recreates a missing shared folder.
    append(DetectionLog::formatRepeatLine(window.lastRepeat, threat, action, path, window.repeats), false);
    window.repeats = 0;
    window.start = now;
    return true;
}

void DetectionLogWriter::writeOldestWindowOut() {
    const auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
        return a.second.start < b.second.start;
    });
    if (oldest == windows_.end()) return;
    (void)closeWindow(oldest->first, oldest->second, Date::now());
    windows_.erase(oldest);
}

// Appends the line in one write; O_APPEND keeps it whole. A FIFO or anything else placed at the log's path
// is refused without blocking the authoriser. A line that would take the log past its bound first moves the
// log to its previous generation; when that fails the line is dropped, so the bound holds.
void DetectionLogWriter::append(const std::string& line, bool mayCreateFolder) {
    const auto log = paths_.detectionsLog();
    if (const auto status = platform::statusOfPath(log, false); status && status->isRegularFile()) {
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(status->version.size, 0));
        // At the default bound, a log of 10,485,700 bytes still takes a 60-byte line, while 61
        // bytes rotate it first. An empty log is not rotated, which would replace the older
        // generation with nothing.
        if (size > 0 && size + line.size() > limits_.rotateAtBytes &&
            platform::renamePath(log, DetectionLog::previousGeneration(log)) != 0)
            return;
    }
    const auto open = [&] { return platform::OutputFile::openForAppending(log, 0644); };
    auto file = open();
    if (!file && file.error() == ENOENT && mayCreateFolder) {
        (void)platform::createFolders(paths_.root());
        file = open();
    }
    if (file) (void)file->write(asBytes(line));
}

void DetectionLogWriter::writeInBackground(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (windows_.empty()) {
            windowsOpened_.wait(lock, stop, [&] { return !windows_.empty(); });
            continue;
        }
        const Date now = Date::now();
        // Windows begun 50 and 20 seconds ago give a wait of 10.01 seconds; the extra hundredth
        // outweighs the cut to whole milliseconds, which could otherwise wake the thread just too
        // early.
        double untilFirstClose = limits_.repeatWindowSeconds;
        for (const auto& [program, window] : windows_)
            untilFirstClose =
                std::min(untilFirstClose, limits_.repeatWindowSeconds - std::max(now - window.start, 0.0));
        const auto wait = std::chrono::duration<double>(std::max(untilFirstClose, 0.0) + 0.01);
        // The predicate is never true, so only the timeout or a stop ends this wait. A window
        // opened meanwhile needs no earlier wake, since its full length still lies ahead.
        windowsOpened_.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                                [] { return false; });
        writeClosedWindowsLocked(Date::now());
    }
}

namespace {

// The process's writer for the shared folder at paths, made on first use.
DetectionLogWriter& writerFor(const ExtPaths& paths) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<DetectionLogWriter>> writers;
    std::lock_guard lock(mutex);
    auto& writer = writers[paths.root()];
    if (!writer) writer = std::make_unique<DetectionLogWriter>(paths);
    // The reference outlives the lock because entries are never erased and each writer stays at
    // its own heap address.
    return *writer;
}

} // namespace

void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action) {
    // The system log gets a message for each detection, repeats included; only the file collapses
    // them.
    log.error("THREAT " + DetectionLog::escapeField(threat) + " at " + DetectionLog::escapeField(path) +
              " -> " + DetectionLog::escapeField(action));
    writerFor(paths).record(path, threat, action, Date::now());
}

} // namespace avcore::brindlemark
