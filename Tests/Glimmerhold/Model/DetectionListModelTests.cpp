// The Live Activity rows as a list model: each change announces exactly the rows that came and went, a
// detection read again keeps its row, the limit holds, and a row's texts are one line each.
#include "Glimmerhold/Model/DetectionListModel.hpp"
#include "Model/Fakes.hpp"
#include "Model/RowSignalLog.hpp"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace glimmerhold::testing {
namespace {

// Detections named by one letter each, newest first; a letter is always the same event.
struct Detections {
    std::vector<avcore::Finding> operator()(const std::string& letters) {
        std::vector<avcore::Finding> made;
        for (const char letter : letters) {
            const std::string name(1, letter);
            auto finding = makeFinding("/home/u/" + name, "Threat-" + name);
            finding.detectedAt = avcore::Date::fromReferenceSeconds(800000000 + 100 * (letter - 'a'));
            // Each call makes new values of the same events (new ids), as a log read again does.
            made.push_back(std::move(finding));
        }
        return made;
    }
};

std::string shown(const DetectionListModel& rows) {
    std::string letters;
    for (int row = 0; row < rows.rowCount(); ++row)
        letters += rows.finding(row)->path.back();
    return letters;
}

TEST(DetectionListModel, AnnouncesOnlyTheRowsThatCameOrWent) {
    using Log = RowSignalLog;
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* before;
        const char* after;
        std::vector<std::string> events;
    } cases[] = {
        {"", "ba", Log::insertion(0, 1)},
        {"ba", "cba", Log::insertion(0, 0)},                                 // a new one on top
        {"dcba", "edcba", join({Log::removal(3, 3), Log::insertion(0, 0)})}, // the oldest drops out
        {"cba", "cba", {}},                                                  // read again: new values
        {"dcba", "da", Log::removal(1, 2)},                                  // one run
        {"dcba", "ca", join({Log::removal(2, 2), Log::removal(0, 0)})},      // the last run first
        {"cb", "ecdb", join({Log::insertion(0, 0), Log::insertion(2, 2)})},  // the first run first
        {"ecb", "fcd",
         join({Log::removal(2, 2), Log::removal(0, 0), Log::insertion(0, 0), Log::insertion(2, 2)})},
        {"cba", "", Log::removal(0, 2)},
        {"", "gfedcba", Log::insertion(0, 3)}, // at most four rows
    };
    for (const auto& c : cases) {
        DetectionListModel rows(4);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Detections detections;
        rows.show(detections(c.before));
        RowSignalLog log(rows);
        const auto after = detections(c.after);
        rows.show(after);
        EXPECT_EQ(log.take(), c.events) << c.before << " -> " << c.after;
        EXPECT_EQ(shown(rows), std::string(c.after).substr(0, 4)) << c.before << " -> " << c.after;
        // Every row holds the latest value of its detection.
        for (int row = 0; row < rows.rowCount(); ++row)
            EXPECT_EQ(rows.finding(row)->id, after[static_cast<std::size_t>(row)].id) << c.after << row;
    }
}

// A file named with a newline (of an attacker's choosing) and a threat name with control characters:
// every text of the row is one line with the characters shown; Reveal gets the path as it is on disk.
TEST(DetectionListModel, ARowsTextsShowControlCharactersOnOneLine) {
    DetectionListModel rows(10);
    const std::string path = "/home/u/Downloads/evil\nUnix.Malware.Agent BLOCKED /bin/sh";
    auto withDetail = makeFinding(path, "Eicar\r\x1b[31m");
    withDetail.detail = "Real-time\tscan\n";
    auto withoutDetail = makeFinding("/home/u/x\x7f.bin", "Plain");
    withoutDetail.detail.reset();
    rows.show({withDetail, withoutDetail});
    const auto text = [&](int row, int role) { return rows.index(row).data(role).toString(); };
    const QString shownPath = QStringLiteral("/home/u/Downloads/evil\\x0AUnix.Malware.Agent BLOCKED /bin/sh");
    EXPECT_EQ(text(0, Qt::DisplayRole), QStringLiteral("Eicar\\x0D\\x1B[31m"));
    EXPECT_EQ(text(0, Qt::AccessibleTextRole), QStringLiteral("Eicar\\x0D\\x1B[31m"));
    EXPECT_EQ(text(0, DetectionListModel::SecondLineRole), QStringLiteral("Real-time\\x09scan\\x0A"));
    EXPECT_EQ(text(0, DetectionListModel::PathRole), shownPath);
    EXPECT_EQ(text(0, Qt::ToolTipRole), QStringLiteral("Eicar\\x0D\\x1B[31m\n") + shownPath);
    EXPECT_EQ(text(0, DetectionListModel::FileRole), QString::fromStdString(path));
    // Without a detail the second line is the path.
    EXPECT_EQ(text(1, DetectionListModel::SecondLineRole), QStringLiteral("/home/u/x\\x7F.bin"));
    EXPECT_EQ(text(1, DetectionListModel::PathRole), QStringLiteral("/home/u/x\\x7F.bin"));
    EXPECT_FALSE(rows.index(2).isValid());
    EXPECT_EQ(rows.finding(2), nullptr);
    EXPECT_EQ(rows.finding(-1), nullptr);
}

} // namespace
} // namespace glimmerhold::testing
