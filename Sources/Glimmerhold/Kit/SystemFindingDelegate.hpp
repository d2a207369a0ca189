// Draws one finding of the system inspection as a row in the style of the results rows: the severity's
// symbol, the name with its class tag, the detail, up to three signals and the path shortened in its
// middle, with the score pill over "Details" on the right. A click anywhere on the row that ends where
// it began chooses the finding; the pill's tool tip says so, the rest of the row gives the name and path.
#pragma once

#include "Glimmerhold/Kit/RowPainting.hpp"
#include "Glimmerhold/Model/FindingListModel.hpp"

#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>

namespace glimmerhold {

class SystemFindingDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int maxSignalsShown = 3;

    enum class Part { none, row, pill, details };

    // Where each piece of a row sits; detail is empty without one.
    struct Layout {
        QRectF card;
        QRectF icon;
        QRectF name;
        QPointF classTag;
        QRectF detail;
        std::vector<QRectF> signalLines; // each line's symbol stands at its left
        QRectF path;
        QRect pill;
        QRect details;
    };

    explicit SystemFindingDelegate(const FindingListModel& list, QObject* parent = nullptr);

    // The severity's symbol name.
    static QString severitySymbol(avcore::Severity severity);
    // The signals a row shows, in order, each on one line.
    static QStringList shownSignals(const avcore::Finding& finding);

    Layout layout(const QRect& row, const avcore::Finding& finding) const;
    Part hit(const QRect& row, const QPoint& at, const avcore::Finding& finding) const;
    int rowHeight(const avcore::Finding& finding) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void chosen(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    const FindingListModel& list_;
    RowCard card_;
    RowPixmaps pixmaps_;
    QFont nameFont_;
    QFont detailFont_;
    QFont signalFont_;
    QFont pathFont_;
    qreal nameHeight_;
    qreal detailHeight_;
    qreal signalHeight_;
    qreal pathHeight_;
    QSize detailsSize_;
    RowPress<Part> press_;
};

} // namespace glimmerhold
