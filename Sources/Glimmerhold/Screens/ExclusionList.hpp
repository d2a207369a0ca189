// The settings screen's excluded paths: one painted row per path (the "nosign" symbol, the path in the
// monospaced caption font shortened in its middle, the remove button at the end). A click on a row's
// button, or Delete on the current row, asks for that path's removal. The list is as tall as its rows up
// to a limit and scrolls beyond it.
#pragma once

#include "Glimmerhold/Model/ExclusionListModel.hpp"

#include <QListView>

namespace glimmerhold {

class ExclusionList final : public QListView {
    Q_OBJECT
public:
    // The most rows shown before the list scrolls.
    static constexpr int visibleRowLimit = 12;

    explicit ExclusionList(ExclusionListModel& model, QWidget* parent = nullptr);

    int rowHeight() const { return rowHeight_; }
    // The remove button of a row, in the viewport's coordinates.
    QRect removeButtonRect(int row) const;

Q_SIGNALS:
    void removeRequested(const std::string& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitHeight();

    ExclusionListModel& model_;
    int rowHeight_;
    int pressedRow_ = -1;
};

} // namespace glimmerhold
