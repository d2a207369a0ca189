/*
 * Turns findings into asynchronous D-Bus calls to the notification server and maps clicks back to
 * the finding or summary they belong to. postThreat() and postSummary() both hand an Outgoing to
 * post(), which holds it until the server has said once whether it reads body markup, then passes
 * it to send(). The reply to a sent notification goes to remember(), whose two maps let a later
 * send() replace a notification and actionInvoked() find the key of a clicked one. Failures
 * surface through the failed() signal, except that a post without a bus connection is dropped
 * silently.
 */
#include "Glimmerhold/Model/DesktopNotifier.hpp"

#include "Glimmerhold/Model/FindingNames.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <filesystem>

namespace glimmerhold {

namespace {

// The urgency hint's value for critical notifications (a byte on the bus).
constexpr uchar criticalUrgency = 2;

QString shownName(const avcore::Finding& finding) {
    return Format::visibleLine(FindingNames::shortName(finding.path));
}

// The ampersand goes first: replaced last, it would escape the entities just written, turning "<"
// into "&amp;lt;".
QString escaped(QString body, bool bodyMarkup) {
    if (bodyMarkup) {
        body.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
        body.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        body.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    }
    return body;
}

const QString reviewSuffix = QStringLiteral(" — open Castovane to review.");

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection connection, QObject* parent)
    : DesktopNotifier(std::move(connection), Sender{}, parent) {}

DesktopNotifier::DesktopNotifier(QDBusConnection connection, Sender sender, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection))
    , sender_(std::move(sender)) {
    if (connection_.isConnected())
        connection_.connect(service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                            SLOT(actionInvoked(uint, QString)));
}

DesktopNotifier::Content DesktopNotifier::contentFor(const avcore::Finding& finding, bool bodyMarkup) {
    const QString body =
        Format::visibleLine(finding.threatName) + QLatin1Char('\n') + shownName(finding) + reviewSuffix;
    return {QStringLiteral("Threat detected"), escaped(body, bodyMarkup),
            QString::fromStdString(finding.id.text())};
}

// first may hold fewer findings than total: three names with a total of 10 read "a, b, c and 7
// more". The size check also keeps the unsigned subtraction from wrapping.
DesktopNotifier::Content DesktopNotifier::summaryFor(const std::vector<avcore::Finding>& first,
                                                     std::size_t total, bool bodyMarkup) {
    QStringList names;
    for (const auto& finding : first)
        names << shownName(finding);
    QString body = names.join(QStringLiteral(", "));
    if (total > first.size())
        body += QStringLiteral(" and ") +
                Format::groupedInteger(static_cast<std::int64_t>(total - first.size())) +
                QStringLiteral(" more");
    return {Format::groupedInteger(static_cast<std::int64_t>(total)) + QStringLiteral(" threats detected"),
            escaped(body + reviewSuffix, bodyMarkup), QString::fromLatin1(summaryKey)};
}

void DesktopNotifier::postThreat(const avcore::Finding& finding) {
    post({{finding}, 1});
}

// first must hold at least one finding when total is not zero, since send() reads its front
// element.
void DesktopNotifier::postSummary(const std::vector<avcore::Finding>& first, std::size_t total) {
    if (total == 0) return;
    if (total == 1 && first.size() == 1) return postThreat(first.front());
    post({first, total});
}

void DesktopNotifier::post(Outgoing outgoing) {
    if (!connection_.isConnected()) return;
    if (bodyMarkup_) {
        send(outgoing);
        return;
    }
    waiting_.push_back(std::move(outgoing));
    // One capability question is in flight at a time; posts made meanwhile only join the queue.
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    const auto call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        askingCapabilities_ = false;
        const QDBusPendingReply<QStringList> reply = *done;
        // The queue is taken out before any signal goes out, so a slot that posts again from
        // failed() fills a fresh queue and not the one being walked.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        if (reply.isError()) {
            // No server: nothing is shown; the next post asks again.
            for (const auto& outgoing : waiting)
                Q_EMIT failed(outgoing.total == 1
                                  ? QString::fromStdString(outgoing.findings.front().id.text())
                                  : QString::fromLatin1(summaryKey));
            return;
        }
        // Must be set before the loop, as send() dereferences it.
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        for (const auto& outgoing : waiting)
            send(outgoing);
    });
}

// Needs bodyMarkup_ to hold a value; post() sees to that.
void DesktopNotifier::send(const Outgoing& outgoing) {
    const auto content = outgoing.total == 1 ? contentFor(outgoing.findings.front(), *bodyMarkup_)
                                             : summaryFor(outgoing.findings, outgoing.total, *bodyMarkup_);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), sender_.desktopEntry);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(criticalUrgency));
    // The default action (a click on the notification) opens the window at the finding.
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
    auto call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "Notify");
    // A summary takes the place of the notification of its burst's first threat, or of the summary before.
    const auto replaces = outgoing.total == 1
                              ? serverIds_.value(content.key, 0u)
                              : serverIds_.value(QString::fromStdString(outgoing.findings.front().id.text()),
                                                 serverIds_.value(content.key, 0u));
    // The order and types of these arguments form the Notify signature. A replaces of 0 asks for a
    // new notification, and -1 leaves the expiry time to the server.
    call << sender_.appName << replaces << sender_.icon << content.summary << content.body << actions << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    // The key is copied into the lambda because content is gone by the time the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = content.key](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    Q_EMIT failed(key);
                    return;
                }
                // Recorded before delivered() is emitted, so a click is already resolvable when
                // observers hear of it.
                remember(key, reply.value());
                Q_EMIT delivered(key, reply.value());
            });
}

void DesktopNotifier::actionInvoked(uint serverId, const QString& action) {
    if (action != QStringLiteral("default")) return;
    const auto key = keys_.find(serverId);
    // An id that was not recorded here, or was since forgotten, is ignored.
    if (key != keys_.end()) Q_EMIT opened(*key);
}

// Keeps order_ in step with serverIds_, one entry per key. A known key only gets its new id and
// keeps its place, so the oldest is judged by first delivery; the 4097th distinct key pushes out
// the front one.
void DesktopNotifier::remember(const QString& key, uint id) {
    if (!serverIds_.contains(key)) {
        order_.push_back(key);
        if (order_.size() > static_cast<std::size_t>(rememberedFindings)) {
            // The reverse entry goes first, while serverIds_ can still supply its id.
            keys_.remove(serverIds_.value(order_.front()));
            serverIds_.remove(order_.front());
            order_.erase(order_.begin());
        }
    }
    serverIds_.insert(key, id);
    // When a summary replaced a finding's notification under the same id, this overwrites the
    // finding's key, and a click then reports the summary.
    keys_.insert(id, key);
}

} // namespace glimmerhold
