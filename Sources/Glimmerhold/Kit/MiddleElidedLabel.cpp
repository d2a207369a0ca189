/*
 * Paints the base class's text on one line, shortening it afresh on each paint so that it follows
 * the current width and font.
 */
#include "Glimmerhold/Kit/MiddleElidedLabel.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>

namespace glimmerhold {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : PaintedText(QString(), Theme::textSecondary(), parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString MiddleElidedLabel::shownText() const {
    // Works on a copy, so text() keeps its line breaks while "a\nb" is drawn as "a b".
    QString flat = text();
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(flat, Qt::ElideMiddle, width());
}

QSize MiddleElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    // Three ellipses' width lets a layout squeeze the label far below its full text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace glimmerhold
