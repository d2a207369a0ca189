/*
 * Sends the request over D-Bus without blocking and falls back to the launcher when the bus is
 * down or the call fails; both paths end in finished().
 */
#include "Glimmerhold/Kit/FileManagerReveal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace glimmerhold {

namespace {

// A file manager that is there answers at once; one that has to be started may take a while.
constexpr int answerTimeoutMs = 10000;

} // namespace

FileManagerReveal::FileManagerReveal(QDBusConnection bus, Launcher launch, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , launch_(std::move(launch)) {}

void FileManagerReveal::reveal(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    // Copies folder, because the D-Bus answer may run this after reveal() has returned.
    const auto fallBack = [this, folder] {
        launch_(QStringLiteral("xdg-open"), {folder});
        Q_EMIT finished(false);
    };
    // Without a bus the fallback runs right here, so finished(false) is emitted before reveal()
    // returns.
    if (!bus_.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // The watcher is a child of this object, so destroying the object also drops the pending
    // answer.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, fallBack](QDBusPendingCallWatcher* done) {
                // Deleted later because the watcher is still emitting its signal.
                done->deleteLater();
                // Running past answerTimeoutMs also arrives here as an error.
                if (done->isError()) {
                    fallBack();
                    return;
                }
                Q_EMIT finished(true);
            });
}

void launchDetached(const QString& program, const QStringList& arguments) {
    QProcess::startDetached(program, arguments);
}

} // namespace glimmerhold
