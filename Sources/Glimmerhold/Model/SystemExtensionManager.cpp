/*
 * Turns requests about the execution guard into child processes, and their answers into state,
 * status text and signals. A privileged request claims adminBusy_, runs the admin program through
 * pkexec and then sets the text, frees adminBusy_ and emits adminRequestFinished(), in that order,
 * so a listener sees the result and can start the next request. The status query goes its own way
 * through systemctl and neither takes nor heeds adminBusy_. Both kinds of run hand their answer to
 * a one-shot callback, whichever process signal comes first.
 */
#include "Glimmerhold/Model/SystemExtensionManager.hpp"

#include "AVCore/Integration/ExtensionStatus.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Glimmerhold/Model/AppModel.hpp"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <system_error>

namespace glimmerhold {
namespace {

// pkexec's own answers: the prompt was dismissed, or the user is not authorised (or no agent runs).
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorised = 127;

// The exit code means something only after a normal exit, so an abnormal end is told first. 126
// gives the dismissed text, 127 the not-authorised one, and another code such as 3 ends up in the
// text as "exit status 3".
QString failureDescription(QProcess::ExitStatus status, int exitCode) {
    if (status != QProcess::NormalExit) return QStringLiteral("The privileged helper ended abnormally.");
    if (exitCode == pkexecDismissed) return QStringLiteral("The authentication request was dismissed.");
    if (exitCode == pkexecNotAuthorised)
        return QStringLiteral("Not authorised, or no authentication agent is running.");
    return QStringLiteral("The privileged helper failed (exit status %1).").arg(exitCode);
}

} // namespace

SystemExtensionManager::SystemExtensionManager(AppModel& model, ExtensionPrograms programs, QObject* parent)
    : QObject(parent)
    , model_(model)
    , programs_(std::move(programs)) {}

SystemExtensionManager::~SystemExtensionManager() = default;

QStringList SystemExtensionManager::adminArguments(AdminVerb verb, const QString& argument) {
    switch (verb) {
    case AdminVerb::provision:
        return {QStringLiteral("provision"), argument};
    case AdminVerb::blockOn:
        return {QStringLiteral("block-on")};
    case AdminVerb::blockOff:
        return {QStringLiteral("block-off")};
    case AdminVerb::enable:
        return {QStringLiteral("enable")};
    case AdminVerb::disable:
        return {QStringLiteral("disable")};
    }
    return {};
}

QString SystemExtensionManager::listLineFrom(const QByteArray& queryOutput) {
    return QString::fromStdString(
        avcore::ExtensionStatus::listLine(std::string_view(queryOutput.constData(), queryOutput.size())));
}

bool SystemExtensionManager::showsActivated(const QString& listOutput) {
    return avcore::ExtensionStatus::showsActivated(listOutput.toStdString());
}

// Requests to the service manager.

void SystemExtensionManager::install() {
    if (adminBusy_) return;
    setAdminBusy(true);
    setState(ExtensionState::of(ExtensionState::Kind::installing));
    setStatusText(QStringLiteral("Requesting activation…"));
    runAdmin(AdminVerb::enable, {},
             [this](bool ok, const QString& description) { applyRequestAnswer(true, ok, description); });
}

void SystemExtensionManager::uninstall() {
    if (adminBusy_) return;
    setAdminBusy(true);
    setStatusText(QStringLiteral("Requesting deactivation…"));
    runAdmin(AdminVerb::disable, {},
             [this](bool ok, const QString& description) { applyRequestAnswer(false, ok, description); });
}

void SystemExtensionManager::applyRequestAnswer(bool activation, bool ok, const QString& description) {
    if (ok && activation) {
        setState(ExtensionState::of(ExtensionState::Kind::active));
        setStatusText(QStringLiteral("Execution guard service active. Provision definitions next."));
    } else if (ok) {
        // ExtensionState has no kind for a guard known to be off, so a successful disable ends in
        // unknown, and the text says the rest.
        setState(ExtensionState::of(ExtensionState::Kind::unknown));
        setStatusText(QStringLiteral("Execution guard service not active."));
    } else {
        avcore::platform::Logger("com.castovane.app", "extension")
            .log(avcore::platform::LogLevel::notice,
                 "system extension request failed: " + description.toStdString());
        setState(ExtensionState::failed(description));
        setStatusText(QStringLiteral("Extension request failed: ") + description);
    }
    setAdminBusy(false);
    Q_EMIT adminRequestFinished();
}

void SystemExtensionManager::refreshStatus() {
    runListCommand([this](const QString& output) {
        bool matched = false;
        for (const auto& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (showsActivated(line)) {
                matched = true;
                break;
            }
        }
        // Empty output, which a failed or timed-out query also gives, matches no line. No match
        // takes back an active state only: a failed or installing one keeps its kind and its text.
        if (matched) {
            setState(ExtensionState::of(ExtensionState::Kind::active));
            setStatusText(QStringLiteral("Execution guard service active."));
        } else if (state_.kind == ExtensionState::Kind::active) {
            setState(ExtensionState::of(ExtensionState::Kind::unknown));
            setStatusText(QStringLiteral("Execution guard service not active."));
        }
        Q_EMIT statusRefreshed();
    });
}

void SystemExtensionManager::runListCommand(std::function<void(QString)> then) {
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    for (const auto& argument : avcore::ExtensionStatus::showArguments())
        arguments << QString::fromStdString(argument);
    // The handlers below each hold a copy of complete, and the shared pointer makes them share one
    // callback: the first to call takes it, and later calls find it empty and return.
    auto finish = std::make_shared<std::function<void(QString)>>(std::move(then));
    const auto complete = [process, finish](const QString& output) {
        if (!*finish) return;
        // Taken out and emptied before it runs, since a moved-from std::function need not be
        // empty. The process is deleted later, not at once, because this may run inside one of its
        // own signals.
        auto callback = std::move(*finish);
        *finish = nullptr;
        process->deleteLater();
        callback(output);
    };
    connect(process, &QProcess::errorOccurred, this, [process, complete](QProcess::ProcessError error) {
        // A process that failed to start never emits finished, so it is answered here; a crashed
        // one does emit it and is answered there.
        if (error == QProcess::FailedToStart)
            complete({});
        else if (error == QProcess::Timedout)
            process->kill();
    });
    connect(process, &QProcess::finished, this,
            [process, complete](int exitCode, QProcess::ExitStatus status) {
                const bool ok = status == QProcess::NormalExit && exitCode == 0;
                complete(ok ? listLineFrom(process->readAll()) : QString());
            });
    // A query that hangs counts as no answer.
    QTimer::singleShot(programs_.statusLimit, process, [process, complete] {
        // The finished signal that the kill brings finds the callback already taken, so it runs
        // once, with empty output. The timer has the process as its context and lapses if the
        // process is deleted first.
        process->kill();
        complete({});
    });
    process->start(programs_.systemctl, arguments);
}

// Privileged requests.

void SystemExtensionManager::runAdmin(AdminVerb verb, const QString& argument,
                                      std::function<void(bool, QString)> then) {
    // adminBusy_ is not checked here: callers claim it before and free it when the answer comes.
    // There is no time limit either, unlike the status query, so a request stays open as long as
    // the password prompt does.
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto finish = std::make_shared<std::function<void(bool, QString)>>(std::move(then));
    const auto complete = [process, finish](bool ok, const QString& description) {
        if (!*finish) return;
        auto callback = std::move(*finish);
        *finish = nullptr;
        process->deleteLater();
        callback(ok, description);
    };
    connect(process, &QProcess::errorOccurred, this, [complete](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            complete(false, QStringLiteral("The authentication helper could not be started."));
    });
    connect(process, &QProcess::finished, this, [complete](int exitCode, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && exitCode == 0)
            complete(true, {});
        else
            complete(false, failureDescription(status, exitCode));
    });
    // The arguments go as a list with no shell between, so spaces in a path need no quoting.
    // Switching blocking on, for one, runs pkexec with the admin program's path and block-on.
    process->start(programs_.pkexec, QStringList{programs_.adminProgram} + adminArguments(verb, argument));
}

