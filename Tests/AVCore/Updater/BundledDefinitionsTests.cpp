/*
 * Tests how definitions shipped with the app reach a user's folder, using real files and SQLite
 * stores in temporary folders. Most tests lay out a shipped tree and a user's folder, call
 * installPrebuiltStore, then read the store, raw folder and tag file back. Every origin of rows
 * has its own MD5, so a lookup tells whose store is in place. The cases pin one rule: install when
 * the user's store holds no usable definitions or the shipped tag differs from the installed one,
 * and leave everything as it was when an install fails. The last test, built only with the bundled
 * data, runs the same path on the real shipped files.
 */
#include "AVCore/Updater/BundledDefinitions.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Matching/PatternMatcher.hpp"
#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Bundled = avcore::BundledDefinitions;
using avcore::AppPaths;
using avcore::DefinitionDatabase;
using avcore::HashAlgorithm;
using avcore::HashSignature;
using avcore::SignatureStore;
using avcore::testing::namesIn;
using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

// One hash for each origin: the shipped store, the user's own store and a later release. They must
// stay different, or a lookup could no longer tell which store answered.
const std::string prebuiltHash = "0123456789abcdef0123456789abcdef";
const std::string userHash = "fedcba9876543210fedcba9876543210";
const std::string laterHash = "00112233445566778899aabbccddeeff";

// Adds to a store that already exists at the path instead of replacing it, so a test that wants an
// empty store there must remove the file first. An empty md5s gives a store that has a version but
// no definitions.
void makeStore(const fs::path& path, const std::vector<std::string>& md5s, std::optional<std::string> version,
               const std::string& name = "Test.Sig") {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(path.parent_path());
    SignatureStore store(path);
    // A size of -1 does not tie a row to one file length, which is why the lookups with 68 find
    // it.
    std::vector<HashSignature> rows;
    for (const auto& md5 : md5s)
        rows.push_back({md5, HashAlgorithm::md5, -1, name});
    store.insertHashSignatures(rows, "daily");
    if (version) store.setMeta("source_version", *version);
}

// Looks the MD5 up with the other two hashes left empty and returns the signature's name. The
// store is opened only for the call, so no connection is held into the next install.
std::optional<std::string> matchIn(const fs::path& store, const std::string& md5) {
    SignatureStore opened(store);
    return opened.matchHashes(md5, "", "", 68);
}

// The tests look only at whether the container is found and at the version in its header. The
// single member just gives the archive some content.
void writeContainer(const fs::path& path, std::int64_t version) {
    avcore::tools::CVDHeaderFields fields;
    fields.version = version;
    avcore::tools::TarMember member;
    member.name = "x.hdb";
    member.data = avcore::toBytes(userHash + ":68:Container.Sig\n");
    const auto bytes = avcore::tools::writeCVD(avcore::tools::cvdHeaderText(fields), {member});
    writeFile(path, avcore::asText(bytes));
}

class BundledDefinitionsTest : public ::testing::Test {
protected:
    // Must stay the first member: resources and paths are initialised from it, in declaration
    // order.
    TempDir temp;
    // This and paths are reassigned by the table tests to give each case fresh folders. The
    // helpers below work their locations out on every call, so they follow the change.
    fs::path resources = temp / "share" / "castovane";
    AppPaths paths{temp / "home"};

    fs::path prebuilt() const { return resources / "Definitions" / "prebuilt"; }
    fs::path tagFile() const { return paths.definitions() / ".prebuilt-version"; }

    // A prebuilt store holding prebuiltHash, its raw daily folder and, when given, its tag.
    void shipPrebuilt(std::optional<std::string> tag = "27000\n") {
        // The source version stays 27000 whatever tag is asked for, so tests can vary the tag
        // alone.
        makeStore(prebuilt() / "signatures.sqlite", {prebuiltHash}, "27000", "Prebuilt.Sig");
        // Without a tag nothing is written, but a tag file already there is not removed either.
        if (tag) writeFile(prebuilt() / "prebuilt.version", *tag);
        writeFile(prebuilt() / "raw" / "daily" / "daily.hdb", prebuiltHash + ":68:Prebuilt.Sig\n");
        writeFile(prebuilt() / "raw" / "daily" / "daily.info", "ClamAV-VDB:27000\n");
    }

