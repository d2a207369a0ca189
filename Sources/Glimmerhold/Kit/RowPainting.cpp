/*
 * Paints the pieces of a list row straight through a painter. RowCard fills the rounded
 * background, while RowPixmaps draws symbols and push buttons on first request and keeps them in
 * one hash under a text key. Measuring and drawing a button start from the same style option, so a
 * size from buttonSize() suits the pixmap that button() draws. The two free functions handle a
 * row's mouse events and tooltips.
 */
#include "Glimmerhold/Kit/RowPainting.hpp"

#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

namespace glimmerhold {

namespace {

// Holds what measuring and drawing a button have in common; button() adds the rectangle, palette
// and pressed state itself.
QStyleOptionButton buttonOption(const QString& label, const QString& symbolName) {
    QStyleOptionButton option;
    option.text = label;
    if (!symbolName.isEmpty()) {
        option.icon = Symbols::icon(symbolName, Theme::textPrimary());
        option.iconSize = QSize(14, 14);
    }
    option.fontMetrics = QFontMetrics(QApplication::font());
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    return option;
}

} // namespace

void RowCard::paint(QPainter& painter, const QRectF& card, bool pressed) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface());
    painter.drawRoundedRect(card, radius, radius);
    if (pressed) {
        // White at 14 of 255 opacity, about 5 %, over the same shape lightens the card and leaves
        // its outline alone.
        painter.setBrush(QColor(255, 255, 255, 14));
        painter.drawRoundedRect(card, radius, radius);
    }
    painter.restore();
}

QSize RowPixmaps::buttonSize(const QString& label, const QString& symbolName) {
    QStyleOptionButton option = buttonOption(label, symbolName);
    const QFontMetrics metrics(QApplication::font());
    QSize content(metrics.horizontalAdvance(label), metrics.height());
    // Makes room for the icon: a label 60 wide becomes 60 + 14 + 4 = 78, before the style adds its
    // own margins.
    if (!symbolName.isEmpty()) content.rwidth() += option.iconSize.width() + 4;
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, content);
}

// The reference points into the hash, where a later insertion may move the entries, so use it
// before asking for another pixmap.
const QPixmap& RowPixmaps::symbol(const QString& name, const QColor& color, int side, qreal ratio) const {
    const QString key = name + QLatin1Char('/') + QString::number(color.rgba()) + QLatin1Char('/') +
                        QString::number(side) + QLatin1Char('/') + QString::number(ratio);
    auto found = pixmaps_.find(key);
    if (found == pixmaps_.end()) found = pixmaps_.insert(key, Symbols::pixmap(name, color, side, ratio));
    return *found;
}

const QPixmap& RowPixmaps::button(const QString& label, const QString& symbolName, QSize size, bool sunken,
                                  qreal ratio) const {
    const QString key = QStringLiteral("button/") + label + QLatin1Char('/') + symbolName + QLatin1Char('/') +
                        QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
                        QLatin1Char('/') + QString::number(sunken) + QLatin1Char('/') +
                        QString::number(ratio);
    auto found = pixmaps_.find(key);
    if (found != pixmaps_.end()) return *found;
    // Sized in device pixels: 80 by 24 at ratio 1.5 gives 120 by 36. With the ratio set on the
    // pixmap, the painter still works in 80 by 24 coordinates.
    QPixmap drawn(size * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setFont(QApplication::font());
    QStyleOptionButton button = buttonOption(label, symbolName);
    button.rect = QRect(QPoint(0, 0), size);
    // The application's own style and palette: a list's style sheet would draw the buttons black.
    button.palette = QApplication::palette();
    if (sunken) button.state |= QStyle::State_Sunken;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, &painter, nullptr);
    // Painting has to end before the hash takes its copy of the pixmap.
    painter.end();
    return *pixmaps_.insert(key, drawn);
}

const QMouseEvent* leftButtonEvent(const QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return nullptr;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton ? mouse : nullptr;
}

// The row rectangle is in viewport coordinates and bounds the tooltip: Qt hides it once the cursor
// leaves that area.
void showRowToolTip(const QHelpEvent* event, QAbstractItemView* view, const QRect& row, const QString& tip) {
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view->viewport(), row);
}

} // namespace glimmerhold
