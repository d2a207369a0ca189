#include "Glimmerhold/Model/DesktopNotifier.hpp"

#include "Glimmerhold/Model/FindingNames.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <filesystem>

namespace glimmerhold {

DesktopNotifier::DesktopNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection)) {}

DesktopNotifier::Content DesktopNotifier::contentFor(const avcore::Finding& finding, bool bodyMarkup) {
    QString body = QString::fromStdString(finding.threatName) + QLatin1Char('\n') +
                   FindingNames::shortName(finding.path) + QStringLiteral(" — open Castovane to review.");
    if (bodyMarkup) {
        body.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
        body.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        body.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    }
    return {QStringLiteral("Threat detected"), body, QString::fromStdString(finding.id.text())};
}

void DesktopNotifier::postThreat(const avcore::Finding& finding) {
    if (!connection_.isConnected()) return;
    if (bodyMarkup_) {
        send(finding);
        return;
    }
    waiting_.push_back(finding);
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    const auto call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        askingCapabilities_ = false;
        const QDBusPendingReply<QStringList> reply = *done;
        auto waiting = std::move(waiting_);
        waiting_.clear();
        if (reply.isError()) {
            // No server: nothing is shown; the next post asks again.
            for (const auto& finding : waiting)
                Q_EMIT failed(QString::fromStdString(finding.id.text()));
            return;
        }
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        for (const auto& finding : waiting)
            send(finding);
    });
}

void DesktopNotifier::send(const avcore::Finding& finding) {
    const auto content = contentFor(finding, *bodyMarkup_);
    auto call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "Notify");
    call << QStringLiteral("Glimmerhold") << serverIds_.value(content.key, 0u) << QString() << content.summary
         << content.body << QStringList() << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = content.key](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    Q_EMIT failed(key);
                    return;
                }
                remember(key, reply.value());
                Q_EMIT delivered(key, reply.value());
            });
}

void DesktopNotifier::remember(const QString& key, uint id) {
    if (!serverIds_.contains(key)) {
        order_.push_back(key);
        if (order_.size() > static_cast<std::size_t>(rememberedFindings)) {
            serverIds_.remove(order_.front());
            order_.erase(order_.begin());
        }
    }
    serverIds_.insert(key, id);
}

} // namespace glimmerhold
