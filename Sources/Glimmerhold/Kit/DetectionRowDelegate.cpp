/*
 * Works out a row's geometry in layout, from the row's rectangle and the sizes measured once in
 * the constructor; paint and hit both use it, so the clickable area is the drawn button. The mouse
 * handling keeps the pressed row in pressedRow_, which paint reads to draw that row's button as
 * pressed, and revealClicked is sent when the release completes the click.
 */
#include "Glimmerhold/Kit/DetectionRowDelegate.hpp"

#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/DetectionListModel.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace glimmerhold {

namespace {

constexpr int padding = 10;
constexpr int symbolSide = 18;
constexpr int spacing = 6;
constexpr int lineSpacing = 3;

} // namespace

DetectionRowDelegate::DetectionRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , card_{.insetX = 0, .gap = 4, .radius = 10}
    , threatFont_(TextStyle::body())
    , secondFont_(TextStyle::caption())
    , pathFont_(TextStyle::monospaced(TextStyle::caption2()))
    , threatHeight_(QFontMetricsF(threatFont_).height())
    , secondHeight_(QFontMetricsF(secondFont_).height())
    , pathHeight_(QFontMetricsF(pathFont_).height())
    , revealSize_(RowPixmaps::buttonSize(tr("Reveal"))) {
    // The taller of the text block and the button sets the height. Text 50.2 high beside a button
    // 26 high gives 51, plus 20 for padding and 8 for the gaps: 79.
    const qreal lines = threatHeight_ + lineSpacing + secondHeight_ + lineSpacing + pathHeight_;
    rowHeight_ =
        std::max(static_cast<int>(std::ceil(lines)), revealSize_.height()) + 2 * padding + 2 * card_.gap;
}

DetectionRowDelegate::Layout DetectionRowDelegate::layout(const QRect& row) const {
    Layout at;
    at.card = card_.in(row);
    const QRectF content = at.card.adjusted(padding, padding, -padding, -padding);
    at.icon = QRectF(content.left(), content.center().y() - symbolSide / 2.0, symbolSide, symbolSide);
    at.reveal = QRect(static_cast<int>(content.right()) - revealSize_.width(),
                      static_cast<int>(content.center().y() - revealSize_.height() / 2.0),
                      revealSize_.width(), revealSize_.height());
    const qreal left = at.icon.right() + spacing;
    // In a very narrow row the button can reach past the start of the text; the width then stops
    // at 0 instead of going negative.
    const qreal width = std::max<qreal>(0, at.reveal.left() - spacing - left);
    const qreal lines = threatHeight_ + lineSpacing + secondHeight_ + lineSpacing + pathHeight_;
    // Centres the three lines as one block, which matters when the button is taller than the text.
    qreal y = content.top() + (content.height() - lines) / 2;
    at.threat = QRectF(left, y, width, threatHeight_);
    y += threatHeight_ + lineSpacing;
    at.second = QRectF(left, y, width, secondHeight_);
    y += secondHeight_ + lineSpacing;
    at.path = QRectF(left, y, width, pathHeight_);
    return at;
}

DetectionRowDelegate::Part DetectionRowDelegate::hit(const QRect& row, const QPoint& at) const {
    const Layout parts = layout(row);
    // The button lies within the card, so it has to be tested first or a hit on it would count as
    // the row.
    if (parts.reveal.contains(at)) return Part::reveal;
    if (parts.card.contains(at)) return Part::row;
    return Part::none;
}

void DetectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const Layout at = layout(option.rect);
    // The pixmaps are asked for at the device's pixel ratio so they stay sharp on scaled screens;
    // a painter without a device counts as 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The view uses the same painter for other rows, so the font and pen set here must not outlast
    // this one.
    painter->save();
    card_.paint(*painter, at.card, false);
    painter->drawPixmap(at.icon.topLeft(), pixmaps_.symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                                           Theme::danger(), symbolSide, ratio));
    const auto line = [&](const QRectF& place, const QFont& font, const QColor& color, const QString& text,
                          Qt::TextElideMode elide) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(font).elidedText(text, elide, place.width()));
    };
    line(at.threat, threatFont_, Theme::textPrimary(), index.data(Qt::DisplayRole).toString(),
         Qt::ElideRight);
    line(at.second, secondFont_, Theme::textSecondary(),
         index.data(DetectionListModel::SecondLineRole).toString(), Qt::ElideRight);
    // The alpha comes to 0.52, which makes the path the faintest line. Cutting the middle keeps
    // both the start of the path and the file name readable.
    line(at.path, pathFont_, Theme::withAlpha(Theme::textSecondary(), 0.8 * 0.65),
         index.data(DetectionListModel::PathRole).toString(), Qt::ElideMiddle);
    painter->drawPixmap(at.reveal.topLeft(),
                        pixmaps_.button(tr("Reveal"), {}, revealSize_, pressedRow_ == index.row(), ratio));
    painter->restore();
}

QSize DetectionRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height is the same for each row and the index is not looked at, so a change of text
    // needs no new measuring.
    return {0, rowHeight_};
}

bool DetectionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const QMouseEvent* mouse = leftButtonEvent(event);
    if (!mouse) return false;
    const auto type = event->type();
    const bool onReveal = hit(option.rect, mouse->position().toPoint()) == Part::reveal;
    // The style option holds a const widget, while asking for a repaint needs a mutable view. If
    // the widget is not an item view the cast gives null and repaint does nothing.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    const auto repaint = [&] {
        if (view) view->viewport()->update(option.rect);
    };
    if (type != QEvent::MouseButtonRelease) {
        // A press elsewhere in the row clears the mark and returns false, which leaves the event
        // to the view.
        pressedRow_ = onReveal ? index.row() : -1;
        repaint();
        return onReveal;
    }
    // Pressing Reveal on row 3 and letting go over Reveal on row 5 is no click, because the rows
    // differ.
    const bool same = onReveal && pressedRow_ == index.row();
    // Cleared before the signal goes out, so a receiver that changes or repaints the list does not
    // find the row still marked as pressed.
    pressedRow_ = -1;
    repaint();
    if (!same) return false;
    Q_EMIT revealClicked(index.row());
    return true;
}

} // namespace glimmerhold
