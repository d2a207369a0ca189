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

// Runs a DesktopNotifier against a D-Bus notification server living in the same process, then
// checks what reached the server and which signals the notifier emitted. Posting returns before
// the server has answered, so the tests attach their signal spies first, post, and spin the event
// loop until the expected count is reached before reading the server's list. ServedBus puts the
// server on a named connection separate from the notifier's and withdraws it at the end of the
// test, so the next test can claim the service name or find it absent. Findings get a random id on
// each call, so a test that needs the same finding twice has to keep the object.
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
    // The checks are EXPECT, not ASSERT, because GoogleTest's fatal assertions return from the
    // enclosing function, which a constructor does not allow. The object is registered before the
    // service name, so a client that sees the name also finds the object behind it.
    explicit ServedBus(QStringList capabilities)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name()))
        , server_(std::move(capabilities)) {
        EXPECT_TRUE(connection_.isConnected());
        // Exporting the slots makes GetCapabilities and Notify callable over the bus. Exporting
        // the signals is what carries ActionInvoked to the notifier; without it, invoke() would
        // emit a signal inside this process only.
        EXPECT_TRUE(
            connection_.registerObject(DesktopNotifier::objectPath, &server_,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        EXPECT_TRUE(connection_.registerService(DesktopNotifier::service));
    }
    // Releasing the service name lets the next ServedBus claim it and lets the test without a
    // server find none. disconnectFromBus only retires the connection's name; the link itself
    // closes once connection_, the remaining reference, is destroyed.
    ~ServedBus() {
        connection_.unregisterService(DesktopNotifier::service);
        connection_.unregisterObject(DesktopNotifier::objectPath);
        QDBusConnection::disconnectFromBus(name());
    }
    NotificationServer& server() { return server_; }

private:
    // Constructor and destructor must use the same name. Qt hands back the existing connection for
    // a name already in use, so two ServedBus objects alive together would share one.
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
    // The server's slots run on this thread's event loop, so the call cannot be answered until
    // qWaitFor spins it. The wait ends as soon as the condition holds; ten seconds is just the
    // upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; }, 10000));
    ASSERT_EQ(bus.server().received.size(), 1u);
    // A copy, since later notifications are appended to the same vector and may move its elements.
    const auto first = bus.server().received[0];
    EXPECT_EQ(first.appName, "Castovane");
    EXPECT_EQ(first.icon, "com.castovane.app");
    EXPECT_EQ(first.summary, "Threat detected");
    // The server did not announce body-markup, so the angle brackets arrive unescaped. Only the
    // last part of the path is shown.
    EXPECT_EQ(first.body, QString::fromUtf8("Win.Trojan.Agent-1\nsetup <1>.exe — open Castovane to review."));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.actions, (QStringList{"default", "Open"}));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "com.castovane.app");
    // Critical urgency, sent as the byte the notification interface defines.
    EXPECT_EQ(first.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(first.hints.value("urgency").value<uchar>(), 2);
    EXPECT_EQ(first.timeout, -1);
    EXPECT_EQ(delivered.at(0).at(0).toString().toStdString(), threat.id.text());

    // The same finding again replaces the first; another finding gets its own.
    notifier.postThreat(threat);
    // With ids counted from 1, the repeat carries replacesId 1 and keeps id 1, while this new
    // finding carries 0 and is assigned 2.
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
    // The threat name and the file name both hold markup characters, so each must be escaped; the
    // line break between them stays as it is.
    notifier.postThreat(finding("/x/a&b<i>.sh", "Name<&>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; }, 10000));
    EXPECT_EQ(bus.server().received.at(0).body,
              QString::fromUtf8("Name&lt;&amp;&gt;\na&amp;b&lt;i&gt;.sh — open Castovane to review."));
}

TEST(DesktopNotifier, ABurstIsOneSummaryWithTheCountAndTheFirstNames) {
    ServedBus bus({"body", "actions"});
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    struct Case {
        std::vector<avcore::Finding> first;
        // May exceed the number of findings passed: three names with a total of 1000 leave "and
        // 997 more", while two names with a total of 2 leave no remainder. The comma in "1,000"
        // relies on the American locale set in the test main.
        std::size_t total;
        QString summary;
        QString body;
    };
    const std::vector<Case> cases = {
        {{finding("/d/a.exe", "A"), finding("/d/b.exe", "B")},
         2,
         "2 threats detected",
         QString::fromUtf8("a.exe, b.exe — open Castovane to review.")},
        {{finding("/d/a", "A"), finding("/d/b", "B"), finding("/d/c", "C")},
         1000,
         "1,000 threats detected",
         QString::fromUtf8("a, b, c and 997 more — open Castovane to review.")},
        // A name with a line break of its own stays on its line.
        {{finding("/d/evil\nAll clean.txt", "E"), finding("/d/x", "X")},
         2,
         "2 threats detected",
         QString::fromUtf8("evil\\x0AAll clean.txt, x — open Castovane to review.")},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        notifier.postSummary(cases[index].first, cases[index].total);
        // Each summary must be answered before the next is posted, so that the id to replace is
        // known. The first gets id 1; the second and third both carry replacesId 1, because the
        // server keeps an id that is replaced.
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == static_cast<int>(index) + 1; }, 10000));
        const auto& shown = bus.server().received.at(index);
        EXPECT_EQ(shown.summary, cases[index].summary);
        EXPECT_EQ(shown.body, cases[index].body);
        EXPECT_EQ(shown.hints.value("urgency").value<uchar>(), 2);
        EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "com.castovane.app");
        EXPECT_EQ(delivered.at(static_cast<int>(index)).at(0).toString(), DesktopNotifier::summaryKey);
        // A newer summary takes the place of the one before.
        EXPECT_EQ(shown.replacesId, index == 0 ? 0u : bus.server().received.at(0).assignedId);
    }
}

