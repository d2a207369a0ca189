// The excluded paths of the settings as a list model: the settings screen shows them through a view, so
// ten thousand paths cost ten thousand strings rather than ten thousand rows of widgets. A new list is
// taken in as the rows that changed (paths added at the end, paths removed) where it can be.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <string>
#include <vector>

namespace glimmerhold {

class ExclusionListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ExclusionListModel(QObject* parent = nullptr);

    // Takes the settings' list: rows appended at the end and rows removed (all copies of a path, anywhere)
    // are announced as such; any other change resets the model. An equal list changes nothing.
    void setPaths(const std::vector<std::string>& paths);
    const std::vector<std::string>& paths() const { return paths_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display, tool tip and accessible text: the path.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::string> paths_;
    std::vector<QString> texts_;
};

} // namespace glimmerhold
