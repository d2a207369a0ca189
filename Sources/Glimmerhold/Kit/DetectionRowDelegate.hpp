// Draws one real-time detection as a row in the style of the results rows: the warning symbol, the
// threat, the second line (the detail, else the path) and the path shortened in its middle, with Reveal
// on the right. A click on Reveal that ends where it began reports the row; the rest of the row gives
// the threat and the full path as its tool tip.
#pragma once

#include "Glimmerhold/Kit/RowPainting.hpp"

#include <QFont>
#include <QStyledItemDelegate>

namespace glimmerhold {

class DetectionRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { none, row, reveal };

    // Where each piece of a row sits.
    struct Layout {
        QRectF card;
        QRectF icon;
        QRectF threat;
        QRectF second;
        QRectF path;
        QRect reveal;
    };

    explicit DetectionRowDelegate(QObject* parent = nullptr);

    Layout layout(const QRect& row) const;
    Part hit(const QRect& row, const QPoint& at) const;
    int rowHeight() const { return rowHeight_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

Q_SIGNALS:
    void revealClicked(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    RowCard card_;
    RowPixmaps pixmaps_;
    QFont threatFont_;
    QFont secondFont_;
    QFont pathFont_;
    qreal threatHeight_;
    qreal secondHeight_;
    qreal pathHeight_;
    QSize revealSize_;
    int rowHeight_;
    int pressedRow_ = -1;
};

} // namespace glimmerhold
