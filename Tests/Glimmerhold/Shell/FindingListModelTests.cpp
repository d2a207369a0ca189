// The results list's model: how it turns a changed list of findings into inserts, one removal or a reset.
#include "Glimmerhold/FindingListModel.hpp"
#include "Model/Fakes.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// Numbers the paths from /f/0 on, so two calls give the same paths. The reset test swaps one list
// of 40 for another and still expects a reset, so it counts on the findings differing in something
// other than their path.
std::vector<avcore::Finding> findings(std::size_t count) {
    std::vector<avcore::Finding> made;
    for (std::size_t i = 0; i < count; ++i)
        made.push_back(makeFinding("/f/" + std::to_string(i)));
    return made;
}

struct Watched {
    // The model reads the list through a callback that returns a reference, so editing list
    // changes its source at once, but the signals come only with sync(). The callback captures
    // this, which ties the model to this very object.
    explicit Watched(std::vector<avcore::Finding> initial)
        : list(std::move(initial))
        , model([this]() -> const std::vector<avcore::Finding>& { return list; })
        , inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , reset(&model, &QAbstractItemModel::modelReset) {}
    // The model's rows read as the list's paths, in order.
    bool showsTheList() const {
        // The counts are compared first, so that indexing the list by row cannot run past its end.
        // Rows are then matched by id.
        if (model.rowCount() != static_cast<int>(list.size())) return false;
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.finding(row)->id != list[static_cast<std::size_t>(row)].id) return false;
        return true;
    }
    // Declared before the model and the spies, because members are built in this order: the model
    // is given a way to read list, and the spies need the finished model to connect to.
    std::vector<avcore::Finding> list;
    FindingListModel model;
    QSignalSpy inserted, removed, reset;
};

TEST(FindingListModel, OneRowTakenOutAnywhereIsARemovalOfThatRow) {
    for (std::size_t count : {1u, 2u, 3u, 100u, 1001u}) {
        // First, middle and last row. With one finding all three are row 0, and with two the
        // middle and the last are both row 1; the repeats do no harm, as each pass has its own
        // Watched.
        for (std::size_t gone : {std::size_t{0}, count / 2, count - 1}) {
            Watched watched(findings(count));
            watched.list.erase(watched.list.begin() + static_cast<std::ptrdiff_t>(gone));
            watched.model.sync();
            ASSERT_EQ(watched.removed.size(), 1) << count << " " << gone;
            // rowsRemoved carries the parent, the first row and the last row, so arguments 1 and 2
            // are equal when a single row goes.
            EXPECT_EQ(watched.removed[0][1].toInt(), static_cast<int>(gone));
            EXPECT_EQ(watched.removed[0][2].toInt(), static_cast<int>(gone));
            EXPECT_TRUE(watched.reset.isEmpty());
            EXPECT_TRUE(watched.showsTheList());
        }
    }
}

TEST(FindingListModel, FindingsAddedAtTheEndAreInserted) {
    Watched watched(findings(0));
    // The batches pile up in one model: rows 0 to 0, then 1 to 50, then 51 to 550.
    for (std::size_t batch : {1u, 50u, 500u}) {
        const auto more = findings(batch);
        const int before = watched.model.rowCount();
        watched.list.insert(watched.list.end(), more.begin(), more.end());
        watched.model.sync();
        ASSERT_FALSE(watched.inserted.isEmpty());
        EXPECT_EQ(watched.inserted.back()[1].toInt(), before);
        EXPECT_EQ(watched.inserted.back()[2].toInt(), before + static_cast<int>(batch) - 1);
    }
    EXPECT_TRUE(watched.reset.isEmpty());
    EXPECT_TRUE(watched.showsTheList());
    watched.model.sync(); // nothing changed: nothing said
    // Three batches gave three signals in all, so a batch is announced as one range and not row by
    // row, and the idle sync() added none.
    EXPECT_EQ(watched.inserted.size(), 3);
}

TEST(FindingListModel, AnyOtherChangeStartsAfresh) {
    // None of these is an append or a single removal. The last leaves 39 of 40 rows, just as one
    // removal would, so the length alone cannot decide; the swap keeps all 40 and changes only the
    // order.
    const std::vector<std::function<void(std::vector<avcore::Finding>&)>> changes = {
        [](auto& list) { list = findings(40); },                        // a new scan, as long
        [](auto& list) { list.clear(); },                               // emptied
        [](auto& list) { list.erase(list.begin(), list.begin() + 2); }, // two taken out
        [](auto& list) { std::swap(list.front(), list.back()); },       // reordered
        [](auto& list) {
            list.pop_back();
            list.front() = makeFinding("/x");
        }, // one out, another replaced
    };
    for (const auto& change : changes) {
        Watched watched(findings(40));
        change(watched.list);
        watched.model.sync();
        EXPECT_EQ(watched.reset.size(), 1);
        EXPECT_TRUE(watched.showsTheList());
    }
}

} // namespace
} // namespace glimmerhold::testing
