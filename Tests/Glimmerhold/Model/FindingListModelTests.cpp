// The findings list model: the rows each change announces, the order kept, and findings that stay where
// they are in memory while the list grows.
#include "Glimmerhold/Model/FindingListModel.hpp"
#include "Model/Fakes.hpp"
#include "Model/RowSignalLog.hpp"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace glimmerhold::testing {
namespace {

// Findings held per storage chunk, as an int so that row arithmetic in the tests stays signed.
// Edges below are written in terms of it, so they stay on the chunk boundaries if the capacity
// changes.
constexpr int chunk = static_cast<int>(FindingListModel::chunkCapacity);

// Paths are the prefix and a running number, so findings(3) holds /f/0, /f/1 and /f/2; a count of
// 0 gives an empty vector.
std::vector<avcore::Finding> findings(int count, const std::string& prefix = "/f/") {
    std::vector<avcore::Finding> made;
    for (int i = 0; i < count; ++i)
        made.push_back(makeFinding(prefix + std::to_string(i)));
    return made;
}

using SignalLog = RowSignalLog;

// The texts expected for one announced removal, both ends included: removal(0, 0) is the pair
// "remove 0-0", "removed 0-0".
std::vector<std::string> removal(int first, int last) {
    return RowSignalLog::removal(first, last);
}

// The list read every way it can be read: rows, iteration and the copy agree with expected, in order.
void expectShows(const FindingListModel& list, const std::vector<avcore::Finding>& expected) {
    // The sizes are compared first because the loop below indexes expected by row. A failed ASSERT
    // returns from this helper only, so the calling test runs on.
    ASSERT_EQ(list.rowCount(), static_cast<int>(expected.size()));
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.toVector(), expected);
    std::size_t row = 0;
    for (const auto& finding : list) {
        // An iteration that yields more findings than the list reports ends here, before expected
        // is read past its end.
        ASSERT_LT(row, expected.size());
        EXPECT_EQ(finding.id, expected[row].id) << row;
        EXPECT_EQ(list.finding(static_cast<int>(row))->id, expected[row].id) << row;
        // The id is looked up back to its row, which needs the ids in expected to be distinct.
        EXPECT_EQ(list.rowOf(expected[row].id), static_cast<int>(row));
        ++row;
    }
    // Catches an iteration that ends too early, which the checks inside the loop cannot see.
    EXPECT_EQ(row, expected.size());
    // Rows just outside either end give a null pointer; for an empty list the second check asks
    // for row 0.
    EXPECT_EQ(list.finding(-1), nullptr);
    EXPECT_EQ(list.finding(static_cast<int>(expected.size())), nullptr);
}

TEST(FindingListModel, EachAppendIsOneInsertOfItsRowsAtTheEnd) {
    FindingListModel list;
    // Attached before the first change, the tester checks the model's signals and row counts as
    // they happen; in Fatal mode the first inconsistency aborts the run.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalLog log(list);
    std::vector<avcore::Finding> all;
    // Batches that end just before, at and just after chunk boundaries, and one spanning several.
    for (const int batch : {1, chunk - 2, 1, 1, 3 * chunk + 5, 0, 7}) {
        // The totals after each batch run 1, chunk - 1, chunk, chunk + 1, 4 * chunk + 6, the same
        // again, and 4 * chunk + 13.
        const int first = static_cast<int>(all.size());
        auto more = findings(batch, "/b" + std::to_string(first) + "/");
        all.insert(all.end(), more.begin(), more.end());
        list.append(std::move(more));
        // A batch of 7 at row 10 would give "10-16". For an empty batch the range would end before
        // it starts, so it goes unused and no signal is expected.
        const auto range = std::to_string(first) + "-" + std::to_string(first + batch - 1);
        const std::vector<std::string> expected =
            batch == 0 ? std::vector<std::string>{}
                       : std::vector<std::string>{"insert " + range, "inserted " + range};
        EXPECT_EQ(log.take(), expected);
    }
    expectShows(list, all);
}

TEST(FindingListModel, GrowingNeverMovesAFindingItHolds) {
    FindingListModel list;
    list.append(findings(chunk + 1));
    // The first and last rows of the first chunk, and the only row of the second, which later
    // appends fill up behind it.
    const std::vector<int> rows = {0, chunk - 1, chunk};
    std::vector<const avcore::Finding*> held;
    std::vector<avcore::Finding> copies;
    for (const int row : rows) {
        // The address shows whether the finding moved, the copy whether its content changed.
        held.push_back(list.finding(row));
        copies.push_back(*list.finding(row));
    }
    // Twenty appends of uneven size add 20 * (chunk / 2) + 190 findings, so several more chunks
    // are begun while the pointers are held.
    for (int round = 0; round < 20; ++round)
        list.append(findings(chunk / 2 + round));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(list.finding(rows[i]), held[i]) << rows[i];
        EXPECT_EQ(*held[i], copies[i]) << rows[i];
    }
    // A removal in a later chunk leaves the earlier ones where they are.
    const auto far = list[list.size() - 10].id;
    list.removeIds({far});
    EXPECT_EQ(list.finding(0), held[0]);
    EXPECT_EQ(list.finding(chunk - 1), held[1]);
}

