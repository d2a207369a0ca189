// Shows one file selected in the desktop's file manager: org.freedesktop.FileManager1.ShowItems with the
// file's URI, and, when no file manager answers on the bus, the folder holding it opened with xdg-open.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace glimmerhold {

class FileManagerReveal final : public QObject {
    Q_OBJECT
public:
    // Starts a program with its arguments, not waiting for it.
    using Launcher = std::function<void(const QString& program, const QStringList& arguments)>;

    // bus: the session bus, where file managers serve FileManager1; launch: how the fallback runs.
    FileManagerReveal(QDBusConnection bus, Launcher launch, QObject* parent = nullptr);

    // Returns at once; the answer, or the fallback, follows in the event loop.
    void reveal(const QString& path);

Q_SIGNALS:
    // The request was handled: by the file manager (true) or by the fallback (false).
    void finished(bool byFileManager);

private:
    QDBusConnection bus_;
    Launcher launch_;
};

// Starts the program detached from this one, with an argument list (never through a shell).
void launchDetached(const QString& program, const QStringList& arguments);

} // namespace glimmerhold
