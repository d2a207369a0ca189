// The whole texts users read when an action or a signature load fails, made from the library's own
// errors: the real vault on a temporary folder, the real file removal, the real engine.
#include "Fakes.hpp"

#include "AVCore/Platform/FaultInjection.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

namespace platform = avcore::platform;

// The expected texts hold the full path in curly quotes, so a test fails if a message shortens the
// path or names another file.
QString quoted(const std::filesystem::path& path) {
    return QStringLiteral("“") + QString::fromStdString(path.string()) + QStringLiteral("”");
}

// The vault lies inside the temporary folder, so dir is declared first: it exists before the vault
// is built and outlives it. Both helpers go through performAction() and return its failure text,
// which is empty on success.
struct VaultFixture {
    avcore::test::TempDir dir;
    avcore::QuarantineManager vault{dir / "vault"};
    LocalFileOperations files;

    QString act(FileAction action, const std::string& path) const {
        return performAction({.action = action, .findings = {makeFinding(path)}}, vault, files).failure;
    }
    QString restore(const avcore::QuarantineEntry& entry) const {
        return performAction({.action = FileAction::restore, .entries = {entry}}, vault, files).failure;
    }
};

TEST(FailureTexts, QuarantineAndDeleteSayWhatWentWrongWithWhichFile) {
    VaultFixture f;
    const auto file = f.dir / "threat.bin";
    const auto folder = f.dir / "folder";
    std::filesystem::create_directories(folder);
    const auto missing = f.dir / "vanished.bin";
    const auto zipMissing = f.dir / "gone.zip!inner/eicar.txt";
    const auto zip = f.dir / "held.zip";
    // Cases without a fault fail by themselves, through the path they name. The others name the
    // operation to fail, the file it applies to and the error number it reports.
    struct Case {
        const char* name;
        FileAction action;
        std::string path;
        QString text;
        std::optional<platform::FileOperation> fault{};
        const char* faultName = "";
        int faultError = 0;
    };
    // A member of an archive is written as the archive's path, "!" and the name inside. If the
    // archive is gone, the text quotes that whole path; if it cannot be read, the text quotes the
    // archive and gives the member in parentheses. In the full vault case the fault is tied to
    // ".qf", so reading threat.bin still works and the write into the vault is what fails.
    const std::vector<Case> cases = {
        {"quarantine of a missing file", FileAction::quarantine, missing.string(),
         "Quarantine failed: No file exists at " + quoted(missing) + "."},
        {"delete of a missing file", FileAction::deleteFile, missing.string(),
         "Delete failed: No file exists at " + quoted(missing) + "."},
        {"a member of an archive that is gone", FileAction::quarantine, zipMissing.string(),
         "Quarantine failed: No file exists at " + quoted(zipMissing) + "."},
        {"quarantine of a folder", FileAction::quarantine, folder.string(),
         "Quarantine failed: " + quoted(folder) + " is not a regular file."},
        {"delete of a folder", FileAction::deleteFile, folder.string(),
         "Delete failed: " + quoted(folder) + " is not a regular file."},
        {"quarantine of a relative path", FileAction::quarantine, "threat.bin",
         "Quarantine failed: “threat.bin” is not the path of a file."},
        {"delete of a relative path", FileAction::deleteFile, "threat.bin",
         "Delete failed: “threat.bin” is not the path of a file."},
        {"a file that cannot be read", FileAction::quarantine, file.string(),
         "Quarantine failed: " + quoted(file) + " could not be read: input/output error.",
         platform::FileOperation::read, "threat.bin", EIO},
        {"a full vault", FileAction::quarantine, file.string(),
         "Quarantine failed: " + quoted(file) +
             " could not be stored in quarantine: no space left on device; it was left in place.",
         platform::FileOperation::write, ".qf", ENOSPC},
        {"an archive that cannot be read", FileAction::quarantine, zip.string() + "!x.com",
         "Quarantine failed: " + quoted(zip) +
             " (the archive that holds “x.com”) could not be read: " + "input/output error.",
         platform::FileOperation::read, "held.zip", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again each round, before the fault is set up, so a case does not
        // depend on what the one before it did.
        avcore::test::writeFile(file, "payload");
        avcore::test::writeFile(zip, "PK archive");
        // Declared in the loop body so that the fault lasts through the action and ends with the
        // round.
        std::optional<platform::InjectedFault> fault;
        if (c.fault) fault.emplace(*c.fault, c.faultName, c.faultError);
        EXPECT_EQ(f.act(c.action, c.path), c.text);
        // A failed action changes nothing: the file and the archive are still in place, and the
        // vault lists no entry.
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(std::filesystem::exists(zip));
        EXPECT_TRUE(f.vault.list().empty());
    }
}

TEST(FailureTexts, RestoreSaysWhyTheFileStaysInQuarantine) {
    VaultFixture f;
    const auto file = f.dir / "home" / "report.pdf";
    // Puts a file at the original place, quarantines it and returns its entry. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    const auto quarantineOne = [&] {
        avcore::test::writeFile(file, "payload");
        const auto result = performAction(
            {.action = FileAction::quarantine, .findings = {makeFinding(file.string())}}, f.vault, f.files);
        EXPECT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
        return result.entries->front();
    };

    // Something is at the original place again.
    auto entry = quarantineOne();
    avcore::test::writeFile(file, "a new file");
    EXPECT_EQ(f.restore(entry),
              "Restore failed: A file already exists at " + quoted(file) + "; it was not replaced.");
    // With the new file out of the way, the next attempt gets past the check for an existing file
    // and reaches the creation that the fault stops.
    std::filesystem::remove(file);

    // The original place cannot be written.
    {
        const platform::InjectedFault fault(platform::FileOperation::create, "report.pdf", EACCES);
        EXPECT_EQ(f.restore(entry), "Restore failed: " + quoted(file) +
                                        " could not be written: permission denied; it stays in quarantine.");
    }
    // After two failed attempts the vault still lists the same entry, as the text promised.
    EXPECT_EQ(f.vault.list(), std::vector<avcore::QuarantineEntry>{entry});

    // The vault's copy is gone.
    std::filesystem::remove(f.vault.vault() / entry.storedName);
    EXPECT_EQ(f.restore(entry), "Restore failed: The quarantined copy of " + quoted(file) + " is missing.");
    // The failed restore must not leave an empty or partial file at the original place.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FailureTexts, ASignatureFileThatCannotBeReadIsNamed) {
    avcore::test::TempDir dir;
    const ModelRoots roots{dir / "data", dir / "home", CASTOVANE_BUNDLED_DATA_DIR};
    std::filesystem::create_directories(roots.home);
    ModelServices services;
    services.engineOpener = std::make_shared<ScanEngineOpener>();
    AppModel model(roots, services);
    bool bootstrapped = false;
    QObject::connect(&model, &AppModel::bootstrapped, [&] { bootstrapped = true; });
    model.bootstrap();
    // The start has to be over first, so that the status messages read below come from loading the
    // two files.
    ASSERT_TRUE(waitUntil([&] { return bootstrapped && !model.databaseLoading(); }));

    const auto missing = dir / "extra.hdb";
    const auto unreadable = dir / "locked.hdb";
    // The file exists and has content, so its failure comes from the injected fault. Unlike file
    // permissions, the fault also works when the tests run as root.
    avcore::test::writeFile(unreadable, "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test\n");
    struct Case {
        std::filesystem::path file;
        QString text;
    };
    for (const auto& c : {Case{missing, "Could not load signatures: " + quoted(missing) +
                                            " could not be read: no such file or directory."},
                          Case{unreadable, "Could not load signatures: " + quoted(unreadable) +
                                               " could not be read: permission denied."}}) {
        SCOPED_TRACE(c.file.string());
        // The fault is tied to locked.hdb, so extra.hdb fails by itself, because it does not
        // exist.
        const platform::InjectedFault fault(platform::FileOperation::open, "locked.hdb", EACCES);
        model.definitions().loadLocalSignatures(c.file);
        const auto name = QString::fromStdString(c.file.filename().string());
        // Loading reports through the status message later. Waiting for this file's name passes
        // over the previous round's message, which names the other file, and leaves the whole text
        // to the comparison below, where a difference is shown in full.
        ASSERT_TRUE(waitUntil([&] { return model.statusMessage().contains(name); }));
        EXPECT_EQ(model.statusMessage(), c.text);
    }
}

} // namespace
} // namespace glimmerhold::testing
