// The exclusion list model announces what changed: paths added at the end as inserted rows, paths taken
// out as removed rows (a run at once, from the end), anything else as a reset; an equal list nothing.
#include "Glimmerhold/Model/ExclusionListModel.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace glimmerhold::testing {
namespace {

struct ExclusionChange {
    const char* name;
    std::vector<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> announced; // "insert first-last", "remove first-last", "reset"
};

TEST(ExclusionListModel, AnnouncesTheRowsThatChanged) {
    const std::vector<ExclusionChange> cases = {
        {"equal", {"/a", "/b"}, {"/a", "/b"}, {}},
        {"first", {}, {"/a"}, {"insert 0-0"}},
        {"appended", {"/a"}, {"/a", "/b", "/c"}, {"insert 1-2"}},
        {"one removed", {"/a", "/b", "/c"}, {"/a", "/c"}, {"remove 1-1"}},
        {"every copy removed", {"/a", "/b", "/a", "/a", "/c"}, {"/b", "/c"}, {"remove 2-3", "remove 0-0"}},
        {"all removed", {"/a", "/b"}, {}, {"remove 0-1"}},
        {"inserted in the middle", {"/a", "/c"}, {"/a", "/b", "/c"}, {"reset"}},
        {"reordered", {"/a", "/b"}, {"/b", "/a"}, {"reset"}},
        {"replaced", {"/a", "/b"}, {"/a", "/x"}, {"reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExclusionListModel model;
        model.setPaths(c.from);
        std::vector<std::string> announced;
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
                announced.push_back("insert " + std::to_string(first) + "-" + std::to_string(last));
            });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
                announced.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { announced.push_back("reset"); });
        model.setPaths(c.to);
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(model.paths(), c.to);
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.to.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.index(row).data(Qt::DisplayRole).toString().toStdString(),
                      c.to[std::size_t(row)]);
            EXPECT_EQ(model.index(row).data(Qt::ToolTipRole), model.index(row).data(Qt::DisplayRole));
        }
    }
}

// An excluded path whose name holds control characters shows them as escapes on its one line, in both
// ways it can arrive; the path itself, which removal goes by, stays as it is.
TEST(ExclusionListModel, ControlCharactersShowOnOneLine) {
    const std::string odd = "/home/u/a\nb\x1b";
    const QString shown = QStringLiteral("/home/u/a\\x0Ab\\x1B");
    for (const std::vector<std::string>& before : {std::vector<std::string>{}, {"/x", "/y"}}) {
        ExclusionListModel model;
        model.setPaths(before);
        std::vector<std::string> after = {"/x", odd};
        model.setPaths(after);
        EXPECT_EQ(model.paths(), after);
        EXPECT_EQ(model.index(1).data(Qt::DisplayRole).toString(), shown);
        EXPECT_EQ(model.index(1).data(Qt::ToolTipRole).toString(), shown);
    }
}

} // namespace
} // namespace glimmerhold::testing
