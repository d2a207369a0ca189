// The engine's error families share one base: a boundary catching avcore::Error gets the family, the case
// (value and name) and the family's own text, whatever the family.
#include "AVCore/Matching/HashIndex.hpp"
#include "AVCore/Platform/Http.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Updater/CDIFFPatcher.hpp"
#include "AVCore/Updater/DefinitionUpdater.hpp"
#include "AVCore/Util/Error.hpp"
#include "AVCore/Util/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace avcore {
namespace {

// One row of the table: a callable that throws a concrete error, and what the shared base must
// report for it.
struct Case {
    std::function<void()> raise;
    ErrorFamily family;
    // The numeric value is pinned along with the name, so renumbering a family's cases fails here.
    // For SQLite it is the result code itself, such as 5, under one fixed name.
    int caseValue;
    std::string caseName;
    // Left empty when the wording is not to be compared.
    std::string text;
};

TEST(ErrorBase, EveryFamilyIsCaughtAsOneTypeWithItsFamilyCaseAndText) {
    // The rows also show how the texts are built. Without a detail the case name serves as text,
    // as for notGzip. Quarantine errors put the case name before the detail, and drop the colon
    // when the detail is empty. The 7 given to verificationFailed does not show up in its text.
    const std::vector<Case> cases = {
        {[] { throw json::DecodeError("missing key \"id\""); }, ErrorFamily::decode, 0, "malformed",
         "missing key \"id\""},
        {[] { throw platform::HttpError(platform::HttpError::Kind::timedOut, "no data for 30 s"); },
         ErrorFamily::http, 1, "timedOut", "no data for 30 s"},
        {[] { throw platform::SqliteError(5, "database is locked"); }, ErrorFamily::sqlite, 5,
         "sqliteFailure", "database is locked"},
        {[] { throw HashIndexError("cannot read a name"); }, ErrorFamily::hashIndex, 0, "nameUnreadable",
         "cannot read a name"},
        {[] { throw SignatureStoreError(SignatureStoreError::Kind::sql, "no such table"); },
         ErrorFamily::signatureStore, 1, "sql", "no such table"},
        {[] { throw CVDError(CVDError::Kind::notGzip); }, ErrorFamily::cvd, 2, "notGzip", "notGzip"},
        {[] { throw QuarantineError(QuarantineError::Kind::restoreTargetExists, "/home/a/x"); },
         ErrorFamily::quarantine, 0, "restoreTargetExists", "restoreTargetExists: /home/a/x"},
        {[] { throw QuarantineError(QuarantineError::Kind::sourceMissing, ""); }, ErrorFamily::quarantine, 2,
         "sourceMissing", "sourceMissing"},
        {[] { throw DefinitionUpdateError::notFound(); }, ErrorFamily::definitionUpdate, 4, "notFound",
         "The requested database was not found on the server (HTTP 404)."},
        {[] { throw SignatureStoreError(SignatureStoreError::Kind::busy, "database is locked"); },
         ErrorFamily::signatureStore, 2, "busy", "database is locked"},
        {[] { throw platform::HttpError(platform::HttpError::Kind::tooSlow, "under 1 KiB/s"); },
         ErrorFamily::http, 7, "tooSlow", "under 1 KiB/s"},
        {[] { throw DefinitionUpdateError::tooSlow("it took longer than 60 minutes"); },
         ErrorFamily::definitionUpdate, 5, "tooSlow", ""},
        {[] { throw CDIFFError::verificationFailed(7); }, ErrorFamily::cdiff, 1, "verificationFailed",
         "verificationFailed"},
    };
    for (const auto& expected : cases) {
        // All rows share the same assertions, so the trace tells which one failed.
        SCOPED_TRACE(expected.caseName);
        try {
            // An exception not derived from Error passes the handler below, leaves the loop and
            // fails the whole test, so later rows are not run.
            expected.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const Error& error) {
            EXPECT_EQ(error.family(), expected.family);
            EXPECT_EQ(error.caseValue(), expected.caseValue);
            EXPECT_EQ(error.caseName(), expected.caseName);
            // Only the tooSlow row of the definition update family takes the empty path; its
            // family, value and name are still checked.
            if (!expected.text.empty()) {
                EXPECT_EQ(std::string(error.what()), expected.text);
            }
        }
    }
}

// Compares with literal strings, so renaming an enumerator and its text together still fails here.
// It samples four families, not the whole enumeration.
TEST(ErrorBase, EachFamilyHasItsName) {
    EXPECT_EQ(familyName(ErrorFamily::decode), "decode");
    EXPECT_EQ(familyName(ErrorFamily::quarantine), "quarantine");
    EXPECT_EQ(familyName(ErrorFamily::definitionUpdate), "definitionUpdate");
    EXPECT_EQ(familyName(ErrorFamily::cdiff), "cdiff");
}

} // namespace
} // namespace avcore
