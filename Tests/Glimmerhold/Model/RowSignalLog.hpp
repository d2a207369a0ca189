// Records the structural signals of an item model in the order they were sent, as text ("insert 3-5",
// "removed 0-0", "reset", ...), so a test can check exactly which rows a change announced.
#pragma once

#include <QAbstractItemModel>
#include <string>
#include <utility>
#include <vector>

namespace glimmerhold::testing {

struct RowSignalLog {
    explicit RowSignalLog(QAbstractItemModel& model) {
        const auto record = [this](const char* what) {
            return [this, what](const QModelIndex&, int first, int last) {
                events.push_back(std::string(what) + " " + std::to_string(first) + "-" +
                                 std::to_string(last));
            };
        };
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, record("insert"));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, record("inserted"));
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, record("remove"));
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, record("removed"));
        QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset,
                         [this] { events.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { events.push_back("was reset"); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [this] { events.push_back("data"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { events.push_back("layout"); });
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }

    // The two signals of one insert or one removal of rows first to last.
    static std::vector<std::string> insertion(int first, int last) {
        return pair("insert", "inserted", first, last);
    }
    static std::vector<std::string> removal(int first, int last) {
        return pair("remove", "removed", first, last);
    }

    std::vector<std::string> events;

private:
    static std::vector<std::string> pair(const char* before, const char* after, int first, int last) {
        const auto range = " " + std::to_string(first) + "-" + std::to_string(last);
        return {before + range, after + range};
    }
};

} // namespace glimmerhold::testing
