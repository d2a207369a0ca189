// A notification server of the tests' own, serving org.freedesktop.Notifications on its own connection
// to the session bus and keeping every notification it was sent.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace glimmerhold::testing {

struct ReceivedNotification {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint assignedId = 0;
};

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(QStringList capabilities)
        : capabilities_(std::move(capabilities)) {}

    // Sends ActionInvoked as if the user chose the action of notification id.
    void invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }

    std::vector<ReceivedNotification> received;

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        received.push_back({appName, replacesId, icon, summary, body, actions, hints, timeout, id});
        return id;
    }

private:
    QStringList capabilities_;
    uint lastId_ = 0;
};

} // namespace glimmerhold::testing
