/*
 * Claims a name on the session bus; when that fails, it calls Activate on the name's owner, whose
 * slot runs the callback set there.
 */
#include "Glimmerhold/Shell/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace glimmerhold {

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::Outcome SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return Outcome::first;
    // The object is exported before the name is claimed, so a caller that finds the name can reach
    // Activate at once.
    bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    if (bus.registerService(QString::fromLatin1(serviceName))) return Outcome::first;
    bus.unregisterObject(QString::fromLatin1(objectPath));
    auto call =
        QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                       QString::fromLatin1(serviceName), QStringLiteral("Activate"));
    // Blocks for at most 5 seconds; a timeout comes back as an error message.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // When the owner does not answer (stuck, or gone meanwhile), this process carries on as the one.
    if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::forwardedToOther;
    return Outcome::first;
}

void SingleInstance::Activate() {
    // Without a callback the caller still gets its reply.
    if (onActivate_) onActivate_();
}

} // namespace glimmerhold
