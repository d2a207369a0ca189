/*
 * Builds a scroll area around one page that holds a single group widget, and stacks the rows in
 * that group's vertical layout. Adding and clearing rows go through this layout, and the group
 * reads the row positions back from it when it paints the shared surface and the lines. The two
 * therefore need no separate record of the rows.
 */
#include "Glimmerhold/Kit/InsetList.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace glimmerhold {

namespace {

// The rows' common surface: one rounded rectangle behind them and a thin line between two rows.
class RowGroup final : public QWidget {
public:
    explicit RowGroup(QWidget* parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        auto* rows = layout();
        if (!rows || rows->count() == 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, Theme::surface());
        painter.setPen(QPen(Theme::surfaceRaised(), 1));
        // Starts at 1 so that no line stands above the first row: three rows get two lines.
        for (int index = 1; index < rows->count(); ++index) {
            const QWidget* row = rows->itemAt(index)->widget();
            if (!row) continue;
            // Half a pixel above the row's top centres the 1-wide pen on one pixel row: a top of
            // 40 gives y 39.5, which covers 39 to 40.
            const double y = row->geometry().top() - 0.5;
            painter.drawLine(QPointF(16, y), QPointF(width() - 16, y));
        }
    }
};

} // namespace

InsetList::InsetList(QWidget* parent)
    : QScrollArea(parent)
    , group_(new RowGroup(nullptr))
    , rows_(new QVBoxLayout(group_)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screen's background shows around the rows.
    viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 12, 16, 12);
    pageLayout->addWidget(group_);
    // The stretch takes the spare height, so a short list stays at the top and its surface ends
    // with its last row.
    pageLayout->addStretch(1);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    setWidget(page);
}

void InsetList::clear() {
    while (rows_->count() > 0) {
        QLayoutItem* item = rows_->takeAt(0);
        if (QWidget* row = item->widget()) {
            // The row stays a child of the group until its deferred deletion, so it must be hidden
            // or it would still be seen.
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    group_->update();
}

void InsetList::addRow(QWidget* row) {
    row->setParent(group_);
    rows_->addWidget(row);
    // setParent() hides a widget, so the row has to be shown again.
    row->show();
    group_->update();
}

int InsetList::rowCount() const {
    return rows_->count();
}

QWidget* InsetList::row(int index) const {
    // itemAt() gives null for an index out of range, so the caller gets null rather than a
    // failure.
    QLayoutItem* item = rows_->itemAt(index);
    return item ? item->widget() : nullptr;
}

} // namespace glimmerhold
