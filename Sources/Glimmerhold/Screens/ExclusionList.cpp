/*
 * Paints one row per path and turns a click on the row's button or a key press into
 * removeRequested. Nothing here edits the model: the signal carries the path out, and the list
 * follows when the model reports rows inserted, removed or reset, which leads to fitHeight. The
 * delegate and the mouse handlers take the button's place from the same function, removeRectIn, so
 * the area that reacts is the one that is drawn. The row height is worked out once, in the
 * constructor, and serves both the delegate's size hint and the height of the whole list.
 */
#include "Glimmerhold/Screens/ExclusionList.hpp"

#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

namespace glimmerhold {
namespace {

constexpr int symbolSide = 14;
constexpr int buttonSide = 16;
constexpr int gap = 6;
constexpr int rowSpacing = 4;

// The lowest rowSpacing pixels of a row are the gap to the next one, so the button is centred in
// the rest. In a row 32 high and 300 wide at 0, 0 that leaves 28: y is (28 - 16) / 2 = 6, and x is
// 299 - 16 - 6 = 277, since QRect::right() is one less than left plus width.
QRect removeRectIn(const QRect& row) {
    const int height = row.height() - rowSpacing;
    return {row.right() - buttonSide - 6, row.top() + (height - buttonSide) / 2, buttonSide, buttonSide};
}

class ExclusionRowDelegate final : public QStyledItemDelegate {
public:
    ExclusionRowDelegate(int rowHeight, QObject* parent)
        : QStyledItemDelegate(parent)
        , rowHeight_(rowHeight)
        , font_(TextStyle::monospaced(TextStyle::caption())) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect row = option.rect;
        const int height = row.height() - rowSpacing;
        const QColor color = Theme::textSecondary();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Both states are needed: a selected row in a list without the keyboard focus gets no
        // tint.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected)) {
            QColor focus = Theme::accent();
            focus.setAlphaF(0.12f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(focus);
            painter->drawRoundedRect(QRectF(row.left(), row.top(), row.width(), height), 6, 6);
        }
        const QRectF symbol(row.left(), row.top() + (height - symbolSide) / 2.0, symbolSide, symbolSide);
        Symbols::paint(*painter, QStringLiteral("nosign"), symbol, color);
        const QRect remove = removeRectIn(row);
        Symbols::paint(*painter, QStringLiteral("minus.circle.fill"), QRectF(remove), color);
        // The text takes what lies between the symbol and the button, less a gap on each side. In
        // a row 300 wide it starts at 14 + 6 = 20 and is 277 - 6 - 20 = 251 wide.
        const int textLeft = row.left() + symbolSide + gap;
        const QRect text(textLeft, row.top(), remove.left() - gap - textLeft, height);
        painter->setFont(font_);
        painter->setPen(color);
        const QFontMetrics metrics(font_);
        painter->drawText(
            text, Qt::AlignVCenter | Qt::AlignLeft,
            metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));
        painter->restore();
    }

    // A width of 0 is enough, because a top-to-bottom list view stretches its rows to the
    // viewport.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, rowHeight_}; }

private:
    int rowHeight_;
    QFont font_;
};

} // namespace

ExclusionList::ExclusionList(ExclusionListModel& model, QWidget* parent)
    : QListView(parent)
    , model_(model)
    , rowHeight_(std::max(QFontMetrics(TextStyle::monospaced(TextStyle::caption())).height(), 22) + 6 +
                 rowSpacing) {
    setModel(&model_);
    setItemDelegate(new ExclusionRowDelegate(rowHeight_, this));
    // Holds because sizeHint ignores the index; the view may then measure one row for all.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The gap is already part of rowHeight_. Spacing added by the view would make the rows taller
    // than fitHeight reckons.
    setSpacing(0);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; outline: 0; }"));
    setAccessibleName(tr("Exclusions"));
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &ExclusionList::fitHeight);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &ExclusionList::fitHeight);
    connect(&model_, &QAbstractItemModel::modelReset, this, &ExclusionList::fitHeight);
    // A model that was filled before the connections were made sends no signal for those rows.
    fitHeight();
}

QRect ExclusionList::removeButtonRect(int row) const {
    return removeRectIn(visualRect(model_.index(row)));
}

// With rows of 32, three paths give a height of 96, and twenty give 12 * 32 = 384 with the rest
// reached by scrolling. An empty list is hidden.
void ExclusionList::fitHeight() {
    const int rows = std::min(model_.rowCount(), visibleRowLimit);
    setFixedHeight(rows * rowHeight_);
    setVisible(rows > 0);
}

// Remembers the row only when the press lands on its button. The base class still gets the event,
// so a press also moves the selection as usual.
void ExclusionList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressedRow_ = index.isValid() && removeButtonRect(index.row()).contains(event->position().toPoint())
                      ? index.row()
                      : -1;
    QListView::mousePressEvent(event);
}

// The click counts only if the left button is released over the same row's button, so dragging
// away cancels it. The remembered row is cleared first, whatever follows, and checked against the
// row count again because the model may have shrunk since the press. The signal goes out after the
// base class has finished with the event.
void ExclusionList::mouseReleaseEvent(QMouseEvent* event) {
    const int pressed = std::exchange(pressedRow_, -1);
    QListView::mouseReleaseEvent(event);
    if (pressed < 0 || event->button() != Qt::LeftButton) return;
    if (pressed < model_.rowCount() && removeButtonRect(pressed).contains(event->position().toPoint()))
        Q_EMIT removeRequested(model_.paths()[static_cast<std::size_t>(pressed)]);
}

// A handled key does not reach the base class. Other keys do, which keeps the arrow keys moving
// the current row.
void ExclusionList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && current.isValid()) {
        Q_EMIT removeRequested(model_.paths()[static_cast<std::size_t>(current.row())]);
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace glimmerhold
