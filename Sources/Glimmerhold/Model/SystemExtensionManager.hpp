// The application's side of the execution guard (the authoriser daemon and its systemd unit): enables
// and disables the unit, asks the service manager whether it runs, copies the definitions store to where
// the daemon reads it and switches between blocking and report-only. Every privileged step runs the one
// fixed admin program through pkexec with an argument list, asynchronously, so the window never waits
// behind the password prompt; a second request while one runs is refused. The two programs meet only
// through the shared system folder and the unit's name.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QProcess;

namespace glimmerhold {

class AppModel;

// What the manager knows of the execution guard.
struct ExtensionState {
    enum class Kind { failed, unknown, installing, needsApproval, active, willActivateAfterReboot };
    Kind kind = Kind::unknown;
    QString message; // failed: the description of the failure

    static ExtensionState failed(QString description) { return {Kind::failed, std::move(description)}; }
    static ExtensionState of(Kind kind) { return {kind, {}}; }
    bool operator==(const ExtensionState&) const = default;
};

// The requests the admin program accepts; provision takes the path of a store file, the others nothing.
enum class AdminVerb { provision, blockOn, blockOff, enable, disable };

// The programs the manager runs; tests point them at stand-ins.
struct ExtensionPrograms {
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    QString adminProgram = QStringLiteral("/usr/libexec/castovane/castovane-admin");
    QString systemctl = QStringLiteral("/usr/bin/systemctl");
    // The longest the status query may take before it counts as no answer.
    std::chrono::milliseconds statusLimit{5000};
};

class SystemExtensionManager final : public QObject {
    Q_OBJECT
public:
    using State = ExtensionState;

    // The model gives the definitions store and makes the snapshot that provisioning copies.
    explicit SystemExtensionManager(AppModel& model, ExtensionPrograms programs = {},
                                    QObject* parent = nullptr);
    ~SystemExtensionManager() override;

    const ExtensionState& state() const { return state_; }
    const QString& statusText() const { return statusText_; }
    // A privileged request is running (its password prompt may be up).
    bool adminBusy() const { return adminBusy_; }

    // Enables and starts the guard's unit.
    void install();
    // Stops and disables it.
    void uninstall();
    // Asks the service manager whether the guard runs; statusRefreshed() follows.
    void refreshStatus();
    // Copies a snapshot of the definitions store to the guard's folder.
    void provisionDefinitions();
    // Block mode on (block-on) or report-only (block-off), with the texts shown on success.
    void setBlocking(bool block);
    // Runs the admin program with verb (and argument, for provision) through pkexec; statusText becomes
    // success, or "Action cancelled or failed.". Refused while another request runs.
    void runWithAdminPrivileges(AdminVerb verb, const QString& argument, const QString& success);

    // The admin program's argument list for a request.
    static QStringList adminArguments(AdminVerb verb, const QString& argument);
    // The one status line made from the status query's output (empty for none).
    static QString listLineFrom(const QByteArray& queryOutput);
    // Whether the list output shows the guard activated and enabled on one of its lines.
    static bool showsActivated(const QString& listOutput);

Q_SIGNALS:
    void stateChanged();
    void statusTextChanged();
    void adminBusyChanged();
    void statusRefreshed();
    // A privileged request has ended (whatever its answer).
    void adminRequestFinished();

private:
    // Runs the admin program; then(exitCode, description) gets 0 and an empty text on success, else a
    // description of the failure.
    void runAdmin(AdminVerb verb, const QString& argument, std::function<void(bool ok, QString)> then);
    void runListCommand(std::function<void(QString)> then);
    void applyRequestAnswer(bool activation, bool ok, const QString& description);

    void setState(const ExtensionState& value);
    void setStatusText(const QString& value);
    void setAdminBusy(bool value);

    AppModel& model_;
    ExtensionPrograms programs_;
    ExtensionState state_;
    QString statusText_ = QStringLiteral("Execution guard service not installed.");
    bool adminBusy_ = false;
};

} // namespace glimmerhold
