// Runs on a private session bus (dbus-run-session): each test starts its own notification server on a
// connection of its own, or none at all.
#include "NotificationServer.hpp"

#include "Glimmerhold/Model/DesktopNotifier.hpp"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

avcore::Finding finding(std::string path, std::string name) {
    return avcore::Finding::make({.id = avcore::Uuid::random(),
                                  .path = std::move(path),
                                  .threatName = std::move(name),
                                  .kind = avcore::FindingKind::hashSignature,
                                  .severity = avcore::Severity::high,
                                  .detectedAt = avcore::Date::fromReferenceSeconds(800000000)});
}

// Serves notifications for the length of a test.
class ServedBus {
public:
    explicit ServedBus(QStringList capabilities)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name()))
        , server_(std::move(capabilities)) {
        EXPECT_TRUE(connection_.isConnected());
        EXPECT_TRUE(connection_.registerObject(DesktopNotifier::objectPath, &server_,
                                               QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(connection_.registerService(DesktopNotifier::service));
    }
    ~ServedBus() {
        connection_.unregisterService(DesktopNotifier::service);
        connection_.unregisterObject(DesktopNotifier::objectPath);
        QDBusConnection::disconnectFromBus(name());
    }
    NotificationServer& server() { return server_; }

private:
    static QString name() { return QStringLiteral("notification-server"); }
    QDBusConnection connection_;
    NotificationServer server_;
};

TEST(DesktopNotifier, SendsTheThreatAndReplacesItsOwnNotification) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    ServedBus bus({"body", "actions"});
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    const auto threat = finding("/home/u/Downloads/setup <1>.exe", "Win.Trojan.Agent-1");
    notifier.requestAuthorization(); // nothing to ask here
    notifier.postThreat(threat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; }, 10000));
    ASSERT_EQ(bus.server().received.size(), 1u);
    const auto first = bus.server().received[0];
    EXPECT_EQ(first.appName, "Glimmerhold");
    EXPECT_EQ(first.summary, "Threat detected");
    EXPECT_EQ(first.body, QString::fromUtf8("Win.Trojan.Agent-1\nsetup <1>.exe — open Castovane to review."));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_TRUE(first.actions.isEmpty());
    EXPECT_EQ(first.timeout, -1);
    EXPECT_EQ(delivered.at(0).at(0).toString().toStdString(), threat.id.text());

    // The same finding again replaces the first; another finding gets its own.
    notifier.postThreat(threat);
    notifier.postThreat(finding("/tmp/other", "Other"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 3; }, 10000));
    ASSERT_EQ(bus.server().received.size(), 3u);
    EXPECT_EQ(bus.server().received[1].replacesId, first.assignedId);
    EXPECT_EQ(bus.server().received[2].replacesId, 0u);
    EXPECT_NE(bus.server().received[2].assignedId, first.assignedId);
}

TEST(DesktopNotifier, EscapesTheBodyForServersThatReadMarkup) {
    ServedBus bus({"body", "body-markup"});
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.postThreat(finding("/x/a&b<i>.sh", "Name<&>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; }, 10000));
    EXPECT_EQ(bus.server().received.at(0).body,
              QString::fromUtf8("Name&lt;&amp;&gt;\na&amp;b&lt;i&gt;.sh — open Castovane to review."));
}

TEST(DesktopNotifier, WithoutAServerNothingIsShownAndNothingWaits) {
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.postThreat(finding("/x/a", "A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
    EXPECT_EQ(delivered.count(), 0);

    // A bus that is not connected: the call returns and nothing happens.
    DesktopNotifier offline(QDBusConnection(QStringLiteral("never-connected")));
    QSignalSpy offlineFailed(&offline, &DesktopNotifier::failed);
    offline.postThreat(finding("/x/a", "A"));
    QCoreApplication::processEvents();
    EXPECT_EQ(offlineFailed.count(), 0);
}

} // namespace
} // namespace glimmerhold::testing
