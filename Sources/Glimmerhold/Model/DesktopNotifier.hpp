// Threat notifications through the desktop's notification server (org.freedesktop.Notifications on the
// user's session bus). Without a session bus or a server nothing is shown and nothing waits: every call
// is asynchronous. The server's id for a finding is kept so a repeat notification replaces the first.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "Glimmerhold/Model/Notifier.hpp"
#endif

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace glimmerhold {

class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";
    // Findings whose server id is remembered; the oldest is forgotten beyond this.
    static constexpr int rememberedFindings = 4096;

    explicit DesktopNotifier(QDBusConnection connection, QObject* parent = nullptr);

    void requestAuthorization() override {}
    void postThreat(const avcore::Finding& finding) override;

    struct Content {
        QString summary;
        QString body;
        QString key; // the finding's id, upper case
    };
    // The notification's texts; the markup characters of the body escaped when the server reads markup.
    static Content contentFor(const avcore::Finding& finding, bool bodyMarkup);

Q_SIGNALS:
    // A notification went out (its server id) or could not be delivered; for observers and tests.
    void delivered(const QString& key, uint serverId);
    void failed(const QString& key);

private:
    void send(const avcore::Finding& finding);
    void remember(const QString& key, uint id);

    QDBusConnection connection_;
    std::optional<bool> bodyMarkup_; // the server's capability, once asked
    bool askingCapabilities_ = false;
    std::vector<avcore::Finding> waiting_; // posted while the capabilities are being asked
    QHash<QString, uint> serverIds_;
    std::vector<QString> order_;
};

} // namespace glimmerhold