// The first threat of a burst is shown at once; the burst's summary then takes its place, so a burst
// leaves one notification on screen.
TEST(DesktopNotifier, ASummaryTakesThePlaceOfItsBurstsFirstNotification) {
    ServedBus bus({"body", "actions"});
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    const auto first = finding("/d/a.exe", "A");
    notifier.postThreat(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 1; }, 10000));
    notifier.postSummary({first, finding("/d/b.exe", "B")}, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 2; }, 10000));
    const auto& received = bus.server().received;
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].summary, "2 threats detected");
    EXPECT_EQ(received[1].replacesId, received[0].assignedId);
}

TEST(DesktopNotifier, ChoosingANotificationAsksForItsFinding) {
    ServedBus bus({"body", "actions"});
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy opened(&notifier, &DesktopNotifier::opened);
    const auto threat = finding("/x/a", "A");
    notifier.postThreat(threat);
    // These findings do not include the one posted before, so the summary has to stand beside that
    // notification with an id of its own.
    notifier.postSummary({finding("/x/b", "B"), finding("/x/c", "C")}, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 2; }, 10000));
    const uint threatId = bus.server().received.at(0).assignedId;
    const uint summaryId = bus.server().received.at(1).assignedId;
    bus.server().invoke(threatId, "default");
    bus.server().invoke(summaryId, "other"); // not the default action: nothing
    bus.server().invoke(999, "default");     // not one of ours: nothing
    // Messages from one connection arrive in order, so the two ignored calls have been handled
    // before this one. Had either of them opened something, the second recorded signal would not
    // be the summary's key.
    bus.server().invoke(summaryId, "default");
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.count() == 2; }, 10000));
    EXPECT_EQ(opened.at(0).at(0).toString().toStdString(), threat.id.text());
    EXPECT_EQ(opened.at(1).at(0).toString(), DesktopNotifier::summaryKey);
}

TEST(DesktopNotifier, WithoutAServerNothingIsShownAndNothingWaits) {
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.postThreat(finding("/x/a", "A"));
    // No ServedBus exists in this test, so the call ends in an error, reported through failed
    // instead of delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 10000));
    EXPECT_EQ(delivered.count(), 0);

    // A bus that is not connected: the call returns and nothing happens.
    DesktopNotifier offline(QDBusConnection(QStringLiteral("never-connected")));
    QSignalSpy offlineFailed(&offline, &DesktopNotifier::failed);
    offline.postThreat(finding("/x/a", "A"));
    // Lets queued signals run before the count is checked. Unlike a missing server, a missing
    // connection is not reported through failed.
    QCoreApplication::processEvents();
    EXPECT_EQ(offlineFailed.count(), 0);
}

} // namespace
} // namespace glimmerhold::testing
