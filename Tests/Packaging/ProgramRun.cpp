/*
 * Starts the program through env with a controlled environment, then judges the output of a
 * screen-rendering run. The result of the first step is what the check takes, and both the check
 * and the metadata tests rely on one list of picture names. The exit status is left to the caller,
 * because some tests expect a refusal.
 */
#include "ProgramRun.hpp"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

namespace castovane::packaging {

avcore::Shell::Result runWithoutDisplay(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& home) {
    // The order matters to env: removals and assignments come first, the first other word is the
    // program, and everything after it is passed to that program.
    std::vector<std::string> words = {"-u",
                                      "DISPLAY",
                                      "-u",
                                      "WAYLAND_DISPLAY",
                                      "-u",
                                      "QT_QPA_PLATFORM",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / "data").string(),
                                      "XDG_RUNTIME_DIR=" + home.string(),
                                      program.string()};
    words.insert(words.end(), args.begin(), args.end());
    avcore::SystemCommandRunner runner;
    avcore::CommandOptions options;
    options.timeout = 240;
    auto result = runner.run("/usr/bin/env", words, options);
    if (!result) {
        ADD_FAILURE() << "could not start " << program;
        return {};
    }
    // A run that timed out is recorded as a failure but still returned, so the caller's checks go
    // on with what it holds.
    EXPECT_FALSE(result->timedOut) << program << " did not end";
    return *result;
}

// The order is part of the contract: name i is compared with output line i.
std::vector<std::string> expectedPictureNames() {
    return {"section-dashboard.png",  "section-scan.png",      "section-system.png",  "section-inspector.png",
            "section-quarantine.png", "section-real-time.png", "section-reports.png", "section-settings.png",
            "sheet-update.png",       "sheet-finding.png"};
}

void expectRenderedScreens(const avcore::Shell::Result& run, const std::filesystem::path& folder,
                           const std::string& statusStart) {
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    const auto lines = avcore::Shell::splitLines(run.standardOutput);
    const auto names = expectedPictureNames();
    // Ten pictures and the status line make 11 lines. This must be an ASSERT, because the loop
    // indexes lines by picture number.
    ASSERT_EQ(lines.size(), names.size() + 1) << run.standardOutput;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::filesystem::path path = lines[i];
        EXPECT_EQ(path, std::filesystem::absolute(folder / names[i]));
        const QImage image(QString::fromStdString(path.string()));
        ASSERT_FALSE(image.isNull()) << path << " is not a picture";
        // Only the sections have a fixed size; the sheets may have any.
        if (names[i].starts_with("section-")) {
            EXPECT_EQ(image.size(), QSize(1100, 720)) << path;
        }
        // Samples every third pixel each way and stops at 16 colours. A blank 1100 by 720 picture
        // costs the full 367 * 240 = 88,080 samples and fails.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 16; y += 3)
            for (int x = 0; x < image.width() && colours.size() < 16; x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 16) << path << " is nearly of one colour";
    }
    EXPECT_TRUE(lines.back().starts_with("Status: " + statusStart)) << lines.back();
}

} // namespace castovane::packaging