    // A user store as the updater leaves it: its own rows, its own raw folder, the given tag file.
    void makeUserDefinitions(std::optional<std::string> tagFileText) {
        // The user's version, 27001, is above the shipped 27000. An install that still happens on
        // a changed tag therefore shows that the tag decides and not the source version.
        makeStore(paths.signatureStore(), {userHash}, "27001", "User.Sig");
        writeFile(paths.rawDefinitions() / "daily.ndb", "user raw\n");
        if (tagFileText) writeFile(tagFile(), *tagFileText);
    }

    // Looks for the user's hash and for the absence of the shipped one, so merging the two stores
    // fails as surely as replacing one. The raw file's name is not in the shipped folder, which
    // exposes mixed folders too.
    void expectUserDefinitionsKept() {
        EXPECT_EQ(matchIn(paths.signatureStore(), userHash), "User.Sig");
        EXPECT_EQ(matchIn(paths.signatureStore(), prebuiltHash), std::nullopt);
        EXPECT_EQ(namesIn(paths.rawDefinitions()), std::vector<std::string>{"daily.ndb"});
        EXPECT_EQ(readFile(paths.rawDefinitions() / "daily.ndb"), "user raw\n");
    }

    // The counterpart for a finished install: the user's rows and raw file must be gone, not just
    // joined by the shipped ones. It needs a shipped raw folder, so a test without one has to
    // check the store by itself.
    void expectPrebuiltInstalled() {
        EXPECT_EQ(matchIn(paths.signatureStore(), prebuiltHash), "Prebuilt.Sig");
        EXPECT_EQ(matchIn(paths.signatureStore(), userHash), std::nullopt);
        EXPECT_EQ(namesIn(paths.rawDefinitions()), (std::vector<std::string>{"daily.hdb", "daily.info"}));
        EXPECT_EQ(readFile(paths.rawDefinitions() / "daily.info"), "ClamAV-VDB:27000\n");
    }

    // Nothing of an install in progress stays behind: no staged copies, no side files of the store.
    void expectNoLeftovers() {
        // A list of allowed names rather than forbidden ones, so a staging file under a new name
        // is caught as well.
        for (const auto& name : namesIn(paths.definitions()))
            EXPECT_TRUE(name == "signatures.sqlite" || name == "raw" || name == ".prebuilt-version") << name;
        EXPECT_EQ(namesIn(paths.definitions() / "raw"), std::vector<std::string>{"daily"});
    }
};

TEST_F(BundledDefinitionsTest, ContainersAreFoundByDatabaseAndReadForTheirVersion) {
    // The resources folder does not exist yet, and that must read as "nothing bundled" rather than
    // raise an error.
    EXPECT_FALSE(Bundled::hasAny(resources));
    writeContainer(resources / "Definitions" / "bytecode.cvd", 334);
    EXPECT_TRUE(Bundled::hasAny(resources)); // the bytecode container alone is enough
    EXPECT_EQ(Bundled::url(resources, DefinitionDatabase::bytecode),
              resources / "Definitions" / "bytecode.cvd");
    EXPECT_EQ(Bundled::url(resources, DefinitionDatabase::daily), std::nullopt);
    EXPECT_EQ(Bundled::version(resources, DefinitionDatabase::bytecode), 334);
    EXPECT_EQ(Bundled::version(resources, DefinitionDatabase::daily), std::nullopt);

    // Finding a container and reading it are separate steps: url goes by the file being there,
    // while version has to make sense of its header and gives nothing here.
    writeFile(resources / "Definitions" / "main.cvd", "not a container header");
    EXPECT_NE(Bundled::url(resources, DefinitionDatabase::main), std::nullopt);
    EXPECT_EQ(Bundled::version(resources, DefinitionDatabase::main), std::nullopt);

    fs::create_directories(resources / "Definitions" / "daily.cvd"); // a folder is no container
    EXPECT_EQ(Bundled::url(resources, DefinitionDatabase::daily), std::nullopt);
}

