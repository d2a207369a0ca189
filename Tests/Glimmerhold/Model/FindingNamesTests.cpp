// The name a notification gives a detected file: a member of an archive is named with the archive, while
// the archive is on disk and after an action took it away.
#include "Fakes.hpp"

#include "Glimmerhold/Model/DesktopNotifier.hpp"
#include "Glimmerhold/Model/FindingNames.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

TEST(FindingNames, AMemberIsNamedWithItsArchive) {
    avcore::test::TempDir dir;
    const std::string root = dir.path().string();
    avcore::test::writeFile(dir / "eicar.zip", "PK");
    avcore::test::writeFile(dir / "named!so.bin", "x");
    avcore::test::writeFile(dir / "odd!folder" / "inner.zip", "PK");
    struct Case {
        std::string path;
        QString name;
    };
    for (const auto& c : std::vector<Case>{
             {root + "/setup <1>.exe", "setup <1>.exe"},
             {root + "/eicar.zip!inner/eicar.txt", "inner/eicar.txt in eicar.zip"},
             {root + "/taken.zip!inner/eicar.txt", "inner/eicar.txt in taken.zip"}, // already quarantined
             {root + "/named!so.bin", "named!so.bin"},
             {root + "/odd!folder/inner.zip!x.com", "x.com in inner.zip"},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FindingNames::shortName(c.path), c.name);
    }

    const auto finding = makeFinding(root + "/eicar.zip!inner/eicar.txt", "Eicar-Test-Signature");
    EXPECT_EQ(
        DesktopNotifier::contentFor(finding, false).body,
        QString::fromUtf8("Eicar-Test-Signature\ninner/eicar.txt in eicar.zip — open Castovane to review."));
}

} // namespace
} // namespace glimmerhold::testing
