// The recording of a detection: a message in the system log and a line in the detection log that the
// application reads back (line format in AVCore/Integration/DetectionLogFormat.hpp). The log stays bounded
// however often a program is launched: repeats are collapsed and the file is rotated.
//
// Repeats: the first detection of a program (same path, threat and action) is written at once and opens a
// window (repeatWindowSeconds, a minute). Detections of it within the window are only counted; when the
// window closes, a count above zero is written as one line whose action field ends with " (repeated N times)"
// and a new window opens, while a window without repeats ends the program's run, so its next detection is
// written at once again. A continuous flood of one program thus writes one line per window.
//
// Rotation: a line that would take the log past rotateAtBytes (10 MiB) first renames the log to "<log>.1"
// (one older generation, replaced in one rename), then starts a new log with the line.
#pragma once

#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Date.hpp"
#include "Brindlemark/ExecScanner.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

namespace avcore::brindlemark {

struct DetectionLogLimits {
    double repeatWindowSeconds = 60;
    std::uint64_t rotateAtBytes = 10u << 20;
    // Programs whose repeats are counted at once; a new one beyond this writes out the oldest window first.
    std::size_t maxCountedPrograms = 256;
};

// Writes the detection log of one shared folder, for any number of threads at once (one mutex orders every
// write). With writeInBackground a thread of its own writes the counts of windows as they close; without
// it, writeClosedWindows does (tests drive time themselves). Failures to write are dropped.
class DetectionLogWriter {
public:
    explicit DetectionLogWriter(ExtPaths paths, DetectionLogLimits limits = {},
                                bool writeInBackground = true);
    ~DetectionLogWriter(); // writes every count still held

    DetectionLogWriter(const DetectionLogWriter&) = delete;
    DetectionLogWriter& operator=(const DetectionLogWriter&) = delete;

    // Writes or counts one detection made at now, creating the shared folder and the log when missing.
    void record(std::string_view path, std::string_view threat, std::string_view action, Date now);

    // Writes the counts of the windows that closed by now (or that lie after now: the clock went back).
    void writeClosedWindows(Date now);

private:
    using Program = std::tuple<std::string, std::string, std::string>; // path, threat, action
    struct Window {
        Date start;
        std::uint64_t repeats = 0;
        Date lastRepeat;
    };

    bool hasClosed(const Window& window, Date now) const;
    // Writes the window's count, if any; whether the program's run goes on (a count was written).
    bool closeWindow(const Program& program, Window& window, Date now);
    void writeOldestWindowOut();
    void writeClosedWindowsLocked(Date now);
    void append(const std::string& line, bool mayCreateFolder);
    void writeInBackground(std::stop_token stop);

    const ExtPaths paths_;
    const DetectionLogLimits limits_;
    std::mutex mutex_;
    std::condition_variable_any windowsOpened_;
    std::map<Program, Window> windows_;
    std::jthread writer_; // last: stopped and joined before the members it uses go
};

// Logs a detection at error level and records it with the process's writer for these paths (made on first
// use, kept until exit). The log is opened without following a symbolic link, never truncated, and only
// ever replaced by rotation. This never fails towards its caller.
void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action);

} // namespace avcore::brindlemark