TEST_F(BundledDefinitionsTest, TagIsTrimmedTextBesideThePrebuiltStore) {
    writeFile(prebuilt() / "prebuilt.version", "27000\n");
    EXPECT_EQ(Bundled::prebuiltStore(resources), std::nullopt);
    EXPECT_EQ(Bundled::prebuiltVersionTag(resources), std::nullopt); // no store, no tag

    shipPrebuilt(std::nullopt);
    // The tag file written at the top of the test is still there, because shipPrebuilt without a
    // tag leaves it alone.
    fs::remove(prebuilt() / "prebuilt.version");
    EXPECT_EQ(Bundled::prebuiltStore(resources), prebuilt() / "signatures.sqlite");
    EXPECT_EQ(Bundled::prebuiltVersionTag(resources), std::nullopt);

    // Only the ends are trimmed. Pure whitespace gives an empty tag, which is not the same as
    // none, while a file that is not valid UTF-8 counts as having no tag.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" \t27000-b \r\n\n", "27000-b"},
        {"  \n", ""},
        {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
        {"bad \xFF utf-8", std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        writeFile(prebuilt() / "prebuilt.version", content);
        EXPECT_EQ(Bundled::prebuiltVersionTag(resources), expected) << content;
    }
}

TEST_F(BundledDefinitionsTest, WithoutAPrebuiltStoreNothingIsTouched) {
    writeContainer(resources / "Definitions" / "daily.cvd", 27000);
    writeFile(prebuilt() / "prebuilt.version", "27000\n");
    EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
    // A container and a tag do not make a prebuilt store. The call has to notice that before it
    // creates any of the user's folders.
    EXPECT_FALSE(fs::exists(paths.appSupport()));
}

TEST_F(BundledDefinitionsTest, FreshUserFolderGetsStoreRawFolderAndTagOnce) {
    shipPrebuilt();
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
    // The tag is stored trimmed: the shipped file reads "27000" plus a line break.
    EXPECT_EQ(readFile(tagFile()), "27000");
    EXPECT_TRUE(fs::is_directory(paths.quarantine())); // the per-user folders were made
    expectNoLeftovers();

    // The installed file is the whole store on its own: no side files, and read while ignoring any log
    // it holds the definitions and the tag it was installed with.
    EXPECT_FALSE(fs::exists(paths.signatureStore().string() + "-wal"));
    EXPECT_FALSE(fs::exists(paths.signatureStore().string() + "-shm"));
    {
        // With immutable=1 SQLite takes the file as unchanging and skips its log and locks, so
        // rows that had only reached a log would be missing here.
        auto db = avcore::platform::SqliteDatabase::openUri("file:" + paths.signatureStore().string() +
                                                            "?immutable=1");
        // The tag is also kept inside the store, and the comparison can fall back on that copy
        // when the tag file is unusable.
        auto statement = db.prepare("SELECT value FROM meta WHERE key = 'prebuilt_version';");
        ASSERT_EQ(statement.step(), avcore::platform::SqliteStatement::Step::row);
        EXPECT_EQ(statement.columnText(0), "27000");
    }

    // The tags are equal now and the store has rows, so a second start must report that it
    // installed nothing.
    EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
    expectNoLeftovers();
}

TEST_F(BundledDefinitionsTest, InstalledTagDecidesWhetherAUsableStoreIsReplaced) {
    struct Case {
        std::string name;
        std::optional<std::string>
            installedTagFile; // as an earlier version left it, without a tag in the store
        std::optional<std::string> bundleTag;
        bool installs;
    };
    // Tags are compared after trimming. A missing installed tag counts as different, so the store
    // is replaced; a missing shipped tag gives nothing to compare, so a store with definitions is
    // kept.
    const std::vector<Case> cases = {
        {"equal tags", "27000\n", "27000", false},
        {"equal apart from whitespace", "  27000\r\n", "\t27000\n\n", false},
        {"changed tag", "27000", "27100", true},
        {"no installed tag", std::nullopt, "27000", true},
        {"no tag ships", "27000", std::nullopt, false},
        {"neither has a tag", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseTemp;
        resources = caseTemp / "share";
        paths = AppPaths(caseTemp / "home");
        shipPrebuilt(c.bundleTag);
        makeUserDefinitions(c.installedTagFile);

        EXPECT_EQ(Bundled::installPrebuiltStore(resources, paths), c.installs);
        if (c.installs) {
            expectPrebuiltInstalled();
            if (c.bundleTag) {
                EXPECT_EQ(readFile(tagFile()), *Bundled::prebuiltVersionTag(resources));
            }
        } else {
            expectUserDefinitionsKept();
        }
        expectNoLeftovers();
    }
}

TEST_F(BundledDefinitionsTest, ChangedBundleTagReplacesAStoreItInstalledEarlier) {
    shipPrebuilt("27000");
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    makeStore(prebuilt() / "signatures.sqlite", {laterHash}, "27100",
              "Later.Sig"); // adds to the shipped rows
    writeFile(prebuilt() / "prebuilt.version", " 27100 \n");

    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(matchIn(paths.signatureStore(), laterHash), "Later.Sig");
    EXPECT_EQ(readFile(tagFile()), "27100");
    // The shipped tag still has blanks around it while the installed one is trimmed. Comparing
    // them untrimmed would install again at every start.
    EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
}

// Equal tags protect only a store that can be used. Each step damages the store the previous step
// installed: first its rows go, then everything in it, and finally the file is no database at all.
TEST_F(BundledDefinitionsTest, StoreThatLostItsDefinitionsIsReplacedEvenWithEqualTags) {
    shipPrebuilt();
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    {
        SignatureStore store(paths.signatureStore());
        // makeStore files its rows under "daily", so deleting that source leaves no hash signature
        // behind.
        store.deleteSource("daily"); // hash table emptied; tags still equal
    }
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();

    {
        SignatureStore store(paths.signatureStore());
        store.reset(); // no "source_version" either
    }
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();

    writeFile(paths.signatureStore(), "not a database at all");
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
}

TEST_F(BundledDefinitionsTest, UntaggedPrebuiltStoreFillsOnlyAStoreWithoutDefinitions) {
    shipPrebuilt(std::nullopt);
    makeStore(paths.signatureStore(), {}, "27001"); // a version but no hash signatures
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
    // With no tag shipped, none may be made up, either as a file or as a value in the store.
    EXPECT_FALSE(fs::exists(tagFile()));
    {
        SignatureStore store(paths.signatureStore());
        EXPECT_EQ(store.getMeta("prebuilt_version"), std::nullopt);
    }
    // The store has rows now, and without a shipped tag that alone must stop another install.
    EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
}

TEST_F(BundledDefinitionsTest, FailedInstallLeavesThePreviousDefinitionsWhole) {
    struct Case {
        std::string name;
        // Runs on a complete shipped tree and spoils a single thing in it, so the failure has one
        // known cause.
        std::function<void(const fs::path& prebuilt)> damage;
    };
    const std::vector<Case> cases = {
        {"prebuilt store is not a database",
         [](const fs::path& prebuilt) { writeFile(prebuilt / "signatures.sqlite", std::string(4096, 'x')); }},
        {"prebuilt store holds no definitions",
         [](const fs::path& prebuilt) {
             // makeStore would otherwise add to the shipped rows and the store would still hold a
             // definition.
             fs::remove(prebuilt / "signatures.sqlite");
             makeStore(prebuilt / "signatures.sqlite", {}, "27000");
         }},
        {"raw folder holds something that is not a file",
         [](const fs::path& prebuilt) {
             // Opening a pipe for reading can wait forever for a writer, so the copy has to look
             // at the file type before it opens anything.
             ASSERT_EQ(::mkfifo((prebuilt / "raw" / "daily" / "pipe.ndb").c_str(), 0600), 0);
         }},
        {"raw folder holds a link",
         [](const fs::path& prebuilt) {
             // Following the link would copy a file from outside the shipped folder into the
             // user's definitions.
             fs::create_symlink("/etc/passwd", prebuilt / "raw" / "daily" / "passwd.ndb");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseTemp;
        resources = caseTemp / "share";
        paths = AppPaths(caseTemp / "home");
        // The tag differs from the user's 27000, so an install is really attempted. With equal
        // tags the call would return false without reaching the damage.
        shipPrebuilt("27100");
        c.damage(prebuilt());
        makeUserDefinitions("27000");

        EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
        expectUserDefinitionsKept();
        // Keeping the old tag matters as much as keeping the old rows: recording 27100 would make
        // later starts believe the install had succeeded.
        EXPECT_EQ(readFile(tagFile()), "27000");
        expectNoLeftovers();
    }
}

TEST_F(BundledDefinitionsTest, ACopyThatFailsOnTheDiskLeavesThePreviousDefinitionsWhole) {
    // A read error of the shipped store, a full disk under the copied raw folder, a flush that fails.
    struct Case {
        avcore::platform::FileOperation operation;
        const char* name;
        int error;
    };
    // Each case fails one kind of operation on one file, with the error number the system would
    // report. Together they cover the store as well as the raw folder, and the final flush as well
    // as reading and writing.
    for (const auto& c : {Case{avcore::platform::FileOperation::read, "signatures.sqlite", EIO},
                          Case{avcore::platform::FileOperation::write, "daily.hdb", ENOSPC},
                          Case{avcore::platform::FileOperation::sync, "daily.info", EIO}}) {
        SCOPED_TRACE(c.name);
        TempDir caseTemp;
        resources = caseTemp / "share";
        paths = AppPaths(caseTemp / "home");
        shipPrebuilt("27100");
        makeUserDefinitions("27000");
        {
            // The fault lives only in this block, so the checks that follow read the files
            // undisturbed.
            const avcore::platform::InjectedFault fault(c.operation, c.name, c.error);
            EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
            // Proves the install got as far as the failing operation. Without it, a false returned
            // for some other reason would pass too.
            EXPECT_GE(fault.hits(), 1);
        }
        expectUserDefinitionsKept();
        EXPECT_EQ(readFile(tagFile()), "27000");
        expectNoLeftovers();
    }
}

TEST_F(BundledDefinitionsTest, StoreThatCannotBeMovedInPutsTheOldRawFolderBack) {
    shipPrebuilt("27100");
    writeFile(paths.rawDefinitions() / "daily.ndb", "user raw\n");
    // Writing a file below the store's path turns that path into a folder with content, and a file
    // cannot be renamed over a folder.
    writeFile(paths.signatureStore() / "occupied", "a folder where the store belongs");

    EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(namesIn(paths.rawDefinitions()), std::vector<std::string>{"daily.ndb"});
    EXPECT_EQ(readFile(paths.rawDefinitions() / "daily.ndb"), "user raw\n");
    // No tag file may appear, since the shipped store never took its place.
    EXPECT_EQ(namesIn(paths.definitions()), (std::vector<std::string>{"raw", "signatures.sqlite"}));
    EXPECT_EQ(namesIn(paths.definitions() / "raw"), std::vector<std::string>{"daily"});
}

// The old store's write-ahead log must never be replayed into the new store that takes its name.
TEST_F(BundledDefinitionsTest, OldStoreLogIsNotAppliedToTheNewStore) {
    shipPrebuilt("27100");
    const fs::path store = paths.signatureStore();
    const fs::path wal = store.string() + "-wal";
    const fs::path shm = store.string() + "-shm";
    const fs::path savedWal = temp / "saved-wal";
    const fs::path savedShm = temp / "saved-shm";

    // A user store whose log still holds a large transaction, as a killed process leaves it.
    makeUserDefinitions("27000");
    {
        SignatureStore user(store);
        // Keeps SQLite from moving the log into the main file by itself once it grows, so the rows
        // below stay in the log.
        user.database().exec("PRAGMA wal_autocheckpoint=0;");
        std::vector<HashSignature> rows;
        for (int i = 0; i < 2000; ++i) {
            // 32 hex digits and the closing zero byte. For example, i = 255 gives thirty zeros
            // followed by "ff", so each row gets its own hash.
            char hash[33];
            std::snprintf(hash, sizeof hash, "%032x", i);
            rows.push_back({hash, HashAlgorithm::md5, -1, "Logged.Sig"});
        }
        user.insertHashSignatures(rows, "daily");
        // Has to happen while the store is open: closing the last connection folds the log into
        // the store and deletes both side files.
        fs::copy_file(wal, savedWal);
        fs::copy_file(shm, savedShm);
        ASSERT_GT(fs::file_size(savedWal), 0u);
    }
    // Puts the saved log beside the store as if the process had died. Nothing may open the store
    // between this and the install, or SQLite would use up the log first.
    const auto placeLog = [&] {
        fs::copy_file(savedWal, wal, fs::copy_options::overwrite_existing);
        fs::copy_file(savedShm, shm, fs::copy_options::overwrite_existing);
    };

    // With the old store in place, and with only its side files left (the store itself removed).
    for (const bool keepOldStore : {true, false}) {
        SCOPED_TRACE(keepOldStore ? "old store present" : "only side files left");
        if (!keepOldStore) {
            // The second round starts with the log of a store that is gone. The install must clear
            // it even though there is no old store to replace.
            fs::remove(store);
            fs::remove(tagFile());
        }
        placeLog();
        ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
        EXPECT_FALSE(fs::exists(wal));
        EXPECT_FALSE(fs::exists(shm));
        {
            SignatureStore installed(store);
            // A log replayed into the wrong file overwrites pages by number, which can damage the
            // database without any error on opening, so the structure is checked as well as the
            // rows.
            auto check = installed.database().prepare("PRAGMA integrity_check;");
            ASSERT_EQ(check.step(), avcore::platform::SqliteStatement::Step::row);
            EXPECT_EQ(check.columnText(0), "ok");
            // The shipped store has one row; any of the 2000 logged ones would raise the count.
            EXPECT_EQ(installed.hashSignatureCount(), 1);
            EXPECT_EQ(installed.matchHashes(prebuiltHash, "", "", 68), "Prebuilt.Sig");
        }
        expectPrebuiltInstalled();
        expectNoLeftovers();
        writeFile(prebuilt() / "prebuilt.version", keepOldStore ? "27200" : "27300"); // next round installs
    }
}

// A tag file that cannot be written must not make every later start replace the user's store, which the
// updater keeps filling with newer definitions.
TEST_F(BundledDefinitionsTest, UnwritableTagFileDoesNotMakeLaterStartsReplaceTheStore) {
    shipPrebuilt("27000");
    writeFile(tagFile() / "in-the-way", ""); // a folder where the tag file belongs
    // Failing to write the tag file does not fail the install, because the definitions are already
    // in place by then.
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
    EXPECT_TRUE(fs::is_directory(tagFile()));

    {
        // The updater replaces the daily rows with newer ones.
        SignatureStore store(paths.signatureStore());
        // Removes the shipped row but not the tag kept in the store, which is now the only record
        // of what was installed.
        store.deleteSource("daily");
        store.insertHashSignatures({{laterHash, HashAlgorithm::md5, -1, "Later.Sig"}}, "daily");
        store.setMeta("source_version", "27400");
    }
    // The tag path is still a folder, so the equal tag can come only from the store. Treating it
    // as missing would throw away the newer rows on each start.
    for (int start = 0; start < 3; ++start)
        EXPECT_FALSE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(matchIn(paths.signatureStore(), laterHash), "Later.Sig");

    // A new tag still installs.
    writeFile(prebuilt() / "prebuilt.version", "27500");
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(matchIn(paths.signatureStore(), prebuiltHash), "Prebuilt.Sig");
}

TEST_F(BundledDefinitionsTest, PrebuiltStoreWithoutRawFolderLeavesTheUserRawFolder) {
    shipPrebuilt("27100");
    // With no raw folder shipped there is nothing to swap in, so the store is replaced on its own
    // and the user's raw files stay.
    fs::remove_all(prebuilt() / "raw");
    makeUserDefinitions("27000");
    EXPECT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(matchIn(paths.signatureStore(), prebuiltHash), "Prebuilt.Sig");
    EXPECT_EQ(namesIn(paths.rawDefinitions()), std::vector<std::string>{"daily.ndb"});
}

TEST_F(BundledDefinitionsTest, LeftoversOfAnInterruptedInstallAreCleared) {
    shipPrebuilt("27000");
    // The three remains are a half-copied store, a half-copied raw folder and an old raw folder
    // that was moved aside. They occupy names an install uses for its own steps, so they must not
    // block it or end up in the result.
    writeFile(paths.definitions() / ".signatures.sqlite.install", "half a store");
    writeFile(paths.definitions() / "raw" / ".daily.install" / "half.hdb", "x");
    writeFile(paths.definitions() / "raw" / ".daily.retired" / "old.hdb", "x");
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    expectPrebuiltInstalled();
    expectNoLeftovers();
}

} // namespace

#ifdef CASTOVANE_BUNDLED_DATA_DIR
// The definitions the build made for shipping: installed into a fresh user folder, they detect the
// standard antivirus test file by its MD5 and SHA-256.
TEST(ShippedDefinitionsTest, FreshInstallDetectsTheTestFile) {
    const fs::path resources = CASTOVANE_BUNDLED_DATA_DIR;
    const std::string eicarMd5 = "44d88612fea8a8f36de82e1278abb02f";
    const std::string eicarSha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";

    EXPECT_TRUE(Bundled::hasAny(resources));
    EXPECT_EQ(Bundled::version(resources, DefinitionDatabase::daily), 1);
    EXPECT_EQ(Bundled::prebuiltVersionTag(resources), "1");
    // One self-contained file: nothing beside it, and not in write-ahead-log mode (byte 18 of the header
    // is 1 for a rollback journal), so reading it needs no side files.
    const auto store = Bundled::prebuiltStore(resources);
    ASSERT_TRUE(store);
    EXPECT_FALSE(fs::exists(store->string() + "-wal"));
    EXPECT_FALSE(fs::exists(store->string() + "-shm"));
    EXPECT_EQ(readFile(*store).at(18), 1);

    TempDir temp;
    const AppPaths paths(temp / "home");
    ASSERT_TRUE(Bundled::installPrebuiltStore(resources, paths));
    EXPECT_EQ(namesIn(paths.rawDefinitions()),
              (std::vector<std::string>{"daily.hdb", "daily.hsb", "daily.ndb"}));
    SignatureStore installed(paths.signatureStore());
    EXPECT_EQ(installed.getMeta("source_version"), "1");
    EXPECT_EQ(installed.matchHashes(eicarMd5, "", "", 68), "Eicar-Test-Signature");
    EXPECT_EQ(installed.matchHashes("", "", eicarSha256, 68), "Eicar-Test-Signature");
    // The shipped row is tied to the test file's 68 bytes, so the right hash with a length of 69
    // is no match.
    EXPECT_EQ(installed.matchHashes(eicarMd5, "", "", 69), std::nullopt);
    EXPECT_EQ(installed.patternSignatureCount(), 1);

    // Its pattern signature finds the test file's bytes inside other content too.
    const auto eicar = avcore::Hashing::parseHex(
        "58354f2150254041505b345c505a58353428505e2937434329377d2445494341522d5354414e444152442d414e544956"
        "495255532d544553542d46494c452124482b482a");
    ASSERT_TRUE(eicar);
    // Confirms that the bytes above are exactly the file the hashes describe, so a later miss
    // cannot come from a typing error in them.
    ASSERT_EQ(avcore::Hashing::hash(*eicar, HashAlgorithm::md5), eicarMd5);
    std::vector<avcore::PatternSignature> patterns;
    // Each stored row has to compile into a pattern, the same step a scan needs before it can use
    // the store.
    for (const auto& row : installed.loadAllPatternRows()) {
        auto signature = avcore::PatternSignature::make(row.name, row.target, row.offset, row.hex);
        ASSERT_TRUE(signature) << row.hex;
        patterns.push_back(std::move(*signature));
    }
    const avcore::PatternMatcher matcher(std::move(patterns), 1 << 20);
    avcore::Bytes content = avcore::toBytes("some text before it\n");
    content.insert(content.end(), eicar->begin(), eicar->end());
    content.push_back('\n');
    EXPECT_EQ(matcher.scan(content), "Eicar-Test-Signature");
    // The text in front is 20 bytes long, so index 30 is the eleventh byte of the test file.
    // Losing that one byte must be enough to end the match.
    content.erase(content.begin() + 30);
    EXPECT_EQ(matcher.scan(content), std::nullopt);
}
#endif
