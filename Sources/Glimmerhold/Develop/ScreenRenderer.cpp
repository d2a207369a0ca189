/*
 * Puts the live main window into one state after another through the content view and the model,
 * lets queued events run after each change, and grabs the widgets into images saved as PNG files.
 * A sheet is never opened directly: renderAll sets the model state that stands for it, settles,
 * and then asks the content view for the sheet. The first picture that cannot be taken or written
 * ends the run with a ScreenRenderError.
 */
#include "Glimmerhold/Develop/ScreenRenderer.hpp"

#include "Glimmerhold/Kit/AppSection.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/RootView.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QSaveFile>
#include <QTimer>

namespace glimmerhold {

namespace {

// The standard anti-virus test file, so the finding sheet has something to show after a clean start.
avcore::Finding exampleFinding(const std::filesystem::path& home) {
    return avcore::Finding::make(
        {.id = avcore::Uuid::random(),
         .path = (home / "Downloads" / "eicar.com").string(),
         .threatName = "Eicar-Test-Signature",
         .kind = avcore::FindingKind::hashSignature,
         .severity = avcore::Severity::high,
         .fileSize = 68,
         .sha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f",
         .detectedAt = avcore::Date::now()});
}

// Lets pending layout and paint work happen before a picture is taken.
void settle() {
    // Events handled in one pass can post more, such as a new layout asking for a repaint, so the
    // queue is run more than once.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QImage grabSheet(QWidget* sheet, const char* which) {
    // Null means that the state change brought up no sheet; throwing here names which one and
    // keeps grab from being called on null.
    if (!sheet) throw ScreenRenderError(std::string("the ") + which + " sheet did not open");
    return sheet->grab().toImage();
}

} // namespace

ScreenRenderer::ScreenRenderer(MainWindow& window, AppModel& model)
    : window_(window)
    , model_(model) {}

bool ScreenRenderer::waitForSplashToEnd(std::chrono::milliseconds bound) {
    const auto ended = [this] { return !model_.databaseLoading() && !window_.rootView()->splash(); };
    if (ended()) return true;
    const QDeadlineTimer deadline(bound);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended() || deadline.hasExpired()) loop.quit();
    });
    // Polls every 20 ms, so the end of the splash or of the bound is noticed up to about one tick
    // late.
    check.start(20);
    loop.exec();
    // Asked again because the loop also quits at the deadline; a start-up that finished by that
    // last tick still counts as success.
    return ended();
}

QString ScreenRenderer::save(const QImage& image, const QString& folder, const QString& name) {
    const QString path = QDir(folder).absoluteFilePath(name + QStringLiteral(".png"));
    QSaveFile file(path);
    // The tests stop at the first failure. QSaveFile puts the data under its final name only on
    // commit, so a failed write leaves an earlier picture there as it was.
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        throw ScreenRenderError("cannot write " + path.toStdString());
    return path;
}

QStringList ScreenRenderer::renderAll(const QString& folder) {
    if (!QDir().mkpath(folder)) throw ScreenRenderError("cannot create " + folder.toStdString());
    QStringList files;
    auto& content = *window_.rootView()->content();
    for (AppSection section : allSections) {
        content.setSelection(section);
        settle();
        files << save(window_.grab().toImage(), folder,
                      QStringLiteral("section-") + title(section).toLower());
    }
    content.setSelection(AppSection::dashboard);

    model_.definitions().setShowingUpdateSheet(true);
    settle();
    files << save(grabSheet(content.updateSheet(), "update"), folder, "sheet-update");
    model_.definitions().setShowingUpdateSheet(false);

    const auto* report = model_.lastReport();
    model_.setSelectedFinding(report && !report->findings.empty() ? report->findings.front()
                                                                  : exampleFinding(model_.roots().home));
    settle();
    files << save(grabSheet(content.findingSheet(), "finding"), folder, "sheet-finding");
    // Clearing the selection and settling lets the finding sheet go away before the caller gets
    // the window back.
    model_.setSelectedFinding(std::nullopt);
    settle();
    return files;
}

} // namespace glimmerhold
