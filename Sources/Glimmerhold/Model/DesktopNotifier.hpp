// Threat notifications through the desktop's notification server (org.freedesktop.Notifications on the
// user's session bus): critical, with the application's name, icon and desktop entry, and a default action
// that asks for the window at the finding. Without a session bus or a server nothing is shown and nothing
// waits: every call is asynchronous. The server's id for a finding is kept so a repeat notification
// replaces the first; a summary takes the place of its burst's first notification, or of the summary before.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "Glimmerhold/Model/Notifier.hpp"
#endif

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <cstddef>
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

    // The key of summary notifications (a finding's key is its id).
    static constexpr const char* summaryKey = "summary";

    // Who the notifications come from: the name shown, an icon (a theme name or a file) and the desktop
    // entry's id.
    struct Sender {
        QString appName = QStringLiteral("Castovane");
        QString icon = QStringLiteral("com.castovane.app");
        QString desktopEntry = QStringLiteral("com.castovane.app");
    };

    // From the application as installed (the icon from the theme).
    explicit DesktopNotifier(QDBusConnection connection, QObject* parent = nullptr);
    DesktopNotifier(QDBusConnection connection, Sender sender, QObject* parent = nullptr);

    void requestAuthorization() override {}
    void postThreat(const avcore::Finding& finding) override;
    void postSummary(const std::vector<avcore::Finding>& first, std::size_t total) override;

    struct Content {
        QString summary;
        QString body;
        QString key; // the finding's id, upper case, or summaryKey
    };
    // The notification's texts; the markup characters of the body escaped when the server reads markup.
    static Content contentFor(const avcore::Finding& finding, bool bodyMarkup);
    static Content summaryFor(const std::vector<avcore::Finding>& first, std::size_t total, bool bodyMarkup);

Q_SIGNALS:
    // A notification went out (its server id) or could not be delivered; for observers and tests.
    void delivered(const QString& key, uint serverId);
    void failed(const QString& key);
    // The user chose a notification: key is the finding's id, or summaryKey for a summary.
    void opened(const QString& key);

private Q_SLOTS:
    void actionInvoked(uint serverId, const QString& action);

private:
    // A notification waiting to be sent: its texts once the server's capabilities are known.
    struct Outgoing {
        std::vector<avcore::Finding> findings;
        std::size_t total = 0;
    };
    void post(Outgoing outgoing);
    void send(const Outgoing& outgoing);
    void remember(const QString& key, uint id);

    QDBusConnection connection_;
    Sender sender_;
    std::optional<bool> bodyMarkup_; // the server's capability, once asked
    bool askingCapabilities_ = false;
    std::vector<Outgoing> waiting_; // posted while the capabilities are being asked
    QHash<QString, uint> serverIds_;
    QHash<uint, QString> keys_; // the other way round
    std::vector<QString> order_;
};

} // namespace glimmerhold
