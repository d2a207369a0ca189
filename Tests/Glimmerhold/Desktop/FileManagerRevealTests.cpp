// Reveal on a private session bus: a file manager of the tests' own answers ShowItems, or none is there
// and the folder is opened instead.
#include "Glimmerhold/Kit/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace glimmerhold::testing {

// Inheriting QDBusContext gives the slot access to the call it is serving, which sendErrorReply
// needs. The class info sets the interface name the slots are exported under.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManager(bool refuses)
        : refuses_(refuses) {}
    std::vector<QStringList> shown;
    std::vector<QString> startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        // A refusal goes back as a D-Bus error and records nothing, so shown holds accepted
        // requests only.
        if (refuses_) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
            return;
        }
        shown.push_back(uris);
        startupIds.push_back(startupId);
    }

private:
    bool refuses_;
};

namespace {

struct Launched {
    QString program;
    QStringList arguments;
};

// The file manager's own connection, so the call really crosses the bus.
class FileManagerOnBus {
public:
    explicit FileManagerOnBus(bool refuses)
        : manager(refuses)
        , connection_(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("filemanager"))) {
        // The object is registered before the service name is claimed, so a caller that finds the
        // name also finds the object behind it.
        EXPECT_TRUE(connection_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                               QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(connection_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    // Gives the name back, so a later test can count on nobody owning it. Dropping the named
    // connection makes the next instance open a new one instead of getting this one again.
    ~FileManagerOnBus() {
        connection_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("filemanager"));
    }
    // Declared before the connection, so it is built before its address is registered and
    // destroyed after the connection member.
    FakeFileManager manager;

private:
    QDBusConnection connection_;
};

struct RevealRun {
    std::vector<Launched> launched;
    bool byFileManager = false;
};

// Runs one reveal to its end and returns what was launched and how it ended. The result is
// declared before the reveal object, so the launcher's reference to it stays valid for that
// object's whole life.
RevealRun reveal(const QString& path) {
    RevealRun run;
    FileManagerReveal reveal(QDBusConnection::sessionBus(),
                             [&](const QString& program, const QStringList& arguments) {
                                 run.launched.push_back({program, arguments});
                             });
    // Attached before the call, so a signal sent from within reveal is caught too.
    QSignalSpy finished(&reveal, &FileManagerReveal::finished);
    reveal.reveal(path);
    // wait only sees a further signal, so the count is looked at first; otherwise a reveal that
    // had already finished would wait out the 20 seconds.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(20000));
    // With no signal at all the flag keeps its default of false.
    if (!finished.isEmpty()) run.byFileManager = finished.front().front().toBool();
    return run;
}

TEST(FileManagerReveal, AsksTheFileManagerWithTheFilesUri) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    FileManagerOnBus bus(false);
    const RevealRun run = reveal(QStringLiteral("/tmp/Some Folder/invoice #1.pdf.exe"));
    EXPECT_TRUE(run.byFileManager);
    EXPECT_TRUE(run.launched.empty());
    ASSERT_EQ(bus.manager.shown.size(), 1u);
    // The space becomes %20 and the hash %23; a bare hash would start a URI fragment and cut the
    // file name short.
    EXPECT_EQ(bus.manager.shown[0],
              QStringList{QStringLiteral("file:///tmp/Some%20Folder/invoice%20%231.pdf.exe")});
}

TEST(FileManagerReveal, OpensTheFolderWhenNoFileManagerAnswers) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    // A path that would mean something to a shell stays one argument.
    const RevealRun run = reveal(QStringLiteral("/tmp/a; rm -rf ~/$(x)/file name"));
    EXPECT_FALSE(run.byFileManager);
    ASSERT_EQ(run.launched.size(), 1u);
    EXPECT_EQ(run.launched[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(run.launched[0].arguments, QStringList{QStringLiteral("/tmp/a; rm -rf ~/$(x)")});
}

TEST(FileManagerReveal, OpensTheFolderWhenTheFileManagerRefuses) {
    FileManagerOnBus bus(true);
    const RevealRun run = reveal(QStringLiteral("/home/u/Downloads/gone.exe"));
    EXPECT_FALSE(run.byFileManager);
    ASSERT_EQ(run.launched.size(), 1u);
    EXPECT_EQ(run.launched[0].arguments, QStringList{QStringLiteral("/home/u/Downloads")});
}

TEST(FileManagerReveal, WithoutABusOpensTheFolder) {
    RevealRun run;
    // No connection was ever opened under this name, so Qt hands back a disconnected one.
    FileManagerReveal reveal(QDBusConnection(QStringLiteral("not-connected")),
                             [&](const QString& program, const QStringList& arguments) {
                                 run.launched.push_back({program, arguments});
                             });
    reveal.reveal(QStringLiteral("/var/tmp/x.bin"));
    // Nothing is waited for here: the folder must have been launched by the time reveal returns.
    ASSERT_EQ(run.launched.size(), 1u);
    EXPECT_EQ(run.launched[0].arguments, QStringList{QStringLiteral("/var/tmp")});
}

} // namespace
} // namespace glimmerhold::testing

#include "FileManagerRevealTests.moc"