void SystemExtensionManager::runWithAdminPrivileges(AdminVerb verb, const QString& argument,
                                                    const QString& success) {
    if (adminBusy_) return;
    setAdminBusy(true);
    // The failure's description is dropped for one fixed text, and state_ is left alone whatever
    // the verb.
    runAdmin(verb, argument, [this, success](bool ok, const QString&) {
        setStatusText(ok ? success : QStringLiteral("Action cancelled or failed."));
        setAdminBusy(false);
        Q_EMIT adminRequestFinished();
    });
}

void SystemExtensionManager::setBlocking(bool block) {
    if (block)
        runWithAdminPrivileges(AdminVerb::blockOn, {}, QStringLiteral("Blocking enabled."));
    else
        runWithAdminPrivileges(AdminVerb::blockOff, {}, QStringLiteral("Report-only mode."));
}

void SystemExtensionManager::provisionDefinitions() {
    if (adminBusy_) return;
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    if (!std::filesystem::exists(model_.paths().signatureStore(), error)) {
        setStatusText(QStringLiteral("No definitions to provision yet — update first."));
        return;
    }
    // The snapshot lies in a private folder of the user's until the admin program has copied it in.
    auto folder = std::make_shared<QTemporaryDir>(
        QString::fromStdString((model_.paths().appSupport() / ".provision-XXXXXX").string()));
    const auto failed = [this] {
        setStatusText(QStringLiteral("Action cancelled or failed."));
        setAdminBusy(false);
        Q_EMIT adminRequestFinished();
    };
    // Held from here over both the snapshot and the admin run, so no other request slips in
    // between; each way out below frees it.
    setAdminBusy(true);
    if (!folder->isValid()) {
        failed();
        return;
    }
    const auto snapshot = std::filesystem::path(folder->path().toStdString()) / "signatures.sqlite";
    // Both callbacks hold folder because QTemporaryDir deletes its directory when its last owner
    // goes; without that the snapshot could be gone before the admin program has read it.
    model_.definitions().snapshotDefinitions(
        snapshot, [this, folder, snapshot, failed](const QString& snapshotError) {
            if (!snapshotError.isEmpty()) {
                failed();
                return;
            }
            runAdmin(AdminVerb::provision, QString::fromStdString(snapshot.string()),
                     [this, folder](bool ok, const QString&) {
                         folder->remove();
                         setStatusText(ok ? QStringLiteral("Definitions provisioned for the extension.")
                                          : QStringLiteral("Action cancelled or failed."));
                         setAdminBusy(false);
                         Q_EMIT adminRequestFinished();
                     });
        });
}

// Setters: an equal value notifies nobody.

void SystemExtensionManager::setState(const ExtensionState& value) {
    // The comparison covers the message too, so a second failure with another description still
    // notifies.
    if (state_ == value) return;
    state_ = value;
    Q_EMIT stateChanged();
}

void SystemExtensionManager::setStatusText(const QString& value) {
    if (statusText_ == value) return;
    statusText_ = value;
    Q_EMIT statusTextChanged();
}

void SystemExtensionManager::setAdminBusy(bool value) {
    if (adminBusy_ == value) return;
    adminBusy_ = value;
    Q_EMIT adminBusyChanged();
}

} // namespace glimmerhold