TEST(FindingListModel, RemovalByIdAnnouncesEachRunOfRowsLastFirst) {
    const int count = 2 * chunk + 100; // three chunks, the last one short
    struct Case {
        const char* name;
        std::vector<int> rows; // the rows whose findings go, ascending
        std::vector<std::string> signals;
    };
    const auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The expected signals name the highest run first: removing from the end keeps the numbers of
    // the rows still to go valid.
    const std::vector<Case> cases = {
        {"first", {0}, removal(0, 0)},
        {"last", {count - 1}, removal(count - 1, count - 1)},
        {"middle", {count / 2}, removal(count / 2, count / 2)},
        {"last of a chunk", {chunk - 1}, removal(chunk - 1, chunk - 1)},
        {"first of a chunk", {chunk}, removal(chunk, chunk)},
        {"a run over a chunk boundary",
         {chunk - 2, chunk - 1, chunk, chunk + 1},
         removal(chunk - 2, chunk + 1)},
        {"a whole chunk and one on either side",
         [] {
             std::vector<int> rows;
             // Both ends are included, so chunk + 2 rows go: the last of the first chunk, all of
             // the second and the first of the third.
             for (int row = chunk - 1; row <= 2 * chunk; ++row)
                 rows.push_back(row);
             return rows;
         }(),
         removal(chunk - 1, 2 * chunk)},
        {"three runs",
         {0, 1, 500, count - 2, count - 1},
         concat(concat(removal(count - 2, count - 1), removal(500, 500)), removal(0, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindingListModel list;
        auto all = findings(count);
        list.append(all);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        SignalLog log(list);
        std::vector<avcore::Uuid> ids;
        for (const int row : c.rows)
            ids.push_back(all[static_cast<std::size_t>(row)].id);
        // The order ids are given in does not matter.
        std::reverse(ids.begin(), ids.end());
        EXPECT_EQ(list.removeIds(ids), c.rows.size());
        EXPECT_EQ(log.take(), c.signals);
        // Erased from the highest row down, as an erase shifts the rows after it and would make
        // higher numbers wrong.
        for (auto row = c.rows.rbegin(); row != c.rows.rend(); ++row)
            all.erase(all.begin() + *row);
        expectShows(list, all);
        // The list goes on growing after it.
        auto more = findings(chunk + 3, "/more/");
        all.insert(all.end(), more.begin(), more.end());
        list.append(std::move(more));
        expectShows(list, all);
    }
}

TEST(FindingListModel, RemovingIdsItDoesNotHoldSaysNothing) {
    FindingListModel list;
    SignalLog log(list);
    EXPECT_EQ(list.removeIds({avcore::Uuid::random()}), 0u); // empty list
    auto all = findings(5);
    list.append(all);
    // Drops the signals of the append, so that the next take shows only what the two removals
    // said.
    log.take();
    EXPECT_EQ(list.removeIds({}), 0u);
    EXPECT_EQ(list.removeIds({avcore::Uuid::random(), avcore::Uuid::random()}), 0u);
    EXPECT_TRUE(log.take().empty());
    // Everything, one by one from the front, down to empty and back.
    for (const auto& finding : all)
        EXPECT_EQ(list.removeIds({finding.id}), 1u);
    // Each removal takes the first row and the rest move up, so row 0 is announced five times.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remove 0-0", "removed 0-0", "remove 0-0", "removed 0-0",
                                                    "remove 0-0", "removed 0-0", "remove 0-0", "removed 0-0",
                                                    "remove 0-0", "removed 0-0"}));
    expectShows(list, {});
    list.append(all);
    expectShows(list, all);
}

TEST(FindingListModel, ClearRemovesAllRowsAndAssignResets) {
    FindingListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalLog log(list);
    list.clear();
    list.assign({});
    EXPECT_TRUE(log.take().empty()); // empty stays empty without a word
    const auto all = findings(chunk + 10);
    list.assign(all);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"reset", "was reset"}));
    expectShows(list, all);
    list.clear();
    // chunk + 10 findings end at row chunk + 9; clearing them is announced as one removal across
    // both chunks, not as a reset.
    EXPECT_EQ(log.take(), removal(0, chunk + 9));
    expectShows(list, {});
}

TEST(FindingListModel, RowsShowTheThreatNameWithThePathInTheirToolTip) {
    FindingListModel list;
    auto finding = makeFinding("/home/u/Downloads/a very/long/path/payload.exe");
    finding.threatName = "Win.Trojan.Agent-1";
    list.append({finding});
    const auto row = list.index(0);
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), "Win.Trojan.Agent-1");
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), "Win.Trojan.Agent-1");
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              "Win.Trojan.Agent-1\n/home/u/Downloads/a very/long/path/payload.exe");
    // Row 1 is past the single finding, so it gives no value at all rather than an empty text.
    EXPECT_FALSE(list.index(1).data(Qt::DisplayRole).isValid());
}

} // namespace
} // namespace glimmerhold::testing
